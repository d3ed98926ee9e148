#pragma once

// The data store's table of open streams, one slot per file, and the one
// routine through which every record moves between a file and a caller's
// buffer. Commands never see a stream. A failed write, flush or close of a data
// file stops the program, so that no lost record is reported as success, and so
// does a failed read, so that no record is made of bytes the file did not give;
// a read past the end of a file is normal and simply moves fewer bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "store/records.h"

namespace tavorin {

enum class FileId {
  kSystem,
  kUser,
  kBbs,
  kLog,
  kMail,
  kFsw,
  kGmrs,
  kGmtk,
  kLoop,
  kJournal,  // the undo journal of a run that rewrites records in place
  kIndex,    // the index file of board 0; board b has slot kIndex + b
  kCount = kIndex + kBoardCount,
};

constexpr FileId IndexSlot(std::uint16_t board) {
  return static_cast<FileId>(static_cast<int>(FileId::kIndex) + board);
}

enum class Direction { kRead, kWrite };

class Session;

// Path of a file in the data directory, joined with the platform's separator,
// as the session's files name it.
std::string DataPath(Session& session, const std::string& name);

// Tests may watch every record write, for instance to stop a run part-way.
using WriteObserver = void (*)(FileId slot, std::uint64_t offset, std::size_t size);

// The slots of one run's open files and the write-back cache of their lines.
// Nothing in it is shared with another table: each session has its own, and
// opens its files through the session's openers.
class HandleTable {
 public:
  explicit HandleTable(Session& session);
  // Closes what is still open as a stop does: the end of a run that nothing
  // closed, such as one that ran out of memory.
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Opens `name` in the data directory into the slot, closing what it held. A
  // file opened to be created is for writing only: reads through it move
  // nothing.
  bool Open(FileId slot, const std::string& name, io::Mode mode);
  bool IsOpen(FileId slot) const;
  // Creates `name` new into the slot ("x": an existing file is never
  // emptied). Where the create fails because an open for update of the same
  // file has just failed for another reason than its absence, that reason
  // stays the one the failure names: the file is there, the create's
  // "exists" says nothing.
  bool Create(FileId slot, const std::string& name);
  // Puts the slot's written records into its file and the file on the disk;
  // false when that failed.
  bool Sync(FileId slot);
  // Closes the slot's stream; a failed close stops the program. Returns 0.
  int Close(FileId slot);
  // Closes every open stream without looking at the results: the path of a
  // stop, which nothing on it stops again.
  void CloseAll() noexcept;
  // Closes every stream still open; a failed close stops the program.
  void CloseOpen();
  // Puts the slot's written records into its file; a failure stops the
  // program.
  int Flush(FileId slot);

  // Moves `size` bytes at `offset` of the slot's file. Returns 1 when the
  // whole record moved, else 0; a failed write stops the program.
  std::size_t Transfer(FileId slot, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                       Direction direction);

  // Current length of the slot's file in bytes, 0 when the slot is empty. The
  // slot's written records are put into the file first.
  std::uint64_t Size(FileId slot);

  // How many positioned writes since the table was made changed bytes of a
  // file, as far as it can tell: a write of the bytes the file's mapping
  // shows already is no change. 0 means that no file changed.
  std::uint64_t WritesStored() const { return writes_stored_; }

  void SetWriteObserver(WriteObserver observer) { write_observer_ = observer; }

  // The table's parts, known only where it is defined.
  struct Slot;
  class LineCache;
  struct Part;

 private:

  Slot& SlotOf(FileId id);
  int NumberOf(const Slot& slot) const;
  bool StoreLine(Slot& slot, std::uint32_t index);
  [[noreturn]] void StopShortened(const Slot& slot);
  void CheckMapping(const Slot& slot);
  void LoadLine(Slot& slot, std::uint32_t index);
  void Fill(const Slot& slot, std::uint32_t index, std::uint32_t pages);
  void FillMissing(const Slot& slot, std::uint32_t index, std::uint32_t missing);
  void Detach(const Slot& slot, std::uint32_t index);
  std::vector<std::uint32_t> DirtyLines(const Slot& slot);
  enum class Lines { kKept, kDropped };
  bool StoreLines(Slot& slot, Lines after);
  void StoreLinesAtStop(Slot& slot) noexcept;
  void Drop(std::uint32_t index);
  std::uint32_t FreeLine();
  std::uint32_t LoadOrFind(Slot& slot, std::uint64_t number);
  std::uint32_t Look(Slot& slot, const Part& part);
  std::uint32_t Locate(Slot& slot, const Part& part);
  bool ReadCached(Slot& slot, std::uint64_t offset, std::uint8_t* buffer, std::size_t size);
  void WritePages(const Slot& slot, std::uint32_t index, const Part& part,
                  const std::uint8_t* buffer);
  void WriteLine(const Slot& slot, std::uint32_t index, const Part& part,
                 const std::uint8_t* buffer);
  void WriteCached(Slot& slot, std::uint64_t offset, const std::uint8_t* buffer, std::size_t size);
  bool TransferQuickly(FileId id, Slot& slot, std::uint64_t offset, std::uint8_t* buffer,
                       std::size_t size, Direction direction);
  std::size_t TransferGenerally(FileId id, Slot& slot, std::uint64_t offset,
                                std::uint8_t* buffer, std::size_t size, Direction direction);
  void CheckLines(Slot& slot, std::uint64_t offset, std::size_t size);
  void Release(Slot& slot);

  Session& session_;
  std::vector<Slot> slots_;
  std::unique_ptr<LineCache> cache_;
  WriteObserver write_observer_ = nullptr;
  std::uint64_t writes_stored_ = 0;
};

// The session's table, call by call (see HandleTable).
bool OpenStream(Session& session, FileId slot, const std::string& name, io::Mode mode);
bool IsOpen(Session& session, FileId slot);
bool CreateStream(Session& session, FileId slot, const std::string& name);
bool SyncStream(Session& session, FileId slot);
int CloseStream(Session& session, FileId slot);
void CloseAllStreams(Session& session) noexcept;
void CloseOpenStreams(Session& session);
int FlushStream(Session& session, FileId slot);
std::size_t TransferRecord(Session& session, FileId slot, std::uint64_t offset,
                           std::uint8_t* buffer, std::size_t size, Direction direction);
std::uint64_t StreamSize(Session& session, FileId slot);
std::uint64_t WritesStored(Session& session);
void SetWriteObserver(Session& session, WriteObserver observer);

}  // namespace tavorin
