// Every command that writes, stopped or failed at each of its changes to the
// files in turn: a stopped run leaves nothing that a rerun does not mend, and a
// failed write ends the run with one error line and status 1.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/fault_run.h"
#include "support/monthly_fixture.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

struct Case {
  std::string option;
  int seed;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.option << " seed " << c.seed; }

// Seed 1 makes a host of one block per file; the others span several blocks,
// so a stop can fall between the blocks of one file.
std::vector<std::string> HostOptions(int seed) {
  const bool small = seed == 1;
  return {"--headers", small ? "7" : "60", "--files", small ? "5" : "50",
          "--mails",   small ? "6" : "60", "--users", small ? "3" : "12",
          "--log",     small ? "6" : "30", "--seed",  std::to_string(seed)};
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The last line printed, without its line feed.
std::string LastLine(const std::string& out) {
  std::size_t end = out.empty() ? 0 : out.size() - 1;
  std::size_t begin = out.rfind('\n', end == 0 ? 0 : end - 1);
  return out.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin + 1));
}

class EveryChange : public ::testing::TestWithParam<Case> {};

TEST_P(EveryChange, StoppedOrFailedRunEndsAsOneRunOnceRerun) {
  const Case& c = GetParam();
  const std::vector<std::string> args{c.option};
  // The log trim keeps no journal: its one write is the whole change.
  const bool trim = c.option.starts_with("-CL");
  Host host;
  Generate(host, HostOptions(c.seed));
  const Files original = host.Snapshot();
  const RunResult clean = RunClean(host, args);
  const Files done = host.Snapshot();
  Restore(host, original);
  const unsigned long total = CountChanges(host, args);
  ASSERT_GT(total, 0u);
  for (unsigned long k = 1; k <= total; ++k) {
    for (Fault fault : {Fault::kStop, Fault::kFail}) {
      SCOPED_TRACE((fault == Fault::kStop ? "stopped at change " : "failed at change ") +
                   std::to_string(k) + " of " + std::to_string(total));
      Restore(host, original);
      RunResult run = RunWithFault(host, fault, k, args);
      if (fault == Fault::kStop) {
        EXPECT_EQ(run.status, kFaultStopped);
      } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(Count(run.out, "(Vorn)Error > "), 1) << run.out;
        EXPECT_TRUE(LastLine(run.out).starts_with("(Vorn)Error > ")) << run.out;
      }
      if (trim) {
        const Files left = host.Snapshot();
        EXPECT_TRUE(left == original || left == done);
        if (left == done) continue;
      }
      RunResult again = RunClean(host, args);
      EXPECT_EQ(again.status, clean.status);
      ExpectFiles(host, done);
      if (HasFailure()) return;
    }
  }
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const char* option : {"-RBC", "-RFC", "-RMC", "-MBI", "-CL2", "-MMU"}) {
    for (int seed : {1, 2}) cases.push_back(Case{option, seed});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryChange, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.option.substr(1) + "_seed" +
                                  std::to_string(info.param.seed);
                         });

// Every command, with each of its reads of a file failing in turn: a failed
// read is never taken for data. The run stops at once with one line naming the
// file, status 1, and nothing it writes comes from the failed read, so a rerun
// ends exactly as one clean run (the check changes nothing at all).
class EveryRead : public ::testing::TestWithParam<Case> {};

std::string CannotRead(const std::string& name) {
  return "(Vorn)Error > " + name + " " + Sjis("ファイルを読み込めません");
}

TEST_P(EveryRead, FailedReadStopsTheRunAndARerunEndsAsOneRun) {
  const Case& c = GetParam();
  const std::vector<std::string> args{c.option};
  const bool check = c.option == "-CHK";
  Host host;
  Generate(host, HostOptions(c.seed));
  const Files original = host.Snapshot();
  const RunResult clean = RunClean(host, args);
  const Files done = host.Snapshot();
  Restore(host, original);
  const unsigned long total = CountReads(host, args);
  ASSERT_GT(total, 0u);
  for (unsigned long k = 1; k <= total; ++k) {
    SCOPED_TRACE("read " + std::to_string(k) + " of " + std::to_string(total) + " failed");
    Restore(host, original);
    RunResult run = RunWithFault(host, Fault::kFailRead, k, args);
    const Bytes failed = ReadFile(host.dir() / "read.failed");
    std::filesystem::remove(host.dir() / "read.failed");
    const std::string name =
        std::filesystem::path(std::string(failed.begin(), failed.end())).filename().string();
    EXPECT_EQ(run.status, 1) << run.out;
    if (check) {
      EXPECT_NE(run.out.find(CannotRead(name) + "\n"), std::string::npos) << run.out;
      ExpectFiles(host, original);
    } else {
      EXPECT_EQ(Count(run.out, "(Vorn)Error > "), 1) << run.out;
      EXPECT_EQ(LastLine(run.out), CannotRead(name)) << run.out;
      RunResult again = RunClean(host, args);
      EXPECT_EQ(again.status, clean.status);
      ExpectFiles(host, done);
    }
    if (HasFailure()) return;
  }
}

std::vector<Case> ReadCases() {
  std::vector<Case> cases = Cases();
  for (int seed : {1, 2}) cases.push_back(Case{"-CHK", seed});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryRead, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.option.substr(1) + "_seed" +
                                  std::to_string(info.param.seed);
                         });

// A run killed while it holds the host's lock leaves no lock behind: the
// system drops it with the process, and the next run repairs what it left.
TEST(HostLockOfAKilledRun, DoesNotBlockTheNextRun) {
  for (const char* option : {"-MMU", "-RBC"}) {
    SCOPED_TRACE(option);
    Host host;
    Generate(host, HostOptions(3));
    const Files original = host.Snapshot();
    ASSERT_EQ(RunClean(host, {option}).status, 0);
    const Files done = host.Snapshot();
    Restore(host, original);
    const unsigned long total = CountChanges(host, {option});
    Restore(host, original);
    RunResult killed = RunWithFault(host, Fault::kKill, total / 2 + 1, {option});
    EXPECT_NE(killed.status, 0);
    EXPECT_NE(killed.status, kFaultStopped);
    EXPECT_EQ(RunClean(host, {option}).status, 0);
    ExpectFiles(host, done);
  }
}

}  // namespace
}  // namespace tavorin::test
