#include "store/host_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/file_io.h"
#include "store/handle_table.h"
#include "support/fault_run.h"
#include "support/monthly_fixture.h"

namespace tavorin::test {
namespace {

const std::string kInUse =
    Sjis("(Tavorin)Error > ホストは他の実行で使用中です。その実行が終わってから再実行してください。\n");

class HostLockTest : public ::testing::Test {
 protected:
  void TearDown() override { UnlockHost(); }
};

// While another run holds the host, every command is refused before it opens
// a file; the usage text and an unknown option take no lock.
TEST_F(HostLockTest, SecondRunIsRefusedWhileTheHostIsHeld) {
  Host host;
  Generate(host, {"--headers", "5", "--users", "2", "--seed", "4"});
  const Files original = host.Snapshot();
  for (HostAccess held : {HostAccess::kExclusive, HostAccess::kShared}) {
    Captured(host.dir(), [&] { ASSERT_EQ(LockHost(held), HostLock::kHeld); });
    for (const char* option : {"-MBI", "-RBC", "-RFC", "-RMC", "-CL3", "-MMU"}) {
      SCOPED_TRACE(option);
      RunResult run = RunBinary(host.dir(), {option});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, kBanner + kInUse);
      ExpectFiles(host, original);
    }
    EXPECT_EQ(RunBinary(host.dir(), {}).status, 0);
    EXPECT_EQ(RunBinary(host.dir(), {"-XYZ"}).status, 2);
    UnlockHost();
  }
  EXPECT_EQ(RunBinary(host.dir(), {"-RBC"}).status, 0);
}

// Readers share the host; a writer excludes them. Without a system file there
// is nothing to lock, and the command reports the missing file as before.
TEST_F(HostLockTest, SharedLocksAgreeAndAMissingSystemFileIsUnguarded) {
  Host host;
  host.Write(kSystemName, Filled(kSystemFileSize));
  Captured(host.dir(), [&] {
    ASSERT_EQ(LockHost(HostAccess::kShared), HostLock::kHeld);
    auto other = [] { return io::Open(DataPath(kSystemName), io::Mode::kRead); };
    std::unique_ptr<io::File> reader = other();
    EXPECT_EQ(reader->Lock(false), io::LockResult::kLocked);
    EXPECT_EQ(other()->Lock(true), io::LockResult::kBusy);
    reader.reset();
    UnlockHost();
    EXPECT_EQ(other()->Lock(true), io::LockResult::kLocked);
  });
  host.Remove(kSystemName);
  Captured(host.dir(), [] { EXPECT_EQ(LockHost(HostAccess::kExclusive), HostLock::kUnguarded); });
  RunResult run = RunInProcess(host.dir(), {"-RMC"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + Sjis("(Tavorin)Error > 対象ファイルが存在しません。\n"));
}

}  // namespace
}  // namespace tavorin::test
