#include "platform/disk_image.h"

#include <algorithm>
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
constexpr std::size_t kCylinders = 276;       // u32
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
constexpr std::size_t kCount = 12;  // u32, in 512-byte sectors
constexpr std::uint32_t kSectorSize = 512;
}  // namespace mbr

constexpr std::uint64_t kRawFloppySize = 77 * 2 * 8 * 1024;
constexpr std::size_t kFirstSector = 512;

// The image as the disk is read from it. The first read that fails is kept,
// with what was being read, and every read after it fails: nothing is
// decided from a disk that could not be read.
struct Source {
  io::File& image;
  std::uint64_t size;
  io::Failure unread;

  bool Failed() const { return unread.cause != io::Cause::kNone; }
  void Keep(io::Cause cause, const std::string& what) {
    if (Failed()) return;
    const io::Failure& last = io::LastFailure();
    unread.cause = cause;
    unread.system = last.cause == cause ? last.system : std::string();
    unread.context = what + " cannot be read";
  }
  // All bytes at `at`; kCutShort, and nothing kept, where the image ends
  // before them.
  io::Status Read(std::uint64_t at, std::uint8_t* buffer, std::size_t count, const std::string& what) {
    if (Failed()) return io::Status(unread.cause);
    const io::Status read = fat::ReadWhole(image, at, buffer, count);
    if (!read && read.cause != io::Cause::kCutShort) Keep(read.cause, what);
    return read;
  }
  fat::BootSector Boot(std::uint64_t at, const std::string& what) {
    if (Failed()) return fat::BootSector{std::nullopt, std::string(), unread.cause};
    fat::BootSector boot = fat::ReadLayout(image, at, size);
    if (boot.failed != io::Cause::kNone) Keep(boot.failed, what);
    return boot;
  }
};

// Used to turn down a header whose sector size is implausible, so that a chance match is not taken
// for a container.
bool SectorSize(std::uint32_t size) { return size == 256 || size == 512 || size == 1024 || size == 2048; }

std::string SectorSizeProblem(const std::string& kind, std::uint32_t size) {
  return "an " + kind + " header whose sector size " + std::to_string(size) +
         " is none of 256, 512, 1024 and 2048";
}

std::string CutProblem(const std::string& kind, std::uint64_t header, std::uint64_t data,
                       std::uint64_t size) {
  return "an " + kind + " image cut short: its header gives " + std::to_string(header) + " + " +
         std::to_string(data) + " bytes, but the file holds " + std::to_string(size);
}

std::optional<Container> ReadNhd(const std::uint8_t* h, std::uint64_t size) {
  if (std::memcmp(h, nhd::kMagic, sizeof nhd::kMagic) != 0) return std::nullopt;
  Container c{"NHD", LoadU32(&h[nhd::kHeaderSize]), LoadU16(&h[nhd::kSectorSize]), LoadU16(&h[nhd::kSectors]),
              LoadU16(&h[nhd::kHeads]), size, "", ""};
  const std::uint64_t geometry =
      std::uint64_t{c.sector_size} * c.sectors * c.heads * LoadU32(&h[nhd::kCylinders]);
  if (!SectorSize(c.sector_size)) {
    c.problem = SectorSizeProblem("NHD", c.sector_size);
  } else if (c.data < nhd::kSize || c.data >= size) {
    c.problem = "an NHD header whose header size " + std::to_string(c.data) +
                " does not fit the file of " + std::to_string(size) + " bytes";
  } else if (c.data + geometry > size) {
    c.problem = CutProblem("NHD", c.data, geometry, size);
  }
  return c;
}

// HDI and FDI share one header; a disk of two heads and 77 cylinders is a
// floppy. A header is one where its reserved field is 0 and its header and
// data sizes could be a file's.
std::optional<Container> ReadHdi(const std::uint8_t* h, std::uint64_t size) {
  const std::uint64_t header = LoadU32(&h[hdi::kHeaderSize]);
  const std::uint64_t data = LoadU32(&h[hdi::kDataSize]);
  if (LoadU32(&h[hdi::kReserved]) != 0 || header < hdi::kSize || header >= size || data == 0) {
    return std::nullopt;
  }
  Container c{"HDI", header, LoadU32(&h[hdi::kSectorSize]), LoadU32(&h[hdi::kSectors]),
              LoadU32(&h[hdi::kHeads]), header + data, "", ""};
  const std::uint64_t cylinders = LoadU32(&h[hdi::kCylinders]);
  if (c.heads == 2 && cylinders == 77) c.kind = "FDI";
  const std::uint64_t geometry = std::uint64_t{c.sector_size} * c.sectors * c.heads * cylinders;
  if (!SectorSize(c.sector_size)) {
    c.problem = SectorSizeProblem(c.kind, c.sector_size);
  } else if (header + data > size) {
    c.problem = CutProblem(c.kind, header, data, size);
  } else if (data != geometry) {
    c.note = "an " + c.kind + " header whose data size " + std::to_string(data) +
             " disagrees with its geometry " + std::to_string(c.sectors) + "x" +
             std::to_string(c.heads) + "x" + std::to_string(cylinders) + "x" +
             std::to_string(c.sector_size) + " = " + std::to_string(geometry) +
             "; its data size is used";
  }
  // A geometry without sectors or heads is none: a table's entries are then
  // resolved as on a raw disk.
  if (c.sectors == 0 || c.heads == 0) c.sectors = c.heads = 0;
  return c;
}

Container ReadContainer(Source& source) {
  std::array<std::uint8_t, kFirstSector> first{};
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(first.size(), source.size));
  Container raw{"raw", 0, 512, 0, 0, source.size, "", ""};
  if (source.size == kRawFloppySize) raw = Container{"raw", 0, 1024, 8, 2, source.size, "", ""};
  if (!source.Read(0, first.data(), count, "the image's first sector")) return raw;
  if (auto c = ReadNhd(first.data(), source.size)) return *c;
  if (auto c = ReadHdi(first.data(), source.size)) return *c;
  return raw;
}

Partition VolumeAt(Source& source, int number, std::uint64_t start, const std::string& name) {
  Partition p;
  p.number = number;
  p.start = start;
  fat::BootSector boot = source.Boot(start, name);
  p.layout = boot.layout;
  p.problem = boot.problem;
  return p;
}

std::string PartitionName(int number) { return "partition " + std::to_string(number); }

struct Chs {
  std::uint32_t sector, head, cylinder;
};

Chs ChsAt(const std::uint8_t* entry, std::size_t sector, std::size_t head, std::size_t cylinder) {
  return Chs{entry[sector], entry[head], LoadU16(entry + cylinder)};
}

// The used entries of a PC-98 table, each resolved with a geometry. An entry
// ends with its end cylinder: tools write the end's head and sector as 0 or
// as the cylinder's last.
std::vector<Partition> Pc98Partitions(Source& source, const Container& c, const std::uint8_t* table,
                                      std::uint32_t heads, std::uint32_t sectors) {
  std::vector<Partition> partitions;
  for (std::size_t i = 0; i < pc98::kEntries && !source.Failed(); ++i) {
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
    partitions.push_back(VolumeAt(source, number, c.data + lba * c.sector_size,
                                   "the boot sector of " + PartitionName(number)));
    partitions.back().end = c.data + (std::uint64_t{end.cylinder} + 1) * heads * sectors * c.sector_size;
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
  // An empty list counts as a failure; otherwise a table without entries would accept the first
  // geometry tried.
  return !partitions.empty();
}

// The PC-98 table with the container's geometry, or on a raw disk the first
// common translation under which every entry points at a FAT boot sector
// (else one entry does).
std::vector<Partition> ReadPc98(Source& source, const Container& c) {
  std::array<std::uint8_t, pc98::kEntries * pc98::kEntrySize> table{};
  if (!source.Read(c.data + c.sector_size, table.data(), table.size(), "the PC-98 partition table")) {
    return {};
  }
  if (c.heads != 0) return Pc98Partitions(source, c, table.data(), c.heads, c.sectors);
  std::vector<Partition> some;
  for (const auto& [heads, sectors] : pc98::kGeometries) {
    std::vector<Partition> tried = Pc98Partitions(source, c, table.data(), heads, sectors);
    if (AllVolumes(tried)) return tried;
    if (some.empty() && AnyVolume(tried)) some = tried;
  }
  return some;
}

std::vector<Partition> ReadMbr(Source& source, const Container& c) {
  std::array<std::uint8_t, 512> sector{};
  if (!source.Read(c.data, sector.data(), sector.size(), "the master boot record") ||
      sector[mbr::kSignature] != 0x55 || sector[mbr::kSignature + 1] != 0xAA) {
    return {};
  }
  std::vector<Partition> partitions;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = sector.data() + mbr::kEntries + i * mbr::kEntrySize;
    if (e[mbr::kType] == 0) continue;
    const std::uint64_t start = c.data + std::uint64_t{LoadU32(e + mbr::kStart)} * mbr::kSectorSize;
    partitions.push_back(VolumeAt(source, i + 1, start, "the boot sector of " + PartitionName(i + 1)));
    const std::uint64_t count = LoadU32(e + mbr::kCount);
    if (count != 0) partitions.back().end = start + count * mbr::kSectorSize;
  }
  return AnyVolume(partitions) ? partitions : std::vector<Partition>{};
}

// Each partition ends at its entry's end, at the start of the next one and
// at the container's end, whichever comes first; a volume that runs past
// that end is told.
void Bound(Disk& disk) {
  for (Partition& p : disk.partitions) {
    std::uint64_t end = p.end == 0 ? disk.container.end : std::min(p.end, disk.container.end);
    for (const Partition& other : disk.partitions) {
      if (other.start > p.start && other.start < end) end = other.start;
    }
    p.end = std::max(end, p.start);
    if (!p.layout || p.start + p.layout->Bytes() <= p.end) continue;
    p.overrun = "a FAT volume of " + std::to_string(p.layout->Bytes()) +
                " bytes in a partition of " + std::to_string(p.end - p.start) + " bytes";
  }
}

}  // namespace

io::SizeResult ImageSize(io::File& image) {
  const io::SizeResult size = image.Size();
  if (size.failed || size.bytes != 0) return size;
  // A byte is known to lie below `low`, none at `high` or beyond; a read
  // that fails is no end.
  std::uint8_t byte = 0;
  auto there = [&](std::uint64_t at, bool& failed) {
    const io::ReadResult read = image.ReadAt(at, &byte, 1);
    failed = failed || read.failed;
    return !read.failed && read.count == 1;
  };
  bool failed = false;
  if (!there(0, failed)) return {0, failed};
  std::uint64_t low = 1;
  std::uint64_t high = 1;
  while (high < (std::uint64_t{1} << 50) && there(high - 1, failed)) high *= 2;
  while (!failed && high - low > 1) {
    std::uint64_t middle = low + (high - low) / 2;
    if (there(middle - 1, failed)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return {failed ? 0 : low, failed};
}

Disk ReadDisk(io::File& image, std::uint64_t size) {
  Source source{image, size, {}};
  Disk disk;
  disk.container = ReadContainer(source);
  if (disk.container.problem.empty() && !source.Failed()) {
    Partition whole = VolumeAt(source, 1, disk.container.data, "the disk's first sector");
    if (whole.layout) {
      disk.partitions.push_back(whole);
    } else if (!source.Failed()) {
      std::vector<Partition> pc98 = ReadPc98(source, disk.container);
      std::vector<Partition> mbr = source.Failed() ? std::vector<Partition>{} : ReadMbr(source, disk.container);
      if (AnyVolume(pc98) || (!pc98.empty() && mbr.empty())) {
        disk.table = Table::kPc98;
        disk.partitions = pc98;
      } else if (!mbr.empty()) {
        disk.table = Table::kMbr;
        disk.partitions = mbr;
      } else {
        disk.partitions.push_back(whole);
      }
    }
  }
  disk.unread = source.unread;
  Bound(disk);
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
