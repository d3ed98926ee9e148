#include "store/overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/file_io.h"
#include "platform/image_host.h"
#include "store/handle_table.h"
#include "store/user_file.h"
#include "support/fat_image.h"
#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

// A bound small enough that a test's file outgrows it.
constexpr std::size_t kMemoryLimit = std::size_t{1} << 20;

class Overlay : public StoreTest {
 protected:
  void SetUp() override { overlay::Begin(session, kMemoryLimit); }
  void TearDown() override {
    overlay::End(session);
    StoreTest::TearDown();
  }
};

std::string PathIn(const Host& host, const std::string& name) { return host.Path(name).string(); }

Bytes ReadThrough(io::File& file, std::uint64_t offset, std::size_t size) {
  Bytes bytes(size, 0xEE);
  bytes.resize(file.ReadAt(offset, bytes.data(), size).count);
  return bytes;
}

struct Range {
  std::uint64_t offset;
  std::uint64_t size;
  bool operator==(const Range&) const = default;
};

std::vector<Range> Changes(Session& session, const std::string& path) {
  std::vector<Range> ranges;
  overlay::ForEachChange(session, path, [&](std::uint64_t offset, std::uint64_t size) {
    ranges.push_back({offset, size});
  });
  return ranges;
}

// The runs of bytes in which `now` differs from `was`, bytes past was's end included.
std::vector<Range> Differences(const Bytes& was, const Bytes& now) {
  std::vector<Range> ranges;
  for (std::size_t i = 0; i < now.size();) {
    if (i < was.size() && was[i] == now[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < now.size() && (end >= was.size() || was[end] != now[end])) ++end;
    ranges.push_back({i, end - i});
    i = end;
  }
  return ranges;
}

#if defined(__linux__)
// The temporary files of this process's overlay, as its open descriptors name
// them; a file already removed from its directory ends in " (deleted)".
struct SpillDescriptor {
  int fd;
  std::string target;
};

std::vector<SpillDescriptor> SpillDescriptors() {
  std::vector<SpillDescriptor> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.find("tavorin-check-") == std::string::npos) continue;
    found.push_back({std::stoi(entry.path().filename().string()), target});
  }
  return found;
}

std::vector<std::string> OpenSpillFiles() {
  std::vector<std::string> names;
  for (const SpillDescriptor& spill : SpillDescriptors()) names.push_back(spill.target);
  return names;
}
#elif defined(_WIN32)
// The overlay's temporary files by name: on Windows an open file keeps its
// name, and the overlay removes it when it ends.
std::vector<std::string> SpillFilesInTemp() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("tavorin-check-")) names.push_back(name);
  }
  return names;
}
#endif

TEST_F(Overlay, WritesReadBackGrowTheFileAndNeverReachTheDisk) {
  Host host;
  const Bytes disk = Ramp(10000);
  host.Write("f", disk);
  std::unique_ptr<io::File> file = session.Files().Open(PathIn(host, "f"), io::Mode::kUpdate);
  ASSERT_NE(file, nullptr);
  const Bytes across(300, 0xFE);  // crosses the page boundary at 4096; never a Ramp byte
  ASSERT_TRUE(file->WriteAt(4000, across.data(), across.size()));
  const Bytes past(5, 0xFD);  // leaves a gap of zeros behind the old end
  ASSERT_TRUE(file->WriteAt(10010, past.data(), past.size()));

  Bytes expected = Spliced(Spliced(disk, 4000, across), 10010, past);
  EXPECT_EQ(file->Size().bytes, 10015u);
  EXPECT_EQ(ReadThrough(*file, 0, 20000), expected);
  EXPECT_EQ(ReadThrough(*file, 10012, 10), Slice(expected, 10012, 3));
  EXPECT_TRUE(overlay::Changed(session, PathIn(host, "f")));
  EXPECT_EQ(Changes(session, PathIn(host, "f")), (std::vector<Range>{{4000, 300}, {10000, 15}}));

  Bytes original(20);
  EXPECT_EQ(overlay::ReadOriginal(session, PathIn(host, "f"), 4090, original.data(), 20), 20u);
  EXPECT_EQ(original, Slice(disk, 4090, 20));
  EXPECT_TRUE(file->Sync());
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(host.Read("f"), disk);
}

TEST_F(Overlay, WriteOfTheBytesAlreadyThereChangesNothing) {
  Host host;
  const Bytes disk = Ramp(9000, 3);
  host.Write("f", disk);
  std::unique_ptr<io::File> file = session.Files().Open(PathIn(host, "f"), io::Mode::kUpdate);
  ASSERT_TRUE(file->WriteAt(0, disk.data(), disk.size()));
  EXPECT_FALSE(overlay::Changed(session, PathIn(host, "f")));
  // Changed and changed back again: the bytes read back as written, the file as on the disk.
  const Bytes other(100, 0x5A);
  ASSERT_TRUE(file->WriteAt(5000, other.data(), other.size()));
  ASSERT_TRUE(file->WriteAt(5000, disk.data() + 5000, other.size()));
  EXPECT_EQ(ReadThrough(*file, 0, disk.size()), disk);
  EXPECT_FALSE(overlay::Changed(session, PathIn(host, "f")));
  EXPECT_TRUE(Changes(session, PathIn(host, "f")).empty());
}

TEST_F(Overlay, CreatedFileLivesOnlyInTheOverlayUntilItIsReset) {
  Host host;
  const std::string path = PathIn(host, "new");
  EXPECT_EQ(session.Files().Open(path, io::Mode::kUpdate), nullptr);
  std::unique_ptr<io::File> created = session.Files().Open(path, io::Mode::kCreateNew);
  ASSERT_NE(created, nullptr);
  const Bytes entry(16, 0x07);
  ASSERT_TRUE(created->WriteAt(32, entry.data(), entry.size()));
  ASSERT_TRUE(created->Close());

  std::unique_ptr<io::File> again = session.Files().Open(path, io::Mode::kUpdate);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ReadThrough(*again, 0, 100), Spliced(Bytes(32, 0), 32, entry));
  EXPECT_EQ(session.Files().Open(path, io::Mode::kCreateNew), nullptr);
  overlay::FileState state = overlay::StateOf(session, path);
  EXPECT_FALSE(state.existed);
  EXPECT_TRUE(state.exists);
  EXPECT_EQ(state.size, 48u);
  EXPECT_FALSE(host.Exists("new"));

  overlay::Reset(session);
  EXPECT_EQ(ReadThrough(*again, 0, 100), Bytes{});  // a file of before the reset is closed
  EXPECT_EQ(session.Files().Open(path, io::Mode::kUpdate), nullptr);
}

TEST_F(Overlay, RemoveEmptyingCreateAndDirectorySyncLeaveTheDiskAlone) {
  Host host;
  host.Write("gone", Ramp(50));
  host.Write("emptied", Ramp(60));
  EXPECT_TRUE(session.Files().Remove(PathIn(host, "gone")));
  EXPECT_EQ(session.Files().Open(PathIn(host, "gone"), io::Mode::kRead), nullptr);
  std::unique_ptr<io::File> emptied =
      session.Files().Open(PathIn(host, "emptied"), io::Mode::kCreate);
  ASSERT_NE(emptied, nullptr);
  EXPECT_EQ(emptied->Size().bytes, 0u);
  EXPECT_EQ(ReadThrough(*emptied, 0, 10), Bytes{});
  session.Files().SyncDirectory(host.Path("").string());
  EXPECT_TRUE(overlay::Changed(session, PathIn(host, "gone")));
  EXPECT_TRUE(overlay::Changed(session, PathIn(host, "emptied")));
  EXPECT_EQ(host.Read("gone"), Ramp(50));
  EXPECT_EQ(host.Read("emptied"), Ramp(60));
}

// Random writes over a file larger than the overlay's memory, half of them
// with the bytes already there, against a plain copy of what the file holds.
// Writes runs of random length at random places, about half of their bytes
// the ones already there, some past the end; `model` follows what the file
// must then hold.
void WriteRandomly(io::File& file, Bytes& model, std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  for (int i = 0; i < 6000; ++i) {
    const std::size_t length = 1 + random() % 9000;
    const std::size_t offset = random() % (size + 5000);
    Bytes bytes(length);
    for (std::size_t k = 0; k < length; ++k) {
      bool same = random() % 2 == 0 && offset + k < model.size();
      bytes[k] = same ? model[offset + k] : static_cast<std::uint8_t>(random());
    }
    if (model.size() < offset + length) model.resize(offset + length, 0);
    std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(offset));
    ASSERT_TRUE(file.WriteAt(offset, bytes.data(), bytes.size()));
  }
}

TEST_F(Overlay, SpillsPastItsMemoryAndStillReadsBackWhatWasWritten) {
  Host host;
  const std::size_t size = kMemoryLimit * 2 + 12345;
  const Bytes disk = Ramp(size, 9);
  host.Write("big", disk);
  const std::string path = PathIn(host, "big");
  std::unique_ptr<io::File> file = session.Files().Open(path, io::Mode::kUpdate);
  Bytes model = disk;
  WriteRandomly(*file, model, size, 7);
#if defined(__linux__)
  std::vector<std::string> spill = OpenSpillFiles();
  ASSERT_EQ(spill.size(), 1u);
  EXPECT_TRUE(spill[0].ends_with(" (deleted)")) << spill[0] << " is still in its directory";
  EXPECT_TRUE(spill[0].starts_with(fs::temp_directory_path().string())) << spill[0];
#elif defined(_WIN32)
  EXPECT_EQ(SpillFilesInTemp().size(), 1u);
#endif
  EXPECT_EQ(file->Size().bytes, model.size());
  EXPECT_EQ(ReadThrough(*file, 0, model.size() + 10), model);
  EXPECT_EQ(Changes(session, path), Differences(disk, model));
  overlay::End(session);
#if defined(__linux__)
  EXPECT_TRUE(OpenSpillFiles().empty());
#elif defined(_WIN32)
  EXPECT_TRUE(SpillFilesInTemp().empty());
#endif
  EXPECT_EQ(host.Read("big"), disk);
}

// Each run after a reset writes its pages over the temporary file's slots of
// the run before; what it reads back is its own.
TEST_F(Overlay, RunAfterResetReadsOnlyItsOwnSpilledPages) {
  Host host;
  const std::size_t size = kMemoryLimit * 3;
  const Bytes disk = Ramp(size, 5);
  host.Write("big", disk);
  const std::string path = PathIn(host, "big");
  for (unsigned run = 1; run <= 3; ++run) {
    std::unique_ptr<io::File> file = session.Files().Open(path, io::Mode::kUpdate);
    Bytes model = disk;
    WriteRandomly(*file, model, size / run, run);
    EXPECT_EQ(file->Size().bytes, model.size()) << "run " << run;
    EXPECT_EQ(ReadThrough(*file, 0, model.size()), model) << "run " << run;
    EXPECT_EQ(Changes(session, path), Differences(disk, model)) << "run " << run;
    overlay::Reset(session);
  }
  EXPECT_EQ(host.Read("big"), disk);
}

#if defined(__linux__)
// A read of the temporary file that fails leaves the bytes kept there
// unknown: the read of the file they belong to fails, under its name and
// with the cause, and gives no zeros in their place.
TEST_F(Overlay, AFailedReadOfTheTemporaryFileFailsTheReadOfTheFile) {
  Host host;
  const std::size_t size = kMemoryLimit * 2;
  const Bytes disk = Ramp(size, 3);
  host.Write("big", disk);
  const std::string path = PathIn(host, "big");
  std::unique_ptr<io::File> file = session.Files().Open(path, io::Mode::kUpdate);
  Bytes model = disk;
  WriteRandomly(*file, model, size, 11);
  // The temporary file's descriptor now names a file open for writing only.
  const std::vector<SpillDescriptor> spills = SpillDescriptors();
  ASSERT_EQ(spills.size(), 1u);
  const int spill = spills[0].fd;
  const int write_only = ::open("/dev/null", O_WRONLY);
  ASSERT_EQ(::dup2(write_only, spill), spill);
  ::close(write_only);
  Bytes bytes(model.size());
  const io::ReadResult got = file->ReadAt(0, bytes.data(), bytes.size());
  EXPECT_TRUE(got.failed);
  EXPECT_EQ(io::LastFailure().path, path);
  EXPECT_EQ(io::LastFailure().Text(), "the check's temporary file cannot be read: Bad file descriptor");
}
#endif

// The store may read the disk's bytes in place, but only where no write has
// reached them; a file the writes emptied shows none of them.
TEST_F(Overlay, MapsTheDiskOnlyWhereNoWriteReachedIt) {
  Host host;
  const Bytes disk = Ramp(3 * 4096 + 100, 4);
  host.Write("f", disk);
  host.Write("emptied", Ramp(5000));
  std::unique_ptr<io::File> file = session.Files().Open(PathIn(host, "f"), io::Mode::kUpdate);
  ASSERT_NE(file, nullptr);
  const std::span<const std::uint8_t> mapped = file->MappedBytes(0, disk.size());
  if (!mapped.empty()) {
    EXPECT_EQ(Bytes(mapped.begin(), mapped.end()), disk);
  }
  ASSERT_TRUE(file->WriteAt(5000, disk.data() + 5000, 50));  // the bytes already there
  const Bytes other(1, 0xFF);
  ASSERT_TRUE(file->WriteAt(9000, other.data(), 1));  // page 2
  const struct {
    std::uint64_t offset;
    std::size_t size;
    bool shows;
  } cases[] = {
      {0, 8192, true},   {8191, 1, true},        {8192, 1, false},
      {4000, 5000, false}, {12288, 100, true}, {12288, 101, false},  // past the disk's end
  };
  for (const auto& c : cases) {
    const std::span<const std::uint8_t> shown = file->MappedBytes(c.offset, c.size);
    EXPECT_EQ(!shown.empty(), c.shows && !mapped.empty())
        << c.offset << "+" << c.size;
  }
  std::unique_ptr<io::File> emptied =
      session.Files().Open(PathIn(host, "emptied"), io::Mode::kCreate);
  ASSERT_NE(emptied, nullptr);
  EXPECT_TRUE(emptied->MappedBytes(0, 1).empty());
}

// The store's transfers through the overlay, over a file larger than both the
// store's cache and the overlay's memory, so that lines are written to the
// overlay, pages to the temporary file, and both read back, in place or not.
TEST_F(Overlay, StoreTransfersThroughItMatchAPlainFileAndLeaveTheDiskAlone) {
  Host host;
  const Bytes disk = Ramp(std::size_t{12} << 20, 3);
  host.Write("(tw)user", disk);
  Bytes model = disk;
  Captured(host.dir(), [&] {
    ASSERT_EQ(UserFileOpen(session), 0);
    EXPECT_EQ(ScatterTransfers(session, FileId::kUser, model, 778), 0u);
    UserFileClose(session);
    const std::string path = DataPath(session, "(tw)user");
    Bytes now(model.size() + 10);
    now.resize(overlay::ReadCurrent(session, path, 0, now.data(), now.size()));
    EXPECT_TRUE(now == model);
    EXPECT_EQ(Changes(session, path), Differences(disk, model));
  });
  EXPECT_TRUE(host.Read("(tw)user") == disk);
}

// Overlays side by side over one opener below, each on a thread of its own
// and spilling past its memory: each reads the disk's bytes and its own
// writes only and reports only its own changes; the disk keeps its bytes.
void ExpectSideBySideOnThreads(io::Opener& below, const std::string& path, const Bytes& disk) {
  constexpr unsigned kOverlays = 3;
  std::vector<Bytes> models(kOverlays, disk);
  std::vector<Bytes> seen(kOverlays);
  std::vector<std::vector<Range>> changes(kOverlays);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < kOverlays; ++i) {
    threads.emplace_back([&, i] {
      Session run;
      overlay::Overlay mine(run, below, kMemoryLimit);
      std::unique_ptr<io::File> file = mine.Open(path, io::Mode::kUpdate);
      ASSERT_NE(file, nullptr);
      WriteRandomly(*file, models[i], disk.size(), 20 + i);
      seen[i] = ReadThrough(*file, 0, models[i].size() + 10);
      mine.ForEachChange(path, [&](std::uint64_t offset, std::uint64_t length) {
        changes[i].push_back({offset, length});
      });
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (unsigned i = 0; i < kOverlays; ++i) {
    SCOPED_TRACE("overlay " + std::to_string(i));
    EXPECT_TRUE(seen[i] == models[i]);
    EXPECT_EQ(changes[i], Differences(disk, models[i]));
  }
  EXPECT_FALSE(models[0] == models[1]);
}

TEST(Overlays, SideBySideOnThreadsOverThePlatformsFiles) {
  Host host;
  const Bytes disk = Ramp(kMemoryLimit * 2 + 777, 9);
  host.Write("shared", disk);
  ExpectSideBySideOnThreads(io::PlatformOpener(), PathIn(host, "shared"), disk);
  EXPECT_TRUE(host.Read("shared") == disk);
}

// A host in a volume made by mkfs.fat and mcopy, open read-only as the check
// opens it; its system file holds `sysd`.
class ReadOnlyVolume {
 public:
  explicit ReadOnlyVolume(const Bytes& sysd) {
    image::MakeVolume(volume_, {16, 512, 1, 4096});
    image::RunShell("MTOOLS_SKIP_CHECK=1 mmd -i '" + volume_.string() + "' ::BBS ::BBS/SYSDAT");
    image::PutFile(volume_, "::BBS/SYSDAT/(TW)SYSD", sysd);
    before_ = image::ReadImage(volume_);
    tavorin::image::Request request;
    request.path = volume_.string();
    request.writable = false;
    request.grows = false;
    request.data_directory = "sysdat";
    request.system_file = "(tw)sysd";
    host_ = tavorin::image::OpenHost(request, io::PlatformOpener());
  }
  bool open() const { return host_ != nullptr; }
  // The host's files on the volume.
  io::Opener& files() const { return *host_; }
  bool Unchanged() const { return image::ReadImage(volume_) == before_; }

 private:
  Host work_;
  fs::path volume_ = work_.dir() / "host.vol";
  Bytes before_;
  std::unique_ptr<io::Opener> host_;
};

TEST(Overlays, SideBySideOnThreadsOverOneReadOnlyVolume) {
  if (!image::HaveFatTools()) GTEST_SKIP() << "needs dosfstools and mtools";
  const Bytes sysd = Ramp(kMemoryLimit * 2 + 777, 6);
  ReadOnlyVolume volume(sysd);
  ASSERT_TRUE(volume.open());
  ExpectSideBySideOnThreads(volume.files(), "sysdat/(TW)SYSD", sysd);
  EXPECT_TRUE(volume.Unchanged());
}

// Two overlays over the one read-only volume of an image: a file written and
// one created through either are that overlay's only; the other goes on
// reading the disk's bytes, also after the first has ended.
TEST(Overlays, TwoOverOneReadOnlyVolumeEachSeeTheDisksBytes) {
  if (!image::HaveFatTools()) GTEST_SKIP() << "needs dosfstools and mtools";
  const Bytes sysd = Ramp(20000, 4);
  ReadOnlyVolume volume(sysd);
  ASSERT_TRUE(volume.open());
  Session run;
  auto first = std::make_unique<overlay::Overlay>(run, volume.files());
  overlay::Overlay second(run, volume.files());
  const std::string path = "sysdat/(TW)SYSD";
  std::unique_ptr<io::File> written = first->Open(path, io::Mode::kUpdate);
  std::unique_ptr<io::File> read = second.Open(path, io::Mode::kUpdate);
  ASSERT_NE(written, nullptr);
  ASSERT_NE(read, nullptr);
  const Bytes ones(5000, 1);
  ASSERT_TRUE(written->WriteAt(3000, ones.data(), ones.size()));
  ASSERT_NE(first->Open("sysdat/(TW)NEW", io::Mode::kCreateNew), nullptr);
  Bytes model = sysd;
  std::copy(ones.begin(), ones.end(), model.begin() + 3000);
  EXPECT_TRUE(ReadThrough(*written, 0, sysd.size()) == model);
  EXPECT_TRUE(ReadThrough(*read, 0, sysd.size()) == sysd);
  EXPECT_TRUE(first->Changed(path));
  EXPECT_FALSE(second.Changed(path));
  EXPECT_TRUE(first->StateOf("sysdat/(TW)NEW").exists);
  EXPECT_FALSE(second.StateOf("sysdat/(TW)NEW").exists);
  written.reset();
  first.reset();
  EXPECT_TRUE(ReadThrough(*read, 0, sysd.size()) == sysd);
  EXPECT_EQ(second.ReadCurrent(path, 0, model.data(), model.size()), sysd.size());
  EXPECT_TRUE(model == sysd);
  read.reset();
  EXPECT_TRUE(volume.Unchanged());
}

}  // namespace
}  // namespace tavorin::test
