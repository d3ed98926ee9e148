// A failing disk and a hostile volume, run by the real binary on images made
// by mkfs.fat and mcopy: a read of the image that fails (strace injects the
// error) stops the run with its line and status 1 and loses no file, as mdir
// and fsck.fat see it; a volume larger than its partition, a looping
// directory and containers whose fields disagree are each named and handled.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/fat_image.h"
#include "support/fault_run.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

using image::Container;
using image::Layout;
using image::Place;
using image::Table;
namespace fs = std::filesystem;

#define SKIP_WITHOUT_TOOLS()                                                           \
  if (!image::HaveFatTools() || image::RunShell("command -v strace").status != 0) {    \
    GTEST_SKIP() << "these tests need dosfstools, mtools and strace (and run on Linux)"; \
  }

const std::vector<std::string> kHost{"--headers", "120", "--files", "20", "--mails", "30",
                                     "--users",   "12",  "--log",   "40", "--seed",  "3"};
const image::VolumeFormat kFat16{16, 512, 1, 4096};

// A host at /BBS on a FAT16 volume in an HDI with a PC-98 table, and the
// work directory around it.
struct Disk {
  Host work;
  Host generated;
  fs::path volume = work.dir() / "host.vol";
  fs::path image = work.dir() / "host.img";
  std::vector<Place> places;
  Bytes bytes;

  explicit Disk(const std::string& extra_dir = "") {
    Generate(generated, kHost);
    image::MakeVolume(volume, kFat16);
    image::PutFiles(volume, "BBS", generated.dir() / "sysdat");
    if (!extra_dir.empty()) image::PutFiles(volume, extra_dir, generated.dir() / "sysdat");
  }
  void Wrap() {
    places = image::Wrap(Layout{Container::kHdi, Table::kPc98}, {volume}, image);
    bytes = image::ReadImage(image);
  }
  std::string Quoted(const fs::path& path) const { return "'" + path.string() + "'"; }
  // The host's files as mcopy reads them from the image's volume.
  std::map<std::string, Bytes> Files() const {
    const fs::path cut = work.dir() / "cut.vol";
    const fs::path out = work.dir() / "out";
    image::Cut(image, places[0], cut);
    fs::remove_all(out);
    image::Extract(cut, "BBS", out);
    return image::FilesIn(out);
  }
  image::Shell Fsck() const {
    const fs::path cut = work.dir() / "fsck.vol";
    image::Cut(image, places[0], cut);
    return image::Check(cut);
  }
  // mdir's listing of the host's data directory.
  std::string Listing() const {
    return image::RunShell("MTOOLS_SKIP_CHECK=1 mdir -i " + Quoted(image) + "@@" +
                           std::to_string(places[0].at) + " ::BBS/SYSDAT")
        .out;
  }
  // The program under strace, restricted to the image; `inject` as strace
  // takes it. A sanitizer build's leak check cannot run under a tracer.
  // The program with its clock fixed, so that runs minutes apart leave the
  // same bytes (-MMU stamps the time); "count 0" plants no fault.
  image::Shell Traced(const std::string& option, const std::string& trace) const {
    return image::RunShell("cd " + Quoted(work.dir()) + " && ASAN_OPTIONS=detect_leaks=0 strace -f -o " +
                           Quoted(work.dir() / "trace.txt") + " -P " + Quoted(fs::absolute(image)) +
                           " " + trace + " " + FAULT_BINARY + " count 0 --image host.img " + option);
  }
};

// The most reads of the image that one thread of the program makes: strace
// counts the calls of each thread apart, so the k-th read of each fails.
unsigned long CountReads(const Disk& disk, const std::string& option) {
  disk.Traced(option, "-e trace=pread64");
  const Bytes trace = image::ReadImage(disk.work.dir() / "trace.txt");
  const std::string text(trace.begin(), trace.end());
  std::map<std::string, unsigned long> reads;  // by thread
  for (std::size_t at = text.find("pread64("); at != std::string::npos; at = text.find("pread64(", at + 1)) {
    const std::size_t line = text.rfind('\n', at);
    const std::size_t start = line == std::string::npos ? 0 : line + 1;
    ++reads[text.substr(start, text.find(' ', start) - start)];
  }
  unsigned long most = 0;
  for (const auto& [thread, count] : reads) most = std::max(most, count);
  return most;
}

class EveryImageRead : public ::testing::TestWithParam<const char*> {};

// Each read of the image failing in turn (a spread of them; every one with
// TAVORIN_FULL_SWEEP=1): status 1 and the system's cause, every host file
// still listed, fsck.fat finding at most the leftovers of a stop, and a rerun
// ending as one clean run.
TEST_P(EveryImageRead, FailedReadStopsTheRunAndLosesNoFile) {
  SKIP_WITHOUT_TOOLS();
  const std::string option = GetParam();
  Disk disk;
  disk.Wrap();
  const unsigned long total = CountReads(disk, option);
  ASSERT_GT(total, 20u);
  const image::Shell clean = disk.Traced(option, "");
  const auto done = disk.Files();
  const std::string names = disk.Listing();
  const bool full = std::getenv("TAVORIN_FULL_SWEEP") != nullptr;
  const unsigned long step = full ? 1 : std::max(1ul, total / 12);
  for (unsigned long k = 1; k <= total; k += (full || k < 4) ? 1 : step) {
    SCOPED_TRACE("read " + std::to_string(k) + " of " + std::to_string(total) + " failed");
    WriteFile(disk.image, disk.bytes);
    const image::Shell run =
        disk.Traced(option, "-e inject=pread64:error=EIO:when=" + std::to_string(k));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("Input/output error"), std::string::npos) << run.out;
    for (const char* name : {"(TW)SYSD", "(TW)USER", "(TW)BBST", "(TW)MAIL", "(TW)UREC"}) {
      EXPECT_NE(disk.Listing().find(name), std::string::npos) << name;
    }
    const image::Shell fsck = disk.Fsck();
    EXPECT_TRUE(image::OnlyStopLeftovers(fsck.out)) << fsck.out;
    if (option == std::string("-CHK")) {
      EXPECT_EQ(image::ReadImage(disk.image), disk.bytes);
    } else {
      EXPECT_EQ(disk.Traced(option, "").status, clean.status);
      EXPECT_EQ(disk.Files(), done);
    }
    if (HasFailure()) return;
  }
  EXPECT_NE(names.find("(TW)SYSD"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Images, EveryImageRead, ::testing::Values("-MBI", "-MMU", "-CHK"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param + 1);
                         });

// --- Hostile volumes and containers --------------------------------------------------

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t Load16(const Bytes& bytes, std::size_t at) { return bytes[at] | bytes[at + 1] << 8; }

// The HDI header's fields, and the first PC-98 entry's end cylinder.
constexpr std::size_t kHdiCylinders = 28, kHdiSectorSize = 16, kHdiHeader = 4096;
constexpr std::size_t kEndCylinder = kHdiHeader + 512 + 14;

image::Shell Plain(const Disk& disk, const std::string& option) { return disk.Traced(option, ""); }

// A partition entry that ends long before its volume: no command writes,
// the check reads only within the partition, and nothing changes.
TEST(HostileImage, VolumeLargerThanItsPartitionIsNotWrittenPast) {
  SKIP_WITHOUT_TOOLS();
  Disk disk;
  disk.Wrap();
  Bytes patched = disk.bytes;
  patched[kEndCylinder] = 2;
  patched[kEndCylinder + 1] = 0;
  WriteFile(disk.image, patched);
  const std::string sizes = "partition 1: a FAT volume of 4194304 bytes in a partition of ";
  for (const char* option : {"-MBI", "-MMU", "-RBC"}) {
    SCOPED_TRACE(option);
    const image::Shell run = Plain(disk, option);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(sizes), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", which it runs past; nothing was written"), std::string::npos) << run.out;
    EXPECT_EQ(image::ReadImage(disk.image), patched);
  }
  const image::Shell check = Plain(disk, "-CHK");
  EXPECT_NE(check.out.find(", which it runs past; only the partition is read"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("Past the end of the volume's partition"), std::string::npos) << check.out;
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(image::ReadImage(disk.image), patched);
}

// A directory outside the host whose chain comes back to itself: the search
// and the check read it once, and the image does not change. The loop hides
// which clusters are in use, so the check of the host ends as on a sound
// volume but for the note that names the directory and the -RBC it runs,
// which may create index files, counted as one that cannot complete.
TEST(HostileImage, LoopingDirectoryElsewhereIsReadOnce) {
  SKIP_WITHOUT_TOOLS();
  Disk sound;
  sound.Wrap();
  const image::Shell expected = Plain(sound, "-C BBS -CHK");

  Disk disk;
  image::RunShell("MTOOLS_SKIP_CHECK=1 mmd -i '" + disk.volume.string() + "' ::JUNK");
  Bytes volume = image::ReadImage(disk.volume);
  const std::string name = "JUNK       ";
  const std::size_t entry = static_cast<std::size_t>(
      std::search(volume.begin(), volume.end(), name.begin(), name.end()) - volume.begin());
  ASSERT_LT(entry, volume.size());
  const std::uint32_t junk = Load16(volume, entry + 26);
  const std::size_t fat = Load16(volume, 14) * 512u;
  for (std::size_t copy = 0; copy < 2; ++copy) {
    const std::size_t at = fat + copy * Load16(volume, 22) * 512u + 2 * junk;
    volume[at] = static_cast<std::uint8_t>(junk);
    volume[at + 1] = static_cast<std::uint8_t>(junk >> 8);
  }
  WriteFile(disk.volume, volume);
  disk.Wrap();
  const image::Shell check = Plain(disk, "-C BBS -CHK");
  const std::string note = "tavorin: /JUNK: its cluster chain loops back to cluster " +
                           std::to_string(junk) +
                           "; the clusters in use on the volume are not known, so no file may "
                           "be created or grow there\n";
  const std::string findings = expected.out.substr(0, expected.out.rfind("(Tavorin)"));
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_EQ(check.out, note + findings + Sjis("(Tavorin)Error > -RBC を完了できません。") + "\n");
  const image::Shell searched = Plain(disk, "-CHK");
  EXPECT_EQ(searched.status, 1) << searched.out;
  EXPECT_EQ(image::ReadImage(disk.image), disk.bytes);
}

// Containers whose header fields disagree: each named by the field and its
// value; one whose data size fits the file is used as that size says.
TEST(HostileImage, ContainersAreNamedByTheFieldThatIsWrong) {
  SKIP_WITHOUT_TOOLS();
  Disk disk;
  disk.Wrap();
  const image::Shell sound = Plain(disk, "-CHK");
  const std::uint64_t data = disk.bytes.size() - kHdiHeader;
  const std::uint32_t cylinders = Load16(disk.bytes, kHdiCylinders);

  Bytes cut(disk.bytes.begin(), disk.bytes.end() - 1);
  WriteFile(disk.image, cut);
  image::Shell run = Plain(disk, "-CHK");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "tavorin: host.img: an HDI image cut short: its header gives 4096 + " +
                         std::to_string(data) + " bytes, but the file holds " +
                         std::to_string(cut.size()) + "\n");

  Bytes longer = disk.bytes;
  Put32(longer, kHdiCylinders, cylinders + 1);
  WriteFile(disk.image, longer);
  run = Plain(disk, "-CHK");
  const std::uint64_t geometry = data / cylinders * (cylinders + 1);
  EXPECT_EQ(run.status, sound.status);
  EXPECT_EQ(run.out, "tavorin: host.img: an HDI header whose data size " + std::to_string(data) +
                         " disagrees with its geometry 17x8x" + std::to_string(cylinders + 1) +
                         "x512 = " + std::to_string(geometry) + "; its data size is used\n" +
                         sound.out);

  Bytes odd = disk.bytes;
  Put32(odd, kHdiSectorSize, 300);
  WriteFile(disk.image, odd);
  run = Plain(disk, "-MBI");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "tavorin: host.img: an HDI header whose sector size 300 is none of 256, 512, "
                     "1024 and 2048\n");
  EXPECT_EQ(image::ReadImage(disk.image), odd);
}

// -MMU creates nothing inside the volume: a full volume stops nothing, and
// nothing is left in it that the run did not own.
TEST(HostileImage, FullVolumeStopsNoRunThatCreatesNothingInIt) {
  SKIP_WITHOUT_TOOLS();
  Disk disk;
  const std::string free = image::RunShell("MTOOLS_SKIP_CHECK=1 mdir -i '" + disk.volume.string() +
                                           "' :: | grep 'bytes free' | tr -dc 0-9")
                               .out;
  image::PutFile(disk.volume, "::PAD", Bytes(std::stoul(free), 'p'));
  disk.Wrap();
  const image::Shell run = Plain(disk, "-MMU");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(disk.Listing().find("(TV)"), std::string::npos) << disk.Listing();
  EXPECT_EQ(disk.Fsck().status, 0) << disk.Fsck().out;
}

}  // namespace
}  // namespace tavorin::test
