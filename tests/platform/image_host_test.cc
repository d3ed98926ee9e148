// The host inside a disk image, run by the real binary: every option gives the
// stdout, status and files that the same option gives on a copy of the host
// taken out of the image, fsck.fat finds the volume clean, and no byte of the
// image outside the volume changes. Volumes are made by mkfs.fat and filled
// and read back by mcopy; containers and tables are written by the tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "platform/file_io.h"
#include "support/fat_image.h"
#include "support/fault_run.h"
#include "support/monthly_fixture.h"
#include "support/raw_volume.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

using image::Container;
using image::Layout;
using image::Place;
using image::Table;
using image::VolumeFormat;
namespace fs = std::filesystem;

// GTEST_SKIP returns from the function it stands in, so this has to be used in the test body
// itself and before any volume is made.
#define SKIP_WITHOUT_FAT_TOOLS()                                                    \
  if (!image::HaveFatTools()) {                                                      \
    GTEST_SKIP() << "the image tests build their volumes with dosfstools and mtools, " \
                    "which are missing here (or run only on Linux)";                 \
  }

// The seed is fixed, so hosts generated with these options in different tests, or for two
// partitions of one image, start from the same input.
const std::vector<std::string> kHostOptions{"--headers", "300", "--files", "60", "--mails", "100",
                                            "--users",   "20",  "--log",   "100", "--seed", "5"};

// The container and table around the volumes, and the format of each volume inside.
struct Config {
  const char* name;
  Layout layout;
  VolumeFormat volume;
};

// GoogleTest calls this to show a parameter by its name instead of its raw bytes.
void PrintTo(const Config& c, std::ostream* out) { *out << c.name; }

// Other tests pick entries by index (0, 2, 3 and 4), for instance entry 4 where a raw disk has to
// hold two partitions. A new entry belongs at the end, or those tests change their subject.
const Config kConfigs[] = {
    {"HdiPc98Fat16Sector1024", {Container::kHdi, Table::kPc98}, {16, 1024, 2, 12288}},
    {"NhdPc98Fat16Sector2048", {Container::kNhd, Table::kPc98}, {16, 2048, 1, 12288}},
    {"FdiFat12Sector1024", {Container::kFdi, Table::kNone}, {12, 1024, 1, 1232}},
    {"RawFloppyFat12", {Container::kRawFloppy, Table::kNone}, {12, 1024, 1, 1232}},
    {"RawDiskPc98Fat12", {Container::kRawDisk, Table::kPc98}, {12, 512, 4, 4096}},
    {"RawDiskMbrFat16", {Container::kRawDisk, Table::kMbr}, {16, 512, 1, 4096}},
    {"HdiSector256Pc98Fat12", {Container::kHdi, Table::kPc98, 256}, {12, 1024, 1, 3072}},
    {"RawDiskMbrFat32", {Container::kRawDisk, Table::kMbr}, {32, 512, 1, 40960}},
};

// A small hard disk for the runs stopped many times over.
const Config kSmallDisk{"HdiPc98Fat16Sector512", {Container::kHdi, Table::kPc98}, {16, 512, 1, 4096}};

// An image holding a generated host at /BBS, and the work directory around it.
struct Made {
  Host work;
  fs::path image;
  // One place for each volume, in the order the volumes were given to MakeImage, so places[1] is
  // partition 2.
  std::vector<Place> places;
  // The image as it was before any run; the tests restore it from here and compare against it.
  Bytes bytes;
  fs::path Path(const std::string& name) const { return work.dir() / name; }
};

// May be called again on the same Made: the image file, the places and the saved bytes are then
// replaced together, so they keep describing one image.
void MakeImage(Made& made, const Config& c, const std::vector<fs::path>& volumes) {
  made.image = made.Path("host.img");
  made.places = image::Wrap(c.layout, volumes, made.image);
  made.bytes = image::ReadImage(made.image);
}

// The generated host lives only until the return; what remains is the volume file in the work
// directory. Two volumes for one image need two names.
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
  // The directory is used again by each call. Files left from an earlier option would otherwise be
  // counted as files of this volume.
  fs::remove_all(out);
  image::Extract(cut, dir, out);
  return image::FilesIn(out);
}

// The volume is checked on a copy cut out of the image, since fsck.fat is given a bare volume and
// not a container.
void ExpectCleanVolume(const Made& made, const fs::path& image_file, const Place& place) {
  const fs::path cut = made.Path("fsck.vol");
  image::Cut(image_file, place, cut);
  image::Shell fsck = image::Check(cut);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

void ExpectOutsideUnchanged(const Made& made, const fs::path& image_file) {
  Bytes now = image::ReadImage(image_file);
  // Has to stop the function on a difference, as the comparisons below read both buffers up to the
  // same positions.
  ASSERT_EQ(now.size(), made.bytes.size());
  std::size_t from = 0;
  // Compares the gap from the end of the previous volume up to the given position; an empty gap
  // counts as equal. For a volume at 1000 with 500 bytes, the gaps are 0 to 999 and everything
  // from 1500 on. This relies on the places being in ascending order.
  auto same = [&](std::size_t to) {
    return to <= from || std::memcmp(now.data() + from, made.bytes.data() + from, to - from) == 0;
  };
  for (const Place& place : made.places) {
    EXPECT_TRUE(same(place.at)) << "bytes from " << from << " to " << place.at;
    from = place.at + place.size;
  }
  EXPECT_TRUE(same(now.size())) << "bytes from " << from;
}

// Each option runs on a fresh image, so their order does not matter.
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
    // The files copied out bring their own BBS directory. The empty sysdat has to go, and
    // fs::remove would throw if it still held something.
    fs::remove(copy.dir() / "sysdat");
    for (const auto& [name, bytes] : original) {
      fs::create_directories((copy.dir() / name).parent_path());
      WriteFile(copy.dir() / name, bytes);
    }
    const fs::path run_image = made.Path("run.img");
    // Written anew for each option; otherwise the second option would see the first one's repairs
    // while the copy would not.
    WriteFile(run_image, made.bytes);
    SplitRunResult on_image = RunBinaryApart(made.work.dir(), {"--image", "run.img", option});
    // The copy's run starts inside its BBS directory, while the image's run has to find that
    // directory by itself.
    SplitRunResult on_copy = RunBinaryApart(copy.dir() / "BBS", {option});
    EXPECT_EQ(on_image.status, on_copy.status);
    EXPECT_EQ(on_image.out, on_copy.out);
    // A floppy without a partition table has no partition to name, so its line speaks of the
    // volume.
    const std::string where = c.layout.table == Table::kNone ? "the volume" : "partition 1";
    EXPECT_EQ(on_image.err, "tavorin: the host in " + where + " at /BBS\n");
    // Both maps are keyed by path, so a file that is missing, added or differently spelled fails
    // as well as one with other bytes.
    EXPECT_EQ(FilesOnVolume(made, run_image, made.places[0], "BBS"), image::FilesIn(copy.dir()));
    ExpectCleanVolume(made, run_image, made.places[0]);
    ExpectOutsideUnchanged(made, run_image);
    // Ends at the first option that fails, so one fault does not repeat itself through the rest.
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, EveryOption, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& info) { return info.param.name; });

// --- Stops ----------------------------------------------------------------------

RunResult RunFault(const Made& made, const std::string& mode, unsigned long k, const char* option) {
  return RunProgram(made.work.dir(), FAULT_BINARY, {mode, std::to_string(k), "--image", "run.img", option});
}

struct StopCase {
  const char* option;
  Config config;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.option << " " << c.config.name; }

class EveryKthWrite : public ::testing::TestWithParam<StopCase> {};

// Every writing command (the index build on a host without index files
// grows the volume) stopped at writes spread over the whole run, its journal's
// beside the image among them: fsck.fat finds at most lost clusters, the
// check changes no byte of the image, and a rerun rolls the stopped run back
// and leaves the image byte for byte as one clean run does.
TEST_P(EveryKthWrite, StoppedRunLeavesAtMostLostClustersAndARerunMendsIt) {
  SKIP_WITHOUT_FAT_TOOLS();
  const StopCase& c = GetParam();
  Made made;
  MakeImage(made, c.config, {HostVolume(made, c.config, "host.vol")});
  const fs::path run_image = made.Path("run.img");
  WriteFile(run_image, made.bytes);
  RunResult clean = RunFault(made, "count", 0, c.option);
  const Bytes done_image = image::ReadImage(run_image);
  const auto done = FilesOnVolume(made, run_image, made.places[0], "BBS");
  const Bytes count = image::ReadImage(made.Path("writes.count"));
  const unsigned long total = std::stoul(std::string(count.begin(), count.end()));
  ASSERT_GT(total, 2u);
  const unsigned long step = std::max(1ul, total / 30);
  for (unsigned long k = 1; k <= total; k += (k < 8 ? 1 : step)) {
    SCOPED_TRACE("stopped at write " + std::to_string(k) + " of " + std::to_string(total));
    WriteFile(run_image, made.bytes);
    EXPECT_EQ(RunFault(made, "stop", k, c.option).status, kFaultStopped);
    const fs::path cut = made.Path("stopped.vol");
    image::Cut(run_image, made.places[0], cut);
    const image::Shell fsck = image::Check(cut);
    EXPECT_TRUE(image::OnlyStopLeftovers(fsck.out)) << fsck.out;
    const Bytes stopped = image::ReadImage(run_image);
    RunFault(made, "count", 0, "-CHK");
    EXPECT_TRUE(image::ReadImage(run_image) == stopped);
    RunResult again = RunFault(made, "count", 0, c.option);
    EXPECT_EQ(again.status, clean.status);
    EXPECT_TRUE(image::ReadImage(run_image) == done_image);
    EXPECT_FALSE(fs::exists(made.Path("run.img.tavorin-journal")));
    EXPECT_EQ(FilesOnVolume(made, run_image, made.places[0], "BBS"), done);
    ExpectOutsideUnchanged(made, run_image);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, EveryKthWrite,
                         ::testing::Values(StopCase{"-MBI", kSmallDisk}, StopCase{"-MMU", kSmallDisk},
                                           StopCase{"-RBC", kSmallDisk}, StopCase{"-RFC", kSmallDisk},
                                           StopCase{"-RMC", kSmallDisk}, StopCase{"-CL2", kSmallDisk},
                                           StopCase{"-MBI", kConfigs[4]}, StopCase{"-MMU", kConfigs[3]}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.option + 1) + "_" + info.param.config.name;
                         });

// A run on an image through a link keeps its undo file; --apply-undo, given
// the image by its own name, puts back every byte of the image, inside the
// volume and outside it, and leaves no journal beside it. Once the image
// changed since, it refuses, naming the image, and writes nothing.
TEST(ImageUndo, PutsBackEveryByteOfTheImageWhileItHoldsWhatTheRunLeft) {
  SKIP_WITHOUT_FAT_TOOLS();
  Made made;
  MakeImage(made, kSmallDisk, {HostVolume(made, kSmallDisk, "host.vol")});
  const fs::path run_image = made.Path("run.img");
  WriteFile(run_image, made.bytes);
  fs::create_symlink("run.img", made.Path("link.img"));
  const fs::path dir = made.work.dir();
  EXPECT_EQ(RunBinary(dir, {"--image", "link.img", "--undo", "run.undo", "-RBC"}).status, 0);
  EXPECT_FALSE(image::ReadImage(run_image) == made.bytes);
  const Bytes left = image::ReadImage(run_image);
  Bytes changed = left;
  changed[changed.size() / 3] ^= 0x01;
  WriteFile(run_image, changed);
  const SplitRunResult refused = RunBinaryApart(dir, {"--image", "run.img", "--apply-undo", "run.undo"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("run.img"), std::string::npos) << refused.err;
  EXPECT_TRUE(image::ReadImage(run_image) == changed);
  WriteFile(run_image, left);
  EXPECT_EQ(RunBinary(dir, {"--image", "run.img", "--apply-undo", "run.undo"}).status, 0);
  EXPECT_TRUE(image::ReadImage(run_image) == made.bytes);
  EXPECT_FALSE(fs::exists(made.Path("run.img.tavorin-journal")));
}

// --- Damage -----------------------------------------------------------------------

const std::string kBbst = "(TW)BBST   ";
const std::string kFswt = "(TW)FSWT   ";

struct Damage {
  const char* name;
  // Changes the volume before it is wrapped into an image. A plain function pointer is enough, as
  // the lambdas capture nothing.
  void (*apply)(RawVolume&);
  const char* file;   // named in the line
  const char* fault;  // words of the line
};

// The cases index clusters 1 to 3 of the chain of (TW)BBST, so that file has to fill at least
// four. In the loop case the fourth cluster points back to the second, and the chain never reaches
// an end mark.
const Damage kDamage[] = {
    {"ChainShorterThanSize",
     [](RawVolume& v) {
       // Bytes 28 to 31 hold the file size, low byte first, so adding 1 to the third of them adds
       // 65536. The chain stays as it was and is now too short.
       std::size_t e = v.EntryOf(kBbst) + 28;
       v.bytes[e + 2] = static_cast<std::uint8_t>(v.bytes[e + 2] + 1);  // 64 KiB more
     },
     "/BBS/SYSDAT/(TW)BBST", "fewer than its size"},
    {"Loop", [](RawVolume& v) { auto c = v.Chain(kBbst); v.SetNext(c[3], c[1]); },
     "/BBS/SYSDAT/(TW)BBST", "loops back to cluster"},
    {"ChainIntoFreeCluster", [](RawVolume& v) { auto c = v.Chain(kBbst); v.SetNext(c[3], 0); },
     "/BBS/SYSDAT/(TW)BBST", "runs into free cluster"},
    {"ChainIntoBadCluster", [](RawVolume& v) { auto c = v.Chain(kBbst); v.SetNext(c[3], 0xFFF7); },
     "/BBS/SYSDAT/(TW)BBST", "runs into bad cluster"},
    {"ClusterSharedWithAFileElsewhere",
     [](RawVolume& v) {
       auto c = v.Chain(kBbst);
       // NOTE.TXT lies in the root and is no file of the host, so the fault is found only if the
       // clusters of other files on the volume are looked at too.
       std::size_t e = v.EntryOf("NOTE    TXT");
       v.bytes[e + 26] = static_cast<std::uint8_t>(c[2]);
       v.bytes[e + 27] = static_cast<std::uint8_t>(c[2] >> 8);
     },
     "/BBS/SYSDAT/(TW)BBST", "shares cluster"},
    {"TwoHostFilesShareACluster",
     [](RawVolume& v) {
       auto c = v.Chain(kBbst);
       auto f = v.Chain(kFswt);
       // The first cluster of (TW)FSWT now leads to the last but one of (TW)BBST, and both chains
       // end in the same two clusters. Either file could be named, so the expected text stops
       // where the two names part.
       v.SetNext(f[0], c[c.size() - 2]);
     },
     "/BBS/SYSDAT/(TW)", "shares cluster"},
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }

class DamagedVolume : public ::testing::TestWithParam<Damage> {};

// Every command, and the check, ends before its first write with one line
// that names the file and the fault; the image keeps every byte.
TEST_P(DamagedVolume, IsRefusedWithNothingWritten) {
  SKIP_WITHOUT_FAT_TOOLS();
  const Damage& d = GetParam();
  const Config& c = kSmallDisk;
  Made made;
  const fs::path volume = HostVolume(made, c, "host.vol");
  // Present in all cases, though only one of them uses it; EntryOf would throw without it.
  image::PutFile(volume, "::NOTE.TXT", Bytes(3000, 'n'));
  RawVolume raw(volume);
  d.apply(raw);
  WriteFile(volume, raw.bytes);
  // Wrapped after the damage, so the saved bytes include it and the comparison below asks only
  // what the command changed.
  MakeImage(made, c, {volume});
  for (const char* option : {"-RBC", "-MBI", "-MMU", "-CHK"}) {
    SCOPED_TRACE(option);
    SplitRunResult run = RunBinaryApart(made.work.dir(), {"--image", "host.img", option});
    EXPECT_EQ(run.status, 1);
    // Not even the banner comes out, as the refusal happens before the command itself begins.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(std::string("tavorin: ") + d.file), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(d.fault), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
    EXPECT_EQ(image::ReadImage(made.image), made.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, DamagedVolume, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

// --- Finding the host ---------------------------------------------------------------

TEST(ImageHostSearch, FindsOneRefusesTwoAndSaysWhenThereIsNone) {
  SKIP_WITHOUT_FAT_TOOLS();
  const Config& c = kConfigs[4];
  Made made;
  const fs::path first = HostVolume(made, c, "first.vol");
  const fs::path second = HostVolume(made, c, "second.vol");
  MakeImage(made, c, {first, second});
  SplitRunResult twice = RunBinaryApart(made.work.dir(), {"--image", "host.img", "-RBC"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.out, "");
  EXPECT_EQ(twice.err,
            "tavorin: host.img: hosts found in 2 places:\n  partition 1: /BBS\n  partition 2: /BBS\n"
            "tavorin: choose one with --partition N and/or -C DIR\n");
  EXPECT_EQ(image::ReadImage(made.image), made.bytes);

  SplitRunResult chosen = RunBinaryApart(made.work.dir(), {"--image", "host.img", "--partition", "2", "-RBC"});
  EXPECT_EQ(chosen.status, 0);
  EXPECT_EQ(chosen.err, "tavorin: the host in partition 2 at /BBS\n");
  const Bytes after = image::ReadImage(made.image);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(made.places[1].at),
                         made.bytes.begin()));
  EXPECT_NE(after, made.bytes);

  // A named directory, any case, either slash: no line names it.
  for (const char* dir : {"bbs", "\\Bbs", "/BBS/"}) {
    SplitRunResult named = RunBinaryApart(made.work.dir(), {"--image", "host.img", "--partition", "1", "-C", dir, "-CHK"});
    EXPECT_EQ(named.err, "") << dir;
    EXPECT_NE(named.out, "") << dir;
  }
  SplitRunResult missing = RunBinaryApart(made.work.dir(), {"--image", "host.img", "-C", "NOPE", "-CHK"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tavorin: host.img: no directory NOPE on its FAT volumes\n");
  // The data directory named in -C's place: the line names the image and the
  // path inside it, and the directory to name instead.
  SplitRunResult inside = RunBinaryApart(
      made.work.dir(), {"--image", "host.img", "--partition", "1", "-C", "bbs/sysdat", "-CHK"});
  EXPECT_EQ(inside.status, 1);
  EXPECT_EQ(inside.err,
            "tavorin: host.img: bbs/sysdat/sysdat: No such file or directory inside the image (-C "
            "after --image names the directory that holds sysdat, from the volume's root: -C bbs)\n");

  const fs::path empty = made.Path("empty.vol");
  image::MakeVolume(empty, c.volume);
  image::PutFile(empty, "::README.TXT", Bytes(100, 'r'));
  MakeImage(made, c, {empty});
  SplitRunResult none = RunBinaryApart(made.work.dir(), {"--image", "host.img", "-MBI"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "tavorin: host.img: no host found: no directory of a raw image with a PC-98 partition "
            "table holds sysdat/(tw)sysd (searched 4 levels below the root of every FAT volume)\n");
  EXPECT_EQ(image::ReadImage(made.image), made.bytes);
}

// Images the program cannot read: each says what was found and what is missing.
TEST(ImageHostSearch, UnreadableImagesAreNamedWithWhatIsMissing) {
  SKIP_WITHOUT_FAT_TOOLS();
  Made made;
  const fs::path noise = made.Path("noise.img");
  // The same byte throughout gives neither a container header, nor a partition table, nor a boot
  // sector to recognise.
  WriteFile(noise, Bytes(300000, 0x5A));
  SplitRunResult run = RunBinaryApart(made.work.dir(), {"--image", "noise.img", "-CHK"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tavorin: noise.img: a raw image with no partition table, but no FAT volume; the volume: no FAT boot sector\n");

  const Config& c = kConfigs[3];
  const fs::path volume = HostVolume(made, c, "host.vol");
  Bytes cut = image::ReadImage(volume);
  // A raw floppy has nothing around its volume, so the volume file serves as the image. Its boot
  // sector still tells the full size, which half the file cannot hold.
  cut.resize(cut.size() / 2);
  WriteFile(made.Path("short.img"), cut);
  run = RunBinaryApart(made.work.dir(), {"--image", "short.img", "-CHK"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("bytes beyond the image"), std::string::npos) << run.err;

  run = RunBinaryApart(made.work.dir(), {"--image", "nothing.img", "-CHK"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tavorin: cannot open the image nothing.img for reading: No such file or directory\n");
  run = RunBinaryApart(made.work.dir(), {"--partition", "1", "-CHK"});
  // A wrong combination of options gives status 2, whereas an image that cannot be used gives 1.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "tavorin: --partition needs --image FILE\n");
}

// Names that only other systems write: a host put in lower case (mtools
// records the case), and a long-name entry beside the host's files, which
// the index build's new entries leave as they were.
TEST(ImageHostNames, LowerCaseHostAndLongNamesAreKept) {
  SKIP_WITHOUT_FAT_TOOLS();
  const Config& c = kConfigs[0];
  Made made;
  const fs::path volume = HostVolume(made, c, "host.vol", false);
  const Bytes note(5000, 'x');
  image::PutFile(volume, "::bbs/sysdat/Notes for the sysop.txt", note);
  MakeImage(made, c, {volume});
  const auto original = FilesOnVolume(made, made.image, made.places[0], "bbs");
  // Makes sure that the long name reached the volume; without it, the comparison at the end would
  // prove nothing about long names.
  ASSERT_EQ(original.count("bbs/sysdat/Notes for the sysop.txt"), 1u);
  Host copy;
  fs::remove(copy.dir() / "sysdat");
  for (const auto& [name, bytes] : original) {
    fs::create_directories((copy.dir() / name).parent_path());
    WriteFile(copy.dir() / name, bytes);
  }
  SplitRunResult on_image = RunBinaryApart(made.work.dir(), {"--image", "host.img", "-MBI"});
  SplitRunResult on_copy = RunBinaryApart(copy.dir() / "bbs", {"-MBI"});
  EXPECT_EQ(on_image.status, 0);
  EXPECT_EQ(on_image.out, on_copy.out);
  // The path as MS-DOS reads it: mtools gave the directory a long name.
  EXPECT_EQ(on_image.err, "tavorin: the host in partition 1 at /BBS\n");
  // Covers the note's name and bytes as well as the spelling of the host's own names.
  EXPECT_EQ(FilesOnVolume(made, made.image, made.places[0], "bbs"), image::FilesIn(copy.dir()));
  ExpectCleanVolume(made, made.image, made.places[0]);
}

// The check reads an image it may not write; a repair cannot open it.
TEST(ImageHostAccess, CheckWorksOnAnImageWithoutWritePermission) {
  SKIP_WITHOUT_FAT_TOOLS();
  const Config& c = kConfigs[2];
  Made made;
  MakeImage(made, c, {HostVolume(made, c, "host.vol")});
  fs::permissions(made.image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  SplitRunResult check = RunBinaryApart(made.work.dir(), {"--image", "host.img", "-CHK"});
  EXPECT_NE(check.out, "");
  EXPECT_EQ(check.err, "tavorin: the host in the volume at /BBS\n");
#if !defined(_WIN32)
  if (::geteuid() != 0) {
    SplitRunResult repair = RunBinaryApart(made.work.dir(), {"--image", "host.img", "-RBC"});
    EXPECT_EQ(repair.status, 1);
    EXPECT_EQ(repair.err,
              "tavorin: cannot open the image host.img for reading and writing: Permission denied "
              "(this command writes the image; -CHK checks without writing)\n");
  }
#endif
  EXPECT_EQ(image::ReadImage(made.image), made.bytes);
  fs::permissions(made.image, fs::perms::owner_write, fs::perm_options::add);
}

// A directory in a file's place inside the image fails the check as it fails
// the repair, and as it does on a directory: the same lines and status 1,
// where a check that took it for a missing file would promise the repair.
TEST(ImageHostCheck, ADirectoryInAFilesPlaceFailsTheCheckAsTheRepair) {
  SKIP_WITHOUT_FAT_TOOLS();
  const Config& c = kConfigs[0];
  // Each file is paired with the repair that has to fail on it.
  const struct {
    const char* file;
    const char* repair;
  } kPlaces[] = {{"(ix)b003", "-RBC"}, {"(tw)fswt", "-RFC"}};
  for (const auto& place : kPlaces) {
    SCOPED_TRACE(place.file);
    Made made;
    Host host;
    Generate(host, kHostOptions);
    // The name must be free before a directory can take it.
    fs::remove(host.dir() / "sysdat" / place.file);
    fs::create_directory(host.dir() / "sysdat" / place.file);
    const fs::path volume = made.Path("host.vol");
    image::MakeVolume(volume, c.volume);
    image::PutFiles(volume, "BBS", host.dir() / "sysdat");
    MakeImage(made, c, {volume});
    SplitRunResult check = RunBinaryApart(made.work.dir(), {"--image", "host.img", "-CHK"});
    // The generated host still has the same directory in the file's place, so it serves as the
    // model for the check's output.
    SplitRunResult on_directory = RunBinaryApart(host.dir(), {"-CHK"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(on_directory.status, 1);
    EXPECT_EQ(check.out, on_directory.out);
    // Compared before the repair runs, so a change to the image could only come from the check.
    EXPECT_EQ(image::ReadImage(made.image), made.bytes);
    SplitRunResult repair = RunBinaryApart(made.work.dir(), {"--image", "host.img", place.repair});
    EXPECT_EQ(repair.status, 1);
  }
}

// The English line of a failure names the file as the volume holds it, and
// its length there: the image's names are looked at, not this machine's.
TEST(ImageHostRemarks, NameTheFileInTheVolume) {
  SKIP_WITHOUT_FAT_TOOLS();
  const Config& c = kConfigs[0];
  const struct {
    const char* file;
    bool removed;  // else cut to 1000 bytes
    const char* option;
    const char* remark;
  } kCases[] = {
      {"(tw)fswt", true, "-RFC", "SYSDAT/(TW)FSWT: No such file or directory"},
      {"(tw)sysd", false, "-RFC",
       "SYSDAT/(TW)SYSD: too short for the records this command needs (1000 bytes): the file is "
       "cut or damaged, and no repair rebuilds it"},
  };
  for (const auto& damage : kCases) {
    SCOPED_TRACE(damage.file);
    Made made;
    Host host;
    Generate(host, kHostOptions);
    const fs::path file = host.dir() / "sysdat" / damage.file;
    if (damage.removed) {
      fs::remove(file);
    } else {
      // Cut before the volume is filled, so the volume's own directory entry gives the 1000 bytes
      // that the message must repeat.
      fs::resize_file(file, 1000);
    }
    const fs::path volume = made.Path("host.vol");
    image::MakeVolume(volume, c.volume);
    image::PutFiles(volume, "BBS", host.dir() / "sysdat");
    MakeImage(made, c, {volume});
    // The check has to report the same line as the repair, on the same image.
    for (const char* option : {damage.option, "-CHK"}) {
      SplitRunResult run = RunBinaryApart(made.work.dir(), {"--image", "host.img", option});
      EXPECT_EQ(run.status, 1) << option;
      // The path in the message starts at the host's directory, which the line before it has
      // already named.
      EXPECT_EQ(run.err, std::string("tavorin: the host in partition 1 at /BBS\ntavorin: ") +
                             damage.remark + "\n")
          << option;
    }
  }
}

// Another run holding the image keeps every command off it, as on a
// directory: the host's own line after the banner, status 1, nothing written.
TEST(ImageHostAccess, AnotherRunHoldingTheImageKeepsItsHostBusy) {
  SKIP_WITHOUT_FAT_TOOLS();
  const Config& c = kConfigs[2];
  Made made;
  MakeImage(made, c, {HostVolume(made, c, "host.vol")});
  std::unique_ptr<io::File> held = io::OpenPlatformFile(made.image.string(), io::Mode::kRead);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->Lock(true), io::LockResult::kLocked);
  const std::string in_use =
      Sjis("(Tavorin)Error > ホストは他の実行で使用中です。その実行が終わってから再実行してください。\n");
  for (const char* option : {"-RBC", "-MMU", "-CHK"}) {
    SplitRunResult run = RunBinaryApart(made.work.dir(), {"--image", "host.img", option});
    EXPECT_EQ(run.status, 1) << option;
    EXPECT_EQ(run.out, kBanner + in_use) << option;
  }
  EXPECT_EQ(image::ReadImage(made.image), made.bytes);
  EXPECT_TRUE(held->Close());
  EXPECT_EQ(RunBinaryApart(made.work.dir(), {"--image", "host.img", "-RBC"}).status, 0);
}

}  // namespace
}  // namespace tavorin::test
