// The platform's own files, on whichever platform the tests run: the opening
// modes, positioned transfers past 2 GiB up to the 4 GiB limit (sparse, so
// cheap), and the advisory lock between two handles of one file.

#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "support/function_opener.h"
#include "support/host.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;
using io::LockResult;
using io::Mode;

// Each test gets its own Host, so names such as "data" never meet those of another test. PathOf
// gives the path as a string, which is also the form LastFailure is compared with.
class PlatformFile : public StoreTest {
 protected:
  std::string PathOf(const std::string& name) const { return host.Path(name).string(); }
  Host host;
};

TEST_F(PlatformFile, ModesOpenCreateAndRefuseAsDocumented) {
  const std::string path = PathOf("data");
  EXPECT_EQ(io::OpenPlatformFile(path, Mode::kRead), nullptr);
  EXPECT_EQ(io::OpenPlatformFile(path, Mode::kUpdate), nullptr);
  EXPECT_FALSE(host.Exists("data")) << "opening an existing file created one";

  std::unique_ptr<io::File> made = io::OpenPlatformFile(path, Mode::kCreateNew);
  ASSERT_NE(made, nullptr);
  const Bytes ramp = Ramp(300);
  EXPECT_TRUE(made->WriteAt(0, ramp.data(), ramp.size()));
  EXPECT_TRUE(made->Close());
  EXPECT_EQ(io::OpenPlatformFile(path, Mode::kCreateNew), nullptr);

  std::unique_ptr<io::File> read = io::OpenPlatformFile(path, Mode::kRead);
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(read->WriteAt(0, ramp.data(), 1)) << "a read-only file took a write";
  EXPECT_EQ(read->Size().bytes, 300u);
  EXPECT_TRUE(read->Sync()) << "a file only read has nothing to store";
  read.reset();
  EXPECT_EQ(host.Read("data"), ramp);

  std::unique_ptr<io::File> emptied = io::OpenPlatformFile(path, Mode::kCreate);
  ASSERT_NE(emptied, nullptr);
  EXPECT_EQ(emptied->Size().bytes, 0u);
  emptied.reset();
  EXPECT_TRUE(io::RemovePlatformFile(path));
  EXPECT_FALSE(host.Exists("data"));
  EXPECT_FALSE(io::RemovePlatformFile(path));
}

TEST_F(PlatformFile, ADirectoryOpensInNoMode) {
  fs::create_directory(host.Path("dir"));
  for (Mode mode : {Mode::kRead, Mode::kUpdate, Mode::kCreate, Mode::kCreateNew}) {
    EXPECT_EQ(io::OpenPlatformFile(PathOf("dir"), mode), nullptr) << static_cast<int>(mode);
    EXPECT_EQ(io::LastFailure().path, PathOf("dir"));
    EXPECT_EQ(io::LastFailure().Text(), "Is a directory");
  }
}

// Every refusal and failure leaves the path as given and the reason in English.
TEST_F(PlatformFile, AFailedOpenNotesThePathAndWhy) {
  EXPECT_EQ(io::OpenPlatformFile(PathOf("none"), Mode::kUpdate), nullptr);
  EXPECT_EQ(io::LastFailure().path, PathOf("none"));
  EXPECT_EQ(io::LastFailure().Text(), "No such file or directory");
  host.Write("data", Ramp(10));
  EXPECT_EQ(io::OpenPlatformFile(PathOf("data"), Mode::kCreateNew), nullptr);
  EXPECT_EQ(io::LastFailure().Text(), "File exists");
  EXPECT_FALSE(io::RemovePlatformFile(PathOf("none")));
  EXPECT_EQ(io::LastFailure().path, PathOf("none"));
#if !defined(_WIN32)
  WriteFile(host.dir() / "outside", Ramp(10));
  fs::create_symlink(host.dir() / "outside", host.Path("out"));
  fs::create_symlink("data", host.Path("beside"));
  EXPECT_EQ(io::OpenPlatformFile(PathOf("out"), Mode::kUpdate), nullptr);
  EXPECT_EQ(io::LastFailure().Text(), "Symbolic link out of its directory");
  EXPECT_NE(io::OpenPlatformFile(PathOf("beside"), Mode::kUpdate), nullptr);
  for (Mode mode : {Mode::kCreate, Mode::kCreateNew}) {
    EXPECT_EQ(io::OpenPlatformFile(PathOf("beside"), mode), nullptr);
    EXPECT_EQ(io::LastFailure().Text(), "Is a symbolic link");
  }
  EXPECT_EQ(host.Read("data"), Ramp(10));
  ASSERT_EQ(::mkfifo(host.Path("fifo").c_str(), 0666), 0);
  for (Mode mode : {Mode::kRead, Mode::kUpdate, Mode::kCreate, Mode::kCreateNew}) {
    EXPECT_EQ(io::OpenPlatformFile(PathOf("fifo"), mode), nullptr);
    EXPECT_EQ(io::LastFailure().Text(), "Not a regular file");
  }
#endif
}

TEST_F(PlatformFile, TransfersPastTwoGibibytesReachTheirPlace) {
  std::unique_ptr<io::File> file = io::OpenPlatformFile(PathOf("big"), Mode::kCreate);
  ASSERT_NE(file, nullptr);
  const Bytes ramp = Ramp(256, 7);
  // Across the 2 GiB line, past it, at an odd offset, and ending at 4 GiB.
  const std::uint64_t offsets[] = {0x7FFFFF80u, 0x80000100u, 0xC0000001u, 0xFFFFFF00u};
  for (std::uint64_t offset : offsets) {
    ASSERT_TRUE(file->WriteAt(offset, ramp.data(), ramp.size())) << offset;
  }
  EXPECT_EQ(file->Size().bytes, 0x100000000u);
  for (std::uint64_t offset : offsets) {
    Bytes back(ramp.size());
    EXPECT_EQ(file->ReadAt(offset, back.data(), back.size()).count, ramp.size()) << offset;
    EXPECT_EQ(back, ramp) << offset;
  }
  Bytes tail(16, 0xEE);
  EXPECT_EQ(file->ReadAt(0xFFFFFFF8u, tail.data(), tail.size()).count, 8u);
  EXPECT_TRUE(file->Sync());
  EXPECT_TRUE(file->Close());
}

TEST_F(PlatformFile, LockIsHeldAgainstAnotherHandleUntilClosed) {
  host.Write("locked", Filled(10));
  auto open = [&] { return io::OpenPlatformFile(PathOf("locked"), Mode::kUpdate); };
  std::unique_ptr<io::File> first = open();
  std::unique_ptr<io::File> second = open();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->Lock(false), LockResult::kLocked);
  EXPECT_EQ(second->Lock(false), LockResult::kLocked) << "shared locks exclude each other";
  // The assignment closes the old second handle and with it its shared lock. That the new one
  // finds the file busy shows that the first handle's lock outlives the closing of another handle
  // in the same process.
  second = open();
  EXPECT_EQ(second->Lock(true), LockResult::kBusy);
  // With the last shared lock gone, the handle that was refused a moment ago gets the exclusive
  // one without being opened again.
  first.reset();
  EXPECT_EQ(second->Lock(true), LockResult::kLocked);
  std::unique_ptr<io::File> third = open();
  EXPECT_EQ(third->Lock(false), LockResult::kBusy);
  // The lock leaves the file's own bytes free for other handles.
  const Bytes ramp = Ramp(10);
  // The third handle holds no lock, and the second still holds the exclusive one while this write
  // goes through.
  EXPECT_TRUE(third->WriteAt(0, ramp.data(), ramp.size()));
  second.reset();
  third.reset();
  EXPECT_EQ(host.Read("locked"), ramp);
}

// A file whose reads fail while `failing` is set, as on a failing disk.
bool failing = false;
class FailingReads final : public io::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  io::ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    if (failing) return {0, true};
    return Inner().ReadAt(offset, buffer, size);
  }
};

std::unique_ptr<io::File> OpenFailingReads(const std::string& path, Mode mode) {
  std::unique_ptr<io::File> file = io::OpenPlatformFile(path, mode);
  if (file == nullptr) return nullptr;
  return std::make_unique<FailingReads>(std::move(file));
}

// The platform's rename replaces a file of the new name in one step. Through
// an opener that has none the bytes are copied, and a copy that fails takes
// the new name away, leaving the old one as it was.
TEST_F(PlatformFile, RenameReplacesTheNewNameAndAFailedCopyKeepsTheOld) {
  const Bytes ramp = Ramp(3000);
  host.Write("old", ramp);
  host.Write("new", Bytes(5, 1));
  EXPECT_TRUE(io::RenamePlatformFile(PathOf("old"), PathOf("new")));
  EXPECT_FALSE(host.Exists("old"));
  EXPECT_EQ(host.Read("new"), ramp);
  EXPECT_FALSE(io::RenamePlatformFile(PathOf("old"), PathOf("new")));
  EXPECT_EQ(io::LastFailure().path, PathOf("new"));

  FunctionOpener copying{OpenFailingReads, io::RemovePlatformFile, io::SyncPlatformDirectory};
  for (bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "the copy's read fails" : "the copy completes");
    host.Write("old", ramp);
    host.Write("new", Bytes(5, 1));
    failing = fails;
    EXPECT_EQ(copying.Rename(PathOf("old"), PathOf("new")), !fails);
    EXPECT_EQ(host.Exists("old"), fails);
    EXPECT_EQ(host.Exists("new"), !fails);
    if (!fails) {
      EXPECT_EQ(host.Read("new"), ramp);
    }
  }
  failing = false;
}
#if !defined(_WIN32)
// A name changed between the look at it and its open: the open reaches the
// file the look found, or none. Swapped for a link, the name is not followed;
// a link that led within the directory and now leads elsewhere, or a file put
// in the name's place, is refused as replaced; a file outside is never written.
fs::path swapped;  // the data file's name
fs::path outside;  // a file outside its directory

void LinkOutside() {
  fs::remove(swapped);
  fs::create_symlink(outside, swapped);
}

void RenameOver() {
  WriteFile(swapped.string() + ".new", Ramp(10, 3));
  fs::rename(swapped.string() + ".new", swapped);
}

TEST_F(PlatformFile, ANameSwappedBetweenItsLookAndItsOpenIsRefused) {
  struct Case {
    const char* what;
    bool link_at_look;
    void (*swap)();
    const char* cause;
  };
  const Case cases[] = {
      {"a file swapped for a link outside", false, LinkOutside, "Is a symbolic link"},
      {"a link within swapped for one outside", true, LinkOutside,
       "Replaced by another file while it was opened"},
      {"a link within whose file is renamed over", true, RenameOver,
       "Replaced by another file while it was opened"},
      {"a file renamed over", false, RenameOver, "Replaced by another file while it was opened"},
  };
  swapped = host.Path("data");
  outside = host.dir() / "outside";
  static void (*swap)() = nullptr;
  const io::LookHook swap_between = [](const std::string&) { swap(); };
  for (const Case& c : cases) {
    for (Mode mode : {Mode::kRead, Mode::kUpdate}) {
      SCOPED_TRACE(c.what + std::string(mode == Mode::kRead ? ", to read" : ", to update"));
      WriteFile(outside, Ramp(10));
      fs::remove(swapped);
      if (c.link_at_look) {
        host.Write("target", Ramp(10));
        fs::create_symlink("target", swapped);
        swapped = host.Path(c.swap == RenameOver ? "target" : "data");
      } else {
        host.Write("data", Ramp(10));
      }
      swap = c.swap;
      EXPECT_EQ(io::OpenPlatformFile(PathOf("data"), mode, swap_between), nullptr);
      EXPECT_EQ(io::LastFailure().Text(), c.cause);
      EXPECT_EQ(ReadFile(outside), Ramp(10));
      swapped = host.Path("data");
    }
  }
  EXPECT_NE(io::OpenPlatformFile(PathOf("data"), Mode::kUpdate), nullptr) << "no swap, no refusal";
}
#endif

#if !defined(_WIN32)
// Threads map and unmap their own files at once, then hold their mappings
// while one of them cuts its file short under its own: every range stays
// guarded (an access the handler did not know would end the process), and
// the fault raises the flag of the thread whose read met it, of no other.
TEST_F(PlatformFile, AMappingFaultIsTheFlagOfTheThreadThatMetIt) {
  constexpr int kThreads = 6;
  constexpr std::size_t kSize = std::size_t{3} << 16;  // three pages of any size up to 64 KiB
  std::vector<std::string> paths;
  for (int i = 0; i < kThreads; ++i) {
    const std::string name = "mapped" + std::to_string(i);
    host.Write(name, Ramp(kSize, static_cast<std::uint8_t>(i)));
    paths.push_back(PathOf(name));
  }
  io::ClearFailure();
  std::latch holding(kThreads);
  std::latch faulted(kThreads);
  std::atomic<int> wrong_bytes{0};
  std::vector<int> raised(kThreads, -1);
  std::vector<io::Failure> noted(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::uint8_t last = Ramp(kSize, static_cast<std::uint8_t>(i)).back();
      for (int round = 0; round < 200; ++round) {
        std::unique_ptr<io::File> file = io::OpenPlatformFile(paths[i], Mode::kRead);
        const std::span<const std::uint8_t> bytes = file->MappedBytes(0, kSize);
        if (bytes.size() != kSize || bytes.back() != last) ++wrong_bytes;
      }
      std::unique_ptr<io::File> file = io::OpenPlatformFile(paths[i], Mode::kRead);
      const std::span<const std::uint8_t> bytes = file->MappedBytes(0, kSize);
      if (bytes.size() != kSize) ++wrong_bytes;
      holding.arrive_and_wait();
      if (i == 0) fs::resize_file(paths[i], kSize / 3);
      const volatile std::uint8_t* end = bytes.data() + kSize - 1;
      if (*end != (i == 0 ? 0 : last)) ++wrong_bytes;
      faulted.arrive_and_wait();
      raised[i] = io::MappingFailed() ? 1 : 0;
      if (i == 0) io::TakeMappingFailure();
      noted[i] = io::LastFailure();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong_bytes.load(), 0);
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(raised[i], i == 0 ? 1 : 0) << "thread " << i;
  EXPECT_FALSE(io::MappingFailed());
  // The failure is the thread's own, as the fault is.
  EXPECT_EQ(noted[0].path, paths[0]);
  EXPECT_EQ(noted[0].cause, io::Cause::kShortened);
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(noted[i].cause, io::Cause::kNone) << "thread " << i;
  EXPECT_EQ(io::LastFailure().cause, io::Cause::kNone);
}
#endif

}  // namespace
}  // namespace tavorin::test
