#pragma once

// The rollback journal of one writing run, and how the run starts and ends
// with it. On a host directory the journal stands in front of the opener in
// use as an opener of its own: every file the run opens for update is
// wrapped so that its writes are journaled before they reach it, and the
// run's creations and removals go through the journal; files opened for
// reading, names, syncs of directories and the host's lock are the opener's
// below. On a disk image the journal wraps the image's file itself, so that
// the FAT and directory sectors are covered too, and lives beside it.
//
// A writing run starts it once it holds the lock: a journal left by a run
// that did not finish is rolled back first, and one that cannot be is
// refused, with nothing written. At the end of a whole run (also one that
// ends with status 1 through a file that could not be opened, or a damaged
// system file) the data are synced and the journal is removed; a run stopped
// by a file already open that failed (a read, write, sync or close) is rolled
// back before it exits.

#include <memory>
#include <string>

#include "platform/file_io.h"
#include "store/rollback.h"

namespace tavorin {

class Session;

// The journal's names on a host directory: in the data directory, under
// names the host never uses.
rollback::Names DirectoryJournalNames(Session& session);
// Beside the file that backs an image: `FILE.tavorin-journal`.
rollback::Names ImageJournalNames(const std::string& backing);
// At the FILE of `--journal FILE`, its temporary name beside it.
rollback::Names NamedJournalNames(const std::string& path);

// A run that writes nothing tells of a journal it finds, and rolls nothing
// back: the next run that writes does.
void ReportUnfinishedJournal(Session& session, const rollback::Names& names, io::Opener& opener);

// The files a journal reaches through an opener; `image`, where given, is
// opened as the operator's image is (through a link, or a block device).
class RunFiles final : public rollback::Files {
 public:
  RunFiles(io::Opener& opener, std::string image) : opener_(opener), files_(opener),
                                                     image_(std::move(image)) {}
  rollback::Opened Open(const std::string& name, io::Mode mode) override;
  io::Status Remove(const std::string& name) override { return files_.Remove(name); }
  // Into another directory, which may lie on another file system, a file
  // that cannot be renamed is copied.
  io::Status Rename(const std::string& from, const std::string& to) override;
  io::Status Resize(const std::string& name, std::uint64_t size) override {
    return files_.Resize(name, size);
  }
  void SyncDirectory(const std::string& name) override { files_.SyncDirectory(name); }

 private:
  io::Opener& opener_;
  rollback::OpenerFiles files_;
  std::string image_;
};

class RunJournal {
 public:
  RunJournal(io::Opener& below, rollback::Names names, std::string image = std::string());
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  rollback::Journal& Journal() { return journal_; }
  // Keeps the journal of a whole run at `undo` (none where empty).
  void KeepAt(std::string undo) { undo_ = std::move(undo); }
  // Rolls back the journal of a run that did not finish; false, with the
  // English line (and the host's, where `host_line`), where it is refused
  // or fails.
  bool RecoverUnfinished(Session& session, bool host_line);
  // The run is whole: its files synced, the journal removed. False, with
  // the English line (and the host's, where `host_line`: none after a stop,
  // which said its own), where that failed; the files are rolled back then.
  bool Finish(Session& session, bool host_line);
  // The run stopped on a file that failed: puts back what it wrote, once the
  // caller has closed its files (Abandon first, then the close, then this).
  void Abandon();
  void RollBack(Session& session);

 private:
  io::Opener& below_;
  RunFiles files_;
  rollback::Names names_;
  rollback::Journal journal_;
  std::string undo_;
};

// The image's file through `journal`, which lives as long as the file does:
// the volume and the files open on it may hold the image's file past the
// end of the run's own objects.
std::unique_ptr<io::File> ThroughJournal(std::shared_ptr<RunJournal> journal,
                                         const std::string& name, std::unique_ptr<io::File> image);

class JournalLayer final : public io::Opener {
 public:
  // Stands in front of `below`, which outlives it.
  JournalLayer(io::Opener& below, rollback::Names names);
  JournalLayer(const JournalLayer&) = delete;
  JournalLayer& operator=(const JournalLayer&) = delete;

  std::unique_ptr<io::File> Open(const std::string& path, io::Mode mode) override;
  bool Remove(const std::string& path) override;
  void SyncDirectory(const std::string& path) override { below_.SyncDirectory(path); }
  io::EntryKind Kind(const std::string& path) override { return below_.Kind(path); }
  std::vector<std::string> List(const std::string& path) override { return below_.List(path); }
  bool NamesOnPlatform() const override { return below_.NamesOnPlatform(); }
  bool Rename(const std::string& from, const std::string& to) override {
    return below_.Rename(from, to);
  }
  std::unique_ptr<io::File> OpenLock(const std::string& path) override {
    return below_.OpenLock(path);
  }
  io::Opener* Below() override { return &below_; }

  RunJournal& Run() { return run_; }

 private:
  io::Opener& below_;
  RunJournal run_;
};

}  // namespace tavorin
