// The host inside a disk image, run by the real binary: every option gives the
// stdout, status and files that the same option gives on a copy of the host
// taken out of the image, fsck.fat finds the volume clean, and no byte of the
// image outside the volume changes. Volumes are made by mkfs.fat and filled
// and read back by mcopy; containers and tables are written by the tests.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "support/fat_image.h"
#include "support/fault_run.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

using image::Container;
using image::Layout;
using image::Place;
using image::Table;
using image::VolumeSpec;
namespace fs = std::filesystem;

#define SKIP_WITHOUT_FAT_TOOLS()                                                    \
  if (!image::HaveFatTools()) {                                                      \
    GTEST_SKIP() << "the image tests build their volumes with dosfstools and mtools, " \
                    "which are missing here (or run only on Linux)";                 \
  }

const std::vector<std::string> kHostOptions{"--headers", "300", "--files", "60", "--mails", "100",
                                            "--users",   "20",  "--log",   "100", "--seed", "5"};

struct Config {
  const char* name;
  Layout layout;
  VolumeSpec volume;
};

void PrintTo(const Config& c, std::ostream* out) { *out << c.name; }

const Config kConfigs[] = {
    {"HdiPc98Fat16Sector1024", {Container::kHdi, Table::kPc98}, {16, 1024, 2, 12288}},
    {"NhdPc98Fat16Sector2048", {Container::kNhd, Table::kPc98}, {16, 2048, 1, 12288}},
    {"FdiFat12Sector1024", {Container::kFdi, Table::kNone}, {12, 1024, 1, 1232}},
    {"RawFloppyFat12", {Container::kRawFloppy, Table::kNone}, {12, 1024, 1, 1232}},
    {"RawDiskPc98Fat12", {Container::kRawDisk, Table::kPc98}, {12, 512, 4, 4096}},
    {"RawDiskMbrFat16", {Container::kRawDisk, Table::kMbr}, {16, 512, 1, 4096}},
};

// An image holding a generated host at /BBS, and the work directory around it.
struct Made {
  Host work;
  fs::path image;
  std::vector<Place> places;
  Bytes bytes;
  fs::path Path(const std::string& name) const { return work.dir() / name; }
};

void MakeImage(Made& made, const Config& c, const std::vector<fs::path>& volumes) {
  made.image = made.Path("host.img");
  made.places = image::Wrap(c.layout, volumes, made.image);
  made.bytes = ReadFile(made.image);
}

fs::path HostVolume(Made& made, const Config& c, const std::string& name, bool upper = true) {
  Host generated;
  Generate(generated, kHostOptions);
  const fs::path volume = made.Path(name);
  image::MakeVolume(volume, c.volume);
  image::PutFiles(volume, "BBS", generated.dir() / "sysdat", upper);
  return volume;
}

// The host's files as a volume of the image holds them, copied out.
std::map<std::string, Bytes> FilesOnVolume(const Made& made, const fs::path& image_file,
                                           const Place& place, const std::string& dir) {
  const fs::path cut = made.Path("cut.vol");
  image::Cut(image_file, place, cut);
  const fs::path out = made.Path("out");
  fs::remove_all(out);
  image::Extract(cut, dir, out);
  return image::FilesIn(out);
}

void ExpectCleanVolume(const Made& made, const fs::path& image_file, const Place& place) {
  const fs::path cut = made.Path("fsck.vol");
  image::Cut(image_file, place, cut);
  image::Shell fsck = image::Check(cut);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

void ExpectOutsideUnchanged(const Made& made, const fs::path& image_file) {
  Bytes now = ReadFile(image_file);
  ASSERT_EQ(now.size(), made.bytes.size());
  std::size_t from = 0;
  for (const Place& place : made.places) {
    EXPECT_TRUE(std::equal(now.begin() + static_cast<std::ptrdiff_t>(from),
                           now.begin() + static_cast<std::ptrdiff_t>(place.at),
                           made.bytes.begin() + static_cast<std::ptrdiff_t>(from)))
        << "bytes from " << from << " to " << place.at;
    from = place.at + place.size;
  }
  EXPECT_TRUE(std::equal(now.begin() + static_cast<std::ptrdiff_t>(from), now.end(),
                         made.bytes.begin() + static_cast<std::ptrdiff_t>(from)));
}

const char* const kOptions[] = {"-RBC", "-MBI", "-RFC", "-RMC", "-CL10", "-MMU", "-CHK"};

class EveryOption : public ::testing::TestWithParam<Config> {};

TEST_P(EveryOption, ActsOnTheImageAsOnTheHostCopiedOut) {
  SKIP_WITHOUT_FAT_TOOLS();
  const Config& c = GetParam();
  Made made;
  MakeImage(made, c, {HostVolume(made, c, "host.vol")});
  const auto original = FilesOnVolume(made, made.image, made.places[0], "BBS");
  for (const char* option : kOptions) {
    SCOPED_TRACE(option);
    Host copy;
    fs::remove(copy.dir() / "sysdat");
    for (const auto& [name, bytes] : original) {
      fs::create_directories((copy.dir() / name).parent_path());
      WriteFile(copy.dir() / name, bytes);
    }
    const fs::path run_image = made.Path("run.img");
    WriteFile(run_image, made.bytes);
    SplitRunResult on_image = RunBinaryApart(made.work.dir(), {"--image", "run.img", option});
    SplitRunResult on_copy = RunBinaryApart(copy.dir() / "BBS", {option});
    EXPECT_EQ(on_image.status, on_copy.status);
    EXPECT_EQ(on_image.out, on_copy.out);
    const std::string where = c.layout.table == Table::kNone ? "the volume" : "partition 1";
    EXPECT_EQ(on_image.err, "tavorin: the host in " + where + " at /BBS\n");
    EXPECT_EQ(FilesOnVolume(made, run_image, made.places[0], "BBS"), image::FilesIn(copy.dir()));
    ExpectCleanVolume(made, run_image, made.places[0]);
    ExpectOutsideUnchanged(made, run_image);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, EveryOption, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& info) { return info.param.name; });

}  // namespace
}  // namespace tavorin::test
