#include "platform/disk_image.h"

#include <array>
#include <cstring>

#include "platform/bytes.h"

namespace tavorin::disk {

namespace {


// The header of an HDI or FDI file: eight u32.
namespace hdi {
constexpr std::size_t kReserved = 0;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kDataSize = 12;
constexpr std::size_t kSectorSize = 16;
constexpr std::size_t kSectors = 20;
constexpr std::size_t kHeads = 24;
constexpr std::size_t kCylinders = 28;
constexpr std::size_t kSize = 32;
}  // namespace hdi

// The header of an NHD file.
namespace nhd {
constexpr char kMagic[] = "T98HDDIMAGE.R0";  // and its NUL: 15 bytes
constexpr std::size_t kHeaderSize = 272;      // u32
constexpr std::size_t kHeads = 280;           // u16
constexpr std::size_t kSectors = 282;         // u16
constexpr std::size_t kSectorSize = 284;      // u16
constexpr std::size_t kSize = 286;
}  // namespace nhd

// A PC-98 table: sixteen entries of 32 bytes, in the sector after the boot loader.
namespace pc98 {
constexpr std::size_t kEntries = 16;
constexpr std::size_t kEntrySize = 32;
constexpr std::size_t kMid = 0;
constexpr std::size_t kStartSector = 8;
constexpr std::size_t kStartHead = 9;
constexpr std::size_t kStartCylinder = 10;  // u16
constexpr std::size_t kEndSector = 12;
constexpr std::size_t kEndHead = 13;
constexpr std::size_t kEndCylinder = 14;  // u16
// Translations a raw disk may have been made with, tried in this order.
constexpr std::array<std::array<std::uint32_t, 2>, 9> kGeometries{{
    {8, 17}, {8, 32}, {16, 63}, {15, 63}, {16, 17}, {4, 17}, {8, 63}, {16, 32}, {255, 63}}};
}  // namespace pc98

namespace mbr {
constexpr std::size_t kSignature = 510;
constexpr std::size_t kEntries = 446;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kType = 4;
constexpr std::size_t kStart = 8;  // u32, in 512-byte sectors
constexpr std::uint32_t kSectorSize = 512;
}  // namespace mbr

constexpr std::uint64_t kRawFloppySize = 77 * 2 * 8 * 1024;

bool Read(io::File& image, std::uint64_t at, std::uint8_t* buffer, std::size_t size) {
  return fat::ReadWhole(image, at, buffer, size);
}

bool SectorSize(std::uint32_t size) { return size == 256 || size == 512 || size == 1024 || size == 2048; }

std::optional<Container> ReadNhd(io::File& image, std::uint64_t size) {
  std::array<std::uint8_t, nhd::kSize> h{};
  if (!Read(image, 0, h.data(), h.size()) || std::memcmp(h.data(), nhd::kMagic, sizeof nhd::kMagic) != 0) {
    return std::nullopt;
  }
  Container c{"NHD", LoadU32(&h[nhd::kHeaderSize]), LoadU16(&h[nhd::kSectorSize]), LoadU16(&h[nhd::kSectors]),
              LoadU16(&h[nhd::kHeads])};
  if (!SectorSize(c.sector_size) || c.data >= size) return std::nullopt;
  return c;
}

// HDI and FDI share one header; a disk of two heads and 77 cylinders is a floppy.
std::optional<Container> ReadHdi(io::File& image, std::uint64_t size) {
  std::array<std::uint8_t, hdi::kSize> h{};
  if (!Read(image, 0, h.data(), h.size()) || LoadU32(&h[hdi::kReserved]) != 0) return std::nullopt;
  const std::uint64_t header = LoadU32(&h[hdi::kHeaderSize]);
  const std::uint64_t data = LoadU32(&h[hdi::kDataSize]);
  Container c{"HDI", header, LoadU32(&h[hdi::kSectorSize]), LoadU32(&h[hdi::kSectors]), LoadU32(&h[hdi::kHeads])};
  const std::uint64_t cylinders = LoadU32(&h[hdi::kCylinders]);
  if (header < hdi::kSize || !SectorSize(c.sector_size) || c.sectors == 0 || c.heads == 0 ||
      data != std::uint64_t{c.sector_size} * c.sectors * c.heads * cylinders || header + data > size) {
    return std::nullopt;
  }
  if (c.heads == 2 && cylinders == 77) c.kind = "FDI";
  return c;
}

Container ReadContainer(io::File& image, std::uint64_t size) {
  if (auto c = ReadNhd(image, size)) return *c;
  if (auto c = ReadHdi(image, size)) return *c;
  Container raw{"raw", 0, 512, 0, 0};
  if (size == kRawFloppySize) raw = Container{"raw", 0, 1024, 8, 2};
  return raw;
}

Partition VolumeAt(io::File& image, std::uint64_t size, int number, std::uint64_t start) {
  Partition p;
  p.number = number;
  p.start = start;
  p.layout = fat::ReadLayout(image, start, size, p.problem);
  return p;
}

struct Chs {
  std::uint32_t sector, head, cylinder;
};

Chs ChsAt(const std::uint8_t* entry, std::size_t sector, std::size_t head, std::size_t cylinder) {
  return Chs{entry[sector], entry[head], LoadU16(entry + cylinder)};
}

// The used entries of a PC-98 table, each resolved with a geometry.
std::vector<Partition> Pc98Partitions(io::File& image, const Container& c, std::uint64_t size,
                                      const std::uint8_t* table, std::uint32_t heads,
                                      std::uint32_t sectors) {
  std::vector<Partition> partitions;
  for (std::size_t i = 0; i < pc98::kEntries; ++i) {
    const std::uint8_t* e = table + i * pc98::kEntrySize;
    if (e[pc98::kMid] == 0) continue;
    const Chs start = ChsAt(e, pc98::kStartSector, pc98::kStartHead, pc98::kStartCylinder);
    const Chs end = ChsAt(e, pc98::kEndSector, pc98::kEndHead, pc98::kEndCylinder);
    const std::uint64_t lba = (std::uint64_t{start.cylinder} * heads + start.head) * sectors + start.sector;
    const std::uint64_t last = (std::uint64_t{end.cylinder} * heads + end.head) * sectors + end.sector;
    const int number = static_cast<int>(i) + 1;
    if (last < lba) {
      Partition broken;
      broken.number = number;
      broken.problem = "a broken entry (it ends before it starts)";
      partitions.push_back(broken);
      continue;
    }
    partitions.push_back(VolumeAt(image, size, number, c.data + lba * c.sector_size));
  }
  return partitions;
}

bool AnyVolume(const std::vector<Partition>& partitions) {
  for (const Partition& p : partitions) {
    if (p.layout) return true;
  }
  return false;
}

bool AllVolumes(const std::vector<Partition>& partitions) {
  for (const Partition& p : partitions) {
    if (!p.layout) return false;
  }
  return !partitions.empty();
}

// The PC-98 table with the container's geometry, or on a raw disk the first
// common translation under which every entry points at a FAT boot sector
// (else one entry does).
std::vector<Partition> ReadPc98(io::File& image, const Container& c, std::uint64_t size) {
  std::array<std::uint8_t, pc98::kEntries * pc98::kEntrySize> table{};
  if (!Read(image, c.data + c.sector_size, table.data(), table.size())) return {};
  if (c.heads != 0) return Pc98Partitions(image, c, size, table.data(), c.heads, c.sectors);
  std::vector<Partition> some;
  for (const auto& [heads, sectors] : pc98::kGeometries) {
    std::vector<Partition> tried = Pc98Partitions(image, c, size, table.data(), heads, sectors);
    if (AllVolumes(tried)) return tried;
    if (some.empty() && AnyVolume(tried)) some = tried;
  }
  return some;
}

std::vector<Partition> ReadMbr(io::File& image, const Container& c, std::uint64_t size) {
  std::array<std::uint8_t, 512> sector{};
  if (!Read(image, c.data, sector.data(), sector.size()) || sector[mbr::kSignature] != 0x55 ||
      sector[mbr::kSignature + 1] != 0xAA) {
    return {};
  }
  std::vector<Partition> partitions;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = sector.data() + mbr::kEntries + i * mbr::kEntrySize;
    if (e[mbr::kType] == 0) continue;
    partitions.push_back(
        VolumeAt(image, size, i + 1, c.data + std::uint64_t{LoadU32(e + mbr::kStart)} * mbr::kSectorSize));
  }
  return AnyVolume(partitions) ? partitions : std::vector<Partition>{};
}

}  // namespace

std::uint64_t ImageSize(io::File& image) {
  const io::SizeResult size = image.Size();
  if (!size.failed && size.bytes != 0) return size.bytes;
  std::uint8_t byte = 0;
  if (!Read(image, 0, &byte, 1)) return 0;
  std::uint64_t low = 1;  // a byte is known to lie below
  std::uint64_t high = 1;
  while (high < (std::uint64_t{1} << 50) && Read(image, high - 1, &byte, 1)) high *= 2;
  while (high - low > 1) {
    std::uint64_t middle = low + (high - low) / 2;
    if (Read(image, middle - 1, &byte, 1)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

Disk ReadDisk(io::File& image, std::uint64_t size) {
  Disk disk;
  disk.container = ReadContainer(image, size);
  Partition whole = VolumeAt(image, size, 1, disk.container.data);
  if (whole.layout) {
    disk.partitions.push_back(whole);
    return disk;
  }
  std::vector<Partition> pc98 = ReadPc98(image, disk.container, size);
  std::vector<Partition> mbr = ReadMbr(image, disk.container, size);
  if (AnyVolume(pc98) || (!pc98.empty() && mbr.empty())) {
    disk.table = Table::kPc98;
    disk.partitions = pc98;
  } else if (!mbr.empty()) {
    disk.table = Table::kMbr;
    disk.partitions = mbr;
  } else {
    disk.partitions.push_back(whole);
  }
  return disk;
}

std::string Disk::Describe() const {
  std::string text = container.kind == "raw" ? "a raw image" : "an " + container.kind + " image";
  if (container.kind == "FDI") text = "an FDI image";
  switch (table) {
    case Table::kNone:
      return text + " with no partition table";
    case Table::kPc98:
      return text + " with a PC-98 partition table";
    case Table::kMbr:
      return text + " with a master boot record";
  }
  return text;
}

}  // namespace tavorin::disk
