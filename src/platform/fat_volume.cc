#include "platform/fat_volume.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "clock/clock.h"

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
constexpr std::size_t kSize = 36;
}  // namespace boot

// Fields of a directory entry.
namespace dirent {
constexpr std::size_t kName = 0;  // 8 + 3 bytes
constexpr std::size_t kNameSize = 11;
constexpr std::size_t kAttributes = 11;
constexpr std::size_t kCaseFlags = 12;
constexpr std::size_t kTime = 22;
constexpr std::size_t kDate = 24;
constexpr std::size_t kFirst = 26;
constexpr std::size_t kSize = 28;
constexpr std::uint8_t kEnd = 0x00;
constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::uint8_t kLeadE5 = 0x05;  // a name whose first byte is 0xE5
constexpr std::uint8_t kLabel = 0x08;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kArchive = 0x20;
constexpr std::uint8_t kLongName = 0x0F;
constexpr std::uint8_t kLowerBase = 0x08;
constexpr std::uint8_t kLowerExtension = 0x10;
}  // namespace dirent

using EntryBytes = std::array<std::uint8_t, kEntrySize>;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
void PutU16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(std::uint8_t* p, std::uint32_t v) {
  PutU16(p, v);
  PutU16(p + 2, v >> 16);
}

bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(const std::string& a, const std::string& b, bool ignore_case) {
  if (!ignore_case) return a == b;
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return Lower(x) == Lower(y); });
}

// One part of an 8.3 name as the listing shows it.
std::string NamePart(const std::uint8_t* bytes, std::size_t size, bool lower) {
  std::string part(reinterpret_cast<const char*>(bytes), size);
  part.erase(part.find_last_not_of(' ') + 1);
  if (lower) std::transform(part.begin(), part.end(), part.begin(), Lower);
  return part;
}

std::string EntryName(const std::uint8_t* entry) {
  std::uint8_t name[dirent::kNameSize];
  std::memcpy(name, entry + dirent::kName, sizeof name);
  if (name[0] == dirent::kLeadE5) name[0] = dirent::kDeleted;
  const std::uint8_t flags = entry[dirent::kCaseFlags];
  std::string base = NamePart(name, 8, (flags & dirent::kLowerBase) != 0);
  std::string extension = NamePart(name + 8, 3, (flags & dirent::kLowerExtension) != 0);
  return extension.empty() ? base : base + "." + extension;
}

bool LiveEntry(const std::uint8_t* entry) {
  const std::uint8_t attributes = entry[dirent::kAttributes];
  if (entry[0] == dirent::kEnd || entry[0] == dirent::kDeleted) return false;
  if ((attributes & dirent::kLongName) == dirent::kLongName) return false;
  if ((attributes & dirent::kLabel) != 0) return false;
  return entry[0] != '.';
}

// Characters MS-DOS takes in a name besides letters, digits and bytes from 0x80.
bool NameCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    return true;
  }
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// Fills one part of an 8.3 name; false when it does not fit or mixes cases,
// which only a long name could keep. `lower` tells of a part in lower case.
bool FillPart(const std::string& part, std::uint8_t* out, std::size_t size, bool& lower) {
  if (part.size() > size) return false;
  bool has_lower = false;
  bool has_upper = false;
  for (char c : part) {
    if (!NameCharacter(c)) return false;
    has_lower = has_lower || (c >= 'a' && c <= 'z');
    has_upper = has_upper || (c >= 'A' && c <= 'Z');
  }
  if (has_lower && has_upper) return false;
  lower = has_lower;
  std::memset(out, ' ', size);
  for (std::size_t i = 0; i < part.size(); ++i) out[i] = static_cast<std::uint8_t>(Upper(part[i]));
  return true;
}

// The new entry of a file named `name`; false when it has no 8.3 form.
bool NewEntry(const std::string& name, EntryBytes& entry) {
  entry.fill(0);
  const std::size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  bool lower_base = false;
  bool lower_extension = false;
  if (base.empty() || !FillPart(base, entry.data(), 8, lower_base) ||
      !FillPart(extension, entry.data() + 8, 3, lower_extension)) {
    return false;
  }
  if (entry[0] == dirent::kDeleted) entry[0] = dirent::kLeadE5;
  entry[dirent::kAttributes] = dirent::kArchive;
  entry[dirent::kCaseFlags] = static_cast<std::uint8_t>((lower_base ? dirent::kLowerBase : 0) |
                                                        (lower_extension ? dirent::kLowerExtension : 0));
  PutU16(entry.data() + dirent::kTime, DosTime());
  PutU16(entry.data() + dirent::kDate, DosDate());
  return true;
}

std::uint8_t LongNameChecksum(const std::uint8_t* name) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < dirent::kNameSize; ++i) {
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  }
  return sum;
}

}  // namespace

// The state of one file while it is open, shared by every File opened on it.
struct Node {
  std::uint64_t at = 0;  // of its directory entry in the image
  EntryBytes entry{};    // as the disk has it
  std::uint32_t size = 0;
  std::vector<std::uint32_t> clusters;
  std::size_t linked = 0;  // clusters that the disk's FAT and entry chain already
  bool changed = false;
  bool removed = false;
};

// A directory's entries as read, with where each lies in the image.
struct Volume::Slots {
  std::vector<std::uint64_t> at;
  std::vector<std::uint8_t> bytes;
  const std::uint8_t* Entry(std::size_t i) const { return bytes.data() + i * kEntrySize; }
};

namespace {

class FatFile final : public io::File {
 public:
  FatFile(std::shared_ptr<Volume> volume, std::shared_ptr<Node> node, io::LockResult lock,
          std::string path)
      : volume_(std::move(volume)), node_(std::move(node)), lock_(lock), path_(std::move(path)) {}
  ~FatFile() override { FatFile::Close(); }

  io::ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    const bool open = node_ != nullptr && !node_->removed;
    if (open && offset >= node_->size) return {};
    if (open) size = static_cast<std::size_t>(std::min<std::uint64_t>(size, node_->size - offset));
    if (open && Transfer(offset, buffer, size, false)) return {size, false};
    Failed(open ? io::LastFailure().cause : "Bad file descriptor");
    return {0, true};
  }

  bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    if (node_ == nullptr || node_->removed) return Failed("Bad file descriptor");
    const std::uint64_t end = offset + size;
    if (end > 0xFFFFFFFFu) return Failed("File too large");
    if (!Reach(end)) return Failed("No space left on device");
    // The bytes a write past the end leaves between are zeros, as elsewhere.
    if ((offset > node_->size && !Zero(node_->size, offset)) ||
        !Transfer(offset, const_cast<std::uint8_t*>(buffer), size, true)) {
      return Failed(io::LastFailure().cause);
    }
    node_->size = std::max<std::uint32_t>(node_->size, static_cast<std::uint32_t>(end));
    node_->changed = true;
    return true;
  }

  std::uint64_t Size() override { return node_ == nullptr ? 0 : node_->size; }

  bool Sync() override {
    if (node_ == nullptr) return Failed("Bad file descriptor");
    return (volume_->Commit(*node_) && volume_->image().Sync()) || Failed(io::LastFailure().cause);
  }

  io::LockResult Lock(bool) override { return lock_; }

  bool Close() override {
    if (node_ == nullptr) return true;
    bool committed = volume_->Commit(*node_);
    node_.reset();
    return committed || Failed(io::LastFailure().cause);
  }

 private:
  // Takes clusters until the file's chain holds `end` bytes.
  bool Reach(std::uint64_t end) {
    const std::uint64_t cluster = volume_->layout().cluster_size;
    std::vector<std::uint32_t>& clusters = node_->clusters;
    while (clusters.size() * cluster < end) {
      std::optional<std::uint32_t> taken = volume_->Take(clusters.empty() ? 0 : clusters.back());
      if (!taken) return false;
      clusters.push_back(*taken);
    }
    return true;
  }

  bool Zero(std::uint64_t from, std::uint64_t to) {
    static const std::array<std::uint8_t, 4096> kZeros{};
    for (std::uint64_t at = from; at < to;) {
      auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kZeros.size(), to - at));
      if (!Transfer(at, const_cast<std::uint8_t*>(kZeros.data()), piece, true)) return false;
      at += piece;
    }
    return true;
  }

  // Moves bytes between the buffer and the file's clusters, each run of
  // adjacent clusters with one call.
  bool Transfer(std::uint64_t offset, std::uint8_t* buffer, std::size_t size, bool write) {
    const std::uint64_t cluster = volume_->layout().cluster_size;
    const std::vector<std::uint32_t>& clusters = node_->clusters;
    for (std::size_t done = 0; done < size;) {
      const std::uint64_t at = offset + done;
      std::size_t index = static_cast<std::size_t>(at / cluster);
      std::size_t last = index;
      const std::uint64_t reach = offset + size;
      while ((last + 1) * cluster < reach && last + 1 < clusters.size() &&
             clusters[last + 1] == clusters[last] + 1) {
        ++last;
      }
      const std::uint64_t run_end = std::min<std::uint64_t>((last + 1) * cluster, reach);
      const auto piece = static_cast<std::size_t>(run_end - at);
      const std::uint64_t where = volume_->ClusterAt(clusters[index]) + at % cluster;
      bool moved = write ? volume_->image().WriteAt(where, buffer + done, piece)
                         : ReadWhole(volume_->image(), where, buffer + done, piece);
      if (!moved) return false;
      done += piece;
    }
    return true;
  }

  // Notes the failure under the file's own path; false.
  bool Failed(const std::string& cause) {
    io::NoteFailure(path_, cause);
    return false;
  }

  std::shared_ptr<Volume> volume_;
  std::shared_ptr<Node> node_;
  io::LockResult lock_;
  std::string path_;
};

}  // namespace

bool ReadWhole(io::File& file, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  const io::ReadResult read = file.ReadAt(offset, buffer, size);
  return !read.failed && read.count == size;
}

std::uint64_t Layout::DataStart() const {
  const std::uint64_t root_bytes = std::uint64_t{root_entries} * kEntrySize;
  const std::uint64_t root_sectors = (root_bytes + sector_size - 1) / sector_size;
  return RootStart() + root_sectors * sector_size;
}

std::optional<Layout> ReadLayout(io::File& image, std::uint64_t start, std::uint64_t image_size,
                                 std::string& problem) {
  std::uint8_t b[boot::kSize];
  if (!ReadWhole(image, start, b, sizeof b)) {
    problem = "no boot sector (the image ends before it)";
    return std::nullopt;
  }
  Layout layout;
  layout.sector_size = U16(b + boot::kSectorSize);
  const std::uint32_t cluster_sectors = b[boot::kClusterSectors];
  layout.reserved = U16(b + boot::kReserved);
  layout.fat_count = b[boot::kFatCount];
  layout.root_entries = U16(b + boot::kRootEntries);
  layout.total_sectors = U16(b + boot::kTotal16);
  if (layout.total_sectors == 0) layout.total_sectors = U32(b + boot::kTotal32);
  layout.fat_sectors = U16(b + boot::kFatSectors);
  if (!PowerOfTwo(layout.sector_size) || layout.sector_size < 128 || layout.sector_size > 4096 ||
      !PowerOfTwo(cluster_sectors) || layout.reserved == 0 || layout.fat_count == 0 ||
      layout.fat_count > 4 || layout.total_sectors == 0) {
    problem = "no FAT boot sector";
    return std::nullopt;
  }
  if (layout.fat_sectors == 0) {
    problem = "a FAT32 volume, which this program does not read";
    return std::nullopt;
  }
  layout.cluster_size = layout.sector_size * cluster_sectors;
  const std::uint64_t meta = layout.DataStart() / layout.sector_size;
  if (layout.total_sectors <= meta) {
    problem = "a FAT boot sector whose FATs and root directory fill the whole volume";
    return std::nullopt;
  }
  const std::uint64_t clusters = (layout.total_sectors - meta) / cluster_sectors;
  if (clusters >= 65525) {
    problem = "a FAT32 volume, which this program does not read";
    return std::nullopt;
  }
  layout.clusters = static_cast<std::uint32_t>(clusters);
  layout.bits = clusters < 4085 ? 12 : 16;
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

Volume::Volume(std::shared_ptr<io::File> image, std::uint64_t start, const Layout& layout)
    : image_(std::move(image)), start_(start), layout_(layout) {}

Volume::~Volume() = default;

bool Volume::Load() {
  fat_.resize(static_cast<std::size_t>(layout_.FatBytes()));
  if (!ReadWhole(*image_, start_ + layout_.FatStart(), fat_.data(), fat_.size())) {
    return false;
  }
  used_.assign(layout_.clusters + 2, true);
  for (std::uint32_t c = 2; c < layout_.clusters + 2; ++c) used_[c] = Next(c) != 0;
  return true;
}

std::uint32_t Volume::Next(std::uint32_t cluster) const {
  if (layout_.bits == 16) return U16(fat_.data() + std::size_t{cluster} * 2);
  const std::uint32_t pair = U16(fat_.data() + std::size_t{cluster} * 3 / 2);
  return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
}

void Volume::SetEntry(std::uint32_t cluster, std::uint32_t value) {
  if (layout_.bits == 16) {
    PutU16(fat_.data() + std::size_t{cluster} * 2, value);
    return;
  }
  std::uint8_t* p = fat_.data() + std::size_t{cluster} * 3 / 2;
  if ((cluster & 1) != 0) {
    p[0] = static_cast<std::uint8_t>((p[0] & 0x0F) | ((value << 4) & 0xF0));
    p[1] = static_cast<std::uint8_t>(value >> 4);
  } else {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
  }
}

bool Volume::IsEnd(std::uint32_t value) const {
  return value >= (layout_.bits == 16 ? 0xFFF8u : 0xFF8u);
}

bool Volume::IsBad(std::uint32_t value) const {
  return value == (layout_.bits == 16 ? 0xFFF7u : 0xFF7u);
}

void Volume::Reserve(std::uint32_t cluster) {
  if (InRange(cluster)) used_[cluster] = true;
}

std::uint64_t Volume::ClusterAt(std::uint32_t cluster) const {
  return start_ + layout_.DataStart() + std::uint64_t{cluster - 2} * layout_.cluster_size;
}

std::vector<std::uint32_t> Volume::Chain(std::uint32_t first) const {
  std::vector<std::uint32_t> chain;
  for (std::uint32_t c = first; InRange(c) && chain.size() <= layout_.clusters; c = Next(c)) {
    chain.push_back(c);
  }
  return chain;
}

// Writes bytes [from, to) of the FAT into every copy, the first copy first.
bool Volume::StoreFat(std::uint64_t from, std::uint64_t to) {
  for (std::uint32_t copy = 0; copy < layout_.fat_count; ++copy) {
    const std::uint64_t at = start_ + layout_.FatStart() + copy * layout_.FatBytes() + from;
    if (!image_->WriteAt(at, fat_.data() + from, static_cast<std::size_t>(to - from))) return false;
  }
  return true;
}

// Chains `clusters` one to the next, the last to `last`, in every FAT copy.
bool Volume::WriteEntries(const std::vector<std::uint32_t>& clusters, std::uint32_t last) {
  if (clusters.empty()) return true;
  std::uint64_t from = fat_.size();
  std::uint64_t to = 0;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    SetEntry(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : last);
    const std::uint64_t byte = layout_.bits == 16 ? clusters[i] * 2ull : clusters[i] * 3ull / 2;
    from = std::min(from, byte);
    to = std::max(to, byte + 2);
  }
  return StoreFat(from, to);
}

std::optional<std::uint32_t> Volume::Take(std::uint32_t after) {
  const std::uint32_t end = layout_.clusters + 2;
  std::uint32_t c = InRange(after + 1) && !used_[after + 1] ? after + 1 : 0;
  for (std::uint32_t n = 0; c == 0 && n < layout_.clusters; ++n) {
    std::uint32_t candidate = hint_ + n;
    if (candidate >= end) candidate = candidate - end + 2;
    if (!used_[candidate]) c = candidate;
  }
  if (c == 0) return std::nullopt;
  used_[c] = true;
  hint_ = c + 1 < end ? c + 1 : 2;
  return c;
}

// Marks a chain free in every FAT copy.
bool Volume::Free(const std::vector<std::uint32_t>& chain) {
  if (chain.empty()) return true;
  std::uint64_t from = fat_.size();
  std::uint64_t to = 0;
  for (std::uint32_t c : chain) {
    SetEntry(c, 0);
    used_[c] = false;
    const std::uint64_t byte = layout_.bits == 16 ? c * 2ull : c * 3ull / 2;
    from = std::min(from, byte);
    to = std::max(to, byte + 2);
  }
  return StoreFat(from, to);
}

Volume::Slots Volume::ReadSlots(std::uint32_t dir) {
  Slots slots;
  auto read = [&](std::uint64_t at, std::size_t size) {
    const std::size_t old = slots.bytes.size();
    slots.bytes.resize(old + size);
    if (!ReadWhole(*image_, at, slots.bytes.data() + old, size)) {
      slots.bytes.resize(old);
      return false;
    }
    for (std::size_t i = 0; i < size / kEntrySize; ++i) slots.at.push_back(at + i * kEntrySize);
    return true;
  };
  if (dir == 0) {
    read(start_ + layout_.RootStart(), std::size_t{layout_.root_entries} * kEntrySize);
    return slots;
  }
  for (std::uint32_t c : Chain(dir)) {
    if (!read(ClusterAt(c), layout_.cluster_size)) break;
  }
  return slots;
}

std::vector<Entry> Volume::List(std::uint32_t dir) {
  std::vector<Entry> entries;
  const Slots slots = ReadSlots(dir);
  for (std::size_t i = 0; i < slots.at.size(); ++i) {
    const std::uint8_t* e = slots.Entry(i);
    if (e[0] == dirent::kEnd) break;
    if (!LiveEntry(e)) continue;
    Entry entry;
    entry.name = EntryName(e);
    entry.directory = (e[dirent::kAttributes] & dirent::kDirectory) != 0;
    entry.first = U16(e + dirent::kFirst);
    entry.size = U32(e + dirent::kSize);
    entry.at = slots.at[i];
    entries.push_back(entry);
  }
  return entries;
}

std::optional<Entry> Volume::Find(std::uint32_t dir, const std::string& name, bool ignore_case) {
  for (Entry& entry : List(dir)) {
    if (SameName(entry.name, name, ignore_case)) return entry;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Volume::Directory(std::uint32_t dir, const std::string& path,
                                               bool ignore_case) {
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t to = path.find_first_of("/\\", from);
    if (to == std::string::npos) to = path.size();
    const std::string part = path.substr(from, to - from);
    from = to + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // The parent is the ".." entry of the directory, 0 for the root.
      const Slots slots = ReadSlots(dir);
      if (dir != 0 && slots.at.size() > 1) dir = U16(slots.Entry(1) + dirent::kFirst);
      continue;
    }
    std::optional<Entry> entry = Find(dir, part, ignore_case);
    if (!entry || !entry->directory || !InRange(entry->first)) return std::nullopt;
    dir = entry->first;
  }
  return dir;
}

std::shared_ptr<Node> Volume::NodeFor(const Entry& entry) {
  std::shared_ptr<Node>& node = nodes_[entry.at];
  if (node != nullptr) return node;
  node = std::make_shared<Node>();
  node->at = entry.at;
  ReadWhole(*image_, entry.at, node->entry.data(), kEntrySize);
  node->size = entry.size;
  node->clusters = Chain(entry.first);
  node->linked = node->clusters.size();
  return node;
}

std::unique_ptr<io::File> Volume::Open(std::uint32_t dir, const std::string& name,
                                       io::Mode mode, const std::string& path) {
  std::optional<Entry> entry = Find(dir, name, false);
  const char* refused = nullptr;
  if (entry && entry->directory) {
    refused = "Is a directory";
  } else if (mode == io::Mode::kRead || mode == io::Mode::kUpdate) {
    if (!entry) refused = "No such file or directory";
  } else if (!entry) {
    // FAT takes names that differ in case for one.
    if (Find(dir, name, true)) {
      refused = "File exists";
    } else if (!(entry = Create(dir, name))) {
      refused = "No space left on device, or no 8.3 form of the name";
    }
  } else if (mode == io::Mode::kCreateNew) {
    refused = "File exists";
  } else if (!Empty(*NodeFor(*entry))) {
    refused = "Input/output error";
  }
  if (refused != nullptr) {
    io::NoteFailure(path, refused);
    return nullptr;
  }
  return std::make_unique<FatFile>(shared_from_this(), NodeFor(*entry), lock_, path);
}

std::optional<Entry> Volume::Create(std::uint32_t dir, const std::string& name) {
  EntryBytes bytes;
  if (!NewEntry(name, bytes)) return std::nullopt;
  std::optional<std::uint64_t> at = FreeSlot(dir);
  if (!at || !image_->WriteAt(*at, bytes.data(), kEntrySize)) return std::nullopt;
  Entry entry;
  entry.name = name;
  entry.at = *at;
  return entry;
}

// The first slot that holds no entry, the directory grown by a cluster when
// it has none; the fixed root cannot grow.
std::optional<std::uint64_t> Volume::FreeSlot(std::uint32_t dir) {
  const Slots slots = ReadSlots(dir);
  for (std::size_t i = 0; i < slots.at.size(); ++i) {
    const std::uint8_t first = slots.Entry(i)[0];
    if (first == dirent::kEnd || first == dirent::kDeleted) return slots.at[i];
  }
  if (dir == 0) return std::nullopt;
  std::vector<std::uint32_t> chain = Chain(dir);
  if (!Grow(chain)) return std::nullopt;
  return ClusterAt(chain.back());
}

// A new, empty cluster behind the directory's chain: written, then entered
// in the FAT, then linked.
bool Volume::Grow(std::vector<std::uint32_t>& chain) {
  std::optional<std::uint32_t> added = Take(chain.back());
  if (!added) return false;
  const std::vector<std::uint8_t> zeros(layout_.cluster_size, 0);
  if (!image_->WriteAt(ClusterAt(*added), zeros.data(), zeros.size())) return false;
  const std::uint32_t end = layout_.bits == 16 ? 0xFFFFu : 0xFFFu;
  if (!WriteEntries({*added}, end) || !WriteEntries({chain.back()}, *added)) return false;
  chain.push_back(*added);
  return true;
}

// Empties a file: its entry first, then its clusters freed.
bool Volume::Empty(Node& node) {
  std::vector<std::uint32_t> linked(node.clusters.begin(),
                                    node.clusters.begin() + static_cast<std::ptrdiff_t>(node.linked));
  for (std::size_t i = node.linked; i < node.clusters.size(); ++i) used_[node.clusters[i]] = false;
  node.clusters.clear();
  node.linked = 0;
  node.size = 0;
  node.changed = true;
  return Commit(node) && Free(linked);
}

bool Volume::Remove(std::uint32_t dir, const std::string& name, const std::string& path) {
  std::optional<Entry> entry = Find(dir, name, false);
  if (!entry || entry->directory) {
    io::NoteFailure(path, entry ? "Is a directory" : "No such file or directory");
    return false;
  }
  std::shared_ptr<Node> node = NodeFor(*entry);
  // The file's own long-name entries go with it, so none is left orphaned.
  const Slots slots = ReadSlots(dir);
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
  for (std::size_t i = node->linked; i < node->clusters.size(); ++i) used_[node->clusters[i]] = false;
  node->removed = true;
  nodes_.erase(entry->at);
  return Free(linked);
}

// The file's new clusters into every FAT copy, then linked behind its chain,
// then its entry: size, first cluster, and the time of a change.
bool Volume::Commit(Node& node) {
  if (node.removed) return true;
  const std::vector<std::uint32_t> added(node.clusters.begin() + static_cast<std::ptrdiff_t>(node.linked),
                                         node.clusters.end());
  const std::uint32_t end = layout_.bits == 16 ? 0xFFFFu : 0xFFFu;
  if (!WriteEntries(added, end)) return false;
  if (node.linked > 0 && !added.empty() && !WriteEntries({node.clusters[node.linked - 1]}, added[0])) {
    return false;
  }
  node.linked = node.clusters.size();
  EntryBytes bytes = node.entry;
  PutU16(bytes.data() + dirent::kFirst, node.clusters.empty() ? 0 : node.clusters[0]);
  PutU32(bytes.data() + dirent::kSize, node.size);
  if (node.changed) {
    PutU16(bytes.data() + dirent::kTime, DosTime());
    PutU16(bytes.data() + dirent::kDate, DosDate());
    bytes[dirent::kAttributes] |= dirent::kArchive;
    node.changed = false;
  }
  if (bytes == node.entry) return true;
  if (!image_->WriteAt(node.at, bytes.data(), kEntrySize)) return false;
  node.entry = bytes;
  return true;
}

bool Volume::Sync() {
  for (auto& [at, node] : nodes_) {
    if (!Commit(*node)) return false;
  }
  return image_->Sync();
}

std::uint16_t DosDate() {
  const CalendarReading now = ReadCalendar();
  const int year = std::clamp(now.year, 1980, 2107) - 1980;
  return static_cast<std::uint16_t>(year << 9 | now.month << 5 | now.day);
}

std::uint16_t DosTime() {
  const CalendarReading now = ReadCalendar();
  return static_cast<std::uint16_t>(now.hour << 11 | now.minute << 5);
}

}  // namespace tavorin::fat
