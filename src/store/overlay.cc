#include "store/overlay.h"

// A plain map of the pages that differ from what the file shows without them
// (each kept as its page delta, or whole in a slot of the spill file):
// the disk's bytes, zeros past the disk file's end, and zeros only where a
// create emptied the file. Every write merges its bytes into their pages and
// compares each page with that view: a page that now differs is kept, one
// that no longer does is dropped, so a clean host keeps nothing and a damaged
// one only its differences. The store's cache above keeps the file's lines;
// this map keeps no page twice and caches nothing. Kept pages lie in memory
// up to a bound, then in one temporary file outside the host.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_io.h"
#include "store/fatal.h"
#include "store/invariants.h"
#include "store/page_delta.h"
#include "store/session.h"
#include "store/spill_file.h"

namespace tavorin::overlay {

namespace {

using delta::Apply;
using delta::Delta;
using delta::ForEachRun;
using delta::kPageSize;

// What a kept page costs beyond its runs: its entry in the map and its delta.
constexpr std::size_t kPageCost = 96;

// Where a kept page lies: its delta in memory, or the whole page in a slot
// of the temporary file.
struct Place {
  bool in_memory;
  std::uint32_t index;
};

struct Store;

struct Entry {
  Store* store = nullptr;  // the overlay's, which keeps the entry's pages
  Session* session = nullptr;  // whose run a failed read of the disk stops
  std::string path;
  // Opened for reading only; nullptr when there is none. Shared with the files
  // opened through the overlay, whose store may read the mapping until it
  // closes them.
  std::shared_ptr<io::File> disk;
  // The disk's file mapped for reading where the platform can: a check
  // compares most pages of the large files, and a call per page costs more
  // than the copy. Empty where there is no mapping.
  std::span<const std::uint8_t> mapped;
  FileState state;
  // Why the disk's file could not be opened, when something is there that
  // cannot be (a FIFO, a directory, a link the platform refuses, an
  // unreadable file): as on the disk, no mode opens it and no create
  // replaces it. Empty otherwise.
  io::Failure refusal;  // why its open is refused, kNone where it is not
  std::string name;                // of the file, in the line of a stop
  std::uint64_t disk_visible = 0;  // bytes of the disk's file that the file still shows
  // The pages that differ from what the file shows without them, by page
  // number: a page written back with those bytes is dropped.
  std::map<std::uint64_t, Place> pages;
};

// The kept pages' bytes: deltas in memory up to the bound, then whole pages
// in the temporary file. Places of dropped pages are used again.
struct Store {
  std::size_t memory_limit = kMemoryLimit;
  std::vector<Delta> deltas;
  std::vector<std::uint32_t> free_deltas;
  std::size_t memory = 0;  // bytes the kept deltas take
  SpillFile spill;
  Delta encoded;  // the delta of the page being kept
};

}  // namespace

// An overlay's own state, shared with the files opened through it, which
// read and write nothing once it ends or resets.
struct State {
  State(Session& run, io::Opener& opener) : session(&run), below(&opener) {}
  Session* session;   // whose run a failed read of the disk stops
  io::Opener* below;  // the opener the overlay stands in front of
  bool active = true;
  std::uint64_t generation = 0;
  std::map<std::string, std::unique_ptr<Entry>> entries;
  // The entry looked up last, and its path as the map keeps it.
  Entry* recent = nullptr;
  const std::string* recent_path = nullptr;
  Store store;
};

namespace {

// --- Places -------------------------------------------------------------------

Delta& DeltaAt(Store& store, std::uint32_t index) { return store.deltas[index]; }

std::uint32_t NewDelta(Store& store) {
  if (!store.free_deltas.empty()) {
    const std::uint32_t index = store.free_deltas.back();
    store.free_deltas.pop_back();
    return index;
  }
  store.deltas.emplace_back();
  return static_cast<std::uint32_t>(store.deltas.size() - 1);
}

void Free(Store& store, const Place& place) {
  if (!place.in_memory) {
    store.spill.Free(place.index);
    return;
  }
  Delta& delta = DeltaAt(store, place.index);
  store.memory -= delta.size() + kPageCost;
  delta.clear();
  store.free_deltas.push_back(place.index);
}

// True while a delta of `size` bytes more fits the bound, or the temporary
// file cannot take the page instead.
bool FitsInMemory(Store& store, std::size_t size) {
  return store.memory + size + kPageCost <= store.memory_limit || !store.spill.Usable();
}

// --- Bytes of a file ----------------------------------------------------------

// The page's entry, or nullptr.
const Place* Kept(const Entry& entry, std::uint64_t page) {
  auto found = entry.pages.find(page);
  return found == entry.pages.end() ? nullptr : &found->second;
}

// True when some page of [first, last] differs.
bool AnyKept(const Entry& entry, std::uint64_t first, std::uint64_t last) {
  auto found = entry.pages.lower_bound(first);
  return found != entry.pages.end() && found->first <= last;
}

// True when the disk's mapping shows the file's bytes [offset, offset + size):
// no page of them differs and the file still shows the disk's there.
bool ShowsDisk(const Entry& entry, std::uint64_t offset, std::size_t size) {
  if (offset + size > entry.disk_visible || offset + size > entry.mapped.size()) return false;
  if (size == 0) return true;
  return !AnyKept(entry, offset / kPageSize, (offset + size - 1) / kPageSize);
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
  io::NoteFailure(entry.path, io::Cause::kShortened);
  return {0, true};
}

// The bytes the file shows where no page differs: the disk's that it still
// shows, zeros past them; false when the disk's file could not be read.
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

// The same bytes where they lie in the mapping, else read into `scratch`; a
// failed read of the disk's file stops as a failed read of the store does.
const std::uint8_t* ViewDisk(const Entry& entry, std::uint64_t offset, std::size_t size,
                             std::uint8_t* scratch) {
  if (offset + size <= entry.disk_visible && offset + size <= entry.mapped.size()) {
    return entry.mapped.data() + offset;
  }
  if (!ReadDisk(entry, offset, scratch, size)) StopCannotRead(*entry.session, entry.name);
  return scratch;
}

// Bytes of the entry's page kept in a slot of the temporary file, which holds
// every slot whole. False where that read fails or comes back short: the
// bytes the repair left there are unknown, so the read of the entry's file
// fails, under the file's name and with what the temporary file met.
bool ReadSlot(const Entry& entry, std::uint32_t slot, std::size_t within, std::uint8_t* buffer,
              std::size_t size) {
  io::ReadResult got = entry.store->spill.Read(slot, kPageSize, within, buffer, size);
  if (!got.failed && got.count == size) return true;
  io::Failure failure = got.failed ? io::LastFailure() : io::Failure{};
  if (!got.failed) {
    failure.cause = io::Cause::kOther;
    failure.system = "the file is shorter";
  }
  failure.path = entry.path;
  failure.context = "the check's temporary file cannot be read";
  io::NoteFailure(std::move(failure));
  return false;
}

// Bytes within one page as the writes left them; false as ReadDisk.
bool ReadPiece(const Entry& entry, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  const Place* place = Kept(entry, offset / kPageSize);
  if (place != nullptr && !place->in_memory) {
    return ReadSlot(entry, place->index, offset % kPageSize, buffer, size);
  }
  if (!ReadDisk(entry, offset, buffer, size)) return false;
  if (place != nullptr) {
    Apply(DeltaAt(*entry.store, place->index), offset % kPageSize, buffer, size);
  }
  return true;
}

// The same, stopping where the disk's file could not be read.
void ReadPieceOrStop(const Entry& entry, std::uint64_t offset, std::uint8_t* buffer,
                     std::size_t size) {
  if (!ReadPiece(entry, offset, buffer, size)) StopCannotRead(*entry.session, entry.name);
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

io::ReadResult ReadBytes(const Entry& entry, std::uint64_t offset, std::uint8_t* buffer,
                         std::size_t size) {
  if (!entry.state.exists || offset >= entry.state.size) return {};
  auto total = static_cast<std::size_t>(std::min<std::uint64_t>(size, entry.state.size - offset));
  bool read = true;
  ForEachPiece(offset, total, [&](std::uint64_t at, std::size_t done, std::size_t part) {
    read = read && ReadPiece(entry, at, buffer + done, part);
  });
  return {read ? total : 0, !read};
}

void Drop(Entry& entry, std::uint64_t page) {
  auto found = entry.pages.find(page);
  if (found == entry.pages.end()) return;
  Free(*entry.store, found->second);
  entry.pages.erase(found);
}

// A place for the page that `delta` describes and `bytes` holds whole: its
// delta in memory while the bound allows, else the page in a slot of the
// temporary file; in memory past the bound when that file fails, so that
// the check goes on, only larger.
Place Put(Store& store, const Delta& delta, const std::uint8_t* bytes) {
  if (!FitsInMemory(store, delta.size())) {
    const std::optional<std::uint32_t> slot = store.spill.Put(bytes, kPageSize);
    if (slot) return Place{false, *slot};
  }
  const Place place{true, NewDelta(store)};
  DeltaAt(store, place.index).assign(delta.begin(), delta.end());
  store.memory += delta.size() + kPageCost;
  return place;
}

// Keeps a whole page as the file now holds it, or drops it where it shows
// what the file shows without it.
void Keep(Entry& entry, std::uint64_t page, const std::uint8_t* bytes) {
  std::uint8_t scratch[kPageSize];
  const std::uint8_t* view = ViewDisk(entry, page * kPageSize, kPageSize, scratch);
  if (std::memcmp(view, bytes, kPageSize) == 0) {
    Drop(entry, page);
    return;
  }
  Delta& delta = entry.store->encoded;
  delta::Encode(view, bytes, delta);
  Drop(entry, page);
  if (!delta.empty()) entry.pages.emplace(page, Put(*entry.store, delta, bytes));
}

// A part of a page is merged with the page as the file holds it.
void WriteBytes(Entry& entry, std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) {
  std::uint8_t scratch[kPageSize];
  ForEachPiece(offset, size, [&](std::uint64_t at, std::size_t done, std::size_t part) {
    const std::uint64_t page = at / kPageSize;
    if (part == kPageSize) {
      Keep(entry, page, buffer + done);
      return;
    }
    ReadPieceOrStop(entry, page * kPageSize, scratch, kPageSize);
    std::memcpy(scratch + at % kPageSize, buffer + done, part);
    Keep(entry, page, scratch);
  });
  entry.state.size = std::max(entry.state.size, offset + size);
}

// The overlay's rules, for the pages that bytes [offset, offset + size)
// touch: a kept page differs from what the file shows without it, as far as
// the disk's mapping shows that; a kept delta's runs lie within its page; the
// file is never shorter than the disk's bytes it shows; the deltas stay
// within their bound while the temporary file takes pages. Only the mapping
// is read, so the checks move no byte through the disk's file.
void CheckPages(const Entry& entry, std::uint64_t offset, std::size_t size) {
  Store& store = *entry.store;
  RequireRule(entry.state.size >= entry.disk_visible, "a file shows no more than its length");
  RequireRule(store.memory <= store.memory_limit || store.spill.failed(),
              "the kept deltas stay within their bound");
  if (size == 0) return;
  for (std::uint64_t page = offset / kPageSize; page <= (offset + size - 1) / kPageSize; ++page) {
    const Place* place = Kept(entry, page);
    const std::uint64_t start = page * kPageSize;
    if (place == nullptr || !place->in_memory) continue;
    std::size_t end = 0;
    const Delta& delta = DeltaAt(store, place->index);
    ForEachRun(delta, [&](std::size_t at, std::size_t length, const std::uint8_t*) {
      RequireRule(at >= end && length != 0 && at + length <= kPageSize,
                  "a delta's runs lie in order within their page");
      end = at + length;
    });
    if (start + kPageSize > entry.disk_visible || start + kPageSize > entry.mapped.size()) continue;
    std::uint8_t now[kPageSize];
    std::memcpy(now, entry.mapped.data() + start, kPageSize);
    Apply(DeltaAt(store, place->index), 0, now, kPageSize);
    const bool differs = std::memcmp(now, entry.mapped.data() + start, kPageSize) != 0;
    if (io::MappingFailed()) return;  // zeros where the bytes went; the next look stops
    RequireRule(differs, "a kept page differs from what the file shows without it");
  }
}

void Empty(Entry& entry, bool exists) {
  for (const auto& [page, place] : entry.pages) Free(*entry.store, place);
  entry.pages.clear();
  entry.disk_visible = 0;
  entry.state.size = 0;
  entry.state.exists = exists;
}

// True when the files below have an entry of any type at the path: a
// directory of a disk image's volume as much as one of the platform's file
// system, and there a link that leads nowhere too, which the opener's look
// follows and takes for no entry.
bool Occupied(io::Opener& below, const std::string& path) {
  if (below.Kind(path) != io::EntryKind::kMissing) return true;
  if (!below.NamesOnPlatform()) return false;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

Entry& EntryFor(State& overlay, const std::string& path) {
  // The check asks for one file many times in a row, record by record.
  if (overlay.recent != nullptr && *overlay.recent_path == path) return *overlay.recent;
  auto [found, added] = overlay.entries.try_emplace(path);
  std::unique_ptr<Entry>& entry = found->second;
  overlay.recent_path = &found->first;
  if (added) {
    entry = std::make_unique<Entry>();
    entry->store = &overlay.store;
    entry->session = overlay.session;
    entry->path = path;
    entry->name = std::filesystem::path(path).filename().string();
    entry->disk = overlay.below->Open(path, io::Mode::kRead);
    const io::SizeResult size = entry->disk != nullptr ? entry->disk->Size() : io::SizeResult{};
    if (size.failed) entry->disk.reset();
    bool on_disk = entry->disk != nullptr;
    if (size.failed) {
      // A file whose length cannot be told is refused as one that cannot be opened.
      entry->refusal = io::LastFailure();
    } else if (!on_disk && Occupied(*overlay.below, path)) {
      entry->refusal = io::LastFailure();
      if (entry->refusal.cause == io::Cause::kNone) entry->refusal.cause = io::Cause::kNotRegular;
    }
    entry->state.existed = entry->state.exists = on_disk;
    entry->state.original_size = entry->state.size = size.bytes;
    entry->disk_visible = entry->state.size;
    if (on_disk) {
      entry->mapped = entry->disk->MappedBytes(0, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                      entry->state.size, SIZE_MAX)));
    }
  }
  overlay.recent = entry.get();
  return *entry;
}

// --- The opener ---------------------------------------------------------------

// The disk's mapping found its bytes gone under one of the reads since the
// last look: nothing read since is data.
void StopIfMappingFailed(const Entry& entry) {
  if (!io::MappingFailed()) return;
  io::TakeMappingFailure();
  StopCannotRead(*entry.session, entry.name);
}

// Stops as a failed read does when the disk's file is no longer what the
// comparisons read: a page of its mapping found gone, or the file shorter
// than it was, though the check never shortens it. A mapping that found its
// pages gone once reads them as zeros from then on, so the length tells.
void CheckDisk(const Entry& entry) {
  StopIfMappingFailed(entry);
  if (entry.disk == nullptr) return;
  const io::SizeResult size = entry.disk->Size();
  if (!size.failed && size.bytes >= entry.state.original_size) return;
  if (!size.failed) io::NoteFailure(entry.path, io::Cause::kShortened);
  StopCannotRead(*entry.session, entry.name);
}

class OverlayFile final : public io::File {
 public:
  OverlayFile(std::shared_ptr<State> overlay, Entry& entry)
      : overlay_(std::move(overlay)), entry_(&entry), disk_(entry.disk),
        generation_(overlay_->generation) {}

  io::ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    Entry* entry = Live();
    io::ReadResult got = entry != nullptr ? ReadBytes(*entry, offset, buffer, size) : io::ReadResult{};
    if (io::MappingFailed()) {
      io::TakeMappingFailure();
      return {0, true};
    }
    return got;
  }
  io::Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    Entry* entry = Live();
    if (entry == nullptr) return false;
    WriteBytes(*entry, offset, buffer, size);
    StopIfMappingFailed(*entry);
    if constexpr (kCheckInvariants) CheckPages(*entry, offset, size);
    return true;
  }
  io::SizeResult Size() override {
    Entry* entry = Live();
    if (entry == nullptr) {
      io::NoteFailure(std::string(), io::Cause::kBadDescriptor);
      return {0, true};
    }
    return {entry->state.size, false};
  }
  io::Status Sync() override { return true; }
  io::LockResult Lock(bool exclusive) override {
    Entry* entry = Live();
    if (entry == nullptr || entry->disk == nullptr) return io::LockResult::kLocked;
    return entry->disk->Lock(exclusive);
  }
  io::Status Close() override {
    entry_ = nullptr;
    disk_.reset();
    overlay_.reset();
    return true;
  }
  // The disk's bytes, which the store may read in place wherever no page
  // differs: most pages of a large file are read and never changed.
  std::span<const std::uint8_t> MappedBytes(std::uint64_t offset, std::size_t size) override {
    Entry* entry = Live();
    if (entry == nullptr || !ShowsDisk(*entry, offset, size)) return {};
    return entry->mapped.subspan(static_cast<std::size_t>(offset), size);
  }

 private:
  Entry* Live() const {
    if (overlay_ == nullptr || !overlay_->active || generation_ != overlay_->generation) return nullptr;
    return entry_;
  }

  std::shared_ptr<State> overlay_;  // nullptr once closed
  Entry* entry_;
  std::shared_ptr<io::File> disk_;  // keeps the mapping until Close
  std::uint64_t generation_;
};

std::unique_ptr<io::File> Refused(const std::string& path, io::Failure failure) {
  failure.path = path;
  io::NoteFailure(std::move(failure));
  return nullptr;
}

std::unique_ptr<io::File> Refused(const std::string& path, io::Cause cause) {
  io::NoteFailure(path, cause);
  return nullptr;
}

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

void AddDifferences(Runs& runs, std::uint64_t start, const std::uint8_t* now,
                    const std::uint8_t* was, std::size_t size) {
  // A repair can change every page of a large file, and most bytes of a
  // changed page are still equal.
  for (std::size_t i = delta::FirstDifference(now, was, 0, size); i < size;) {
    std::size_t end = i;
    while (end < size && now[end] != was[end]) ++end;
    runs.Add(start + i, start + end);
    i = delta::FirstDifference(now, was, end, size);
  }
}

}  // namespace

Overlay::Overlay(Session& session, io::Opener& below, std::size_t memory_limit)
    : state_(std::make_shared<State>(session, below)) {
  state_->store.memory_limit = memory_limit;
}

Overlay::~Overlay() {
  Reset();
  state_->store.spill.Remove();
  state_->active = false;
}

std::unique_ptr<io::File> Overlay::Open(const std::string& path, io::Mode mode) {
  Entry& entry = EntryFor(*state_, path);
  if (entry.refusal.cause != io::Cause::kNone) return Refused(path, entry.refusal);
  switch (mode) {
    case io::Mode::kRead:
    case io::Mode::kUpdate:
      if (!entry.state.exists) return Refused(path, io::Cause::kNotFound);
      break;
    case io::Mode::kCreateNew:
      if (entry.state.exists) return Refused(path, io::Cause::kExists);
      Empty(entry, true);
      break;
    case io::Mode::kCreate:
      Empty(entry, true);
      break;
  }
  return std::make_unique<OverlayFile>(state_, entry);
}

bool Overlay::Remove(const std::string& path) {
  Entry& entry = EntryFor(*state_, path);
  if (entry.refusal.cause != io::Cause::kNone || !entry.state.exists) return false;
  Empty(entry, false);
  return true;
}

// Names are looked up below: only the store creates or removes a file during
// a check, and the names it gives such a file lead there again.
io::EntryKind Overlay::Kind(const std::string& path) { return state_->below->Kind(path); }

std::vector<std::string> Overlay::List(const std::string& path) { return state_->below->List(path); }

bool Overlay::NamesOnPlatform() const { return state_->below->NamesOnPlatform(); }

io::Opener* Overlay::Below() { return state_->below; }

void Overlay::Reset() {
  State& overlay = *state_;
  ++overlay.generation;
  overlay.recent = nullptr;
  overlay.recent_path = nullptr;
  overlay.entries.clear();
  // The temporary file stays for the next run, whose pages take its slots
  // from the first: rewriting pages the system already holds costs less
  // than growing a new file.
  Store& store = overlay.store;
  store.deltas = {};
  store.free_deltas = {};
  store.memory = 0;
  store.spill.Forget();
}

std::vector<std::string> Overlay::Paths() const {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : state_->entries) paths.push_back(path);
  return paths;
}

FileState Overlay::StateOf(const std::string& path) { return EntryFor(*state_, path).state; }

io::Failure Overlay::RefusalOf(const std::string& path) { return EntryFor(*state_, path).refusal; }

bool Overlay::Seen(const std::string& path) const { return state_->entries.contains(path); }

namespace {

// The disk's bytes of a page that lies within the disk's file.
const std::uint8_t* DiskPage(const Entry& entry, std::uint64_t start, std::size_t size,
                             std::uint8_t* scratch) {
  if (start + size <= entry.mapped.size()) return entry.mapped.data() + start;
  io::ReadResult got =
      entry.disk != nullptr ? ReadOnDisk(entry, start, scratch, size) : io::ReadResult{};
  if (got.failed) StopCannotRead(*entry.session, entry.name);
  std::fill(scratch + got.count, scratch + kPageSize, 0);
  return scratch;
}

// Calls kept(start, place, was) for each kept page that lies wholly within
// the disk's bytes the file shows, where what the file shows without it is
// what the disk holds; then compare(start, now, was, size) for each page of
// the disk's file, within the bytes the file still has, that the writes
// emptied; all in file order, until a call returns false.
template <typename Kept, typename Compare>
void VisitPagesToCompare(const Entry& entry, Kept kept, Compare compare) {
  const std::uint64_t common = std::min(entry.state.size, entry.state.original_size);
  const std::uint64_t shown_pages = std::min(entry.disk_visible, common) / kPageSize;
  std::uint8_t now_scratch[kPageSize];
  std::uint8_t was_scratch[kPageSize];
  for (const auto& [page, place] : entry.pages) {
    if (page >= shown_pages) break;
    const std::uint64_t start = page * kPageSize;
    const std::uint8_t* was = DiskPage(entry, start, kPageSize, was_scratch);
    StopIfMappingFailed(entry);
    if (!kept(start, place, was)) return;
  }
  for (std::uint64_t page = shown_pages; page * kPageSize < common; ++page) {
    const std::uint64_t start = page * kPageSize;
    auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPageSize, common - start));
    ReadPieceOrStop(entry, start, now_scratch, size);
    const std::uint8_t* was = DiskPage(entry, start, size, was_scratch);
    StopIfMappingFailed(entry);
    if (!compare(start, now_scratch, was, size)) return;
  }
}

// The same, stopping as a failed read does where the disk's file is no
// longer what the comparisons read.
template <typename Kept, typename Compare>
void ForEachPageToCompare(const Entry& entry, Kept kept, Compare compare) {
  CheckDisk(entry);
  VisitPagesToCompare(entry, kept, compare);
  CheckDisk(entry);
}

}  // namespace

bool Overlay::Changed(const std::string& path) {
  Entry& entry = EntryFor(*state_, path);
  const FileState& state = entry.state;
  if (state.existed != state.exists) return true;
  if (!state.exists) return false;
  if (state.size != state.original_size) return true;
  // Where the file shows all of the disk's bytes, a page that differs from
  // what it shows without it differs from the disk.
  if (entry.disk_visible == state.original_size) return !entry.pages.empty();
  bool changed = false;
  ForEachPageToCompare(
      entry,
      [&](std::uint64_t, const Place&, const std::uint8_t*) {
        changed = true;
        return false;
      },
      [&](std::uint64_t, const std::uint8_t* now, const std::uint8_t* was, std::size_t size) {
        changed = std::memcmp(now, was, size) != 0;
        return !changed;
      });
  return changed;
}

void Overlay::ForEachChange(const std::string& path,
                            const std::function<void(std::uint64_t, std::uint64_t)>& visit) {
  Entry& entry = EntryFor(*state_, path);
  if (!entry.state.exists) return;
  const std::uint64_t common = std::min(entry.state.size, entry.state.original_size);
  Runs runs(visit);
  std::uint8_t now_scratch[kPageSize];
  const auto compare = [&](std::uint64_t start, const std::uint8_t* now, const std::uint8_t* was,
                           std::size_t size) {
    AddDifferences(runs, start, now, was, size);
    return true;
  };
  // A delta's runs hold every byte that differs, and few others.
  const auto kept = [&](std::uint64_t start, const Place& place, const std::uint8_t* was) {
    if (!place.in_memory) {
      if (!ReadSlot(entry, place.index, 0, now_scratch, kPageSize)) {
        StopCannotRead(*entry.session, entry.name);
      }
      return compare(start, now_scratch, was, kPageSize);
    }
    ForEachRun(DeltaAt(*entry.store, place.index), [&](std::size_t at, std::size_t length, const std::uint8_t* bytes) {
      AddDifferences(runs, start + at, bytes, was + at, length);
    });
    return true;
  };
  ForEachPageToCompare(entry, kept, compare);
  if (entry.state.size > common) runs.Add(common, entry.state.size);
  runs.Flush();
}

std::size_t Overlay::ReadOriginal(const std::string& path, std::uint64_t offset,
                                  std::uint8_t* buffer, std::size_t size) {
  Entry& entry = EntryFor(*state_, path);
  if (entry.disk == nullptr || offset >= entry.state.original_size) return 0;
  auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, entry.state.original_size - offset));
  io::ReadResult got = ReadOnDisk(entry, offset, buffer, want);
  if (got.failed) StopCannotRead(*entry.session, entry.name);
  StopIfMappingFailed(entry);
  return got.count;
}

std::size_t Overlay::ReadCurrent(const std::string& path, std::uint64_t offset,
                                 std::uint8_t* buffer, std::size_t size) {
  const Entry& entry = EntryFor(*state_, path);
  io::ReadResult got = ReadBytes(entry, offset, buffer, size);
  if (got.failed) StopCannotRead(*entry.session, entry.name);
  StopIfMappingFailed(entry);
  return got.count;
}

void Overlay::CheckMappedReads(const std::string& path) { CheckDisk(EntryFor(*state_, path)); }

// --- The overlay in use -------------------------------------------------------

namespace {

Overlay& Current(Session& session) {
  Overlay* overlay = io::FindOpener<Overlay>(session.Files());
  RequireRule(overlay != nullptr, "an overlay is in use");
  return *overlay;
}

}  // namespace

void Begin(Session& session, std::size_t memory_limit) {
  if (io::FindOpener<Overlay>(session.Files()) != nullptr) return;
  session.StackOpener(std::make_unique<Overlay>(session, session.Files(), memory_limit));
}

void Reset(Session& session) { Current(session).Reset(); }

void End(Session& session) {
  if (dynamic_cast<Overlay*>(&session.Files()) == nullptr) return;
  static_cast<void>(session.UnstackOpener());
}

std::vector<std::string> Paths(Session& session) { return Current(session).Paths(); }
FileState StateOf(Session& session, const std::string& path) {
  return Current(session).StateOf(path);
}
io::Failure RefusalOf(Session& session, const std::string& path) {
  return Current(session).RefusalOf(path);
}
bool Seen(Session& session, const std::string& path) { return Current(session).Seen(path); }
bool Changed(Session& session, const std::string& path) { return Current(session).Changed(path); }
void ForEachChange(Session& session, const std::string& path,
                   const std::function<void(std::uint64_t, std::uint64_t)>& visit) {
  Current(session).ForEachChange(path, visit);
}
std::size_t ReadOriginal(Session& session, const std::string& path, std::uint64_t offset,
                         std::uint8_t* buffer, std::size_t size) {
  return Current(session).ReadOriginal(path, offset, buffer, size);
}
std::size_t ReadCurrent(Session& session, const std::string& path, std::uint64_t offset,
                        std::uint8_t* buffer, std::size_t size) {
  return Current(session).ReadCurrent(path, offset, buffer, size);
}
void CheckMappedReads(Session& session, const std::string& path) {
  Current(session).CheckMappedReads(path);
}

}  // namespace tavorin::overlay
