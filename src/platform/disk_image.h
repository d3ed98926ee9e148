#pragma once

// What holds the FAT volumes of a PC-98 disk image: the container around the
// raw sectors (HDI, NHD, FDI, or none for a raw floppy or hard disk and for a
// block device), and the partition table in front of the volumes (PC-98, an
// IBM PC master boot record, or none). A volume is recognised by its boot
// sector, never by a table's system byte.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/fat_volume.h"
#include "platform/file_io.h"

namespace tavorin::disk {

struct Container {
  std::string kind;          // "HDI", "NHD", "FDI" or "raw"
  std::uint64_t data = 0;    // byte offset of the first sector
  std::uint32_t sector_size = 512;
  std::uint32_t sectors = 0;  // per track; 0 where the container keeps no geometry
  std::uint32_t heads = 0;
  std::uint64_t end = 0;      // byte offset past its last sector
  // A header whose fields disagree, where the data size is used: told to
  // the operator, and the run goes on.
  std::string note;
  // A header that cannot be used (a field out of range, an image cut short):
  // nothing is read behind it.
  std::string problem;
};

struct Partition {
  int number = 1;            // the entry's place in its table, from 1
  std::uint64_t start = 0;   // byte offset in the image
  // Where its bytes end: its entry's end, the next partition's start or the
  // container's end, whichever comes first.
  std::uint64_t end = 0;
  std::optional<fat::Layout> layout;
  std::string problem;       // why it holds no volume this program reads
  // Where the volume's sectors run past `end`: its size and the partition's.
  std::string overrun;
};

enum class Table { kNone, kPc98, kMbr };

struct [[nodiscard]] Disk {
  Container container;
  Table table = Table::kNone;
  std::vector<Partition> partitions;
  // The first read of the image that failed, its context saying what was
  // being read; then nothing else of the disk is known.
  io::Failure unread;
  // "an HDI image with a PC-98 partition table", for the operator.
  std::string Describe() const;
};

// The image's size; a block device, whose size the system does not give as a
// file's, is measured by reading.
io::SizeResult ImageSize(io::File& image);

Disk ReadDisk(io::File& image, std::uint64_t size);

}  // namespace tavorin::disk
