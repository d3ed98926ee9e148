// A file of a FAT volume read in place: the image's mapping of a run of
// adjacent clusters gives the bytes ReadAt gives, across cluster boundaries
// and in a fragmented file; no range is served across two runs, nor one
// that reaches a cluster a write through the file has reached; and a mapping whose bytes
// go names the file inside the image. Volumes are made by mkfs.fat and
// filled by mcopy, and mshowfat shows where the clusters lie.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "platform/fat_volume.h"
#include "platform/file_io.h"
#include "support/fat_image.h"
#include "support/host.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

struct VolumeCase {
  const char* name;
  image::VolumeFormat volume;
};

void PrintTo(const VolumeCase& c, std::ostream* out) { *out << c.name; }

// Clusters of 512 bytes, whose data area starts off a page boundary, and of 2048.
const VolumeCase kVolumes[] = {
    {"Fat16Cluster512", {16, 512, 1, 4096}},
    {"Fat12Cluster2048", {12, 1024, 2, 1232}},
};

Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

// A volume whose FRAG.DAT fills the clusters a deleted file left and goes on
// behind the file after them: two runs.
struct Fragmented {
  Host work;
  fs::path volume;
  Bytes bytes;
  std::uint32_t cluster = 0;
  std::shared_ptr<fat::Volume> fat;
  std::unique_ptr<io::File> file;

  explicit Fragmented(const image::VolumeFormat& format) {
    volume = work.dir() / "frag.vol";
    image::MakeVolume(volume, format);
    cluster = static_cast<std::uint32_t>(format.sector_size * format.cluster_sectors);
    image::PutFile(volume, "::GAP.DAT", Pattern(cluster * 3, 1));
    image::PutFile(volume, "::KEEP.DAT", Pattern(cluster * 2 + 100, 2));
    image::RunShell("MTOOLS_SKIP_CHECK=1 mdel -i '" + volume.string() + "' ::GAP.DAT");
    bytes = Pattern(cluster * 10 + 333, 3);
    image::PutFile(volume, "::FRAG.DAT", bytes);
  }

  // mshowfat's runs of the file's clusters, as "<a-b> <c-d>".
  std::string Runs() const {
    image::Shell shown =
        image::RunShell("MTOOLS_SKIP_CHECK=1 mshowfat -i '" + volume.string() + "' ::FRAG.DAT");
    return shown.out;
  }

  bool Open() {
    std::shared_ptr<io::File> image = io::OpenPlatformImage(volume.string(), io::Mode::kUpdate);
    if (image == nullptr) return false;
    const fat::BootSector boot = fat::ReadLayout(*image, 0, image->Size().bytes);
    if (!boot.layout) return false;
    fat = std::make_shared<fat::Volume>(image, 0, *boot.layout);
    if (!fat->Load()) return false;
    file = fat->Open(0, "FRAG.DAT", io::Mode::kUpdate, "BBS/SYSDAT/FRAG.DAT");
    return file != nullptr;
  }

  Bytes Read(std::uint64_t offset, std::size_t size) {
    Bytes got(size);
    io::ReadResult read = file->ReadAt(offset, got.data(), size);
    got.resize(read.failed ? 0 : read.count);
    return got;
  }
};

class InPlace : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(InPlace, MappedRangesGiveTheFileBytesWithinOneRunOnly) {
  if (!image::HaveFatTools()) GTEST_SKIP() << "needs dosfstools and mtools";
  Fragmented f(GetParam().volume);
  const std::uint32_t c = f.cluster;
  // GAP.DAT's three clusters, KEEP.DAT's three, then the rest of FRAG.DAT.
  ASSERT_NE(f.Runs().find("<2-4> <8-"), std::string::npos) << f.Runs();
  ASSERT_TRUE(f.Open()) << io::LastFailure().Text();

  std::size_t served = 0;
  for (std::uint64_t offset = 0; offset < f.bytes.size(); offset += 97) {
    for (std::size_t size : {std::size_t{1}, std::size_t{c} / 2 + 3, std::size_t{c} + 1,
                             std::size_t{c} * 3}) {
      if (offset + size > f.bytes.size()) continue;
      const std::span<const std::uint8_t> mapped = f.file->MappedBytes(offset, size);
      const bool one_run = (offset + size - 1) / c < 3 || offset / c >= 3;
      EXPECT_EQ(!mapped.empty(), one_run) << "offset " << offset << " size " << size;
      if (mapped.empty()) continue;
      ++served;
      const Bytes expected(f.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                           f.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
      ASSERT_EQ(Bytes(mapped.begin(), mapped.end()), expected) << "offset " << offset;
      ASSERT_EQ(f.Read(offset, size), expected) << "offset " << offset;
    }
  }
  EXPECT_GT(served, 100u);
  EXPECT_TRUE(f.file->MappedBytes(0, f.bytes.size()).empty());
  EXPECT_TRUE(f.file->MappedBytes(f.bytes.size() - 10, 11).empty());  // past the end

  // A write into the sixth cluster: a range that reaches it is read with
  // ReadAt from now on, the clusters beside it are still read in place.
  const Bytes put = Pattern(10, 9);
  ASSERT_TRUE(f.file->WriteAt(c * 5 + 7, put.data(), put.size()));
  EXPECT_TRUE(f.file->MappedBytes(c * 5 + 100, 1).empty());
  EXPECT_TRUE(f.file->MappedBytes(c * 5 - 1, 2).empty());
  EXPECT_TRUE(f.file->MappedBytes(c * 4, c * 3).empty());
  EXPECT_FALSE(f.file->MappedBytes(c * 4, c).empty());
  EXPECT_FALSE(f.file->MappedBytes(c * 6, c).empty());
  EXPECT_FALSE(f.file->MappedBytes(c, c).empty());
  EXPECT_EQ(f.Read(c * 5 + 7, put.size()), put);
  EXPECT_TRUE(f.file->Close());
  EXPECT_TRUE(f.file->MappedBytes(0, 1).empty());
}

TEST_P(InPlace, AWriteBeforeTheFirstLookKeepsItsClusterFromTheMapping) {
  if (!image::HaveFatTools()) GTEST_SKIP() << "needs dosfstools and mtools";
  Fragmented f(GetParam().volume);
  ASSERT_TRUE(f.Open()) << io::LastFailure().Text();
  const Bytes put = Pattern(3, 4);
  ASSERT_TRUE(f.file->WriteAt(1, put.data(), put.size()));
  EXPECT_TRUE(f.file->MappedBytes(0, 8).empty());
  EXPECT_FALSE(f.file->MappedBytes(f.cluster * 4, 8).empty());
}

#if !defined(_WIN32)
TEST_P(InPlace, AMappingWhoseBytesGoNamesTheFileInsideTheImage) {
  if (!image::HaveFatTools()) GTEST_SKIP() << "needs dosfstools and mtools";
  Fragmented f(GetParam().volume);
  ASSERT_TRUE(f.Open()) << io::LastFailure().Text();
  const std::uint64_t last = f.bytes.size() - 1;
  const std::span<const std::uint8_t> mapped = f.file->MappedBytes(last, 1);
  ASSERT_EQ(mapped.size(), 1u);
  // Another program cuts the image short at the page of the file's last
  // cluster, which is cluster 15 (mshowfat: 2-4 and 8-15).
  ASSERT_NE(f.Runs().find("<8-15>"), std::string::npos) << f.Runs();
  fs::resize_file(f.volume, f.fat->ClusterAt(15) / 4096 * 4096);
  const volatile std::uint8_t* byte = mapped.data();
  EXPECT_EQ(*byte, 0);
  ASSERT_TRUE(io::MappingFailed());
  io::TakeMappingFailure();
  EXPECT_FALSE(io::MappingFailed());
  EXPECT_EQ(io::LastFailure().path, "BBS/SYSDAT/FRAG.DAT");
  EXPECT_EQ(io::LastFailure().cause, io::Cause::kShortened);
}
#endif

INSTANTIATE_TEST_SUITE_P(Volumes, InPlace, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavorin::test
