#include "maint/log_trim.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "store/catalogue.h"
#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

const std::string kBanner = "Tavorin Version 0.70\n\n";

// The section and the rest of the file hold filler, and just LogCount is set. Two files built with
// different counts thus differ in that field alone.
Bytes SystemFile(std::uint16_t log_count) {
  Bytes file = Filled(kSystemFileSize);
  LogInfoImage info = FilledImage<log_info::kSize>();
  Set(info, log_info::LogCount, log_count);
  PutRecord(file, kinds::kLogInfo, 0, info);
  return file;
}

// A host whose other files must come back unchanged.
void WriteHost(const Host& host, std::uint16_t log_count) {
  host.Write("(tw)sysd", SystemFile(log_count));
  host.Write("(tw)urec", Filled(1000));
  host.Write("(tw)bbst", Filled(400));
}

// `requested` is the number as the program read it, not the lines really removed: asking for 500
// of 120 shows 500 and a remaining count of 0.
std::string Trimmed(const std::string& requested, const std::string& count) {
  return Sjis("(Tavorin) " + requested + "行分、LOGの末尾から削除しました。(" + count + ")\n");
}

TEST(LogTrim, LowersTheCountByTheRequestedLinesDownToZero) {
  struct Case {
    std::uint16_t before;
    std::string argument;
    std::uint16_t after;
    std::string shown;
  };
  const Case cases[] = {
      {120, "-CL20", 100, "20"},
      {120, "-CL119", 1, "119"},
      {120, "-CL120", 0, "120"},
      {120, "-CL500", 0, "500"},
      {0, "-CL5", 0, "5"},
      {65535, "-CL65534", 1, "65534"},
      {65535, "-CL65535", 0, "65535"},
      {65535, "-CL65536", 0, "65536"},
      {65535, "-CL65537", 0, "65537"},  // not 65534: the count is not cut to 16 bits
      {120, "-CL4294967295", 0, "4294967295"},
      {120, "-CL10x", 110, "10"},
      {120, "-CL+7", 113, "7"},
      {120, "-CL20abc", 100, "20"},
      {120, "-CL 5", 115, "5"},
  };
  for (const Case& c : cases) {
    Host host;
    WriteHost(host, c.before);
    auto expected = host.Snapshot();
    expected["(tw)sysd"] = SystemFile(c.after);
    RunResult run = RunBinary(host.dir(), {c.argument});
    EXPECT_EQ(run.status, 0) << c.argument;
    EXPECT_EQ(run.out, kBanner + Trimmed(c.shown, std::to_string(c.after))) << c.argument;
    EXPECT_EQ(host.Snapshot(), expected) << c.argument;
  }
}

TEST(LogTrim, WithoutACountNothingIsOpened) {
  const std::string no_count = Sjis("(Tavorin)Error > 削除行数が指定されていません。\n");
  // A count that would wrap is refused as no count is.
  const std::vector<std::vector<std::string>> runs = {
      {"-CL0"},  {"-CL"},          {"-CL", "5"},         {"-CLx5"},
      {"-CL-0"}, {"-CL4294967296"}, {"-CL-1"},           {"-CL-3"},
      {"-CL4294967297"}, {"-CL99999999999999999999"}};
  for (const auto& args : runs) {
    Host host;
    WriteHost(host, 120);
    auto before = host.Snapshot();
    RunResult run = RunBinary(host.dir(), args);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_EQ(run.out, kBanner + no_count) << args[0];
    EXPECT_EQ(host.Snapshot(), before) << args[0];
  }
  Host empty;
  RunResult run = RunBinary(empty.dir(), {"-CL0"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + no_count);
  EXPECT_TRUE(empty.Snapshot().empty());
}

TEST(LogTrim, NeedsNoLogFile) {
  Host host;
  host.Write("(tw)sysd", SystemFile(120));
  RunResult run = RunBinary(host.dir(), {"-CL20"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + Trimmed("20", "100"));
  // The map has a single entry, so a log file created by the run would fail the test.
  EXPECT_EQ(host.Snapshot(), (std::map<std::string, Bytes>{{"(tw)sysd", SystemFile(100)}}));
}

TEST(LogTrim, MissingSystemFileIsReported) {
  Host host;
  host.Write("(tw)urec", Filled(1000));
  auto before = host.Snapshot();
  RunResult run = RunBinary(host.dir(), {"-CL5"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + Sjis("(Tavorin)Error > 対象ファイルが存在しません。\n"));
  // Also shows that no system file is created in place of the missing one.
  EXPECT_EQ(host.Snapshot(), before);
}

// A count written from a section that was never read whole would put
// made-up bytes into the host's file.
TEST(LogTrim, ASystemFileTooShortForLogInfoIsDamagedAndLeftAlone) {
  // Every size is below 583, where LogInfo ends; 582 lacks just its last byte.
  for (std::size_t size : {0, 100, 500, 547, 548, 549, 582}) {
    Host host;
    WriteHost(host, 120);
    host.Truncate("(tw)sysd", size);
    auto before = host.Snapshot();
    RunResult run = RunBinary(host.dir(), {"-CL20"});
    EXPECT_EQ(run.status, 1) << size;
    EXPECT_EQ(run.out, kBanner + Sjis("(Tavorin)Error > システムファイルが壊れています。\n"))
        << size;
    EXPECT_EQ(host.Snapshot(), before) << size;
  }
}

TEST(LogTrim, ASystemFileEndingWithLogInfoIsWhole) {
  Host host;
  // 583 bytes is the smallest size that works, the counterpart of 582 above. The result must have
  // the same length, so the run may not extend the file.
  host.Write("(tw)sysd", Slice(SystemFile(120), 0, 583));
  RunResult run = RunBinary(host.dir(), {"-CL20"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + Trimmed("20", "100"));
  EXPECT_EQ(host.Read("(tw)sysd"), Slice(SystemFile(100), 0, 583));
}

}  // namespace
}  // namespace tavorin::test
