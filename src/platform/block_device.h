#pragma once

// What the system says of a block device that holds an image: the file a
// loop device reads (which another run may name instead of the device), and
// whether the device or one of its partitions is mounted (then the system
// writes the volume too). Linux tells both through /sys and /proc; the
// places are parameters, so that a test can give its own. Elsewhere there is
// no such device, and nothing is found.

#include <optional>
#include <string>

namespace tavorin::io {

struct DeviceNumber {
  unsigned major = 0;
  unsigned minor = 0;
  bool operator==(const DeviceNumber&) const = default;
  std::string Text() const { return std::to_string(major) + ":" + std::to_string(minor); }
};

// The number of the block device `path` names (through any link); none for
// anything else.
std::optional<DeviceNumber> BlockDeviceOf(const std::string& path);

// The file behind a loop device, as `sys` ("/sys") reports it, for the device
// or for a partition of it; none for another device, or a loop device
// without a file.
std::optional<std::string> LoopBackingFile(DeviceNumber device, const std::string& sys = "/sys");

struct Mount {
  DeviceNumber device;    // the device itself or one of its partitions
  std::string directory;  // where it is mounted
};

// The first mount of the device or of a partition of it (as `sys` lists its
// partitions) in `mountinfo`, the form of /proc/self/mountinfo.
std::optional<Mount> MountedPart(DeviceNumber device, const std::string& sys = "/sys",
                                 const std::string& mountinfo = "/proc/self/mountinfo");

}  // namespace tavorin::io
