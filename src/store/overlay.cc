#include "store/overlay.h"

// Writes are kept by page. A page enters the overlay when a write would change
// one of its bytes, or when a write covers it whole: the store writes whole
// pages only where it has found a change, and comparing them again would cost
// more than the page. A written page holds the whole page as the file would
// have it, the disk's bytes around the written ones; what differs from the
// disk is always found by comparing bytes. Pages live in a fixed number of
// frames in memory; the least recently used one moves to the temporary file
// when another is needed, so memory stays bounded whatever the commands write.
// Where the platform can map it, the temporary file is read through the
// mapping: a page is read straight from its slot, and takes a frame only to
// be written again.
// Bytes past the end of the disk's file that no write reached read as zeros,
// as the gap a write past the end leaves.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <system_error>

#include "store/fatal.h"
#include "store/file_io.h"

namespace tavorin::overlay {

namespace {

constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kMemoryPages = kMemoryLimit / kPageSize;
constexpr std::uint32_t kNowhere = 0xFFFFFFFFu;
// The temporary file is mapped for reading in regions of this many slots, so
// a page read back from its slot costs no call and takes no frame.
constexpr std::uint32_t kRegionSlots = 16384;
constexpr std::uint32_t kFramesPerBlock = 64;
static_assert(kMemoryPages % kFramesPerBlock == 0);

using PageBytes = std::array<std::uint8_t, kPageSize>;

// A written page is in a frame, in a slot of the temporary file, or in both
// (a frame not written since it came back from its slot).
struct PageRef {
  std::uint32_t frame = kNowhere;
  std::uint32_t slot = kNowhere;
  bool Written() const { return frame != kNowhere || slot != kNowhere; }
};

struct Entry {
  std::string path;
  // Opened for reading only; nullptr when there is none. Shared with the files
  // opened through the overlay, whose store may read the mapping until it
  // closes them.
  std::shared_ptr<io::File> disk;
  // The disk's file mapped for reading where the platform can: a check reads
  // and compares most pages of the large files, and a call per page costs
  // more than the copy. Empty where there is no mapping.
  std::span<const std::uint8_t> mapped;
  FileState state;
  // Why the disk's file could not be opened, when something is there that
  // cannot be (a FIFO, a directory, a link the platform refuses): as on the
  // disk, no create replaces it. Empty otherwise.
  std::string refusal;
  std::uint64_t disk_visible = 0;  // bytes of the disk's file that the file still shows
  std::vector<PageRef> pages;      // by page number
};

// The frames' bytes lie side by side in blocks of kFramesPerBlock pages, so
// that neighbouring frames, filled one after another by a scan, reach their
// slots in one write.
struct Frame {
  std::uint32_t index = 0;
  std::uint8_t* bytes = nullptr;  // kPageSize of them
  Entry* entry = nullptr;         // nullptr: free
  std::uint64_t page = 0;
  bool dirty = false;   // differs from its slot, or has none
  bool recent = false;  // used since the clock hand last passed
};

struct State {
  const io::Opener* below = nullptr;  // the opener the overlay stands in front of
  bool active = false;
  std::uint64_t generation = 0;
  std::map<std::string, std::unique_ptr<Entry>> entries;
  // The entry looked up last, and its path as the map keeps it.
  Entry* recent = nullptr;
  const std::string* recent_path = nullptr;
  // Kept from one reset to the next, so a check allocates them once.
  std::deque<Frame> frames;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
  std::size_t taken = 0;  // frames handed out since the reset, from the first
  std::size_t hand = 0;
  std::unique_ptr<io::File> spill;
  std::string spill_path;  // while the temporary file still has a name
  bool spill_failed = false;
  std::uint32_t spill_slots = 0;
  // By region number; an empty span is not mapped yet, or cannot be.
  std::vector<std::span<const std::uint8_t>> regions;
  bool regions_failed = false;
};

State overlay;

const io::Opener& Below() { return overlay.below != nullptr ? *overlay.below : io::CurrentOpener(); }

// --- The temporary file -------------------------------------------------------

void RemoveSpill() {
  if (overlay.spill != nullptr) overlay.spill->Close();
  overlay.spill.reset();
  if (!overlay.spill_path.empty()) io::PlatformOpener().remove(overlay.spill_path);
  overlay.spill_path.clear();
  overlay.spill_slots = 0;
  overlay.spill_failed = false;
  overlay.regions.clear();
  overlay.regions_failed = false;
}

bool OpenSpill() {
  if (overlay.spill != nullptr) return true;
  if (overlay.spill_failed) return false;
  std::error_code error;
  std::filesystem::path dir = std::filesystem::temp_directory_path(error);
  std::random_device random;
  for (int attempt = 0; attempt < 16 && !error && overlay.spill == nullptr; ++attempt) {
    std::string name = "tavorin-check-" + std::to_string(random()) + std::to_string(random());
    overlay.spill_path = (dir / name).string();
    overlay.spill = io::PlatformOpener().open(overlay.spill_path, io::Mode::kCreateNew);
  }
  if (overlay.spill == nullptr) {
    overlay.spill_path.clear();
    overlay.spill_failed = true;
    return false;
  }
#if !defined(_WIN32)
  // The open descriptor keeps the bytes: nothing is left behind, even when
  // the program is killed.
  io::PlatformOpener().remove(overlay.spill_path);
  overlay.spill_path.clear();
#endif
  return true;
}

// The slot's page where the temporary file is mapped, else nullptr. A slot
// is read only after its page was written to it in full, so the bytes lie
// within the file.
const std::uint8_t* MappedSlot(std::uint32_t slot) {
  if (overlay.regions_failed || overlay.spill == nullptr) return nullptr;
  const std::size_t region = slot / kRegionSlots;
  if (overlay.regions.size() <= region) overlay.regions.resize(region + 1);
  std::span<const std::uint8_t>& map = overlay.regions[region];
  if (map.empty()) {
    map = overlay.spill->MapRegion(std::uint64_t{region} * kRegionSlots * kPageSize,
                                   std::size_t{kRegionSlots} * kPageSize);
    if (map.empty()) {
      overlay.regions_failed = true;
      return nullptr;
    }
  }
  return map.data() + std::size_t{slot % kRegionSlots} * kPageSize;
}

// --- Frames -----------------------------------------------------------------

// True for a frame whose page has never reached the temporary file.
bool AwaitsFirstSlot(const Frame& frame) {
  return frame.entry != nullptr && frame.dirty && frame.entry->pages[frame.page].slot == kNowhere;
}

// Writes the frame's page to its slot, together with the pages of the frames
// after it in its block that await their first slot, which take the slots
// after its own; those stay in memory, now matching their slots. False when
// the temporary file cannot take them, and they then stay as they were.
bool StoreRun(Frame& first) {
  if (!OpenSpill()) return false;
  std::uint32_t end = first.index + 1;
  PageRef& ref = first.entry->pages[first.page];
  if (ref.slot == kNowhere) {
    while (end % kFramesPerBlock != 0 && end < overlay.frames.size() &&
           AwaitsFirstSlot(overlay.frames[end])) {
      ++end;
    }
  }
  const std::uint32_t slot = ref.slot != kNowhere ? ref.slot : overlay.spill_slots;
  const std::size_t count = end - first.index;
  if (!overlay.spill->WriteAt(std::uint64_t{slot} * kPageSize, first.bytes, count * kPageSize)) {
    overlay.spill_failed = true;
    return false;
  }
  if (ref.slot == kNowhere) overlay.spill_slots += static_cast<std::uint32_t>(count);
  for (std::uint32_t i = first.index; i < end; ++i) {
    Frame& frame = overlay.frames[i];
    frame.entry->pages[frame.page].slot = slot + (i - first.index);
    frame.dirty = false;
  }
  return true;
}

// Moves the frame's page to its slot; false when the temporary file cannot
// take it, and the page then stays in memory.
bool Evict(Frame& frame) {
  if (frame.entry == nullptr) return true;
  if ((frame.dirty || frame.entry->pages[frame.page].slot == kNowhere) && !StoreRun(frame)) {
    return false;
  }
  frame.entry->pages[frame.page].frame = kNowhere;
  frame.entry = nullptr;
  frame.dirty = false;
  return true;
}

Frame& NewFrame() {
  const auto index = static_cast<std::uint32_t>(overlay.frames.size());
  if (index % kFramesPerBlock == 0) {
    // Not filled: pages of frames never used take no memory.
    overlay.blocks.push_back(
        std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{kFramesPerBlock} * kPageSize));
  }
  Frame& frame = overlay.frames.emplace_back();
  frame.index = index;
  frame.bytes = overlay.blocks.back().get() + std::size_t{index % kFramesPerBlock} * kPageSize;
  return frame;
}

// A free frame: one not used since the reset, a new one while memory allows,
// else the least recently used one, emptied (second-chance clock).
Frame& TakeFrame() {
  if (overlay.taken < overlay.frames.size()) return overlay.frames[overlay.taken++];
  if (overlay.taken < kMemoryPages) {
    ++overlay.taken;
    return NewFrame();
  }
  for (;;) {
    Frame& frame = overlay.frames[overlay.hand];
    overlay.hand = (overlay.hand + 1) % overlay.frames.size();
    if (frame.recent) {
      frame.recent = false;
      continue;
    }
    if (Evict(frame)) return frame;
    overlay.taken = overlay.frames.size() + 1;
    return NewFrame();
  }
}

void Occupy(Frame& frame, Entry& entry, std::uint64_t page) {
  frame.entry = &entry;
  frame.page = page;
  frame.recent = true;
  entry.pages[page].frame = frame.index;
}

void LoadSlot(Frame& frame, std::uint32_t slot) {
  if (const std::uint8_t* mapped = MappedSlot(slot)) {
    std::memcpy(frame.bytes, mapped, kPageSize);
    return;
  }
  std::size_t got =
      overlay.spill->ReadAt(std::uint64_t{slot} * kPageSize, frame.bytes, kPageSize).count;
  std::fill(frame.bytes + got, frame.bytes + kPageSize, 0);
}

// The frame of a written page, brought back from its slot when need be;
// with `load` false the frame's bytes are left for the caller to fill.
Frame& Resident(Entry& entry, std::uint64_t page, bool load = true) {
  std::uint32_t at = entry.pages[page].frame;
  if (at != kNowhere) {
    Frame& frame = overlay.frames[at];
    frame.recent = true;
    return frame;
  }
  Frame& frame = TakeFrame();
  if (load) LoadSlot(frame, entry.pages[page].slot);
  frame.dirty = false;
  Occupy(frame, entry, page);
  return frame;
}

// A written page's bytes for reading: from its frame, or straight from its
// mapped slot, which takes no frame; valid until a frame is taken.
const std::uint8_t* WrittenPage(Entry& entry, std::uint64_t page) {
  const PageRef& ref = entry.pages[page];
  if (ref.frame == kNowhere) {
    if (const std::uint8_t* mapped = MappedSlot(ref.slot)) return mapped;
  }
  return Resident(entry, page).bytes;
}

void DropPages(Entry& entry) {
  for (const PageRef& ref : entry.pages) {
    if (ref.frame != kNowhere) overlay.frames[ref.frame].entry = nullptr;
  }
  entry.pages.clear();
}

// --- Bytes of a file ----------------------------------------------------------

bool IsWritten(const Entry& entry, std::uint64_t page) {
  return page < entry.pages.size() && entry.pages[page].Written();
}

// True when the disk's mapping shows the file's bytes [offset, offset + size):
// no write reached them and the file still shows the disk's there.
bool ShowsDisk(const Entry& entry, std::uint64_t offset, std::size_t size) {
  if (offset + size > entry.disk_visible || offset + size > entry.mapped.size()) return false;
  if (size == 0) return true;
  for (std::uint64_t page = offset / kPageSize; page <= (offset + size - 1) / kPageSize; ++page) {
    if (IsWritten(entry, page)) return false;
  }
  return true;
}

// Bytes of the disk's file, from the mapping where it reaches them. Every
// caller asks for bytes within the length the file had when the overlay
// first saw it; the check never shortens a file, so bytes that are no longer
// there were cut by another program, and their read fails.
io::ReadResult ReadOnDisk(const Entry& entry, std::uint64_t offset, std::uint8_t* buffer,
                          std::size_t size) {
  if (offset + size <= entry.mapped.size()) {
    std::memcpy(buffer, entry.mapped.data() + offset, size);
    return {size, false};
  }
  io::ReadResult got = entry.disk->ReadAt(offset, buffer, size);
  if (got.failed || got.count == size) return got;
  io::NoteFailure(entry.path, io::kShortened);
  return {0, true};
}

// The disk's bytes that the file still shows, zeros past them; false when the
// disk's file could not be read.
bool ReadDisk(const Entry& entry, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  io::ReadResult got;
  if (entry.disk != nullptr && offset < entry.disk_visible) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, entry.disk_visible - offset));
    got = ReadOnDisk(entry, offset, buffer, want);
    if (got.failed) return false;
  }
  std::fill(buffer + got.count, buffer + size, 0);
  return true;
}

// Bytes within one page as the writes left them; false as ReadDisk.
bool ReadPiece(Entry& entry, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  std::uint64_t page = offset / kPageSize;
  if (IsWritten(entry, page)) {
    std::memcpy(buffer, WrittenPage(entry, page) + offset % kPageSize, size);
    return true;
  }
  return ReadDisk(entry, offset, buffer, size);
}

// The same bytes where they already lie in memory, in a frame or the
// mapping, else read into `scratch`; valid until a frame is taken; nullptr
// when the disk's file could not be read.
const std::uint8_t* ViewPiece(Entry& entry, std::uint64_t offset, std::size_t size,
                              std::uint8_t* scratch) {
  if (IsWritten(entry, offset / kPageSize)) {
    return WrittenPage(entry, offset / kPageSize) + offset % kPageSize;
  }
  if (offset + size <= entry.disk_visible && offset + size <= entry.mapped.size()) {
    return entry.mapped.data() + offset;
  }
  return ReadPiece(entry, offset, scratch, size) ? scratch : nullptr;
}

// The frame of a page about to be written; `whole` when the write covers the
// page, whose bytes then need not be read first. nullptr when they had to be
// and the disk's file could not be read.
Frame* WritablePage(Entry& entry, std::uint64_t page, bool whole) {
  if (entry.pages.size() <= page) entry.pages.resize(page + 1);
  if (entry.pages[page].Written()) {
    Frame& frame = Resident(entry, page, !whole);
    frame.dirty = true;
    return &frame;
  }
  Frame& frame = TakeFrame();
  if (!whole && !ReadDisk(entry, page * kPageSize, frame.bytes, kPageSize)) return nullptr;
  frame.dirty = true;
  Occupy(frame, entry, page);
  return &frame;
}

// Calls piece(offset, done, part) for each part of a range that lies in one page.
template <typename Piece>
void ForEachPiece(std::uint64_t offset, std::size_t size, Piece piece) {
  for (std::size_t done = 0; done < size;) {
    std::size_t part = std::min(size - done, kPageSize - (offset + done) % kPageSize);
    piece(offset + done, done, part);
    done += part;
  }
}

io::ReadResult ReadBytes(Entry& entry, std::uint64_t offset, std::uint8_t* buffer,
                         std::size_t size) {
  if (!entry.state.exists || offset >= entry.state.size) return {};
  auto total = static_cast<std::size_t>(std::min<std::uint64_t>(size, entry.state.size - offset));
  bool read = true;
  ForEachPiece(offset, total, [&](std::uint64_t at, std::size_t done, std::size_t part) {
    read = read && ReadPiece(entry, at, buffer + done, part);
  });
  return {read ? total : 0, !read};
}

// The slot a whole page written now goes to without a frame, or kNowhere: a
// page in a frame stays there; one that has a slot goes back to it; a new
// one takes the next new slot.
std::uint32_t SlotToWrite(const Entry& entry, std::uint64_t page, std::uint32_t next_new) {
  if (page >= entry.pages.size()) return next_new;
  const PageRef& ref = entry.pages[page];
  if (ref.frame != kNowhere) return kNowhere;
  return ref.slot != kNowhere ? ref.slot : next_new;
}

// Once the frames are all in use, puts whole pages from `page` on, up to
// `count` of them, straight into the temporary file, a run of them with
// consecutive slots in one call, with no frame: a repair writes most pages of
// a large file once or twice. A small host never needs the temporary file.
// Returns how many it put there; 0 when the first cannot go there.
std::size_t SpillWholePages(Entry& entry, std::uint64_t page, const std::uint8_t* bytes,
                            std::size_t count) {
  if (overlay.taken < kMemoryPages || !OpenSpill()) return 0;
  const std::uint32_t first = SlotToWrite(entry, page, overlay.spill_slots);
  if (first == kNowhere) return 0;
  const bool fresh = first == overlay.spill_slots;
  std::size_t run = 1;
  while (run < count && SlotToWrite(entry, page + run, overlay.spill_slots + static_cast<std::uint32_t>(run)) ==
                            first + run) {
    ++run;
  }
  if (!overlay.spill->WriteAt(std::uint64_t{first} * kPageSize, bytes, run * kPageSize)) {
    overlay.spill_failed = true;
    return 0;
  }
  if (fresh) overlay.spill_slots += static_cast<std::uint32_t>(run);
  if (entry.pages.size() < page + run) entry.pages.resize(page + run);
  for (std::size_t i = 0; i < run; ++i) {
    entry.pages[page + i].slot = first + static_cast<std::uint32_t>(i);
  }
  return run;
}

// A part of a page takes the page only when it changes a byte; the file grows
// either way. False when the disk's bytes around a part could not be read.
bool WriteBytes(Entry& entry, std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) {
  PageBytes scratch;
  for (std::size_t done = 0; done < size;) {
    const std::uint64_t at = offset + done;
    const std::size_t part = std::min(size - done, kPageSize - at % kPageSize);
    if (part == kPageSize) {
      const std::size_t pages =
          SpillWholePages(entry, at / kPageSize, buffer + done, (size - done) / kPageSize);
      if (pages != 0) {
        done += pages * kPageSize;
        continue;
      }
    } else {
      const std::uint8_t* held = ViewPiece(entry, at, part, scratch.data());
      if (held == nullptr) return false;
      if (std::memcmp(held, buffer + done, part) == 0) {
        done += part;
        continue;
      }
    }
    Frame* frame = WritablePage(entry, at / kPageSize, part == kPageSize);
    if (frame == nullptr) return false;
    std::memcpy(frame->bytes + at % kPageSize, buffer + done, part);
    done += part;
  }
  entry.state.size = std::max(entry.state.size, offset + size);
  return true;
}

void Empty(Entry& entry, bool exists) {
  DropPages(entry);
  entry.disk_visible = 0;
  entry.state.size = 0;
  entry.state.exists = exists;
}

bool Occupied(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

Entry& EntryFor(const std::string& path) {
  // The check asks for one file many times in a row, record by record.
  if (overlay.recent != nullptr && *overlay.recent_path == path) return *overlay.recent;
  auto [found, added] = overlay.entries.try_emplace(path);
  std::unique_ptr<Entry>& entry = found->second;
  overlay.recent_path = &found->first;
  if (added) {
    entry = std::make_unique<Entry>();
    entry->path = path;
    entry->disk = Below().open(path, io::Mode::kRead);
    bool on_disk = entry->disk != nullptr;
    if (!on_disk && Occupied(path)) entry->refusal = io::LastFailure().cause;
    entry->state.existed = entry->state.exists = on_disk;
    entry->state.original_size = entry->state.size = on_disk ? entry->disk->Size() : 0;
    entry->disk_visible = entry->state.size;
    if (on_disk) entry->mapped = entry->disk->MapForReading();
    // Room for a reference to every page of the disk's file at once: grown by
    // doubling, the table of a large file would briefly take three times that.
    entry->pages.reserve(static_cast<std::size_t>(entry->state.size / kPageSize + 1));
  }
  overlay.recent = entry.get();
  return *entry;
}

// --- The opener ---------------------------------------------------------------

// The file's name in the lines of a stop.
std::string NameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The disk's mapping found its bytes gone under one of the reads since the
// last look: nothing read since is data.
void StopIfMappingFailed(const std::string& name) {
  if (!io::MappingFailed()) return;
  io::TakeMappingFailure();
  StopCannotRead(name);
}

// Stops as a failed read does when the disk's file is no longer what the
// comparisons read: a page of its mapping found gone, or the file shorter
// than it was, though the check never shortens it. A mapping that found its
// pages gone once reads them as zeros from then on, so the length tells.
void CheckDisk(const Entry& entry) {
  StopIfMappingFailed(NameOf(entry.path));
  if (entry.disk == nullptr || entry.disk->Size() >= entry.state.original_size) return;
  io::NoteFailure(entry.path, io::kShortened);
  StopCannotRead(NameOf(entry.path));
}

class OverlayFile final : public io::File {
 public:
  OverlayFile(Entry& entry, const std::string& path)
      : entry_(&entry), disk_(entry.disk), generation_(overlay.generation),
        name_(NameOf(path)) {}

  io::ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    Entry* entry = Live();
    io::ReadResult got = entry != nullptr ? ReadBytes(*entry, offset, buffer, size) : io::ReadResult{};
    if (io::MappingFailed()) {
      io::TakeMappingFailure();
      return {0, true};
    }
    return got;
  }
  // A write that needs disk bytes it cannot read stops as that read would.
  bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    Entry* entry = Live();
    if (entry == nullptr) return false;
    if (!WriteBytes(*entry, offset, buffer, size)) StopCannotRead(name_);
    StopIfMappingFailed(name_);
    return true;
  }
  std::uint64_t Size() override {
    Entry* entry = Live();
    return entry != nullptr ? entry->state.size : 0;
  }
  bool Sync() override { return true; }
  io::LockResult Lock(bool exclusive) override {
    Entry* entry = Live();
    if (entry == nullptr || entry->disk == nullptr) return io::LockResult::kLocked;
    return entry->disk->Lock(exclusive);
  }
  bool Close() override {
    entry_ = nullptr;
    disk_.reset();
    return true;
  }
  // The disk's bytes, which the store may read in place wherever no write
  // reached them: most pages of a large file are read and never changed.
  std::span<const std::uint8_t> MapForReading() override {
    Entry* entry = Live();
    if (entry == nullptr) return {};
    return entry->mapped.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(entry->mapped.size(), entry->disk_visible)));
  }
  bool MappingShows(std::uint64_t offset, std::size_t size) override {
    Entry* entry = Live();
    return entry != nullptr && ShowsDisk(*entry, offset, size);
  }

 private:
  Entry* Live() const {
    return overlay.active && generation_ == overlay.generation ? entry_ : nullptr;
  }

  Entry* entry_;
  std::shared_ptr<io::File> disk_;  // keeps the mapping until Close
  std::uint64_t generation_;
  std::string name_;
};

std::unique_ptr<io::File> Refused(const std::string& path, const std::string& cause) {
  io::NoteFailure(path, cause);
  return nullptr;
}

std::unique_ptr<io::File> OpenThrough(const std::string& path, io::Mode mode) {
  Entry& entry = EntryFor(path);
  if (!entry.refusal.empty()) return Refused(path, entry.refusal);
  switch (mode) {
    case io::Mode::kRead:
    case io::Mode::kUpdate:
      if (!entry.state.exists) return Refused(path, "No such file or directory");
      break;
    case io::Mode::kCreateNew:
      if (entry.state.exists) return Refused(path, "File exists");
      Empty(entry, true);
      break;
    case io::Mode::kCreate:
      Empty(entry, true);
      break;
  }
  return std::make_unique<OverlayFile>(entry, path);
}

bool RemoveThrough(const std::string& path) {
  Entry& entry = EntryFor(path);
  if (!entry.state.exists) return false;
  Empty(entry, false);
  return true;
}

void SyncNothing(const std::string&) {}

const io::Opener kOverlayOpener{OpenThrough, RemoveThrough, SyncNothing};

// Joins adjacent runs of changed bytes before they are reported.
class Runs {
 public:
  explicit Runs(const std::function<void(std::uint64_t, std::uint64_t)>& visit) : visit_(visit) {}
  void Add(std::uint64_t from, std::uint64_t to) {
    if (open_ && to_ == from) {
      to_ = to;
      return;
    }
    Flush();
    open_ = true;
    from_ = from;
    to_ = to;
  }
  void Flush() {
    if (open_) visit_(from_, to_ - from_);
    open_ = false;
  }

 private:
  const std::function<void(std::uint64_t, std::uint64_t)>& visit_;
  bool open_ = false;
  std::uint64_t from_ = 0;
  std::uint64_t to_ = 0;
};

// True when the `bytes` bytes at both pointers are the same; a plain loop of
// words that the compiler turns into vector compares.
constexpr std::size_t kWord = sizeof(std::uint64_t);
constexpr std::size_t kBlock = 8 * kWord;
constexpr std::size_t kSpan = 8 * kBlock;
template <std::size_t bytes>
bool Same(const std::uint8_t* now, const std::uint8_t* was) {
  std::uint64_t differ = 0;
  for (std::size_t at = 0; at < bytes; at += kWord) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, now + at, sizeof a);
    std::memcpy(&b, was + at, sizeof b);
    differ |= a ^ b;
  }
  return differ == 0;
}

void AddDifferences(Runs& runs, std::uint64_t start, const std::uint8_t* now,
                    const std::uint8_t* was, std::size_t size) {
  for (std::size_t i = 0; i < size;) {
    // Most bytes of a changed page are still equal: pass over them a span, a
    // block or a word at a time, since a repair can change every page of a
    // large file; the library's compare is the quickest over a span.
    if (i % kSpan == 0 && i + kSpan <= size && std::memcmp(now + i, was + i, kSpan) == 0) {
      i += kSpan;
      continue;
    }
    if (i % kBlock == 0 && i + kBlock <= size && Same<kBlock>(now + i, was + i)) {
      i += kBlock;
      continue;
    }
    if (i % kWord == 0 && i + kWord <= size && Same<kWord>(now + i, was + i)) {
      i += kWord;
      continue;
    }
    if (now[i] == was[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < size && now[end] != was[end]) ++end;
    runs.Add(start + i, start + end);
    i = end;
  }
}

}  // namespace

void Begin() {
  if (overlay.active) return;
  static const bool cleanup_at_exit = std::atexit(RemoveSpill) == 0;
  (void)cleanup_at_exit;
  overlay.below = &io::CurrentOpener();
  io::SetOpener(&kOverlayOpener);
  overlay.active = true;
}

void Reset() {
  ++overlay.generation;
  overlay.recent = nullptr;
  overlay.recent_path = nullptr;
  overlay.entries.clear();
  for (Frame& frame : overlay.frames) frame = Frame{frame.index, frame.bytes};
  overlay.taken = 0;
  overlay.hand = 0;
  // The temporary file stays for the next run, whose pages overwrite its
  // slots from the first: rewriting pages the system already holds costs
  // less than growing a new file.
  overlay.spill_slots = 0;
}

void End() {
  if (!overlay.active) return;
  Reset();
  RemoveSpill();
  io::SetOpener(overlay.below);
  overlay.below = nullptr;
  overlay.active = false;
}

std::vector<std::string> Paths() {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : overlay.entries) paths.push_back(path);
  return paths;
}

FileState StateOf(const std::string& path) { return EntryFor(path).state; }

namespace {

// Calls compare(start, now, was, size) for each page, within the bytes the
// file had and still has, that may differ from the disk's file, in file
// order, until compare returns false.
template <typename Compare>
void ForEachPageToCompare(const std::string& path, Compare compare) {
  Entry& entry = EntryFor(path);
  CheckDisk(entry);
  const std::uint64_t common = std::min(entry.state.size, entry.state.original_size);
  PageBytes now_scratch;
  PageBytes was_scratch;
  for (std::uint64_t page = 0; page * kPageSize < common; ++page) {
    const std::uint64_t start = page * kPageSize;
    // Only written pages, and pages of a disk file the writes emptied, differ.
    if (!IsWritten(entry, page) && start + kPageSize <= entry.disk_visible) continue;
    auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPageSize, common - start));
    const std::uint8_t* now = ViewPiece(entry, start, size, now_scratch.data());
    if (now == nullptr) StopCannotRead(NameOf(path));
    const std::uint8_t* was = was_scratch.data();
    if (start + size <= entry.mapped.size()) {
      was = entry.mapped.data() + start;
    } else {
      io::ReadResult got = entry.disk != nullptr
                               ? ReadOnDisk(entry, start, was_scratch.data(), size)
                               : io::ReadResult{};
      if (got.failed) StopCannotRead(NameOf(path));
      std::fill(was_scratch.begin() + static_cast<std::ptrdiff_t>(got.count), was_scratch.end(), 0);
    }
    StopIfMappingFailed(NameOf(path));
    if (!compare(start, now, was, size)) break;
  }
  CheckDisk(entry);
}

}  // namespace

bool Changed(const std::string& path) {
  const FileState& state = EntryFor(path).state;
  if (state.existed != state.exists) return true;
  if (!state.exists) return false;
  if (state.size != state.original_size) return true;
  bool changed = false;
  ForEachPageToCompare(path, [&](std::uint64_t, const std::uint8_t* now,
                                  const std::uint8_t* was, std::size_t size) {
    changed = std::memcmp(now, was, size) != 0;
    return !changed;
  });
  return changed;
}

void ForEachChange(const std::string& path,
                   const std::function<void(std::uint64_t, std::uint64_t)>& visit) {
  Entry& entry = EntryFor(path);
  if (!entry.state.exists) return;
  const std::uint64_t common = std::min(entry.state.size, entry.state.original_size);
  Runs runs(visit);
  ForEachPageToCompare(path, [&](std::uint64_t start, const std::uint8_t* now,
                                  const std::uint8_t* was, std::size_t size) {
    AddDifferences(runs, start, now, was, size);
    return true;
  });
  if (entry.state.size > common) runs.Add(common, entry.state.size);
  runs.Flush();
}

std::size_t ReadOriginal(const std::string& path, std::uint64_t offset, std::uint8_t* buffer,
                         std::size_t size) {
  Entry& entry = EntryFor(path);
  if (entry.disk == nullptr || offset >= entry.state.original_size) return 0;
  auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, entry.state.original_size - offset));
  io::ReadResult got = ReadOnDisk(entry, offset, buffer, want);
  if (got.failed) StopCannotRead(NameOf(path));
  StopIfMappingFailed(NameOf(path));
  return got.count;
}

std::size_t ReadCurrent(const std::string& path, std::uint64_t offset, std::uint8_t* buffer,
                        std::size_t size) {
  io::ReadResult got = ReadBytes(EntryFor(path), offset, buffer, size);
  if (got.failed) StopCannotRead(NameOf(path));
  StopIfMappingFailed(NameOf(path));
  return got.count;
}

void CheckMappedReads(const std::string& path) { CheckDisk(EntryFor(path)); }

std::span<const std::uint8_t> MappedOriginal(const std::string& path) {
  Entry& entry = EntryFor(path);
  CheckDisk(entry);
  return entry.mapped.first(
      static_cast<std::size_t>(std::min<std::uint64_t>(entry.mapped.size(), entry.state.original_size)));
}

}  // namespace tavorin::overlay
