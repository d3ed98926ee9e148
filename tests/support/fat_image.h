#pragma once

// Disk images for tests, made with independent tools: dosfstools' mkfs.fat
// makes the FAT volume and mtools' mcopy fills it and reads it back, while
// the containers and partition tables around the volumes are written here,
// byte by byte. fsck.fat checks a volume cut out of an image. Every byte of an
// image that no volume holds is filler, so a run that writes outside its
// volume shows.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/host.h"

namespace tavorin::test::image {

namespace fs = std::filesystem;

// False where mkfs.fat, fsck.fat or mcopy is missing (and on Windows).
bool HaveFatTools();

struct Shell {
  int status;
  std::string out;  // standard output and error
};
Shell RunShell(const std::string& command);

enum class Container { kHdi, kNhd, kFdi, kRawFloppy, kRawDisk };
enum class Table { kNone, kPc98, kMbr };

struct VolumeFormat {
  int bits = 16;           // 12 or 16
  int sector_size = 512;   // logical
  int cluster_sectors = 4;
  int kib = 8192;          // the volume's size
};

struct Layout {
  Container container = Container::kHdi;
  Table table = Table::kPc98;
  std::uint32_t sector = 512;  // the disk's own sector, 256 on some PC-98 hard disks
};

// A volume made by mkfs.fat. PutFiles puts the files of `sysdat` in with mcopy
// under DIR/SYSDAT, in upper case as MS-DOS names them, or in lower case as
// only other systems do (DIR and all); a directory there becomes an empty one
// (mmd).
void MakeVolume(const fs::path& volume, const VolumeFormat& format);
void PutFiles(const fs::path& volume, const std::string& dir, const fs::path& sysdat,
              bool upper = true);
// Puts one file into the volume at `path` ("::BBS/NOTE.TXT").
void PutFile(const fs::path& volume, const std::string& path, const Bytes& bytes);

// Where a volume lies in an image.
struct Place {
  std::uint64_t at;
  std::uint64_t size;
};

// Writes an image holding the volumes in their order; gives their places.
std::vector<Place> Wrap(const Layout& layout, const std::vector<fs::path>& volumes,
                        const fs::path& image);

// A volume cut out of an image, for the tools.
void Cut(const fs::path& image, const Place& place, const fs::path& volume);
// Copies the directory `dir` of a volume (its files and what is below) into `to`.
void Extract(const fs::path& volume, const std::string& dir, const fs::path& to);
// fsck.fat -n on a volume.
Shell Check(const fs::path& volume);

// A file's bytes in one read: images are large for a byte-wise read.
Bytes ReadImage(const fs::path& path);

// The files of a directory by name, for comparing trees copied out.
std::map<std::string, Bytes> FilesIn(const fs::path& dir);

// True when what fsck.fat -n reports is no more than a stop may leave:
// clusters no file owns, FAT copies not yet alike, a chain longer than its
// file, a free-cluster count not yet written. Nothing that loses a file's bytes.
bool OnlyStopLeftovers(const std::string& fsck);

}  // namespace tavorin::test::image
