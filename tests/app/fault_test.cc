// Every command that writes, stopped or failed at each of its changes to the
// files in turn (its journal's among them): a stopped run leaves nothing that
// a rerun does not roll back, and a failed write ends the run with one error
// line, status 1 and every file as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/earlier_journal.h"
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

// A host from the generator, its files before and after one clean run of
// `args`, and the host put back as it was.
struct CleanRunOf {
  CleanRunOf(const Host& host, int seed, const std::vector<std::string>& args) {
    Generate(host, HostOptions(seed));
    original = host.Snapshot();
    clean = RunClean(host, args);
    done = host.Snapshot();
    Restore(host, original);
  }
  Files original;
  RunResult clean;
  Files done;
};

class EveryChange : public ::testing::TestWithParam<Case> {};

// The first changes one by one, then a spread of some 40 over the rest;
// every one where TAVORIN_FULL_SWEEP is set.
unsigned long NextChange(unsigned long k, unsigned long total) {
  constexpr unsigned long kFirst = 8, kSpread = 40;
  if (std::getenv("TAVORIN_FULL_SWEEP") != nullptr || k < kFirst) return k + 1;
  return k + std::max(1ul, total / kSpread);
}

TEST_P(EveryChange, StoppedOrFailedRunEndsAsOneRunOnceRerun) {
  const Case& c = GetParam();
  const std::vector<std::string> args{c.option};
  Host host;
  const auto [original, clean, done] = CleanRunOf(host, c.seed, args);
  const unsigned long total = CountChanges(host, args);
  ASSERT_GT(total, 0u);
  for (unsigned long k = 1; k <= total; k = NextChange(k, total)) {
    for (Fault fault : {Fault::kStop, Fault::kFail}) {
      SCOPED_TRACE((fault == Fault::kStop ? "stopped at change " : "failed at change ") +
                   std::to_string(k) + " of " + std::to_string(total));
      Restore(host, original);
      RunResult run = RunWithFault(host, fault, k, args);
      if (fault == Fault::kStop) {
        EXPECT_EQ(run.status, kFaultStopped);
        // The check rolls nothing back: it leaves the stopped run's files.
        const Files stopped = host.Snapshot();
        RunClean(host, {"-CHK"});
        ExpectFiles(host, stopped);
      } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(Count(run.out, "(Vorn)Error > "), 1) << run.out;
        EXPECT_TRUE(LastLine(run.out).starts_with("(Vorn)Error > ")) << run.out;
        ExpectFiles(host, original);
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

std::string CannotWrite(const std::string& name) {
  return "(Vorn)Error > " + name + " " + Sjis("ファイルに書き込めません");
}

TEST_P(EveryRead, FailedReadStopsTheRunAndARerunEndsAsOneRun) {
  const Case& c = GetParam();
  const std::vector<std::string> args{c.option};
  const bool check = c.option == "-CHK";
  Host host;
  const auto [original, clean, done] = CleanRunOf(host, c.seed, args);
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
      // A read the journal makes of the bytes a write replaces fails that write.
      const std::string last = LastLine(run.out);
      EXPECT_TRUE(last == CannotRead(name) || last == CannotWrite(name)) << run.out;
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

// Another program cuts the file a command scans to some 64 KiB multiple of
// its length just after the store mapped it. The scan's reads of the pages
// gone end the run as a failed read does, and nothing is written from them:
// every printed byte, the status and every file are those of the same run
// whose reads of that file past the cut fail, and the cut file keeps the
// length it was cut to. A file cut while the store reads it without a
// mapping ends the same way, as its reads come short of the bytes it had.
TEST(FileCutUnderAScan, StopsTheRunAsAFailedReadThere) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows cannot shorten a mapped file, and the store maps nothing there";
#else
  const struct {
    const char* option;
    const char* name;
  } kCases[] = {{"-RBC", "(tw)bbst"}, {"-MBI", "(tw)bbst"}, {"-RFC", "(tw)fswt"},
                {"-RMC", "(tw)mail"}, {"-MMU", "(tw)user"}, {"-CHK", "(tw)bbst"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.option) + " with " + c.name + " cut");
    Host host;
    Generate(host, {"--headers", "2000", "--files", "1000", "--mails", "800", "--users", "300",
                    "--seed", "4"});
    const Files original = host.Snapshot();
    const std::size_t cut = original.at(c.name).size() / 2 / 65536 * 65536;
    ASSERT_GT(cut, 0u);
    const std::string size = std::to_string(cut);
    const RunResult failed =
        RunProgram(host.dir(), FAULT_BINARY, {std::string("fail-read-at:") + c.name, size, c.option});
    std::filesystem::remove(host.dir() / "read.failed");
    Files expected = host.Snapshot();
    expected.at(c.name).resize(cut);
    for (const char* cutter : {"cut:", "cut-unmapped:"}) {
      SCOPED_TRACE(cutter);
      Restore(host, original);
      const RunResult run =
          RunProgram(host.dir(), FAULT_BINARY, {std::string(cutter) + c.name, size, c.option});
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_NE(run.out.find(CannotRead(c.name) + "\n"), std::string::npos) << run.out;
      ExpectFiles(host, expected);
      // The check's report reads the disk's file in its own pieces, so its
      // lines stop elsewhere; it changes nothing either way.
      if (std::string(c.option) == "-CHK") continue;
      EXPECT_EQ(run.status, failed.status);
      EXPECT_EQ(run.out, failed.out);
    }
  }
#endif
}

// A file cut behind a scan that has rewritten records past the cut: the run
// stops at its next read past the cut, and the records it holds for the bytes
// gone stay gone, so the file keeps the length it was cut to; the summaries
// the scan would have written at its end are not written either.
TEST(FileCutBehindAScan, KeepsTheLengthItWasCutTo) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows cannot shorten a mapped file, and the store maps nothing there";
#else
  Host host;
  Generate(host, {"--headers", "2000", "--seed", "4"});
  const Files original = host.Snapshot();
  const std::size_t cut = 65536;
  const RunResult run =
      RunProgram(host.dir(), FAULT_BINARY, {"cut-late:(tw)bbst", std::to_string(cut), "-RBC"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(LastLine(run.out), CannotRead("(tw)bbst")) << run.out;
  EXPECT_EQ(host.Read("(tw)bbst").size(), cut);
  EXPECT_EQ(host.Read("(tw)sysd"), original.at("(tw)sysd"));
#endif
}

// Cut within its last page, the file faults nowhere: the bytes past the cut
// read as zeros. Its length, looked at before the run stores anything in it,
// ends the run as a failed read all the same.
TEST(FileCutWithinItsLastPage, StopsTheRunBeforeItIsWritten) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows cannot shorten a mapped file, and the store maps nothing there";
#else
  Host host;
  Generate(host, {"--headers", "2000", "--seed", "4"});
  const std::size_t cut = host.Read("(tw)bbst").size() - 100;
  const RunResult run =
      RunProgram(host.dir(), FAULT_BINARY, {"cut:(tw)bbst", std::to_string(cut), "-RBC"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(LastLine(run.out), CannotRead("(tw)bbst")) << run.out;
  EXPECT_EQ(host.Read("(tw)bbst").size(), cut);
#endif
}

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

// An -MMU of the earlier kind, killed past its commit, left its journal
// "(tv)undo" with every record rewritten. While that journal cannot be used
// (it does not open, a read of it fails, a directory stands in its place, it
// is changed or cut, also within its header) every command that writes, and
// the check, refuses with one line and status 1, and no byte of any file
// changes; the journal as the killed run left it puts the host back.
TEST(JournalOfAKilledRun, ThatCannotBeUsedRefusesEveryCommandAndChangesNothing) {
  Host host;
  const auto [original, clean, done] = CleanRunOf(host, 2, {"-MMU"});
  Files killed = done;
  killed["(tv)undo"] = EarlierJournalBetween(original, done);
  Restore(host, killed);
  ASSERT_EQ(killed.count("(tv)undo"), 1u);
  ASSERT_NE(killed.at("(tw)user"), original.at("(tw)user"));
  const Bytes& journal = killed.at("(tv)undo");
  ASSERT_GT(journal.size(), 1000u);
  const std::string unreadable = CannotRead("(tv)undo");
  const std::string damaged = Sjis(
      "(Tavorin)Error > 中断された月次ﾒﾝﾃﾅﾝｽの後でファイルが変更されています。"
      "中断前の控えに戻すか、(tv)undoを削除してから再実行してください。");
  struct Damage {
    std::string what;
    std::string mode;  // of the fault binary
    Bytes journal;     // none: a directory in its place
    std::string line;
  };
  auto changed = [&](std::size_t from, std::size_t to, std::uint8_t value) {
    Bytes bytes = journal;
    for (std::size_t at = from; at < to; ++at) bytes[at] = value == 0 ? 0 : bytes[at] ^ value;
    return bytes;
  };
  std::vector<Damage> damages = {
      {"it cannot be opened", "fail-open:(tv)undo", journal, unreadable},
      {"a read of it fails", "fail-read-at:(tv)undo", journal, unreadable},
      {"a directory in its place", "count", {}, unreadable},
      {"its first byte flipped", "count", changed(0, 1, 0x01), damaged},
      {"its header zeroed", "count", changed(0, 16, 0), damaged},
      {"a byte of an entry flipped", "count", changed(600, 601, 0x80), damaged},
  };
  for (std::size_t size = 0; size < 16; ++size) {
    damages.push_back({"cut to " + std::to_string(size) + " bytes", "count",
                       Bytes(journal.begin(), journal.begin() + static_cast<long>(size)),
                       damaged});
  }
  for (const Damage& damage : damages) {
    for (const char* option : {"-MBI", "-RBC", "-RFC", "-RMC", "-CL2", "-MMU", "-CHK"}) {
      SCOPED_TRACE(std::string(option) + ", the journal: " + damage.what);
      Files files = killed;
      files.erase("(tv)undo");
      Restore(host, files);
      if (damage.journal.empty() && damage.line == unreadable) {
        std::filesystem::create_directory(host.Path("(tv)undo"));
      } else {
        host.Write("(tv)undo", damage.journal);
      }
      const Files before = host.Snapshot();
      RunResult run = RunProgram(host.dir(), FAULT_BINARY, {damage.mode, "0", option});
      std::filesystem::remove(host.dir() / "writes.count");
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, kBanner + damage.line + "\n");
      ExpectFiles(host, before);
      std::filesystem::remove(host.Path("(tv)undo"));
      if (HasFailure()) return;
    }
  }
  Restore(host, killed);
  EXPECT_EQ(RunClean(host, {"-MMU"}).status, 0);
  ExpectFiles(host, done);
}

// -RBC killed before its last change, the removal of its journal: every
// record is written, and every byte of the journal is committed. Cut anywhere
// or changed in any of its parts (the header, a file's record, a range's
// original bytes, the last byte), the journal is refused by every command
// that writes, with its line and status 1, and no byte of any file changes;
// the check names it and changes nothing. As the killed run left it, it puts
// the host back, and the rerun ends as one run.
TEST(JournalOfAKilledRun, DamagedAnywhereIsRefusedAndChangesNothing) {
  Host host;
  const auto [original, clean, done] = CleanRunOf(host, 2, {"-RBC"});
  const unsigned long total = CountChanges(host, {"-RBC"});
  Restore(host, original);
  RunWithFault(host, Fault::kKill, total, {"-RBC"});
  const Files killed = host.Snapshot();
  ASSERT_EQ(killed.count("(tv)jrnl"), 1u);
  const Bytes& journal = killed.at("(tv)jrnl");
  ASSERT_GT(journal.size(), 200u);
  const std::string refused = Sjis(
      "(Tavorin)Error > 中断された処理のジャーナルが使えません。ファイルは変更していません。");
  std::vector<std::pair<std::string, Bytes>> damages;
  for (std::size_t size : {std::size_t{0}, std::size_t{7}, std::size_t{47}, std::size_t{48},
                           journal.size() / 2, journal.size() - 1}) {
    damages.push_back({"cut to " + std::to_string(size) + " bytes",
                       Bytes(journal.begin(), journal.begin() + static_cast<long>(size))});
  }
  for (std::size_t at : {std::size_t{0}, std::size_t{12}, std::size_t{40}, std::size_t{47},
                         std::size_t{50}, journal.size() / 2, journal.size() - 1}) {
    Bytes flipped = journal;
    flipped[at] ^= 0x10;
    damages.push_back({"byte " + std::to_string(at) + " flipped", flipped});
  }
  for (const auto& [what, bytes] : damages) {
    SCOPED_TRACE("the journal " + what);
    Files files = killed;
    files["(tv)jrnl"] = bytes;
    for (const char* option : {"-RBC", "-MBI", "-CL2", "-CHK"}) {
      SCOPED_TRACE(option);
      Restore(host, files);
      const RunResult run = RunClean(host, {option});
      if (std::string(option) != "-CHK") {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, kBanner + refused + "\n");
      }
      ExpectFiles(host, files);
    }
    if (HasFailure()) return;
  }
  Restore(host, killed);
  RunClean(host, {"-CHK"});
  ExpectFiles(host, killed);
  EXPECT_EQ(RunClean(host, {"-RBC"}).status, clean.status);
  ExpectFiles(host, done);
}

// A file the check reads only for its notes, which is there but cannot be
// opened, is no absent file: the check cannot tell whether it is cut, and
// ends as a run that could not read it.
TEST(CheckOfAFileThatCannotBeOpened, EndsAsARunThatCannotReadIt) {
  Host host;
  Generate(host, {"--log", "20", "--seed", "3"});
  const Files before = host.Snapshot();
  RunResult run = RunProgram(host.dir(), FAULT_BINARY, {"fail-open:(tw)urec", "0", "-CHK"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + CannotRead("(tw)urec") + "\n");
  ExpectFiles(host, before);
}

}  // namespace
}  // namespace tavorin::test
