/*
 * Finds out about a block device through its major and minor number. The number leads to the
 * device's directory under `sys`, and from there to its partitions, its parent disk and a loop
 * device's file. Mounts are found by comparing those numbers with the ones in the mount table. A
 * path, file or directory that cannot be read gives no answer instead of an error.
 */
#include "platform/block_device.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace tavorin::io {

namespace {

namespace fs = std::filesystem;

// The first line of a small file of the system's; none where it cannot be read.
std::optional<std::string> FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// Accepts "8:1" as major 8, minor 1, and rejects text without the colon.
std::optional<DeviceNumber> ParseNumber(const std::string& text) {
  DeviceNumber number;
  char colon = 0;
  std::istringstream in(text);
  if (!(in >> number.major >> colon >> number.minor) || colon != ':') return std::nullopt;
  return number;
}

// The system's directory of a device; none where `sys` does not know it.
std::optional<fs::path> DeviceDirectory(DeviceNumber device, const std::string& sys) {
  std::error_code error;
  // The entry under dev/block is a link. It has to be resolved, since only in the real directory
  // are the partitions subdirectories and the parent of a partition its disk.
  fs::path dir = fs::canonical(fs::path(sys) / "dev" / "block" / device.Text(), error);
  if (error) return std::nullopt;
  return dir;
}

bool IsPartition(const fs::path& dir) {
  std::error_code error;
  return fs::exists(dir / "partition", error);
}

// The device and, for a whole disk, each of its partitions.
std::vector<DeviceNumber> DeviceAndPartitions(DeviceNumber device, const std::string& sys) {
  // The device itself always comes first, so the list is never empty, even where `sys` does not
  // know the device.
  std::vector<DeviceNumber> numbers{device};
  std::optional<fs::path> dir = DeviceDirectory(device, sys);
  if (!dir || IsPartition(*dir)) return numbers;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(*dir, error)) {
    // A disk's directory also holds subdirectories that are not partitions, such as "queue".
    if (!IsPartition(entry.path())) continue;
    std::optional<std::string> line = FirstLine(entry.path() / "dev");
    if (std::optional<DeviceNumber> number = line ? ParseNumber(*line) : std::nullopt) {
      numbers.push_back(*number);
    }
  }
  return numbers;
}

}  // namespace

std::optional<DeviceNumber> BlockDeviceOf(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return std::nullopt;
#else
  struct stat info {};
  // stat follows links, and st_rdev is the number of the device named; st_dev would be that of the
  // file system holding the node.
  if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return std::nullopt;
  return DeviceNumber{major(info.st_rdev), minor(info.st_rdev)};
#endif
}

std::optional<std::string> LoopBackingFile(DeviceNumber device, const std::string& sys) {
  std::optional<fs::path> dir = DeviceDirectory(device, sys);
  if (!dir) return std::nullopt;
  // Only the whole disk has the "loop" directory, so for loop0p1 the search moves up to loop0.
  const fs::path disk = IsPartition(*dir) ? dir->parent_path() : *dir;
  std::optional<std::string> file = FirstLine(disk / "loop" / "backing_file");
  if (!file || file->empty()) return std::nullopt;
  return file;
}

std::optional<Mount> MountedPart(DeviceNumber device, const std::string& sys,
                                 const std::string& mountinfo) {
  const std::vector<DeviceNumber> parts = DeviceAndPartitions(device, sys);
  // If the table cannot be opened, the loop below reads no line and the result is none.
  std::ifstream in(mountinfo);
  // Each line: mount id, parent id, major:minor, root, mount point, ...
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, number, root, directory;
    if (!(fields >> id >> parent >> number >> root >> directory)) continue;
    std::optional<DeviceNumber> mounted = ParseNumber(number);
    if (!mounted) continue;
    for (const DeviceNumber& part : parts) {
      // The order of the mount table decides, not that of the partitions. The directory is
      // returned as the table spells it, where a space is written as \040.
      if (part == *mounted) return Mount{part, directory};
    }
  }
  return std::nullopt;
}

}  // namespace tavorin::io
