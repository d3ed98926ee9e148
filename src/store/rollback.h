#pragma once

// The rollback journal: one layer beneath the store's cache that makes every
// writing run all or nothing, and any finished run undoable.
//
// The layer wraps each file a writing run opens for update (a host file, or
// a disk image's file as a whole, so that its FAT and directory sectors are
// covered too) and stands in for the run's creations and removals. It knows
// nothing of records: it sees positioned writes, and journals the bytes they
// change.
//
// How a run is journaled:
// - A write is held, not passed on. Held writes are bounded (a few MiB, and a
//   number of writes); when the bound is reached, a file is synced or closed,
//   or a write meets a held write, the held writes go down as one batch:
//   first, for each, the bytes it changes (the write compared with the
//   file's current bytes) that the journal does not hold
//   yet, each changed range cut at the 512-byte sectors a torn write may tear,
//   go to the journal with their original bytes and a checksum of their new
//   bytes; a range the journal holds already that the write changes again
//   gets only the checksum of its new bytes. Bytes at or past the file's
//   length before the run need no originals: the rollback cuts the file to
//   that length. Then the journal's records are synced, then its header,
//   which names how far its records are committed, is rewritten and synced;
//   only then do the held writes reach the files. A run killed at any point
//   leaves the files with no byte changed that a committed record does not
//   hold, and a record past the committed end was never followed by a write
//   of the bytes it covers.
// - A file is created only after a record of its creation is committed, and
//   removed only after its bytes are; a file emptied by its creation counts
//   as removed first.
// - At the end of a whole run every changed file is synced (a changed file
//   is synced at its close), then the journal is removed, or, with an undo
//   file asked for, ends with the checksums of what the run left (each file
//   whole and each range) and is renamed to the undo file.
// - A write that changes no byte goes no further. Reads see the held writes;
//   a mapping, which would not, is handed on only for bytes no held write
//   reaches.
// Memory: the held writes, one buffer of journal bytes, and 16 bytes for each
// range journaled (where it lies and the checksum of its latest bytes); the
// original bytes stream to the journal and are never kept.
//
// The journal's file: a header (magic and version, flags, the committed end,
// checksums of the committed records, of the undo section and of the header
// itself), then records: a file opened for update (its name as the run opened
// it, its length before), a file created, a file removed (its name and its
// bytes), a range (file, offset, length, checksum of the new bytes, original
// bytes), a later checksum of a range; after the committed records of a
// finished run, the undo section. A cut or flipped byte anywhere before the
// committed end fails a checksum; bytes past it are a batch that never
// committed, and are ignored.
//
// Rollback (a journal found at the start of a run: the run before did not
// finish) first checks everything and writes nothing unless all holds: the
// checksums; every file there that must be; each range holds its original
// bytes or bytes the run wrote there; no file the run removed is back, unless
// the run created it. Then it marks the journal as rolling back, puts back
// the removed files, then the original bytes, cuts grown files back, removes
// the created ones, syncs, and removes the journal. Killed part-way, it is
// run again: every range holds its original or its new bytes still, and the
// mark lets removed files that it put back stand.
//
// ApplyUndo checks that every file and range holds exactly what the run
// left (or refuses, naming the first that does not), then installs a copy of
// the undo file as the journal (complete before it takes its name) and rolls
// it back, so a kill during it is finished by the next run; given the undo
// file again, it finishes the copy left as the journal.
//
// Wiring it in: the session's opener wraps each file it opens for update in
// Journal::Wrap, the image's file too (a read-only run, -CHK, wraps nothing),
// and creates and removes files through the Journal. At the start of a
// writing run the session calls Rollback on the journal's name (for a
// directory host a name in sysdat that the host never uses, for an image
// `IMAGE.tavorin-journal` beside the resolved file, or `--journal FILE`),
// before it opens anything else, and stops with the refusal's line when it
// refuses; -CHK calls Inspect and reports. A run that fails after it wrote
// calls Abandon, closes its files, and calls Rollback; a whole run calls
// Finish, or FinishKeeping for `--undo FILE`. `--apply-undo FILE` is
// ApplyUndo alone, under the writing lock. A journal of the monthly run's own
// earlier format lies under its own names and stays with its own recovery.
//
// Nothing here is at namespace scope but constants: a session owns its
// Journal, and every file is reached through the Files it is given.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"

namespace tavorin::rollback {

// A file opened, or why not.
struct [[nodiscard]] Opened {
  std::unique_ptr<io::File> file;
  io::Cause cause = io::Cause::kNone;
};

// Where the journal and the files it names are reached: a host directory, an
// image's file, a test's files in memory. Names are as the run uses them.
class Files {
 public:
  virtual ~Files() = default;
  virtual Opened Open(const std::string& name, io::Mode mode) = 0;
  // kNotFound where there was nothing to remove.
  virtual io::Status Remove(const std::string& name) = 0;
  // Gives `from` the name `to` in one step, replacing `to`.
  virtual io::Status Rename(const std::string& from, const std::string& to) = 0;
  // Cuts the closed file `name` to `size` bytes and syncs it.
  virtual io::Status Resize(const std::string& name, std::uint64_t size) = 0;
  // Syncs the directory that holds `name`, where the system can.
  virtual void SyncDirectory(const std::string& name) = 0;
};

// The files of an io::Opener, by path.
class OpenerFiles final : public Files {
 public:
  explicit OpenerFiles(io::Opener& opener) : opener_(opener) {}
  Opened Open(const std::string& name, io::Mode mode) override;
  io::Status Remove(const std::string& name) override;
  io::Status Rename(const std::string& from, const std::string& to) override;
  io::Status Resize(const std::string& name, std::uint64_t size) override;
  void SyncDirectory(const std::string& name) override;

 private:
  io::Opener& opener_;
};

// The journal's names: `path` while it is in use, `temporary` while its
// first header is written, before it takes its name.
struct Names {
  std::string path;
  std::string temporary;
};

inline constexpr std::size_t kHeldBytes = 2u << 20;

class JournaledFile;

// The journal of one run. It outlives the files it wraps.
class Journal {
 public:
  Journal(Files& files, Names names, std::size_t held_bytes = kHeldBytes);
  ~Journal();  // writes nothing: a run that did not finish leaves its journal
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // `file`, opened for update under `name`, with its writes journaled.
  std::unique_ptr<io::File> Wrap(const std::string& name, std::unique_ptr<io::File> file);
  // Creates `name` (kCreate or kCreateNew), its creation journaled first.
  Opened Create(const std::string& name, io::Mode mode);
  // Removes `name`, its bytes journaled first.
  io::Status Remove(const std::string& name);
  // The run is whole: its files synced, the journal removed.
  io::Status Finish();
  // The same, the journal kept at `undo` with the checksums of what the run left.
  io::Status FinishKeeping(const std::string& undo);
  // The run failed: held writes are dropped, and every later write refused.
  // The caller closes its files and calls Rollback.
  void Abandon();

  // How many bytes the journal holds so far; for measuring its cost.
  std::uint64_t Bytes() const { return end_ + out_.size(); }
  // How many writes reached a file and changed it (a byte or its length).
  std::uint64_t ChangedWrites() const { return changed_writes_; }

 private:
  friend class JournaledFile;
  struct Range;
  struct Tracked;
  struct Held {
    std::uint16_t file;
    std::uint64_t offset;
    std::size_t at;  // in held_
    std::size_t size;
    bool changes;    // it changes a byte of its file, or its length
  };

  io::Status Hold(std::uint16_t file, std::uint64_t offset, const std::uint8_t* bytes,
                  std::size_t size);
  bool Holds(std::uint16_t file, std::uint64_t offset, std::size_t size) const;
  // A read of `count` bytes at `offset` of the file, with the held writes.
  std::size_t Overlay(std::uint16_t file, std::uint64_t offset, std::uint8_t* buffer,
                      std::size_t size, std::size_t count) const;
  io::Status Flush();
  io::Status JournalHeld(Held& held);
  io::Status JournalSector(Tracked& tracked, std::uint64_t from, std::uint64_t to,
                           const std::uint8_t* was, const std::uint8_t* now,
                           const Held& held);
  io::Status NewSum(Tracked& tracked, Range& range, const Held& held);
  void AddRange(Tracked& tracked, std::uint64_t offset, std::size_t length,
                const std::uint8_t* was, const std::uint8_t* now);
  void Record(Tracked& tracked);
  void Append(const std::uint8_t* bytes, std::size_t size);
  io::Status WriteOut();
  io::Status Commit();
  io::Status Start();
  io::Status WriteHeader(std::uint32_t flags, std::uint64_t final_size, std::uint32_t final_sum);
  io::Status SyncFiles();
  io::Status AppendUndoSection(std::uint64_t& size, std::uint32_t& sum);
  std::uint16_t Track(const std::string& name, std::uint64_t size_before, bool created);
  io::Status Fail(io::Cause cause);

  Files& files_;
  Names names_;
  std::size_t held_bytes_;
  std::vector<Tracked> tracked_;
  std::vector<std::uint16_t> recorded_;  // the tracked files in the journal, in its order
  std::vector<Held> held_;
  std::vector<std::uint8_t> held_data_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::pair<std::size_t, std::size_t>> pieces_;  // of one sector
  std::unique_ptr<io::File> journal_;
  std::vector<std::uint8_t> out_;  // records not yet in the journal's file
  std::uint64_t end_ = 0;          // of the records in the file
  std::uint32_t records_sum_ = 0;  // running, over every record appended
  std::uint32_t committed_sum_ = 0;
  std::uint64_t committed_ = 0;
  bool changed_names_ = false;
  std::uint64_t changed_writes_ = 0;
  io::Cause failed_ = io::Cause::kNone;
};

// Why a journal or undo file was refused, or a rollback failed.
enum class Problem {
  kNone,
  kUnreadable,     // it cannot be opened or read
  kCut,            // shorter than its header or its committed records
  kNoHeader,       // not a journal of this format
  kHeaderSum,      // its header fails its checksum
  kRecordsSum,     // its committed records fail their checksum
  kBadRecord,      // a record that cannot be (a wrong kind, a range past its file's length)
  kUndoSum,        // its undo section fails its checksum
  kNotUndo,        // a journal of a run that did not finish, given as an undo file
  kFileMissing,    // a file it names is not there
  kFileThere,      // a file the run removed, or created, is there
  kChanged,        // a file or range holds what the run could not have left
  kOtherJournal,   // a journal of another run is waiting to be rolled back
  kFailed,         // a read, write, sync or rename failed while putting bytes back
};

enum class Outcome { kNone, kDone, kRefused, kFailed };

struct [[nodiscard]] Result {
  Outcome outcome = Outcome::kNone;
  Problem problem = Problem::kNone;
  std::string name;          // the file that is missing, there or changed, or failed
  std::uint64_t offset = 0;  // of the range that differs
  io::Cause cause = io::Cause::kNone;
};

// English words for a problem.
const char* ProblemText(Problem problem);

// Looks at a journal and writes nothing: kNone where there is none, kDone
// for one that reads back whole, kRefused with its damage.
Result Inspect(Files& files, const std::string& journal);
// Rolls the files back to their bytes before the run that left `journal`.
Result Rollback(Files& files, const Names& journal);
// Puts back the bytes from before the run that left `undo`, if every file
// holds what it left.
Result ApplyUndo(Files& files, const std::string& undo, const Names& journal);

}  // namespace tavorin::rollback
