#pragma once

// A run's state: what a command holds while it works on one host. Each run
// builds one session and hands it to the command, which reaches what the
// session holds through it, so a run starts from nothing and a test that
// builds a session needs no reset. The session holds the openers its files
// go through, its table of open streams and the names it has learnt of the
// data directory; sessions side by side share none of them. What a session
// prints reaches standard output through its own console output (which a
// test may point at a file of its own, and which may keep everything for
// later); standard output and standard error themselves are the process's,
// shared by its sessions.

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "platform/file_io.h"
#include "store/console.h"
#include "store/data_names.h"
#include "store/handle_table.h"
#include "store/journal.h"
#include "store/remarks.h"
#include "store/run_tally.h"

namespace tavorin {

struct HostImageNames {
  std::string image;
  std::string directory;
};

class Session {
 public:
  // A run over the platform's own files.
  Session();
  // A run whose files all go through `files` (a test's opener), which
  // outlives the session.
  explicit Session(io::Opener& files);
  // A run over the platform's own files whose console goes to `console`
  // instead of standard output.
  explicit Session(std::FILE* console);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // What every file of the run is opened through, and every name looked at:
  // the opener last stacked, else the one the session was made over.
  io::Opener& Files() { return stacked_.empty() ? base_ : *stacked_.back(); }
  // Puts `opener`, made over Files(), in front of it until it is unstacked
  // or the session ends.
  void StackOpener(std::unique_ptr<io::Opener> opener);
  // Takes the opener in front away again, and gives it to the caller; nullptr
  // where none was stacked.
  std::unique_ptr<io::Opener> UnstackOpener();

  HandleTable& Handles() { return handles_; }
  DataNames& Names() { return names_; }
  // The calendar clock of the run; nullptr reads the local time of the machine.
  CalendarSource Calendar() const { return calendar_; }
  void SetCalendar(CalendarSource source) { calendar_ = source; }

  ConsoleOutput& Output() { return output_; }
  ConsoleSpeech& Speech() { return speech_; }
  const ConsoleSpeech& Speech() const { return speech_; }
  progress_bar::Bar& ProgressBar() { return bar_; }
  RunTally& Tally() { return tally_; }
  // The English line said last on standard error.
  std::string& LastRemark() { return last_remark_; }
  // The disk image that holds the host and the directory named inside it
  // (empty when the volume was searched), for the advice of the English
  // lines; an empty image for a host on this machine's files.
  HostImageNames& HostImage() { return host_image_; }
  const HostImageNames& HostImage() const { return host_image_; }
  JournalWork& Journal() { return journal_; }
  // The handle of the host's lock while the run holds it.
  std::unique_ptr<io::File>& HostLockHandle() { return host_lock_; }
  // The paths of the host's files as a check resolved them, by file id.
  std::array<std::string, static_cast<std::size_t>(FileId::kCount)>& ChangePaths() {
    return change_paths_;
  }

 private:
  // First, so that it is there for all that the others say as they end.
  ConsoleOutput output_;
  io::Opener& base_;
  // Before the table, which closes its files through them as it goes, and
  // under the host's lock.
  std::vector<std::unique_ptr<io::Opener>> stacked_;
  std::unique_ptr<io::File> host_lock_;
  HandleTable handles_;
  DataNames names_;
  CalendarSource calendar_ = nullptr;
  ConsoleSpeech speech_;
  progress_bar::Bar bar_;
  RunTally tally_;
  std::string last_remark_;
  HostImageNames host_image_;
  JournalWork journal_;
  std::array<std::string, static_cast<std::size_t>(FileId::kCount)> change_paths_;
};

}  // namespace tavorin
