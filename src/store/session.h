#pragma once

// A run's state: what a command holds while it works on one host. Each run
// builds one session and hands it to the command, which reaches what the
// session holds through it, so a run starts from nothing and a test that
// builds a session needs no reset. Standard output and standard error, the
// table of open streams and the names learnt of the data directory are the
// process's, shared by its sessions.

#include <array>
#include <memory>
#include <string>

#include "platform/file_io.h"
#include "store/console.h"
#include "store/handle_table.h"
#include "store/journal.h"
#include "store/remarks.h"
#include "store/run_tally.h"

namespace tavorin {

class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ConsoleSpeech& Speech() { return speech_; }
  const ConsoleSpeech& Speech() const { return speech_; }
  progress_bar::Bar& ProgressBar() { return bar_; }
  RunTally& Tally() { return tally_; }
  JournalWork& Journal() { return journal_; }
  // The handle of the host's lock while the run holds it.
  std::unique_ptr<io::File>& HostLockHandle() { return host_lock_; }
  // The paths of the host's files as a check resolved them, by file id.
  std::array<std::string, static_cast<std::size_t>(FileId::kCount)>& ChangePaths() {
    return change_paths_;
  }
  // The table of open streams and its cache will be a member here.

 private:
  ConsoleSpeech speech_;
  progress_bar::Bar bar_;
  RunTally tally_;
  JournalWork journal_;
  std::unique_ptr<io::File> host_lock_;
  std::array<std::string, static_cast<std::size_t>(FileId::kCount)> change_paths_;
};

}  // namespace tavorin
