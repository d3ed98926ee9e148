// A writing run that keeps its journal as an undo file (--undo FILE), and
// --apply-undo FILE, which puts back the bytes from before that run while the
// files hold exactly what it left: every byte of the host, and nothing of the
// journal left behind; a file changed since makes it refuse, naming the file,
// with nothing written; a stop during it is finished by running it again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fault_run.h"
#include "support/monthly_fixture.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kHost = {"--headers", "60", "--files", "30", "--mails", "40",
                                        "--users",   "8",  "--log",   "30", "--seed",  "4"};

// The undo file beside the host's directory, outside sysdat.
std::string UndoPath(const Host& host) { return (host.dir() / "run.undo").string(); }

// The host's files, without the undo file beside them.
Files HostFiles(const Host& host) {
  Files files = host.Snapshot();
  files.erase("run.undo");
  return files;
}

TEST(Undo, OfEveryWritingCommandPutsBackEveryByte) {
  for (const char* option : {"-MBI", "-RBC", "-RFC", "-RMC", "-CL2", "-MMU"}) {
    SCOPED_TRACE(option);
    Host host;
    Generate(host, kHost);
    const Files before = host.Snapshot();
    const RunResult clean = RunClean(host, {option});
    const Files done = host.Snapshot();
    Restore(host, before);
    const RunResult kept = RunClean(host, {"--undo", UndoPath(host), option});
    EXPECT_EQ(kept.status, clean.status);
    EXPECT_EQ(kept.out, clean.out);
    ASSERT_TRUE(fs::exists(UndoPath(host)));
    EXPECT_EQ(HostFiles(host), done);
    const RunResult applied = RunBinary(host.dir(), {"--apply-undo", UndoPath(host)});
    EXPECT_EQ(applied.status, 0);
    EXPECT_EQ(applied.out, "");  // no banner: a command of the tool's own
    EXPECT_EQ(HostFiles(host), before);
    // The files hold the bytes from before now, not what the run left.
    EXPECT_EQ(RunBinary(host.dir(), {"--apply-undo", UndoPath(host)}).status,
              done == before ? 0 : 1);
    EXPECT_EQ(HostFiles(host), before);
  }
}

TEST(Undo, OfFilesChangedSinceIsRefusedNamingTheFirstThatDiffers) {
  Host host;
  Generate(host, kHost);
  ASSERT_EQ(RunClean(host, {"--undo", UndoPath(host), "-RBC"}).status, 0);
  Bytes headers = host.Read("(tw)bbst");
  headers[headers.size() / 2] ^= 0x01;
  host.Write("(tw)bbst", headers);
  const Files changed = host.Snapshot();
  const SplitRunResult refused = RunBinaryApart(host.dir(), {"--apply-undo", UndoPath(host)});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("(tw)bbst"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("nothing was written"), std::string::npos) << refused.err;
  EXPECT_EQ(host.Snapshot(), changed);
}

// Stopped at any change it makes (its copy of the undo file, the rollback's
// writes, the removal), --apply-undo run again ends as one whole one.
TEST(Undo, StoppedPartWayIsFinishedByRunningItAgain) {
  Host host;
  Generate(host, kHost);
  const Files before = host.Snapshot();
  ASSERT_EQ(RunClean(host, {"--undo", UndoPath(host), "-RMC"}).status, 0);
  const Files left = host.Snapshot();
  const std::vector<std::string> apply = {"--apply-undo", UndoPath(host)};
  const unsigned long total = CountChanges(host, apply);
  ASSERT_GT(total, 2u);
  for (unsigned long k = 1; k <= total; ++k) {
    SCOPED_TRACE("stopped at change " + std::to_string(k) + " of " + std::to_string(total));
    Restore(host, left);
    EXPECT_EQ(RunWithFault(host, Fault::kStop, k, apply).status, kFaultStopped);
    EXPECT_EQ(RunClean(host, apply).status, 0);
    EXPECT_EQ(HostFiles(host), before);
    if (HasFailure()) return;
  }
}

// --journal FILE puts the journal there, and a run stopped part-way is rolled
// back by the next one given the same FILE.
TEST(Journal, GivenByItsFileServesInPlaceOfTheHosts) {
  Host host;
  Generate(host, kHost);
  const Files before = host.Snapshot();
  ASSERT_EQ(RunClean(host, {"-RBC"}).status, 0);
  const Files done = host.Snapshot();
  Restore(host, before);
  const std::string journal = (host.dir() / "run.journal").string();
  const std::vector<std::string> args = {"--journal", journal, "-RBC"};
  const unsigned long total = CountChanges(host, args);
  Restore(host, before);
  EXPECT_EQ(RunWithFault(host, Fault::kStop, total / 2, args).status, kFaultStopped);
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_EQ(host.Snapshot().count("(tv)jrnl"), 0u);
  EXPECT_EQ(RunClean(host, args).status, 0);
  EXPECT_EQ(host.Snapshot(), done);
  EXPECT_FALSE(fs::exists(journal));
}

TEST(Undo, IsRefusedWhereItCannotServe) {
  Host host;
  Generate(host, kHost);
  const Files before = host.Snapshot();
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--undo", UndoPath(host), "-CHK"}, 2},                 // nothing to undo
      {{"--undo", (host.dir() / "sysdat" / "x").string(), "-RBC"}, 1},  // inside the host
      {{"--apply-undo"}, 2},                                   // no file
      {{"--apply-undo", UndoPath(host)}, 1},                   // no such undo file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(RunBinary(host.dir(), c.args).status, c.status);
    EXPECT_EQ(host.Snapshot(), before);
  }
#if defined(__linux__)
  if (fs::is_directory("/dev/shm")) {  // tmpfs: a power cut empties it
    EXPECT_EQ(RunBinary(host.dir(), {"--journal", "/dev/shm/tavorin-test.journal", "-RBC"}).status,
              1);
    EXPECT_EQ(host.Snapshot(), before);
  }
#endif
  WriteFile(UndoPath(host), Bytes(3, 1));  // an undo file is never replaced
  EXPECT_EQ(RunBinary(host.dir(), {"--undo", UndoPath(host), "-RBC"}).status, 1);
  EXPECT_EQ(host.Snapshot(), before);
}

}  // namespace
}  // namespace tavorin::test
