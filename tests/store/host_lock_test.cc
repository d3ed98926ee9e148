#include "store/host_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "store/handle_table.h"
#include "store/session.h"
#include "support/function_opener.h"
#include "support/fault_run.h"
#include "support/monthly_fixture.h"

namespace tavorin::test {
namespace {

const std::string kInUse =
    Sjis("(Tavorin)Error > ホストは他の実行で使用中です。その実行が終わってから再実行してください。\n");

class HostLockTest : public ::testing::Test {
 protected:
  Session session;

  void TearDown() override {
    UnlockHost(session);
    NextRuns() = {};
  }
};

// While another run holds the host, every command is refused before it opens
// a file; the usage text and an unknown option take no lock.
TEST_F(HostLockTest, SecondRunIsRefusedWhileTheHostIsHeld) {
  Host host;
  Generate(host, {"--headers", "5", "--users", "2", "--seed", "4"});
  const Files original = host.Snapshot();
  for (HostAccess held : {HostAccess::kExclusive, HostAccess::kShared}) {
    Captured(host.dir(), [&] { ASSERT_EQ(LockHost(session, held), HostLock::kHeld); });
    for (const char* option : {"-MBI", "-RBC", "-RFC", "-RMC", "-CL3", "-MMU"}) {
      SCOPED_TRACE(option);
      SplitRunResult run = RunBinaryApart(host.dir(), {option});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, kBanner + kInUse);
      EXPECT_EQ(run.err, "tavorin: " + (std::filesystem::path("sysdat") / "(tw)sysd").string() +
                             ": another run of tavorin holds the host; run again when it has "
                             "ended\n");
      ExpectFiles(host, original);
    }
    EXPECT_EQ(RunBinary(host.dir(), {}).status, 0);
    EXPECT_EQ(RunBinary(host.dir(), {"-XYZ"}).status, 2);
    UnlockHost(session);
  }
  EXPECT_EQ(RunBinary(host.dir(), {"-RBC"}).status, 0);
}

// Readers share the host; a writer excludes them. Without a data directory
// there is nothing to lock, and without a system file the command reports it
// missing as it always has.
TEST_F(HostLockTest, SharedLocksAgreeAndAMissingHostIsUnguarded) {
  Host host;
  host.Write(kSystemName, Filled(kSystemFileSize));
  Captured(host.dir(), [&] {
    ASSERT_EQ(LockHost(session, HostAccess::kShared), HostLock::kHeld);
    auto other = [&] { return session.Files().OpenLock(DataPath(session, kSystemName)); };
    std::unique_ptr<io::File> reader = other();
    EXPECT_EQ(reader->Lock(false), io::LockResult::kLocked);
    EXPECT_EQ(other()->Lock(true), io::LockResult::kBusy);
    reader.reset();
    UnlockHost(session);
    EXPECT_EQ(other()->Lock(true), io::LockResult::kLocked);
  });
  host.Remove(kSystemName);
  RunResult run = RunInProcess(host.dir(), {"-RMC"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + Sjis("(Tavorin)Error > 対象ファイルが存在しません。\n"));
  std::filesystem::remove(host.dir() / "sysdat");
  Captured(host.dir(),
           [&] { EXPECT_EQ(LockHost(session, HostAccess::kExclusive), HostLock::kUnguarded); });
}

// The lock belongs to the host, not to one file of it: a copy of the system
// file put in its place while a run holds the host does not let a second run in.
TEST_F(HostLockTest, ACopyInPlaceOfTheSystemFileLeavesTheHostHeld) {
  Host host;
  Generate(host, {"--headers", "5", "--users", "2", "--seed", "4"});
  const Files original = host.Snapshot();
  Captured(host.dir(),
           [&] { ASSERT_EQ(LockHost(session, HostAccess::kExclusive), HostLock::kHeld); });
  const std::filesystem::path system = host.Path(kSystemName);
  WriteFile(system.string() + ".copy", host.Read(kSystemName));
  std::error_code refused;  // Windows keeps the held file from being replaced
  std::filesystem::rename(system.string() + ".copy", system, refused);
  std::filesystem::remove(system.string() + ".copy", refused);
  SplitRunResult run = RunBinaryApart(host.dir(), {"-RBC"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + kInUse);
  ExpectFiles(host, original);
}

// Files whose lock gives what the test chose, as a file system that cannot
// lock reports it.
io::LockResult lock_result = io::LockResult::kLocked;
class ChosenLockFile final : public io::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  // Ignores whether a shared or exclusive lock is asked for, and reads lock_result at the call, so
  // a case can change it after the opener is installed.
  io::LockResult Lock(bool) override { return lock_result; }
};

std::unique_ptr<io::File> OpenChosen(const std::string& path, io::Mode mode) {
  std::unique_ptr<io::File> file = io::PlatformOpener().Open(path, mode);
  return file == nullptr ? nullptr : std::make_unique<ChosenLockFile>(std::move(file));
}

// A file system without locks leaves the run unguarded; a lock the system
// fails to take, or whose file it cannot open, refuses the run with its line
// before a file is read.
std::unique_ptr<io::File> OpenNoLock(const std::string& path) {
  io::NoteFailure(path, io::Cause::kIo);
  return nullptr;
}

TEST_F(HostLockTest, FileSystemThatCannotLockRunsAndALockThatFailsRefuses) {
  struct Case {
    io::LockResult lock;
    bool opens;
    int status;
    bool runs;
    std::string out;
  };
  const Case cases[] = {
      {io::LockResult::kUnsupported, true, 0, true, ""},
      {io::LockResult::kBusy, true, 1, false, kBanner + kInUse},
      {io::LockResult::kFailed, true, 1, false, kBanner},
      {io::LockResult::kLocked, false, 1, false, kBanner},
  };
  for (const Case& c : cases) {
    FunctionOpener chosen{OpenChosen, RemovePlatform, SyncPlatform, nullptr,
                          c.opens ? nullptr : OpenNoLock};
    NextRuns().files = &chosen;
    Host host;
    Generate(host, {"--log", "5", "--seed", "5"});
    const Files original = host.Snapshot();
    lock_result = c.lock;
    RunResult run = RunInProcess(host.dir(), {"-CL3"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(host.Snapshot() != original, c.runs);
    if (!c.runs) {
      EXPECT_EQ(run.out, c.out);
    }
    NextRuns().files = nullptr;
  }
}

}  // namespace
}  // namespace tavorin::test
