// What the system says of a block device, read from a /sys and a mountinfo
// built here as Linux lays them out: a loop device with a partition, and a
// disk with one. The devices themselves cannot be made in a test.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/block_device.h"
#include "support/host.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)

// Creates the missing parent directories first, so a caller can name a file deep in the tree
// without preparing the path.
void Put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  WriteFile(file, Bytes(text.begin(), text.end()));
}

// /sys/dev/block/M:m links to the device's own directory, a partition's
// directory lies in its disk's.
void Device(const fs::path& sys, const std::string& number, const std::string& dir) {
  fs::create_directories(sys / dir);
  fs::create_directories(sys / "dev" / "block");
  // The target is relative to the link's own directory: from sys/dev/block the two ".." lead back
  // to sys, so "7:3" resolves to sys/devices/virtual/block/loop3 wherever the temporary tree lies.
  fs::create_symlink(fs::path("..") / ".." / dir, sys / "dev" / "block" / number);
}

struct FakeSystem {
  // Must stay the first member: sys and mountinfo are initialised from its directory, and members
  // are built in order of declaration.
  Host work;
  fs::path sys = work.dir() / "sys";
  fs::path mountinfo = work.dir() / "mountinfo";
  FakeSystem() {
    Device(sys, "7:3", "devices/virtual/block/loop3");
    Put(sys / "devices/virtual/block/loop3/loop/backing_file", "/images/bbs.hdi\n");
    // The partition's major number is 259, not the loop driver's 7, so its number alone does not
    // tie it to loop3; the directory it lies in does.
    Device(sys, "259:4", "devices/virtual/block/loop3/loop3p1");
    Put(sys / "devices/virtual/block/loop3/loop3p1/partition", "1\n");
    Put(sys / "devices/virtual/block/loop3/loop3p1/dev", "259:4\n");
    Device(sys, "8:16", "devices/pci0000:00/block/sdb");
    Device(sys, "8:17", "devices/pci0000:00/block/sdb/sdb1");
    Put(sys / "devices/pci0000:00/block/sdb/sdb1/partition", "1\n");
    Put(sys / "devices/pci0000:00/block/sdb/sdb1/dev", "8:17\n");
  }
  // Takes the whole text of the table, not lines to add, so a caller that wants the root mount
  // passes it too.
  void Mounts(const std::string& lines) { Put(mountinfo, lines); }
};

// Has the optional field "shared:1" before the " - " separator, which the lines of the cases lack,
// so both forms are parsed.
const char kRoot[] = "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n";

TEST(BlockDevice, LoopDeviceAndItsPartitionNameTheFileBehindThem) {
  FakeSystem fake;
  const std::string sys = fake.sys.string();
  EXPECT_EQ(io::LoopBackingFile({7, 3}, sys), std::optional<std::string>("/images/bbs.hdi"));
  EXPECT_EQ(io::LoopBackingFile({259, 4}, sys), std::optional<std::string>("/images/bbs.hdi"));
  // The disk and its partition exist but have no loop/backing_file, while 7:9 below has no entry
  // in the tree at all; both give nullopt.
  EXPECT_EQ(io::LoopBackingFile({8, 16}, sys), std::nullopt);
  EXPECT_EQ(io::LoopBackingFile({8, 17}, sys), std::nullopt);
  EXPECT_EQ(io::LoopBackingFile({7, 9}, sys), std::nullopt);
}

TEST(BlockDevice, AMountedDeviceOrPartitionIsFound) {
  FakeSystem fake;
  const std::string sys = fake.sys.string();
  const std::string info = fake.mountinfo.string();
  // Asked for the disk 8:16, a mount of its partition 8:17 counts, and the answer carries the
  // partition's number. 8:32 has no directory here, and the mount of 8:17 is not taken for its
  // own.
  const struct {
    const char* mounts;
    io::DeviceNumber device;
    std::optional<io::DeviceNumber> mounted;
    const char* directory;
  } kCases[] = {
      {"", {7, 3}, std::nullopt, ""},
      {"36 22 259:4 / /mnt/bbs rw,relatime - vfat /dev/loop3p1 rw\n", {7, 3}, io::DeviceNumber{259, 4}, "/mnt/bbs"},
      {"36 22 259:4 / /mnt/bbs rw,relatime - vfat /dev/loop3p1 rw\n", {259, 4}, io::DeviceNumber{259, 4}, "/mnt/bbs"},
      {"36 22 259:4 / /mnt/bbs rw,relatime - vfat /dev/loop3p1 rw\n", {8, 16}, std::nullopt, ""},
      {"37 22 8:17 / /media/cf rw - vfat /dev/sdb1 rw\n", {8, 16}, io::DeviceNumber{8, 17}, "/media/cf"},
      {"38 22 8:16 / /media/card rw - vfat /dev/sdb rw\n", {8, 16}, io::DeviceNumber{8, 16}, "/media/card"},
      {"37 22 8:17 / /media/cf rw - vfat /dev/sdb1 rw\n", {8, 32}, std::nullopt, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.mounts) + " for " + c.device.Text());
    fake.Mounts(std::string(kRoot) + c.mounts);
    const std::optional<io::Mount> mount = io::MountedPart(c.device, sys, info);
    ASSERT_EQ(mount.has_value(), c.mounted.has_value());
    // Past the assertion both optionals are set or both empty, so *c.mounted below holds a value.
    if (!mount) continue;
    EXPECT_EQ(mount->device, *c.mounted);
    EXPECT_EQ(mount->directory, c.directory);
  }
  // No mountinfo to read: nothing is known to be mounted.
  EXPECT_EQ(io::MountedPart({8, 16}, sys, (fake.work.dir() / "none").string()), std::nullopt);
}

TEST(BlockDevice, OnlyABlockDeviceHasANumber) {
  Host work;
  WriteFile(work.dir() / "disk.img", Bytes(512, 0));
  EXPECT_EQ(io::BlockDeviceOf((work.dir() / "disk.img").string()), std::nullopt);
  // A device node, but a character device.
  EXPECT_EQ(io::BlockDeviceOf("/dev/null"), std::nullopt);
  // Loop devices have major 7, so loop0 is 7:0; a system without that node skips the check.
  if (fs::is_block_file("/dev/loop0")) {
    EXPECT_EQ(io::BlockDeviceOf("/dev/loop0"), std::optional<io::DeviceNumber>(io::DeviceNumber{7, 0}));
  }
}

#endif

}  // namespace
}  // namespace tavorin::test
