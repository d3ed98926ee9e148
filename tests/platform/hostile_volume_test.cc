// Volumes damaged on purpose around a host, as a hostile or a failing disk
// leaves them: each case patches a copy of a volume made by mkfs.fat and
// filled by mcopy, and runs every option on it with the real binary. A run is
// refused with its line and the image unchanged, or it acts as on the host
// copied out; either way the files outside the host keep their bytes (read
// back with mcopy) and fsck.fat finds no cluster in two files that the run
// put there.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fat_names.h"
#include "platform/fat_volume.h"
#include "platform/file_io.h"
#include "support/fat_host.h"
#include "support/fat_image.h"
#include "support/fault_run.h"
#include "support/raw_volume.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kHostOptions{"--headers", "300", "--files", "50", "--mails", "50",
                                            "--users",   "40",  "--log",   "100", "--seed", "1"};
const image::VolumeFormat kFormat{16, 512, 1, 4096};
const image::Layout kLayout{image::Container::kHdi, image::Table::kPc98};
const char* const kOptions[] = {"-RBC", "-MBI", "-RFC", "-RMC", "-CL10", "-MMU", "-CHK"};
// The options that create or extend files.
bool Grows(const std::string& option) { return option == "-RBC" || option == "-MBI" || option == "-MMU"; }

const std::string kUser = "(TW)USER   ";
const std::string kBbst = "(TW)BBST   ";

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void Mtools(const std::string& command, const fs::path& volume, const std::string& args) {
  const image::Shell shell =
      image::RunShell("MTOOLS_SKIP_CHECK=1 " + command + " -i " + Quoted(volume) + " " + args);
  if (shell.status != 0) throw std::runtime_error(command + " " + args + ": " + shell.out);
}

// The volume every case starts from: the host at /BBS, a file beside it at
// the root and a directory of two files.
struct Volume {
  Host work;
  Host host;
  fs::path file;
  unsigned free_dat = 0;  // the cluster of /JUNK/FREE.DAT, which mtools may not read
  fs::path Path(const std::string& name) const { return work.dir() / name; }
};

void MakeVolume(Volume& v) {
  Generate(v.host, kHostOptions);
  v.file = v.Path("host.vol");
  image::MakeVolume(v.file, kFormat);
}

unsigned Cluster(const RawVolume& raw, const std::vector<std::string>& path);

void FillVolume(Volume& v) {
  image::PutFiles(v.file, "BBS", v.host.dir() / "sysdat");
  image::PutFile(v.file, "::VICTIM.DAT", Pattern(3000, 1));
  Mtools("mmd", v.file, "::JUNK");
  image::PutFile(v.file, "::JUNK/X.DAT", Pattern(700, 2));
  image::PutFile(v.file, "::JUNK/FREE.DAT", Pattern(300, 3));
  const RawVolume raw(v.file);
  v.free_dat = raw.FirstAt(raw.EntryIn(Cluster(raw, {"JUNK       "}), "FREE    DAT"));
}

unsigned Cluster(const RawVolume& raw, const std::vector<std::string>& path) {
  unsigned dir = 0;
  for (const std::string& name : path) dir = raw.FirstAt(raw.EntryIn(dir, name));
  return dir;
}

// A second data directory at /BBS, of the host's files, whose entry names it
// `sysdat` in the lower case only other systems write: the same 8.3 name as
// SYSDAT, and a lower-case flag.
void SecondDataDirectory(Volume& v, const std::function<void(RawVolume&, unsigned)>& damage) {
  Mtools("mmd", v.file, "::BBS/SYSDAX");
  for (const auto& entry : fs::directory_iterator(v.host.dir() / "sysdat")) {
    image::PutFile(v.file, "::BBS/SYSDAX/" + UpperCase(entry.path().filename().string()),
                   ReadFile(entry.path()));
  }
  RawVolume raw(v.file);
  const unsigned bbs = Cluster(raw, {"BBS        "});
  const std::size_t entry = raw.EntryIn(bbs, "SYSDAX     ");
  std::memcpy(raw.bytes.data() + entry, "SYSDAT     ", 11);
  raw.bytes[entry + fat::dirent::kCaseFlags] = fat::dirent::kLowerBase;
  damage(raw, raw.FirstAt(entry));
  raw.Save(v.file);
}

// /JUNK's chain looped: its cluster to a free one and back.
void LoopJunk(RawVolume& raw) {
  const unsigned junk = Cluster(raw, {"JUNK       "});
  const unsigned other = raw.FreeCluster(junk + 1);
  raw.SetNext(junk, other);
  raw.SetNext(other, junk);
}

// /JUNK/FREE.DAT starting on a cluster the FAT marks free.
void FreeFreeDat(RawVolume& raw) {
  const std::size_t entry = raw.EntryIn(Cluster(raw, {"JUNK       "}), "FREE    DAT");
  raw.SetNext(raw.FirstAt(entry), 0);
}

// Long-name entries left by a file deleted in SYSDAT, in front of its slot,
// whose checksum is that of the index file a run creates first there.
void OrphanedLongName(Volume& v, const std::string& created11) {
  image::PutFile(v.file, "::BBS/SYSDAT/Old name.txt", Pattern(100, 4));
  Mtools("mdel", v.file, "'::BBS/SYSDAT/Old name.txt'");
  RawVolume raw(v.file);
  const std::size_t slot = raw.EntryOf("\xE5LDNAM~1TXT");
  raw.bytes[slot - 32] = 0x41;  // the last (and only) long-name part, as it was
  raw.bytes[slot - 32 + 13] = fat::LongNameChecksum(reinterpret_cast<const std::uint8_t*>(created11.data()));
  raw.Save(v.file);
}

struct Hostile {
  const char* name;
  std::function<void(Volume&)> make;
  // The words of the line every option is refused with; null where the
  // options run as on the host copied out.
  const char* refused;
  // The words of the line the options that create or extend no file note;
  // the others are refused with it.
  const char* unknown;
};

void PrintTo(const Hostile& h, std::ostream* out) { *out << h.name; }

const Hostile kHostile[] = {
    {"SecondSysdatInLowerCaseWhoseUserFileSharesAClusterElsewhere",
     [](Volume& v) {
       FillVolume(v);
       SecondDataDirectory(v, [](RawVolume& raw, unsigned data) {
         raw.SetFirstAt(raw.EntryIn(data, kUser), raw.First("VICTIM  DAT"));
       });
     },
     "tavorin: /BBS: SYSDAT and sysdat are two entries of one name", nullptr},
    {"SecondSysdatInLowerCaseWhoseBoardHeadersHoldThreeClustersFor60000Bytes",
     [](Volume& v) {
       FillVolume(v);
       SecondDataDirectory(v, [](RawVolume& raw, unsigned data) {
         const std::size_t entry = raw.EntryIn(data, kBbst);
         raw.SetNext(raw.ChainFrom(raw.FirstAt(entry))[2], 0xFFFF);
         raw.SetSizeAt(entry, 60000);
       });
     },
     "tavorin: /BBS: SYSDAT and sysdat are two entries of one name", nullptr},
    {"LoopingDirectoryHoldsAFileThatSharesAClusterWithTheHost",
     [](Volume& v) {
       FillVolume(v);
       RawVolume raw(v.file);
       LoopJunk(raw);
       const unsigned shared = raw.Chain(kUser)[1];
       raw.SetFirstAt(raw.EntryIn(Cluster(raw, {"JUNK       "}), "X       DAT"), shared);
       raw.Save(v.file);
     },
     "tavorin: /BBS/SYSDAT/(TW)USER: it shares cluster", nullptr},
    {"LoopingDirectoryHoldsAFileOnAFreeCluster",
     [](Volume& v) {
       FillVolume(v);
       RawVolume raw(v.file);
       LoopJunk(raw);
       FreeFreeDat(raw);
       raw.Save(v.file);
     },
     nullptr,
     "tavorin: /JUNK: its cluster chain loops back to cluster"},
    {"FileOnAFreeClusterUnderASoundDirectory",
     [](Volume& v) {
       FillVolume(v);
       RawVolume raw(v.file);
       FreeFreeDat(raw);
       raw.Save(v.file);
     },
     nullptr, nullptr},
    {"OrphanedLongNameInFrontOfTheSlotACreatedFileTakes",
     [](Volume& v) {
       // Every index file but one, which -MBI and -RBC create.
       ASSERT_EQ(RunBinaryApart(v.host.dir(), {"-MBI"}).status, 0);
       const std::string created = "(ix)b011";
       ASSERT_TRUE(fs::remove(v.host.dir() / "sysdat" / created));
       FillVolume(v);
       OrphanedLongName(v, "(IX)B011   ");
     },
     nullptr, nullptr},
};

// The files outside the host, as mtools reads them, and the cluster of the
// one it cannot read.
std::map<std::string, Bytes> Outside(const Volume& v, const fs::path& image, const image::Place& place) {
  const fs::path cut = v.Path("outside.vol");
  image::Cut(image, place, cut);
  const fs::path out = v.Path("outside");
  fs::remove_all(out);
  image::Extract(cut, "VICTIM.DAT", out);
  image::Extract(cut, "JUNK/X.DAT", out);
  std::map<std::string, Bytes> files = image::FilesIn(out);
  const RawVolume raw(cut);
  const auto at = raw.bytes.begin() + static_cast<std::ptrdiff_t>(raw.ClusterAt(v.free_dat));
  files["FREE.DAT"] = Bytes(at, at + static_cast<std::ptrdiff_t>(raw.cluster));
  return files;
}

std::string Fsck(const Volume& v, const fs::path& image, const image::Place& place) {
  const fs::path cut = v.Path("fsck.vol");
  image::Cut(image, place, cut);
  return image::Check(cut).out;
}

bool SharesClusters(const std::string& fsck) { return fsck.find("share") != std::string::npos; }

class HostileVolume : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileVolume, IsRefusedOrWorkedOnWithNothingOutsideTheHostChanged) {
  if (!image::HaveFatTools()) GTEST_SKIP() << "needs dosfstools and mtools (Linux only)";
  const Hostile& h = GetParam();
  Volume v;
  MakeVolume(v);
  h.make(v);
  if (HasFatalFailure()) return;
  const fs::path image = v.Path("host.img");
  const image::Place place = image::Wrap(kLayout, {v.file}, image).front();
  const Bytes original = image::ReadImage(image);
  const auto outside = Outside(v, image, place);
  const bool shared_before = SharesClusters(Fsck(v, image, place));
  ASSERT_EQ(outside.size(), 3u);
  // The host copied out, for the options that run.
  const fs::path copied = v.Path("copied");
  if (h.refused == nullptr) image::Extract(v.Path("outside.vol"), "BBS", copied);
  for (const char* option : kOptions) {
    SCOPED_TRACE(option);
    WriteFile(image, original);
    const SplitRunResult run = RunBinaryApart(v.work.dir(), {"--image", "host.img", option});
    const char* refusal = h.refused != nullptr ? h.refused : Grows(option) ? h.unknown : nullptr;
    if (refusal != nullptr) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
      EXPECT_EQ(image::ReadImage(image), original);
      continue;
    }
    const fs::path copy = v.Path("copy");
    fs::remove_all(copy);
    fs::copy(copied, copy, fs::copy_options::recursive);
    const SplitRunResult on_copy = RunBinaryApart(copy / "BBS", {option});
    if (h.unknown != nullptr) {
      EXPECT_NE(run.err.find(h.unknown), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("so no file may be created or grow there"), std::string::npos) << run.err;
    }
    if (h.unknown != nullptr && std::string(option) == "-CHK") {
      // -RBC, which the check runs, could not: it creates index files.
      EXPECT_EQ(run.status, 1);
    } else {
      EXPECT_EQ(run.status, on_copy.status);
      EXPECT_EQ(run.out, on_copy.out);
      const fs::path back = v.Path("back");
      fs::remove_all(back);
      const fs::path cut = v.Path("back.vol");
      image::Cut(image, place, cut);
      image::Extract(cut, "BBS", back);
      EXPECT_EQ(image::FilesIn(back), image::FilesIn(copy));
    }
    EXPECT_EQ(Outside(v, image, place), outside);
    const std::string fsck = Fsck(v, image, place);
    if (!shared_before) {
      EXPECT_FALSE(SharesClusters(fsck)) << fsck;
    }
  }
}

// A file whose chain holds fewer clusters than its size has bytes in no
// cluster: it opens for nothing, however it is reached.
TEST(HostileVolumeFile, WhoseChainIsShorterThanItsSizeNeverOpens) {
  if (!image::HaveFatTools()) GTEST_SKIP() << "needs dosfstools and mtools (Linux only)";
  Volume v;
  v.file = v.Path("short.vol");
  image::MakeVolume(v.file, kFormat);
  image::PutFile(v.file, "::SHORT.DAT", Pattern(3 * 512, 5));
  RawVolume raw(v.file);
  raw.SetSizeAt(raw.EntryOf("SHORT   DAT"), 60000);
  raw.Save(v.file);
  std::shared_ptr<io::File> file = io::OpenPlatformImage(v.file.string(), io::Mode::kUpdate);
  ASSERT_NE(file, nullptr);
  const fat::BootSector boot = fat::ReadLayout(*file, 0, file->Size().bytes);
  ASSERT_TRUE(boot.layout) << boot.problem;
  auto volume = std::make_shared<fat::Volume>(file, 0, *boot.layout);
  ASSERT_TRUE(volume->Load());
  for (io::Mode mode : {io::Mode::kRead, io::Mode::kUpdate}) {
    EXPECT_EQ(volume->Open(0, "SHORT.DAT", mode, "SHORT.DAT"), nullptr);
    EXPECT_EQ(io::LastFailure().cause, io::Cause::kBrokenChain);
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, HostileVolume, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& info) { return info.param.name; });

}  // namespace
}  // namespace tavorin::test
