// Every command on a host copied off FAT media, whose names arrive in upper
// case or in a mix, does what it does on the original: the same output, status
// and bytes, a missing file reported alike, and the files it creates named in
// the case of the host's system file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "store/handle_table.h"
#include "support/fat_host.h"
#include "support/fault_run.h"
#include "support/monthly_fixture.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

struct Layout {
  const char* what;
  const char* dir;
  Rename rename;
};

std::string Mixed(const std::string& name) {
  static const std::map<std::string, std::string> kNames{
      {"(tw)sysd", "(TW)SYSD"}, {"(tw)bbst", "(tw)bbst"}, {"(tw)fswt", "(Tw)Fswt"},
      {"(tw)mail", "(TW)mail"}, {"(tw)user", "(tw)USER"}, {"(tw)urec", "(TW)UREC"}};
  auto found = kNames.find(name);
  if (found != kNames.end()) return found->second;
  return name.back() % 2 == 0 ? UpperCase(name) : name;
}

std::string AllButSystemUpper(const std::string& name) {
  return name == "(tw)sysd" ? name : UpperCase(name);
}

const Layout kLayouts[] = {
    {"upper case", "SYSDAT", UpperCase},
    {"mixed, upper-case system file", "SysDat", Mixed},
    {"upper case but the system file", "SYSDAT", AllButSystemUpper},
};

// The name a created file takes in the layout.
std::string CreatedName(const Layout& layout, const std::string& name) {
  std::string system = layout.rename("(tw)sysd");
  return system == UpperCase(system) ? UpperCase(name) : name;
}

// A generated host after an index build, with every third index file gone
// so that the next index build must create them again.
void Prepare(const Host& host, int seed) {
  Generate(host, seed);
  ASSERT_EQ(RunBinary(host.dir(), {"-MBI"}).status, 0);
  int count = 0;
  for (const auto& [name, bytes] : host.Snapshot()) {
    if (name.starts_with("(ix)") && count++ % 3 == 0) host.Remove(name);
  }
}

// Each copy holds the same bytes under the layout's names, those it had and
// the created ones in the case the system file gives. Returns how many files
// the run created.
std::size_t ExpectSameFiles(const Host& original, const Host& copy, const Layout& layout,
                     const std::map<std::string, Entry>& before) {
  std::map<std::string, Entry> files = FilesByLowerName(copy);
  std::map<std::string, Entry> expected;
  std::size_t created = 0;
  for (const auto& [name, bytes] : original.Snapshot()) {
    auto had = before.find(name);
    created += had == before.end();
    std::string spelled = had != before.end() ? had->second.name : CreatedName(layout, name);
    expected.emplace(name, Entry{spelled, bytes});
  }
  EXPECT_EQ(files.size(), expected.size()) << layout.what;
  for (const auto& [name, entry] : expected) {
    auto found = files.find(name);
    if (found == files.end()) {
      ADD_FAILURE() << layout.what << ": no " << entry.name;
    } else {
      EXPECT_EQ(found->second.name, entry.name) << layout.what;
      EXPECT_TRUE(found->second.bytes == entry.bytes) << layout.what << ": bytes of " << entry.name;
    }
  }
  return created;
}

using Runner = std::function<RunResult(const Host&)>;

Runner Binary(const std::string& command) {
  return [command](const Host& host) { return RunBinary(host.dir(), {command}); };
}

// Runs the original and a copy of it in every layout, made before the run;
// returns how many files the run created in each copy.
std::size_t ExpectSameAsOriginal(const Host& original, const Runner& run, int status) {
  std::vector<std::unique_ptr<Host>> copies;
  std::vector<std::map<std::string, Entry>> before;
  for (const Layout& layout : kLayouts) {
    copies.push_back(std::make_unique<Host>());
    CopyHost(original, *copies.back(), layout.dir, layout.rename);
    before.push_back(FilesByLowerName(*copies.back()));
  }
  RunResult want = run(original);
  EXPECT_EQ(want.status, status);
  std::size_t created = 0;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    RunResult got = run(*copies[i]);
    EXPECT_EQ(got.status, want.status) << kLayouts[i].what;
    EXPECT_EQ(got.out, want.out) << kLayouts[i].what;
    created = ExpectSameFiles(original, *copies[i], kLayouts[i], before[i]);
  }
  return created;
}

TEST(FatHost, EveryCommandOnACaseChangedCopyMatchesTheOriginal) {
  int seed = 11;
  for (std::string command : {"-MBI", "-RBC", "-RFC", "-RMC", "-CL5"}) {
    SCOPED_TRACE(command);
    Host original;
    Prepare(original, seed++);
    std::size_t created = ExpectSameAsOriginal(original, Binary(command), 0);
    bool builds_index = command == "-MBI" || command == "-RBC";
    EXPECT_EQ(created > 0, builds_index);
  }
}

TEST(FatHost, AMissingFileIsReportedAsOnTheOriginal) {
  struct Case {
    const char* command;
    const char* removed;
  };
  const Case cases[] = {
      {"-MBI", "(tw)sysd"}, {"-RBC", "(tw)bbst"}, {"-RFC", "(tw)fswt"},
      {"-RMC", "(tw)mail"}, {"-RMC", "(tw)user"}, {"-CL5", "(tw)sysd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " without " + c.removed);
    Host original;
    Prepare(original, 21);
    original.Remove(c.removed);
    ExpectSameAsOriginal(original, Binary(c.command), 1);
  }
}

TEST(FatHost, TheExactNameWinsOverACaseVariant) {
  Host original;
  if (IgnoresCase(original.dir())) GTEST_SKIP() << "names that differ only in case are one";
  Prepare(original, 31);
  Host copy;
  CopyHost(original, copy, "sysdat", [](const std::string& name) { return name; });
  // Variants that would change the run if the store took them.
  std::string index = original.Snapshot().begin()->first;
  ASSERT_EQ(index.substr(0, 5), "(ix)b");
  MakeEntries(copy.dir(), {"sysdat/(TW)SYSD", "sysdat/(TW)BBST", "sysdat/" + UpperCase(index),
                           "SYSDAT/", "SYSDAT/(tw)sysd"});
  std::map<std::string, Bytes> expected = copy.Snapshot();
  for (const auto& [name, bytes] : original.Snapshot()) expected.erase(name);
  RunResult want = RunBinary(original.dir(), {"-RBC"});
  RunResult got = RunBinary(copy.dir(), {"-RBC"});
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.out, want.out);
  std::map<std::string, Bytes> files = original.Snapshot();
  expected.insert(files.begin(), files.end());
  std::map<std::string, Bytes> after = copy.Snapshot();
  for (const auto& [name, bytes] : after) EXPECT_TRUE(bytes == expected[name]) << name;
  EXPECT_EQ(after.size(), expected.size());
  std::string text = "SYSDAT/(tw)sysd";
  EXPECT_EQ(ReadFile(copy.dir() / "SYSDAT" / "(tw)sysd"), Bytes(text.begin(), text.end()));
  EXPECT_EQ(std::distance(fs::directory_iterator(copy.dir() / "SYSDAT"), {}), 1);
}

TEST_F(MonthlyTest, MonthlyRunOnACaseChangedCopyMatchesTheOriginal) {
  SetClock(1999, 12, 31, 23, 59);
  Host original;
  Prepare(original, 41);
  ExpectSameAsOriginal(original, RunMonthly, 0);
}

// Stopped before its last change, the removal of its journal, the run has
// written every record, and its journal, named in the case of the host's
// names, puts them back.
TEST_F(MonthlyTest, StoppedMonthlyRunOnAnUpperCaseHostIsUndoneByTheNextRun) {
  SetClock(1999, 12, 31, 23, 59);
  Host original;
  Prepare(original, 43);
  Host reference, stopped;
  CopyHost(original, reference, "SYSDAT", UpperCase);
  CopyHost(original, stopped, "SYSDAT", UpperCase);
  ASSERT_EQ(RunMonthly(reference).status, 0);
  Host counted;
  CopyHost(original, counted, "SYSDAT", UpperCase);
  const unsigned long total = CountChanges(counted, {"-MMU"});
  EXPECT_EQ(RunWithFault(stopped, Fault::kStop, total, {"-MMU"}).status, kFaultStopped);
  std::map<std::string, Entry> halfway = FilesByLowerName(stopped);
  ASSERT_EQ(halfway.count("(tv)jrnl"), 1u);
  EXPECT_EQ(halfway["(tv)jrnl"].name, "(TV)JRNL");
  RunResult again = RunMonthly(stopped);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, kBanner + RunNotices());
  EXPECT_TRUE(FilesByLowerName(stopped) == FilesByLowerName(reference));
}

}  // namespace
}  // namespace tavorin::test
