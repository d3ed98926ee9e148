#include "platform/fat_volume.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#include "platform/bytes.h"
#include "platform/fat_file.h"

namespace tavorin::fat {

namespace {


// Fields of the boot sector's parameter block.
namespace boot {
constexpr std::size_t kSectorSize = 11;     // u16
constexpr std::size_t kClusterSectors = 13;  // u8
constexpr std::size_t kReserved = 14;        // u16
constexpr std::size_t kFatCount = 16;        // u8
constexpr std::size_t kRootEntries = 17;     // u16
constexpr std::size_t kTotal16 = 19;         // u16
constexpr std::size_t kFatSectors = 22;      // u16
constexpr std::size_t kTotal32 = 32;         // u32
constexpr std::size_t kFatSectors32 = 36;    // u32, FAT32
constexpr std::size_t kRootCluster = 44;     // u32, FAT32
constexpr std::size_t kInfoSector = 48;      // u16, FAT32
// Just enough bytes to reach the end of the last field, the u16 at 48.
constexpr std::size_t kSize = 50;
}  // namespace boot

// v & (v - 1) clears the lowest set bit, so a single-bit value leaves 0: 2048 & 2047 is 0. Zero
// would pass that test and is excluded first.
bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A directory holds at most 65536 entries (2 MiB); clusters of its chain
// past them are no part of it, and are never read.
constexpr std::size_t kMostEntries = 65536;

}  // namespace

// A directory's entries as read, with where each lies in the image; none,
// and the cause in `failed`, where some of it could not be read.
struct Volume::Slots {
  std::vector<std::uint64_t> at;
  std::unique_ptr<std::uint8_t[]> bytes;  // as many entries as `at` holds are read
  io::Cause failed = io::Cause::kNone;
  const std::uint8_t* Entry(std::size_t i) const { return bytes.get() + i * kEntrySize; }
};

// The image as a volume reaches it. Bytes past the end of the volume's
// partition are neither read nor written. The first read that fails is kept,
// and from then on every read and write fails with it, so that nothing is
// written on what a failing disk may have given.
class Volume::Guarded final : public io::File {
 public:
  Guarded(std::shared_ptr<io::File> image, std::uint64_t limit)
      : image_(std::move(image)), limit_(limit) {}

  io::ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    if (Refused(offset, size)) return {0, true};
    const io::ReadResult read = image_->ReadAt(offset, buffer, size);
    if (read.failed) Keep(io::LastFailure().cause, io::LastFailure().system);
    return read;
  }
  io::Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    if (Refused(offset, size)) return io::Status(failure().cause);
    return image_->WriteAt(offset, buffer, size);
  }
  io::SizeResult Size() override { return image_->Size(); }
  io::Status Sync() override { return image_->Sync(); }
  io::LockResult Lock(bool exclusive) override { return image_->Lock(exclusive); }
  // The image is closed by whoever opened it.
  io::Status Close() override { return true; }
  std::unique_ptr<io::Region> MapRegion(std::uint64_t offset, std::size_t size,
                                        const std::string& name) override {
    if (failed() || offset > limit_ || size > limit_ - offset) return nullptr;
    return image_->MapRegion(offset, size, name);
  }

  // The files of several checks may read one volume at once, each on a
  // thread of its own: the first failure is kept under a lock, and each
  // transfer looks only at whether there is one.
  io::Failure failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Keeps the first failure only; a failed read that noted no cause is the disk's.
  void Keep(io::Cause cause, const std::string& system = std::string()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.cause != io::Cause::kNone) return;
    failure_.cause = cause == io::Cause::kNone ? io::Cause::kIo : cause;
    failure_.system = system;
    failed_.store(true, std::memory_order_release);
  }
  void Explain(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.context.empty()) failure_.context = what + " cannot be read";
  }

 private:
  bool Refused(std::uint64_t offset, std::size_t size) {
    if (!failed() && (offset > limit_ || size > limit_ - offset)) Keep(io::Cause::kOutsidePartition);
    // The caller names the failure, under the file it was for.
    return failed();
  }

  std::shared_ptr<io::File> image_;
  std::uint64_t limit_;
  mutable std::mutex mutex_;
  io::Failure failure_;  // its path is the image's, which the caller names
  std::atomic<bool> failed_{false};
};

io::Status ReadWhole(io::File& file, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  const io::ReadResult read = file.ReadAt(offset, buffer, size);
  if (read.failed) return io::Status(false);  // the cause the file noted, or the disk's
  return read.count == size ? io::Status() : io::Status(io::Cause::kCutShort);
}

std::uint64_t Layout::DataStart() const {
  const std::uint64_t root_bytes = std::uint64_t{root_entries} * kEntrySize;
  // Rounds up to whole sectors: 100 entries take 3200 bytes, which is 7 sectors of 512. With no
  // fixed root entries this adds nothing. The sector size must not be zero, which ReadLayout
  // checks before it calls this.
  const std::uint64_t root_sectors = (root_bytes + sector_size - 1) / sector_size;
  return RootStart() + root_sectors * sector_size;
}

namespace {

std::optional<Layout> LayoutOf(const std::uint8_t* b, std::uint64_t start, std::uint64_t image_size,
                               std::string& problem) {
  Layout layout;
  layout.sector_size = LoadU16(b + boot::kSectorSize);
  const std::uint32_t cluster_sectors = b[boot::kClusterSectors];
  layout.reserved = LoadU16(b + boot::kReserved);
  layout.fat_count = b[boot::kFatCount];
  layout.root_entries = LoadU16(b + boot::kRootEntries);
  layout.total_sectors = LoadU16(b + boot::kTotal16);
  if (layout.total_sectors == 0) layout.total_sectors = LoadU32(b + boot::kTotal32);
  layout.fat_sectors = LoadU16(b + boot::kFatSectors);
  if (!PowerOfTwo(layout.sector_size) || layout.sector_size < 128 || layout.sector_size > 4096 ||
      !PowerOfTwo(cluster_sectors) || layout.reserved == 0 || layout.fat_count == 0 ||
      layout.fat_count > 4 || layout.total_sectors == 0) {
    problem = "no FAT boot sector";
    return std::nullopt;
  }
  if (layout.fat_sectors == 0) {
    layout.fat_sectors = LoadU32(b + boot::kFatSectors32);
    layout.root_cluster = LoadU32(b + boot::kRootCluster);
    layout.info_sector = LoadU16(b + boot::kInfoSector);
  }
  layout.cluster_size = layout.sector_size * cluster_sectors;
  const std::uint64_t meta = layout.DataStart() / layout.sector_size;
  if (layout.total_sectors <= meta) {
    problem = "a FAT boot sector whose FATs and root directory fill the whole volume";
    return std::nullopt;
  }
  const std::uint64_t clusters = (layout.total_sectors - meta) / cluster_sectors;
  if (clusters >= 0x0FFFFFF5) {
    problem = "a FAT boot sector giving more clusters than a FAT can number";
    return std::nullopt;
  }
  layout.clusters = static_cast<std::uint32_t>(clusters);
  layout.bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  if (layout.bits == 32 && (layout.root_cluster < 2 || layout.root_cluster >= clusters + 2)) {
    problem = "a FAT32 boot sector whose root directory lies outside the volume";
    return std::nullopt;
  }
  if (layout.FatBytes() * 8 / static_cast<std::uint64_t>(layout.bits) < clusters + 2) {
    problem = "a FAT boot sector whose FAT is too small for its " + std::to_string(clusters) +
              " clusters";
    return std::nullopt;
  }
  if (image_size != 0 && start + layout.Bytes() > image_size) {
    problem = "a FAT boot sector giving " + std::to_string(layout.total_sectors) + " sectors of " +
              std::to_string(layout.sector_size) + " bytes, which end " +
              std::to_string(start + layout.Bytes() - image_size) + " bytes beyond the image";
    return std::nullopt;
  }
  return layout;
}

}  // namespace

BootSector ReadLayout(io::File& image, std::uint64_t start, std::uint64_t image_size) {
  BootSector sector;
  std::uint8_t b[boot::kSize];
  const io::Status read = ReadWhole(image, start, b, sizeof b);
  if (read.cause == io::Cause::kCutShort) {
    sector.problem = "no boot sector (the image ends before it)";
  } else if (!read) {
    sector.failed = read.cause;
  } else {
    sector.layout = LayoutOf(b, start, image_size, sector.problem);
  }
  return sector;
}

Volume::Volume(std::shared_ptr<io::File> image, std::uint64_t start, const Layout& layout,
               std::uint64_t limit)
    : guard_(std::make_shared<Guarded>(std::move(image), limit)),
      image_(guard_),
      start_(start),
      layout_(layout),
      end_mark_(layout.bits == 32 ? 0x0FFFFFFFu : layout.bits == 16 ? 0xFFFFu : 0xFFFu) {}

Volume::~Volume() = default;

io::Status Volume::Load() {
  fat_size_ = static_cast<std::size_t>(layout_.FatBytes());
  fat_ = std::make_unique_for_overwrite<std::uint8_t[]>(fat_size_);
  return Read(start_ + layout_.FatStart(), fat_.get(), fat_size_, "the FAT");
}

io::Failure Volume::Unread() const { return guard_->failure(); }

bool Volume::Failed() const { return guard_->failed(); }

io::Status Volume::Read(std::uint64_t at, std::uint8_t* buffer, std::size_t size,
                        const std::string& what) {
  const io::Status read = ReadWhole(*image_, at, buffer, size);
  if (!read) {
    guard_->Keep(read.cause);
    guard_->Explain(what);
  }
  return read;
}

// The clusters in use are counted when a write first needs them, which a
// command that only reads, or rewrites records in place, never does.
void Volume::CountUsed() {
  if (layout_.bits == 16) {
    MarkUsed<16>();
  } else if (layout_.bits == 32) {
    MarkUsed<32>();
  } else {
    MarkUsed<12>();
  }
  std::uint32_t in_use = 0;
  for (std::uint64_t word : used_) in_use += static_cast<std::uint32_t>(std::popcount(word));
  // The bits for 0 and 1 are set too and cancel out against the + 2: with 2847 clusters, 100 of
  // them in use, 102 bits are set and 2849 - 102 = 2747 are free.
  free_ = layout_.clusters + 2 - in_use;
}

// One loop a FAT width, as it runs over every cluster of the volume. Clusters
// 0 and 1 are no data clusters, and never free.
template <int kBits>
void Volume::MarkUsed() {
  const std::uint32_t end = layout_.clusters + 2;
  // When `end` is a multiple of 64 the last word covers no clusters: for 128 there are three
  // words, and the third gets a count of 0 and stays empty.
  used_.assign(end / 64 + 1, 0);
  const std::uint8_t* fat = fat_.get();
  // Each word is built whole, and so is the last, where its clusters end.
  for (std::uint32_t word = 0; word < used_.size(); ++word) {
    const std::uint32_t first = word * 64;
    const std::uint32_t count = std::min<std::uint32_t>(64, end - first);
    std::uint64_t bits = 0;
    for (std::uint32_t b = 0; b < count; ++b) {
      // Any non-zero entry counts as in use, which takes in bad clusters and end marks as well as
      // links.
      bits |= std::uint64_t{EntryOf<kBits>(fat, first + b) != 0} << b;
    }
    used_[word] = bits;
  }
  used_[0] |= 3;
}

std::uint64_t Volume::EntryByte(std::uint32_t cluster) const {
  // A FAT12 entry takes a byte and a half, so this is the byte where it begins: cluster 4 begins
  // at byte 6, cluster 5 in the middle of byte 7.
  return layout_.bits == 32 ? cluster * 4ull : layout_.bits == 16 ? cluster * 2ull : cluster * 3ull / 2;
}

// Directory number 0 stands for the root on every width. A result of 0 therefore means the fixed
// root area of FAT12 and FAT16, which has no chain.
std::uint32_t Volume::ChainOf(std::uint32_t dir) const {
  return dir == 0 && layout_.bits == 32 ? layout_.root_cluster : dir;
}

// Changes the FAT in memory and `free_`, nothing else: the caller must store the bytes with
// StoreFat and keep the `used_` bit in step.
void Volume::SetEntry(std::uint32_t cluster, std::uint32_t value) {
  // The count has to stand before the entry changes; taken afterwards, it would already include
  // the change that is added or subtracted below.
  Count();
  const std::uint32_t old = Next(cluster);
  if (old == 0 && value != 0) --free_;
  if (old != 0 && value == 0) ++free_;
  if (layout_.bits == 32) {
    // The top four bits are reserved, and kept.
    std::uint8_t* p = fat_.get() + std::size_t{cluster} * 4;
    StoreU32(p, (LoadU32(p) & 0xF0000000u) | (value & 0x0FFFFFFFu));
    return;
  }
  if (layout_.bits == 16) {
    StoreU16(fat_.get() + std::size_t{cluster} * 2, value);
    return;
  }
  std::uint8_t* p = fat_.get() + std::size_t{cluster} * 3 / 2;
  // Two FAT12 entries share a middle byte, and the neighbour's half must survive. Storing 0xABC
  // for cluster 5 puts C in the high half of byte 7 and 0xAB in byte 8; for cluster 4 it puts 0xBC
  // in byte 6 and A in the low half of byte 7.
  if ((cluster & 1) != 0) {
    p[0] = static_cast<std::uint8_t>((p[0] & 0x0F) | ((value << 4) & 0xF0));
    p[1] = static_cast<std::uint8_t>(value >> 4);
  } else {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
  }
}

std::uint64_t Volume::ClusterAt(std::uint32_t cluster) const {
  // Data clusters are numbered from 2, so cluster 2 lies at the data start. Numbers 0 and 1 would
  // wrap around in the subtraction and must not be passed.
  return start_ + layout_.DataStart() + std::uint64_t{cluster - 2} * layout_.cluster_size;
}

std::vector<std::uint32_t> Volume::Chain(std::uint32_t first) const {
  if (seen_.empty()) seen_.assign(std::size_t{layout_.clusters} / 64 + 1, 0);
  auto seen = [&](std::uint32_t c) { return (seen_[(c - 2) / 64] >> ((c - 2) % 64) & 1) != 0; };
  auto flip = [&](std::uint32_t c) { seen_[(c - 2) / 64] ^= std::uint64_t{1} << ((c - 2) % 64); };
  std::vector<std::uint32_t> chain;
  for (std::uint32_t c = first; InRange(c) && !seen(c); c = Next(c)) {
    flip(c);
    chain.push_back(c);
  }
  for (std::uint32_t c : chain) flip(c);
  return chain;
}

// Writes bytes [from, to) of the FAT into every copy, the first copy first.
bool Volume::StoreFat(std::uint64_t from, std::uint64_t to) {
  for (std::uint32_t copy = 0; copy < layout_.fat_count; ++copy) {
    // The copies lie one behind the other. If a write fails, earlier copies and the FAT in memory
    // keep the new values, and the free count is not stored.
    const std::uint64_t at = start_ + layout_.FatStart() + copy * layout_.FatBytes() + from;
    if (!image_->WriteAt(at, fat_.get() + from, static_cast<std::size_t>(to - from))) return false;
  }
  return StoreFreeCount();
}

// FAT32 keeps a count of free clusters beside the FATs, which follows them.
bool Volume::StoreFreeCount() {
  constexpr std::size_t kLead = 0, kSignature = 484, kFree = 488;
  if (layout_.bits != 32 || layout_.info_sector == 0 || layout_.info_sector >= layout_.reserved) {
    return true;
  }
  const std::uint64_t at = start_ + std::uint64_t{layout_.info_sector} * layout_.sector_size;
  std::uint8_t info[kFree + 4];
  if (!ReadWhole(*image_, at, info, sizeof info)) return false;
  if (LoadU32(info + kLead) != 0x41615252u || LoadU32(info + kSignature) != 0x61417272u) return true;
  std::uint8_t count[4];
  Count();
  StoreU32(count, free_);
  return static_cast<bool>(image_->WriteAt(at + kFree, count, sizeof count));
}

// Chains `clusters` one to the next, the last to `last`, in every FAT copy.
bool Volume::WriteEntries(const std::vector<std::uint32_t>& clusters, std::uint32_t last) {
  if (clusters.empty()) return true;
  std::uint64_t from = fat_size_;
  std::uint64_t to = 0;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    // For clusters 5, 6 and 9 the entries become 5 to 6, 6 to 9 and 9 to `last`.
    SetEntry(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : last);
    const std::uint64_t byte = EntryByte(clusters[i]);
    from = std::min(from, byte);
    // Widens one byte range to cover all changed entries, so each FAT copy takes a single write;
    // entries between them are rewritten from memory. A FAT12 entry touches two bytes, as a FAT16
    // entry does. On FAT16, clusters 5 and 9 give bytes 10 to 20.
    to = std::max(to, byte + (layout_.bits == 32 ? 4 : 2));
  }
  return StoreFat(from, to);
}

std::optional<std::uint32_t> Volume::Take(std::uint32_t after) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (keep_clusters_) return std::nullopt;
  const std::uint32_t end = layout_.clusters + 2;
  std::uint32_t c = InRange(after + 1) && !Used(after + 1) ? after + 1 : 0;
  for (std::uint32_t n = 0; c == 0 && n < layout_.clusters; ++n) {
    std::uint32_t candidate = hint_ + n;
    if (candidate >= end) candidate = candidate - end + 2;
    if (!Used(candidate)) c = candidate;
  }
  if (c == 0) return std::nullopt;
  SetUsed(c, true);
  hint_ = c + 1 < end ? c + 1 : 2;
  return c;
}

// Marks a chain free in every FAT copy.
bool Volume::Free(const std::vector<std::uint32_t>& chain) {
  if (chain.empty()) return true;
  std::uint64_t from = fat_size_;
  std::uint64_t to = 0;
  for (std::uint32_t c : chain) {
    // SetEntry raises the free count while SetUsed lets Take find the cluster again; one without
    // the other would leave count and bitmap apart.
    SetEntry(c, 0);
    SetUsed(c, false);
    const std::uint64_t byte = EntryByte(c);
    from = std::min(from, byte);
    to = std::max(to, byte + (layout_.bits == 32 ? 4 : 2));
  }
  return StoreFat(from, to);
}

// Reads each run of consecutive clusters with one call, into a buffer that
// the reads fill.
Volume::Slots Volume::ReadSlots(std::uint32_t dir) {
  Slots slots;
  const bool fixed = ChainOf(dir) == 0;
  std::vector<std::uint32_t> chain = fixed ? std::vector<std::uint32_t>{} : Chain(ChainOf(dir));
  const std::size_t most = std::max<std::size_t>(1, kMostEntries * kEntrySize / layout_.cluster_size);
  if (chain.size() > most) chain.resize(most);
  const std::size_t total = fixed ? std::size_t{layout_.root_entries} * kEntrySize
                                  : chain.size() * std::size_t{layout_.cluster_size};
  slots.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(total);
  slots.at.reserve(total / kEntrySize);
  const std::string what =
      dir == 0 ? "the root directory" : "the directory in cluster " + std::to_string(dir);
  auto read = [&](std::uint64_t at, std::size_t size) {
    const io::Status got = Read(at, slots.bytes.get() + slots.at.size() * kEntrySize, size, what);
    if (!got) {
      slots.failed = got.cause;
      slots.at.clear();
      return false;
    }
    for (std::size_t i = 0; i < size / kEntrySize; ++i) slots.at.push_back(at + i * kEntrySize);
    return true;
  };
  if (fixed) {
    read(start_ + layout_.RootStart(), total);
    return slots;
  }
  for (std::size_t i = 0; i < chain.size();) {
    std::size_t run = 1;
    while (i + run < chain.size() && chain[i + run] == chain[i] + run) ++run;
    if (!read(ClusterAt(chain[i]), run * std::size_t{layout_.cluster_size})) break;
    i += run;
  }
  return slots;
}

Listing Volume::List(std::uint32_t dir) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  Listing listing;
  std::vector<Entry>& entries = listing.entries;
  const Slots slots = ReadSlots(dir);
  listing.failed = slots.failed;
  for (std::size_t i = 0; i < slots.at.size(); ++i) {
    const std::uint8_t* e = slots.Entry(i);
    if (e[0] == dirent::kEnd) break;
    if (!LiveEntry(e)) continue;
    Entry entry;
    entry.name = EntryName(e);
    entry.directory = (e[dirent::kAttributes] & dirent::kDirectory) != 0;
    entry.first = FirstCluster(e, layout_.bits);
    entry.size = LoadU32(e + dirent::kSize);
    entry.at = slots.at[i];
    entries.push_back(entry);
  }
  return listing;
}

std::optional<Entry> Volume::Find(std::uint32_t dir, const std::string& name, bool ignore_case) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const Entry& entry : List(dir)) {
    if (SameName(entry.name, name, ignore_case)) return entry;
  }
  return std::nullopt;
}

std::shared_ptr<Node> Volume::NodeFor(const Entry& entry) {
  auto open = nodes_.find(entry.at);
  if (open != nodes_.end()) return open->second;
  auto node = std::make_shared<Node>();
  node->at = entry.at;
  if (!Read(entry.at, node->entry.data(), kEntrySize, "the directory entry of " + entry.name)) {
    return nullptr;
  }
  node->size = entry.size;
  node->clusters = Chain(entry.first);
  node->linked = node->clusters.size();
  nodes_[entry.at] = node;
  return node;
}

bool Volume::NoteUnread(const std::string& path) const {
  io::Failure failure = Unread();
  failure.path = path;
  io::NoteFailure(std::move(failure));
  return false;
}

std::unique_ptr<io::File> Volume::Open(std::uint32_t dir, const std::string& name,
                                       io::Mode mode, const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::optional<Entry> entry = Find(dir, name, false);
  if (Failed()) {
    NoteUnread(path);
    return nullptr;
  }
  io::Cause refused = io::Cause::kNone;
  bool created = false;
  if (entry && entry->directory) {
    refused = io::Cause::kIsDirectory;
  } else if (mode == io::Mode::kRead || mode == io::Mode::kUpdate) {
    if (!entry) refused = io::Cause::kNotFound;
  } else if (!entry) {
    // FAT takes names that differ in case for one.
    if (Find(dir, name, true)) {
      refused = io::Cause::kExists;
    } else if (EntryBytes bytes; !NewEntry(name, bytes, ReadCalendar(calendar_))) {
      refused = io::Cause::kNoShortName;
    } else if (!(entry = Create(dir, name))) {
      refused = io::Cause::kNoSpace;
    } else {
      created = true;
    }
  } else if (mode == io::Mode::kCreateNew) {
    refused = io::Cause::kExists;
  } else if (std::shared_ptr<Node> node = NodeFor(*entry); node == nullptr || !Empty(*node)) {
    refused = io::Cause::kIo;
  }
  std::shared_ptr<Node> node = Failed() || refused != io::Cause::kNone ? nullptr : NodeFor(*entry);
  if (Failed()) {
    NoteUnread(path);
    return nullptr;
  }
  // The end of a file whose chain is shorter than its size lies in no
  // cluster: no read or write may go through it.
  if (node != nullptr && node->clusters.size() * std::uint64_t{layout_.cluster_size} < node->size) {
    refused = io::Cause::kBrokenChain;
  }
  if (refused != io::Cause::kNone) {
    io::NoteFailure(path, refused);
    return nullptr;
  }
  node->created = node->created || created;
  return OpenFatFile(shared_from_this(), node, lock_, path);
}

bool Volume::Discard(Node& node) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::uint8_t deleted = dirent::kDeleted;
  if (!image_->WriteAt(node.at, &deleted, 1)) return false;
  for (std::size_t i = node.linked; i < node.clusters.size(); ++i) SetUsed(node.clusters[i], false);
  node.removed = true;
  nodes_.erase(node.at);
  return true;
}

std::optional<Entry> Volume::Create(std::uint32_t dir, const std::string& name) {
  EntryBytes bytes;
  if (!NewEntry(name, bytes, ReadCalendar(calendar_))) return std::nullopt;
  std::optional<std::uint64_t> at = FreeSlot(dir);
  if (!at || !image_->WriteAt(*at, bytes.data(), kEntrySize)) return std::nullopt;
  Entry entry;
  entry.name = name;
  entry.at = *at;
  return entry;
}

// The first slot that holds no entry, the directory grown by a cluster when
// it has none (the fixed root cannot grow), made clean for a new entry.
std::optional<std::uint64_t> Volume::FreeSlot(std::uint32_t dir) {
  const Slots slots = ReadSlots(dir);
  for (std::size_t i = 0; i < slots.at.size(); ++i) {
    const std::uint8_t first = slots.Entry(i)[0];
    if (first != dirent::kEnd && first != dirent::kDeleted) continue;
    if (!Clean(slots, i)) return std::nullopt;
    return slots.at[i];
  }
  if (ChainOf(dir) == 0) return std::nullopt;
  std::vector<std::uint32_t> chain = Chain(ChainOf(dir));
  if (!Grow(chain) || !Clean(slots, slots.at.size())) return std::nullopt;
  return ClusterAt(chain.back());
}

// Readies the slot `index` of a directory (its slot count: the first of a
// cluster just added) for a new entry: long-name entries in front of it, left
// by a file deleted elsewhere, are marked deleted, so that none attaches to
// the new entry; and where the slot is the directory's end, the slot after it
// becomes the end, so that nothing beyond it comes into view.
bool Volume::Clean(const Slots& slots, std::size_t index) {
  const std::uint8_t deleted = dirent::kDeleted;
  for (std::size_t i = index; i-- > 0 && LongNameEntry(slots.Entry(i));) {
    if (!image_->WriteAt(slots.at[i], &deleted, 1)) return false;
  }
  const std::uint8_t end = dirent::kEnd;
  if (index + 1 < slots.at.size() && slots.Entry(index)[0] == dirent::kEnd &&
      slots.Entry(index + 1)[0] != dirent::kEnd) {
    return static_cast<bool>(image_->WriteAt(slots.at[index + 1], &end, 1));
  }
  return true;
}

// A new, empty cluster behind the directory's chain: written, then entered
// in the FAT, then linked.
bool Volume::Grow(std::vector<std::uint32_t>& chain) {
  std::optional<std::uint32_t> added = Take(chain.back());
  if (!added) return false;
  // Zeros make each slot read as an end mark; old data in the cluster would be listed as entries.
  const std::vector<std::uint8_t> zeros(layout_.cluster_size, 0);
  if (!image_->WriteAt(ClusterAt(*added), zeros.data(), zeros.size())) return false;
  // The link from the old last cluster comes last, so a failure before it leaves the directory's
  // chain ending where it did.
  if (!WriteEntries({*added}, EndMark()) || !WriteEntries({chain.back()}, *added)) return false;
  chain.push_back(*added);
  return true;
}

// Empties a file: its entry first, then its clusters freed.
bool Volume::Empty(Node& node) {
  // Copied before the list is cleared, as Free needs these numbers after the Commit.
  std::vector<std::uint32_t> linked(node.clusters.begin(),
                                    node.clusters.begin() + static_cast<std::ptrdiff_t>(node.linked));
  // Clusters past `linked` have no entry in the FAT yet, so clearing their bits is all it takes to
  // give them back.
  for (std::size_t i = node.linked; i < node.clusters.size(); ++i) SetUsed(node.clusters[i], false);
  node.clusters.clear();
  // Files that have mapped the old clusters compare this count and stop reading them in place.
  ++node.emptied;
  node.linked = 0;
  node.size = 0;
  node.changed = true;
  // If Commit fails, nothing is freed, and the entry on disk does not point at clusters another
  // file could take.
  return Commit(node) && Free(linked);
}

bool Volume::Remove(std::uint32_t dir, const std::string& name, const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::optional<Entry> entry = Find(dir, name, false);
  if (Failed()) return NoteUnread(path);
  if (!entry || entry->directory) {
    io::NoteFailure(path, entry ? io::Cause::kIsDirectory : io::Cause::kNotFound);
    return false;
  }
  std::shared_ptr<Node> node = NodeFor(*entry);
  // The file's own long-name entries go with it, so none is left orphaned.
  const Slots slots = ReadSlots(dir);
  if (node == nullptr || slots.failed != io::Cause::kNone) return NoteUnread(path);
  std::size_t index = 0;
  while (index < slots.at.size() && slots.at[index] != entry->at) ++index;
  const std::uint8_t sum = LongNameChecksum(node->entry.data());
  for (std::size_t i = index; i-- > 0;) {
    const std::uint8_t* e = slots.Entry(i);
    if (e[dirent::kAttributes] != dirent::kLongName || e[0] == dirent::kDeleted || e[13] != sum) break;
    const std::uint8_t deleted = dirent::kDeleted;
    if (!image_->WriteAt(slots.at[i], &deleted, 1)) return false;
  }
  EntryBytes bytes = node->entry;
  bytes[0] = dirent::kDeleted;
  if (!image_->WriteAt(entry->at, bytes.data(), kEntrySize)) return false;
  std::vector<std::uint32_t> linked(node->clusters.begin(),
                                    node->clusters.begin() + static_cast<std::ptrdiff_t>(node->linked));
  for (std::size_t i = node->linked; i < node->clusters.size(); ++i) SetUsed(node->clusters[i], false);
  node->removed = true;
  nodes_.erase(entry->at);
  return Free(linked);
}

bool Volume::Rename(std::uint32_t dir, const std::string& from, const std::string& to,
                    const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::optional<Entry> entry = Find(dir, from, false);
  if (Failed()) return NoteUnread(path);
  EntryBytes named{};
  io::Cause refused = io::Cause::kNone;
  if (!entry || entry->directory) {
    refused = entry ? io::Cause::kIsDirectory : io::Cause::kNotFound;
  } else if (!NewEntry(to, named, ReadCalendar(calendar_))) {
    refused = io::Cause::kNoShortName;
  }
  if (refused != io::Cause::kNone) {
    io::NoteFailure(path, refused);
    return false;
  }
  std::optional<Entry> old = Find(dir, to, true);
  if (Failed()) return NoteUnread(path);
  if (old && old->at != entry->at) {
    if (old->directory) {
      io::NoteFailure(path, io::Cause::kIsDirectory);
      return false;
    }
    if (!Remove(dir, old->name, path)) return false;
  }
  std::shared_ptr<Node> node = NodeFor(*entry);
  EntryBytes bytes = node->entry;
  std::copy_n(named.begin() + dirent::kName, dirent::kNameSize, bytes.begin() + dirent::kName);
  bytes[dirent::kCaseFlags] = named[dirent::kCaseFlags];
  if (!image_->WriteAt(entry->at, bytes.data(), kEntrySize)) return false;
  node->entry = bytes;
  return true;
}

// The file's new clusters into every FAT copy, then linked behind its chain,
// then its entry: size, first cluster, and the time of a change.
bool Volume::Commit(Node& node) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (node.removed) return true;
  const std::vector<std::uint32_t> added(node.clusters.begin() + static_cast<std::ptrdiff_t>(node.linked),
                                         node.clusters.end());
  if (!WriteEntries(added, EndMark())) return false;
  if (node.linked > 0 && !added.empty() && !WriteEntries({node.clusters[node.linked - 1]}, added[0])) {
    return false;
  }
  node.linked = node.clusters.size();
  EntryBytes bytes = node.entry;
  SetFirstCluster(bytes.data(), node.clusters.empty() ? 0 : node.clusters[0], layout_.bits);
  StoreU32(bytes.data() + dirent::kSize, node.size);
  if (node.changed) {
    const CalendarReading now = ReadCalendar(calendar_);
    StoreU16(bytes.data() + dirent::kTime, DosTime(now));
    StoreU16(bytes.data() + dirent::kDate, DosDate(now));
    bytes[dirent::kAttributes] |= dirent::kArchive;
    node.changed = false;
  }
  if (bytes == node.entry) return true;
  if (!image_->WriteAt(node.at, bytes.data(), kEntrySize)) return false;
  node.entry = bytes;
  return true;
}

bool Volume::Sync() {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& [at, node] : nodes_) {
    if (!Commit(*node)) return false;
  }
  return static_cast<bool>(image_->Sync());
}
}  // namespace tavorin::fat
