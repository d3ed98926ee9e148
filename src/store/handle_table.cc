#include "store/handle_table.h"

// Records move through one write-back cache of file lines shared by every open
// file of the run. Its size is fixed, whatever the files' sizes:
// - a line is an aligned run of a file's bytes, read with one positioned call;
//   where the file is mapped for reading, bytes that no line holds are read
//   from the mapping instead, and a write of the bytes the mapping already
//   shows needs no line at all;
// - a line that lies wholly within the mapping takes its pages from it one at
//   a time, when a transfer first needs them; a page it has not taken shows
//   the file's bytes, which are the current ones, as it has never been dirty;
// - the bytes of a line are the file's current bytes, cached writes included;
//   a byte is there when the read gave it, a write put it there, or it lies
//   below the file's length with the cached writes (the slot's `size`): bytes
//   of the gap a write past the end leaves are zeros;
// - a line keeps one dirty bit per page; a page is dirty only when a write
//   changed one of its bytes or lengthened the file, so a record written with
//   the bytes it holds is no write, and only changed pages reach the file; a
//   page that writes changed back to the mapping's bytes is clean again;
// - dirty pages reach the file, each run of them in one positioned write, on a
//   flush, a close, an eviction, and on a stop before the program ends; a line
//   that stays cached once its pages went to the file takes the pages it
//   lacks and no longer reads the mapping, so nothing depends on what a File
//   shows of bytes written through it;
// - a read that fails, by a call or through the mapping (a file cut short
//   under the run), stops the program before a line or a caller's buffer is
//   made of its bytes, so that no page dirty at the stop holds any of them.
// This is the only cache of the store: a File below it (the check's overlay)
// keeps at most what differs from the disk, and the rules above are checked
// after every transfer in the builds that look for faults.

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "store/data_names.h"
#include "store/fatal.h"
#include "store/invariants.h"
#include "store/session.h"

namespace tavorin {

namespace {

constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kPagesPerLine = 8;
constexpr std::size_t kLineSize = kPageSize * kPagesPerLine;
// 8 MiB for all files together; room for one busy line of each of the 151
// board index files an index build fills at once, and for the recent lines of
// the file it scans.
constexpr std::size_t kLineCount = 256;
// Open addressing, kept at most a quarter full.
constexpr std::size_t kBucketCount = 1024;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint32_t kMapped = kNone - 1;
constexpr int kFree = -1;

constexpr std::uint32_t kAllPages = (std::uint32_t{1} << kPagesPerLine) - 1;

static_assert(kPagesPerLine < 32, "the pages of a line are bits of 32");
static_assert((kBucketCount & (kBucketCount - 1)) == 0 && kBucketCount >= 2 * kLineCount);

struct Line {
  int slot = kFree;
  std::uint64_t number = 0;
  std::uint64_t last_use = 0;  // 0 for a free line, which is reused first
  std::uint32_t dirty = 0;     // bit p: page p holds bytes the file does not
  std::uint32_t present = 0;   // bit p: page p is in the line's bytes
  std::size_t valid = 0;       // bytes from its start that the read gave or writes reached
  // The line's bytes in the file's mapping, for a line that takes its pages
  // from there; nullptr for a line read whole.
  const std::uint8_t* mapped = nullptr;
};

// A line a slot used lately, and the cached line that holds it, or kMapped
// when no cached line does and the mapping holds it; kNone when unknown.
struct Recent {
  std::uint64_t number = 0;
  std::uint32_t index = kNone;
  // For kMapped: the line's bytes in the mapping, as far as they reach.
  const std::uint8_t* mapped = nullptr;
  std::size_t mapped_size = 0;
};
// Line n is remembered in place n % kRecentLines: a repair moves between the
// record it reads and the records it links it to, up to a few hundred records
// back, and finds each of their lines here without a search.
constexpr std::size_t kRecentLines = 32;
static_assert((kRecentLines & (kRecentLines - 1)) == 0);

}  // namespace

struct HandleTable::Slot {
  std::unique_ptr<io::File> stream;
  std::string name;
  bool readable = false;
  std::uint64_t size = 0;    // length of the file with the cached writes
  std::uint64_t stored = 0;  // length the file has, as far as this run knows
  // Lines used lately.
  std::array<Recent, kRecentLines> recent{};
};

class HandleTable::LineCache {
 public:
  LineCache() { buckets_.fill(kNone); }

  Line& At(std::uint32_t index) { return lines_[index]; }
  std::uint8_t* Bytes(std::uint32_t index) {
    // Allocated, not filled, at first use: pages of lines never used take no memory.
    if (bytes_ == nullptr) bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(kLineSize * kLineCount);
    return bytes_.get() + std::size_t{index} * kLineSize;
  }

  std::uint32_t Find(int slot, std::uint64_t number) const {
    for (std::size_t b = Home(slot, number);; b = (b + 1) & (kBucketCount - 1)) {
      std::uint32_t index = buckets_[b];
      if (index == kNone) return kNone;
      if (lines_[index].slot == slot && lines_[index].number == number) return index;
    }
  }

  void Touch(std::uint32_t index) { lines_[index].last_use = ++clock_; }

  // The least recently used line; a free one before any other.
  std::uint32_t Oldest() const {
    std::uint32_t oldest = 0;
    for (std::uint32_t i = 1; i < kLineCount; ++i) {
      if (lines_[i].last_use < lines_[oldest].last_use) oldest = i;
    }
    return oldest;
  }

  void Assign(std::uint32_t index, int slot, std::uint64_t number) {
    Line& line = lines_[index];
    line = Line{slot, number, 0, 0, 0, 0};
    std::size_t b = Home(slot, number);
    while (buckets_[b] != kNone) b = (b + 1) & (kBucketCount - 1);
    buckets_[b] = index;
  }

  // Frees a line and closes the gap it leaves in its probe sequence, so that
  // every other line stays reachable from its home bucket.
  void Free(std::uint32_t index) {
    Line& line = lines_[index];
    std::size_t hole = Home(line.slot, line.number);
    while (buckets_[hole] != index) hole = (hole + 1) & (kBucketCount - 1);
    buckets_[hole] = kNone;
    for (std::size_t b = (hole + 1) & (kBucketCount - 1); buckets_[b] != kNone;
         b = (b + 1) & (kBucketCount - 1)) {
      const Line& moved = lines_[buckets_[b]];
      std::size_t home = Home(moved.slot, moved.number);
      // The entry may move back to the hole only if its home is not in (hole, b].
      bool stays = hole < b ? (home > hole && home <= b) : (home > hole || home <= b);
      if (stays) continue;
      buckets_[hole] = buckets_[b];
      buckets_[b] = kNone;
      hole = b;
    }
    line = Line{};
  }

  template <typename Visit>
  void ForEachOf(int slot, Visit visit) {
    for (std::uint32_t i = 0; i < kLineCount; ++i) {
      if (lines_[i].slot == slot) visit(i);
    }
  }

 private:
  static std::size_t Home(int slot, std::uint64_t number) {
    std::uint64_t key = (number << 8) ^ static_cast<std::uint64_t>(slot);
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 54) & (kBucketCount - 1);
  }

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::array<Line, kLineCount> lines_{};
  std::array<std::uint32_t, kBucketCount> buckets_{};
  std::uint64_t clock_ = 0;
};

namespace {

std::uint64_t LineStart(const Line& line) { return line.number * kLineSize; }

using Slot = HandleTable::Slot;
using LineCache = HandleTable::LineCache;

// Bytes of the line, from its start, that the file holds.
std::size_t Known(const Slot& slot, const Line& line) {
  std::uint64_t start = LineStart(line);
  std::size_t below_size =
      slot.size <= start ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(slot.size - start, kLineSize));
  return std::max(line.valid, below_size);
}

// True when the file holds these bytes already, as far as its mapping shows:
// a record changed and changed back during the run leaves its page dirty but
// its file as it was. Only the count of changed bytes stored asks.
bool HoldsAlready(Slot& slot, std::uint64_t from, const std::uint8_t* bytes, std::size_t size) {
  const std::span<const std::uint8_t> mapped = slot.stream->MappedBytes(from, size);
  return mapped.size() == size && std::memcmp(mapped.data(), bytes, size) == 0;
}

// A page of a line that takes its pages from the mapping, which writes changed
// and then changed back, holds the file's bytes again: it need not reach the
// file. A repair sets a link to 0 and then to the next record; most pages it
// writes end as they were on a host already sound.
void ForgetUnchanged(LineCache& cache, std::uint32_t index) {
  Line& line = cache.At(index);
  if (line.mapped == nullptr) return;
  for (std::size_t page = 0; page < kPagesPerLine; ++page) {
    const std::uint32_t bit = 1u << page;
    if ((line.dirty & bit) == 0) continue;
    const std::size_t from = page * kPageSize;
    if (std::memcmp(cache.Bytes(index) + from, line.mapped + from, kPageSize) == 0) line.dirty &= ~bit;
  }
}

// The line's current bytes in the file's mapping, as far as the file reaches;
// empty where they are not mapped. Only a store of one of this slot's lines
// can change that, and a line stored is cached until then, so the answer
// holds while no cached line holds the line.
std::span<const std::uint8_t> MappedLine(Slot& slot, std::uint64_t number) {
  const std::uint64_t start = number * kLineSize;
  if (start >= slot.stored) return {};
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kLineSize, slot.stored - start));
  return slot.stream->MappedBytes(start, size);
}

// The pages of a line that bytes [within, within + size) of it touch.
std::uint32_t PagesOf(std::size_t within, std::size_t size) {
  if (size == 0) return 0;
  std::size_t first = within / kPageSize;
  std::size_t last = (within + size - 1) / kPageSize;
  return ((std::uint32_t{2} << last) - 1) & ~((std::uint32_t{1} << first) - 1);
}

const Recent* RecentOf(const Slot& slot, std::uint64_t number) {
  const Recent& recent = slot.recent[number % kRecentLines];
  return recent.number == number && recent.index != kNone ? &recent : nullptr;
}

void Remember(Slot& slot, std::uint64_t number, std::uint32_t index) {
  slot.recent[number % kRecentLines] = Recent{number, index};
}

void RememberMapped(Slot& slot, std::uint64_t number, std::span<const std::uint8_t> mapped) {
  slot.recent[number % kRecentLines] = Recent{number, kMapped, mapped.data(), mapped.size()};
}

// Where the bytes of a part that Locate found in the mapping lie.
const std::uint8_t* MappedPart(const Slot& slot, std::uint64_t number, std::size_t within) {
  return slot.recent[number % kRecentLines].mapped + within;
}

}  // namespace

// The part of a transfer that lies in one line.
struct HandleTable::Part {
  std::uint64_t number;  // of the line
  std::size_t within;    // offset in the line
  std::size_t size;
  std::uint64_t end() const { return number * kLineSize + within + size; }
};

namespace {

HandleTable::Part PartAt(std::uint64_t at, std::size_t left) {
  auto within = static_cast<std::size_t>(at % kLineSize);
  return {at / kLineSize, within, std::min(left, kLineSize - within)};
}

}  // namespace

HandleTable::HandleTable(Session& session)
    : session_(session),
      slots_(static_cast<std::size_t>(FileId::kCount)),
      cache_(std::make_unique<LineCache>()) {}

HandleTable::~HandleTable() { CloseAll(); }

HandleTable::Slot& HandleTable::SlotOf(FileId id) { return slots_[static_cast<std::size_t>(id)]; }

int HandleTable::NumberOf(const Slot& slot) const { return static_cast<int>(&slot - slots_.data()); }

// Writes the line's dirty pages, each run of them with one call; false when
// one could not be written. The pages stay dirty no longer either way: a stop
// follows a failure.
bool HandleTable::StoreLine(Slot& slot, std::uint32_t index) {
  ForgetUnchanged(*cache_, index);
  Line& line = cache_->At(index);
  bool stored = true;
  std::size_t page = 0;
  while (line.dirty != 0) {
    while ((line.dirty & (1u << page)) == 0) ++page;
    std::size_t end = page;
    while (end < kPagesPerLine && (line.dirty & (1u << end)) != 0) line.dirty &= ~(1u << end++);
    std::uint64_t from = LineStart(line) + page * kPageSize;
    std::uint64_t to = LineStart(line) + std::min(end * kPageSize, Known(slot, line));
    if (to > from) {
      const std::uint8_t* bytes = cache_->Bytes(index) + page * kPageSize;
      const auto size = static_cast<std::size_t>(to - from);
      // ForgetUnchanged left dirty only pages of a mapped line that differ
      // from the mapping: no second comparison.
      if (line.mapped != nullptr || !HoldsAlready(slot, from, bytes, size)) ++writes_stored_;
      if (slot.stream->WriteAt(from, bytes, size)) {
        slot.stored = std::max(slot.stored, to);
      } else {
        stored = false;
      }
    }
    page = end;
  }
  return stored;
}

// The stop of a file whose bytes a read found gone. Where another program cut
// the file, nothing the run holds for the bytes past the cut reaches the file
// at the stop: the records there are gone, and writing them would bring the
// file back to that length around a gap.
[[noreturn]] void HandleTable::StopShortened(const Slot& slot) {
  Slot& cut = slots_[static_cast<std::size_t>(NumberOf(slot))];
  const io::SizeResult now = cut.stream->Size();
  const std::uint64_t end = now.failed ? 0 : now.bytes;
  cut.size = std::min(cut.size, end);
  cut.stored = std::min(cut.stored, end);
  cache_->ForEachOf(NumberOf(slot), [&](std::uint32_t index) {
    Line& line = cache_->At(index);
    const std::uint64_t start = LineStart(line);
    line.valid = start >= end ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(line.valid, end - start));
  });
  StopCannotRead(session_, slot.name);
}

// A read of the mapping that found its bytes gone stops the program before
// anything is made of them.
void HandleTable::CheckMapping(const Slot& slot) {
  if (!io::MappingFailed()) [[likely]] return;
  io::TakeMappingFailure();
  StopShortened(slot);
}

// A line that the mapping shows whole takes its pages from it when they are
// first needed; any other is read whole.
void HandleTable::LoadLine(Slot& slot, std::uint32_t index) {
  Line& line = cache_->At(index);
  line.valid = kLineSize;
  const std::span<const std::uint8_t> mapped = MappedLine(slot, line.number);
  if (mapped.size() == kLineSize) {
    line.mapped = mapped.data();
    return;
  }
  std::uint8_t* bytes = cache_->Bytes(index);
  io::ReadResult got = slot.stream->ReadAt(LineStart(line), bytes, kLineSize);
  // The line is no write and never reaches the file; the stop drops it.
  if (got.failed) StopCannotRead(session_, slot.name);
  // The file never shrinks under the run by its own hand: bytes it held and
  // no longer gives were cut by another program, and are no zeros to use.
  if (LineStart(line) + got.count < std::min(slot.stored, LineStart(line) + kLineSize)) {
    io::NoteFailure(DataPath(session_, slot.name), io::Cause::kShortened);
    StopShortened(slot);
  }
  std::memset(bytes + got.count, 0, kLineSize - got.count);
  line.valid = got.count;
  line.present = kAllPages;
}

void HandleTable::FillMissing(const Slot& slot, std::uint32_t index, std::uint32_t missing) {
  Line& line = cache_->At(index);
  std::uint8_t* bytes = cache_->Bytes(index);
  for (std::size_t page = 0; page < kPagesPerLine; ++page) {
    if ((missing & (1u << page)) == 0) continue;
    std::memcpy(bytes + page * kPageSize, line.mapped + page * kPageSize, kPageSize);
  }
  // Before the pages count as present, and a write can make them dirty.
  CheckMapping(slot);
  line.present |= missing;
}

// Takes the pages of the line that it lacks from the mapping.
inline void HandleTable::Fill(const Slot& slot, std::uint32_t index, std::uint32_t pages) {
  std::uint32_t missing = pages & ~cache_->At(index).present;
  if (missing != 0) FillMissing(slot, index, missing);
}

// A line that stays cached once its pages went to the file holds all its
// bytes itself from then on: what the File shows of bytes written through it
// is the File's own affair (the check's overlay keeps them aside). The pages
// it lacks were never written, so the mapping still shows them.
void HandleTable::Detach(const Slot& slot, std::uint32_t index) {
  if (cache_->At(index).mapped == nullptr) return;
  Fill(slot, index, kAllPages);
  cache_->At(index).mapped = nullptr;
}

// The slot's dirty lines, in file order.
std::vector<std::uint32_t> HandleTable::DirtyLines(const Slot& slot) {
  std::vector<std::uint32_t> dirty;
  cache_->ForEachOf(NumberOf(slot), [&](std::uint32_t index) {
    if (cache_->At(index).dirty != 0) dirty.push_back(index);
  });
  std::sort(dirty.begin(), dirty.end(), [&](std::uint32_t a, std::uint32_t b) {
    return cache_->At(a).number < cache_->At(b).number;
  });
  return dirty;
}

// Writes every dirty line of the slot, in file order; the lines stay cached
// unless the slot is closing.
bool HandleTable::StoreLines(Slot& slot, Lines after) {
  bool stored = true;
  for (std::uint32_t index : DirtyLines(slot)) {
    stored = StoreLine(slot, index) && stored;
    if (after == Lines::kKept) Detach(slot, index);
  }
  return stored;
}

// The same on the way out of a stop, which nothing stops again: a line that
// cannot be stored now has no one to tell, and the next one is stored still.
void HandleTable::StoreLinesAtStop(Slot& slot) noexcept {
  try {
    for (std::uint32_t index : DirtyLines(slot)) {
      try {
        static_cast<void>(StoreLine(slot, index));
      } catch (const Stop&) {
        // Its bytes could not all be read back; the line stays unstored.
      }
    }
  } catch (const std::bad_alloc&) {
    // No room left to store the rest.
  }
}

// Forgets a cached line; the slot that used it lately looks it up afresh.
void HandleTable::Drop(std::uint32_t index) {
  const Line& line = cache_->At(index);
  Recent& recent = slots_[static_cast<std::size_t>(line.slot)].recent[line.number % kRecentLines];
  if (recent.index == index) recent.index = kNone;
  cache_->Free(index);
}

// Makes room by putting the least recently used line into its file.
std::uint32_t HandleTable::FreeLine() {
  std::uint32_t index = cache_->Oldest();
  Line& line = cache_->At(index);
  if (line.slot == kFree) return index;
  Slot& owner = slots_[static_cast<std::size_t>(line.slot)];
  if (!StoreLine(owner, index)) StopCannotWrite(session_, owner.name);
  Drop(index);
  return index;
}

std::uint32_t HandleTable::LoadOrFind(Slot& slot, std::uint64_t number) {
  std::uint32_t index = cache_->Find(NumberOf(slot), number);
  if (index == kNone) {
    index = FreeLine();
    cache_->Assign(index, NumberOf(slot), number);
    LoadLine(slot, index);
  }
  Remember(slot, number, index);
  cache_->Touch(index);
  return index;
}

// Looks the part up beyond the slot's recent lines: kMapped when no cached line
// holds it and the mapping shows the file's current bytes of the whole part;
// else the cached line, loaded if need be.
std::uint32_t HandleTable::Look(Slot& slot, const Part& part) {
  const std::uint32_t index = cache_->Find(NumberOf(slot), part.number);
  if (index != kNone) {
    Remember(slot, part.number, index);
    cache_->Touch(index);
    return index;
  }
  const std::span<const std::uint8_t> mapped = MappedLine(slot, part.number);
  if (part.within + part.size <= mapped.size()) {
    RememberMapped(slot, part.number, mapped);
    return kMapped;
  }
  return LoadOrFind(slot, part.number);
}

// Where the part's current bytes are: a cached line, or kMapped.
std::uint32_t HandleTable::Locate(Slot& slot, const Part& part) {
  if (const Recent* recent = RecentOf(slot, part.number); recent != nullptr) {
    if (recent->index != kMapped) {
      cache_->Touch(recent->index);
      return recent->index;
    }
    if (part.within + part.size <= recent->mapped_size) return kMapped;
  }
  return Look(slot, part);
}

// A read stops at the first byte the file does not hold and reports a short
// record; the buffer keeps its old content from there on.
bool HandleTable::ReadCached(Slot& slot, std::uint64_t offset, std::uint8_t* buffer,
                             std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    Part part = PartAt(offset + done, size - done);
    std::uint32_t index = Locate(slot, part);
    if (index == kMapped) {
      std::memcpy(buffer + done, MappedPart(slot, part.number, part.within), part.size);
    } else {
      Fill(slot, index, PagesOf(part.within, part.size));
      const std::uint8_t* bytes = cache_->Bytes(index) + part.within;
      if (part.end() > slot.size) {
        std::size_t known = Known(slot, cache_->At(index));
        if (part.within + part.size > known) {
          if (known > part.within) std::memcpy(buffer + done, bytes, known - part.within);
          return false;
        }
      }
      std::memcpy(buffer + done, bytes, part.size);
    }
    done += part.size;
  }
  return true;
}

// Marks a page dirty only where the bytes differ, or where the file must grow
// to hold them. A page the line lacks is compared with the mapping and taken
// only to change.
void HandleTable::WritePages(const Slot& slot, std::uint32_t index, const Part& part,
                             const std::uint8_t* buffer) {
  Line& line = cache_->At(index);
  std::uint8_t* bytes = cache_->Bytes(index);
  const std::size_t end = part.within + part.size;
  for (std::size_t at = part.within; at < end;) {
    std::size_t page = at / kPageSize;
    std::size_t piece = std::min(end, (page + 1) * kPageSize) - at;
    bool dirty = (line.dirty & (1u << page)) != 0;
    bool grows = LineStart(line) + at + piece > slot.stored;
    bool present = (line.present & (1u << page)) != 0;
    const std::uint8_t* held = present ? bytes + at : line.mapped + at;
    if (dirty || grows || std::memcmp(held, buffer, piece) != 0) {
      if (!present) Fill(slot, index, 1u << page);
      std::memcpy(bytes + at, buffer, piece);
      line.dirty |= 1u << page;
    }
    at += piece;
    buffer += piece;
  }
}

// Pages already dirty take the bytes without a comparison: the file receives
// them either way, and a repair writes each record several times.
inline void HandleTable::WriteLine(const Slot& slot, std::uint32_t index, const Part& part,
                                   const std::uint8_t* buffer) {
  Line& line = cache_->At(index);
  line.valid = std::max(line.valid, part.within + part.size);
  const std::uint32_t pages = PagesOf(part.within, part.size);
  if ((line.dirty & pages) == pages) {
    std::memcpy(cache_->Bytes(index) + part.within, buffer, part.size);
  } else {
    WritePages(slot, index, part, buffer);
  }
}

// Bytes that the mapping shows already are in the file: writing them changes
// nothing, and needs no line.
void HandleTable::WriteCached(Slot& slot, std::uint64_t offset, const std::uint8_t* buffer,
                              std::size_t size) {
  slot.size = std::max(slot.size, offset + size);
  for (std::size_t done = 0; done < size;) {
    Part part = PartAt(offset + done, size - done);
    std::uint32_t index = Locate(slot, part);
    if (index == kMapped) {
      if (std::memcmp(MappedPart(slot, part.number, part.within), buffer + done, part.size) == 0) {
        done += part.size;
        continue;
      }
      index = LoadOrFind(slot, part.number);
    }
    WriteLine(slot, index, part, buffer + done);
    done += part.size;
  }
}

// The common case in a few steps: the whole record within one of the slot's
// recent lines, read or written in the cached line or read from the mapping,
// or written with the bytes the mapping shows. Only a write into a cached line
// may reach past the file's length, as a file that is being built grows.
// False when the transfer takes the general path.
inline bool HandleTable::TransferQuickly(FileId id, Slot& slot, std::uint64_t offset,
                                  std::uint8_t* buffer, std::size_t size, Direction direction) {
  const Part part = PartAt(offset, size);
  const Recent& recent = slot.recent[part.number % kRecentLines];
  if (recent.number != part.number || part.size != size) return false;
  const std::uint32_t index = recent.index;
  if (index == kNone) return false;
  const bool grows = offset + size > slot.size;
  if (grows && (direction == Direction::kRead || index == kMapped)) return false;
  if (index == kMapped) {
    if (part.within + size > recent.mapped_size) return false;
    const std::uint8_t* bytes = recent.mapped + part.within;
    if (direction == Direction::kRead) {
      std::memcpy(buffer, bytes, size);
      return true;
    }
    if (std::memcmp(bytes, buffer, size) != 0) return false;
  } else {
    cache_->Touch(index);
    if (direction == Direction::kRead) {
      Fill(slot, index, PagesOf(part.within, size));
      std::memcpy(buffer, cache_->Bytes(index) + part.within, size);
      return true;
    }
    if (grows) slot.size = offset + size;
    WriteLine(slot, index, part, buffer);
  }
  if (write_observer_ != nullptr) write_observer_(id, offset, size);
  return true;
}

// Every transfer that TransferQuickly does not take, kept out of its way.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
std::size_t HandleTable::TransferGenerally(FileId id, Slot& slot, std::uint64_t offset,
                                           std::uint8_t* buffer, std::size_t size,
                                           Direction direction) {
  if (slot.stream == nullptr) return 0;
  if (direction == Direction::kRead) {
    return slot.readable && ReadCached(slot, offset, buffer, size) ? 1 : 0;
  }
  // A stream opened for writing only cannot fill a line from its file, so its
  // records go to the file directly.
  if (slot.readable) {
    WriteCached(slot, offset, buffer, size);
  } else if (!slot.stream->WriteAt(offset, buffer, size)) {
    StopCannotWrite(session_, slot.name);
  } else {
    ++writes_stored_;
    slot.size = std::max(slot.size, offset + size);
    slot.stored = std::max(slot.stored, offset + size);
  }
  if (write_observer_ != nullptr) write_observer_(id, offset, size);
  return 1;
}

// The cache's rules, for the lines that bytes [offset, offset + size) of the
// slot's file touch: a dirty page holds its bytes; a line lacks pages only
// where the mapping shows them, and it still does; a page the line holds and
// has not changed is the file's, as far as the mapping shows it; a line
// remembered as mapped is shown by the mapping. Only the mapping is read, so
// the checks move no byte through the file.
void HandleTable::CheckLines(Slot& slot, std::uint64_t offset, std::size_t size) {
  if (slot.stream == nullptr || size == 0) return;
  for (std::uint64_t number = offset / kLineSize; number <= (offset + size - 1) / kLineSize;
       ++number) {
    const std::span<const std::uint8_t> shown = MappedLine(slot, number);
    const std::uint32_t index = cache_->Find(NumberOf(slot), number);
    if (index == kNone) {
      const Recent& recent = slot.recent[number % kRecentLines];
      if (recent.number == number && recent.index == kMapped) {
        RequireRule(shown.data() == recent.mapped && shown.size() >= recent.mapped_size,
                    "a line remembered as mapped is shown by the mapping");
      }
      continue;
    }
    const Line& line = cache_->At(index);
    RequireRule((line.dirty & ~line.present) == 0, "a dirty page of a line holds its bytes");
    RequireRule(line.present == kAllPages || line.mapped != nullptr,
                "a line lacks pages only where the mapping shows them");
    if (line.mapped != nullptr) {
      RequireRule(shown.data() == line.mapped && shown.size() == kLineSize,
                  "the mapping still shows the pages a line has not taken");
    }
    for (std::size_t page = 0; page < kPagesPerLine; ++page) {
      const std::uint32_t bit = 1u << page;
      const std::size_t from = page * kPageSize;
      if ((line.present & bit) == 0 || (line.dirty & bit) != 0 || from >= shown.size()) continue;
      const std::size_t length = std::min(kPageSize, shown.size() - from);
      const bool same = std::memcmp(cache_->Bytes(index) + from, shown.data() + from, length) == 0;
      // A mapping whose bytes went under the run shows zeros; the next
      // transfer stops on it.
      if (io::MappingFailed()) return;
      RequireRule(same, "a page a line holds unchanged is the file's");
    }
  }
}

void HandleTable::Release(Slot& slot) {
  cache_->ForEachOf(NumberOf(slot), [&](std::uint32_t index) { Drop(index); });
  slot.stream.reset();
  slot.size = 0;
  slot.stored = 0;
  slot.recent = {};
}

std::string DataPath(Session& session, const std::string& name) {
  return session.Names().Resolve(session.Files(), name);
}

bool HandleTable::Open(FileId id, const std::string& name, io::Mode mode) {
  Slot& slot = SlotOf(id);
  if (slot.stream != nullptr) Close(id);
  slot.stream = session_.Files().Open(DataPath(session_, name), mode);
  slot.name = name;
  if (slot.stream == nullptr) return false;
  // A file the store creates is open for writing only, as the host's own
  // streams are: reads through it transfer nothing until it is opened again.
  slot.readable = mode == io::Mode::kRead || mode == io::Mode::kUpdate;
  // A length the system cannot tell is no length: the file is not read as empty.
  const io::SizeResult size = slot.stream->Size();
  if (size.failed) StopCannotRead(session_, name);
  slot.size = size.bytes;
  slot.stored = slot.size;
  slot.recent = {};
  return true;
}

bool HandleTable::IsOpen(FileId id) const {
  return slots_[static_cast<std::size_t>(id)].stream != nullptr;
}

bool HandleTable::Create(FileId id, const std::string& name) {
  const io::Failure refused = io::LastFailure();
  if (Open(id, name, io::Mode::kCreateNew)) return true;
  const bool there =
      refused.path == DataPath(session_, name) && refused.cause != io::Cause::kNotFound;
  if (there) io::NoteFailure(refused);
  return false;
}

bool HandleTable::Sync(FileId id) {
  Slot& slot = SlotOf(id);
  return slot.stream == nullptr || (StoreLines(slot, Lines::kKept) && slot.stream->Sync());
}

int HandleTable::Close(FileId id) {
  Slot& slot = SlotOf(id);
  if (slot.stream == nullptr) return 0;
  // A file cut within its last page under a mapping read zeros there
  // without a fault; its length tells before anything reaches it.
  const io::SizeResult size = slot.stream->Size();
  if (size.failed) StopCannotRead(session_, slot.name);
  if (size.bytes < slot.stored) {
    io::NoteFailure(DataPath(session_, slot.name), io::Cause::kShortened);
    StopShortened(slot);
  }
  bool stored = StoreLines(slot, Lines::kDropped);
  const bool closed = static_cast<bool>(slot.stream->Close());
  Release(slot);
  if (!closed || !stored) StopCannotWrite(session_, slot.name);
  return 0;
}

void HandleTable::CloseAll() noexcept {
  for (Slot& slot : slots_) {
    if (slot.stream == nullptr) continue;
    StoreLinesAtStop(slot);
    static_cast<void>(slot.stream->Close());
    Release(slot);
  }
}

void HandleTable::CloseOpen() {
  for (std::size_t id = 0; id < slots_.size(); ++id) Close(static_cast<FileId>(id));
}

int HandleTable::Flush(FileId id) {
  Slot& slot = SlotOf(id);
  if (slot.stream != nullptr && !StoreLines(slot, Lines::kKept)) {
    StopCannotWrite(session_, slot.name);
  }
  return 0;
}

std::size_t HandleTable::Transfer(FileId id, std::uint64_t offset, std::uint8_t* buffer,
                                  std::size_t size, Direction direction) {
  Slot& slot = SlotOf(id);
  std::size_t moved = 1;
  if (!TransferQuickly(id, slot, offset, buffer, size, direction)) {
    moved = TransferGenerally(id, slot, offset, buffer, size, direction);
  }
  CheckMapping(slot);
  if constexpr (kCheckInvariants) CheckLines(slot, offset, size);
  return moved;
}

std::uint64_t HandleTable::Size(FileId id) {
  Slot& slot = SlotOf(id);
  if (slot.stream == nullptr) return 0;
  Flush(id);
  const io::SizeResult size = slot.stream->Size();
  if (size.failed) StopCannotRead(session_, slot.name);
  return size.bytes;
}

bool OpenStream(Session& session, FileId slot, const std::string& name, io::Mode mode) {
  return session.Handles().Open(slot, name, mode);
}
bool IsOpen(Session& session, FileId slot) { return session.Handles().IsOpen(slot); }
bool CreateStream(Session& session, FileId slot, const std::string& name) {
  return session.Handles().Create(slot, name);
}
bool SyncStream(Session& session, FileId slot) { return session.Handles().Sync(slot); }
int CloseStream(Session& session, FileId slot) { return session.Handles().Close(slot); }
void CloseAllStreams(Session& session) noexcept { session.Handles().CloseAll(); }
void CloseOpenStreams(Session& session) { session.Handles().CloseOpen(); }
int FlushStream(Session& session, FileId slot) { return session.Handles().Flush(slot); }
std::size_t TransferRecord(Session& session, FileId slot, std::uint64_t offset,
                           std::uint8_t* buffer, std::size_t size, Direction direction) {
  return session.Handles().Transfer(slot, offset, buffer, size, direction);
}
std::uint64_t StreamSize(Session& session, FileId slot) { return session.Handles().Size(slot); }
std::uint64_t WritesStored(Session& session) { return session.Handles().WritesStored(); }
void SetWriteObserver(Session& session, WriteObserver observer) {
  session.Handles().SetWriteObserver(observer);
}

}  // namespace tavorin
