#pragma once

// The data store's table of open streams, one slot per file, and the one
// routine through which every record moves between a file and a caller's
// buffer. Commands never see a stream. A failed write, flush or close of a data
// file stops the program, so that no lost record is reported as success, and so
// does a failed read, so that no record is made of bytes the file did not give;
// a read past the end of a file is normal and simply moves fewer bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "store/invariants.h"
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

// The shape of the table's cache of file lines.
namespace line_cache {
inline constexpr std::size_t kPageSize = 4096;
inline constexpr std::size_t kPagesPerLine = 8;
inline constexpr std::size_t kLineSize = kPageSize * kPagesPerLine;
// Line n of a file is remembered in place n % kRecentLines of its slot.
inline constexpr std::size_t kRecentLines = 32;
inline constexpr std::uint32_t kAllPages = (std::uint32_t{1} << kPagesPerLine) - 1;
// The index of no cached line, and of a line that the mapping shows.
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMapped = kNone - 1;

static_assert(kPagesPerLine < 32, "the pages of a line are bits of 32");
static_assert((kRecentLines & (kRecentLines - 1)) == 0);

// The pages of a line that bytes [within, within + size) of it touch.
constexpr std::uint32_t PagesOf(std::size_t within, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t first = within / kPageSize;
  const std::size_t last = (within + size - 1) / kPageSize;
  return ((std::uint32_t{2} << last) - 1) & ~((std::uint32_t{1} << first) - 1);
}
}  // namespace line_cache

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
  // whole record moved, else 0; a failed write stops the program. Inline, so
  // that a record of a constant size moves within a line the slot used
  // lately in a few steps.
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

  // A line a slot used lately, and where a record of it moves without a
  // look-up: `index` is the cached line that holds it, kMapped when no cached
  // line does and the mapping shows it, kNone when unknown. What it allows is
  // never more than the line allows; a change of the line that takes a right
  // away (a store, an eviction) changes the entry with it.
  struct Recent {
    std::uint64_t number = 0;
    std::uint32_t index = line_cache::kNone;
    // Pages whose bytes a read takes from `bytes`: those a cached line holds,
    // or all that the mapping shows.
    std::uint32_t taken = 0;
    // Pages of a cached line that a write changes in place, even where it
    // lengthens the file: dirty ones, which reach the file whatever they hold.
    std::uint32_t dirty = 0;
    // Bytes from the line's start that a read takes from `bytes`: what the
    // mapping shows, or the bytes the file holds.
    std::uint32_t readable = 0;
    // The mapping's bytes of the line, or the cached line's own.
    const std::uint8_t* bytes = nullptr;
    // The cached line's time of last use; nullptr for a mapped line.
    std::uint64_t* last_use = nullptr;
  };

  // One open file of the run, and the lines it used lately.
  struct Slot {
    std::unique_ptr<io::File> stream;
    std::string name;
    bool readable = false;
    std::uint64_t size = 0;    // length of the file with the cached writes
    std::uint64_t stored = 0;  // length the file has, as far as this run knows
    std::array<Recent, line_cache::kRecentLines> recent{};
  };

  // The table's parts, known only where it is defined.
  class LineCache;
  struct Part;

 private:
  bool TransferDirectly(FileId id, Slot& slot, std::uint64_t offset, std::uint8_t* buffer,
                        std::size_t size, Direction direction);
  std::size_t TransferSlowly(FileId id, Slot& slot, std::uint64_t offset, std::uint8_t* buffer,
                             std::size_t size, Direction direction);
  void Refresh(Slot& slot, std::uint64_t number);
  void Remember(Slot& slot, std::uint64_t number, std::uint32_t index);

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
  // The cache's clock of use, which orders its evictions.
  std::uint64_t clock_ = 0;
};

// A record that lies within one line of the slot's recent ones, where the
// line allows the move as it is: a read of pages it holds or the mapping
// shows; a write of pages already dirty, or of the bytes the mapping shows.
// The rest takes the way through the cache.
inline bool HandleTable::TransferDirectly(FileId id, Slot& slot, std::uint64_t offset,
                                          std::uint8_t* buffer, std::size_t size,
                                          Direction direction) {
  using namespace line_cache;
  const std::uint64_t number = offset / kLineSize;
  const auto within = static_cast<std::size_t>(offset % kLineSize);
  const Recent& recent = slot.recent[number % kRecentLines];
  if (recent.number != number || size == 0 || size > kLineSize - within) return false;
  const std::uint32_t pages = PagesOf(within, size);
  if (direction == Direction::kRead) {
    if (within + size > recent.readable || (pages & ~recent.taken) != 0) return false;
    std::memcpy(buffer, recent.bytes + within, size);
    if (recent.last_use != nullptr) *recent.last_use = ++clock_;
    return !io::MappingFailed();
  }
  if (recent.index == kMapped) {
    if (within + size > recent.readable || std::memcmp(recent.bytes + within, buffer, size) != 0) {
      return false;
    }
    if (io::MappingFailed()) return false;
  } else {
    if ((pages & ~recent.dirty) != 0) return false;
    *recent.last_use = ++clock_;
    std::memcpy(const_cast<std::uint8_t*>(recent.bytes) + within, buffer, size);
    // The line's bytes below the file's length count as known, so the
    // length alone says how far the writes reached.
    slot.size = std::max(slot.size, offset + size);
  }
  if (write_observer_ != nullptr) write_observer_(id, offset, size);
  return true;
}

inline std::size_t HandleTable::Transfer(FileId id, std::uint64_t offset, std::uint8_t* buffer,
                                         std::size_t size, Direction direction) {
  Slot& slot = slots_[static_cast<std::size_t>(id)];
  if (TransferDirectly(id, slot, offset, buffer, size, direction)) [[likely]] {
    if constexpr (kCheckInvariants) CheckLines(slot, offset, size);
    return 1;
  }
  return TransferSlowly(id, slot, offset, buffer, size, direction);
}

// The session's table, call by call (see HandleTable).
bool OpenStream(Session& session, FileId slot, const std::string& name, io::Mode mode);
bool IsOpen(Session& session, FileId slot);
bool CreateStream(Session& session, FileId slot, const std::string& name);
bool SyncStream(Session& session, FileId slot);
int CloseStream(Session& session, FileId slot);
void CloseAllStreams(Session& session) noexcept;
void CloseOpenStreams(Session& session);
int FlushStream(Session& session, FileId slot);
// The session's table itself, for the transfer below.
HandleTable& TableOf(Session& session);
// Inline, so that a record of a constant size moves in a few steps where it
// can (see HandleTable::Transfer).
inline std::size_t TransferRecord(Session& session, FileId slot, std::uint64_t offset,
                                  std::uint8_t* buffer, std::size_t size, Direction direction) {
  return TableOf(session).Transfer(slot, offset, buffer, size, direction);
}
std::uint64_t StreamSize(Session& session, FileId slot);
std::uint64_t WritesStored(Session& session);
void SetWriteObserver(Session& session, WriteObserver observer);

}  // namespace tavorin
