// The host generator: the same seed gives the same bytes, the files match
// their counters, the data carries the damage that the repairs are for, and
// the program's commands work on what it writes.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "store/catalogue.h"
#include "store/records.h"
#include "support/host.h"
#include "support/platform.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Removes the file once read, so that the tool's captured output is not taken for a file of the
// host.
std::string Text(const fs::path& path) {
  Bytes bytes = ReadFile(path);
  fs::remove(path);
  return std::string(bytes.begin(), bytes.end());
}

// Callers pass the host's own directory as `scratch`. Both output files are gone by the time this
// returns, which the tests that expect an empty or unchanged snapshot depend on. The tool itself
// runs in the current directory, so the host's path has to be among `args`.
ToolRun RunMakeHost(const fs::path& scratch, const std::vector<std::string>& args) {
  fs::path out = scratch / "make_host.out";
  fs::path err = scratch / "make_host.err";
  int status = RunProgram(BuiltProgram(MAKE_HOST_BINARY), args, fs::current_path(), out, err);
  return ToolRun{status, Text(out), Text(err)};
}

// Generates into the host and expects success.
void Generate(const Host& host, std::vector<std::string> options = {}) {
  options.insert(options.begin(), host.dir().string());
  ToolRun run = RunMakeHost(host.dir(), options);
  // A fatal assertion leaves only the function it stands in, and that function must return void;
  // the calling test goes on after a failure here.
  ASSERT_EQ(run.status, 0) << run.err;
}

// Reads the counter from record 0 of its section.
std::uint32_t Counter(const Bytes& system, const RecordKind& section, Field field) {
  return Get(GetRecord(system, section, 0), field);
}

// Covers the record's `size` bytes, not the rest of its slot. The view points into `file`, which
// must outlive it.
std::span<const std::uint8_t> RecordView(const Bytes& file, const RecordKind& kind,
                                         std::uint32_t number) {
  return std::span<const std::uint8_t>(file).subspan(RecordOffset(kind, number), kind.size);
}

// The text of a NUL-terminated field.
std::string FieldText(std::span<const std::uint8_t> record, Field field) {
  std::span<const std::uint8_t> bytes = FieldView(record, field);
  std::string text(bytes.begin(), bytes.end());
  // A field filled to its last byte has no NUL; find then gives npos and substr keeps the whole
  // field.
  return text.substr(0, text.find('\0'));
}

// True when the bytes are whole Shift-JIS characters that convert to UTF-8
// and back to the same bytes.
bool IsWholeSjis(const std::string& sjis) {
  std::string utf8;
  // The order matters: Sjis throws on text it cannot convert, so it is given only what the first
  // conversion produced. A caption cut in the middle of a two-byte character is the kind of damage
  // this looks for.
  return Utf8FromSjis(sjis, utf8) && Sjis(utf8) == sjis;
}

TEST(MakeHost, SameSeedGivesTheSameBytesAndAnotherSeedOtherBytes) {
  Host first, again, other;
  Generate(first, {"--seed", "7"});
  Generate(again, {"--seed", "7"});
  Generate(other, {"--seed", "8"});
  std::map<std::string, Bytes> files = first.Snapshot();
  // The system file and the five data files whose sizes the next test checks.
  EXPECT_EQ(files.size(), 6u);
  EXPECT_EQ(files, again.Snapshot());
  // Compared file by file, so the seed has to reach each of them; one file that ignored it would
  // fail under its own name.
  for (const auto& [name, bytes] : other.Snapshot()) EXPECT_NE(bytes, files[name]) << name;
}

TEST(MakeHost, FileSizesFollowTheCounters) {
  struct Case {
    std::vector<std::string> options;
    std::uint32_t headers, files, mails, users, log;
  };
  // The first case gives no options and so pins the defaults, which later tests count on. The
  // second takes the smallest counts, with one user because 0 is refused, and the third takes the
  // largest number of users, 999.
  const Case cases[] = {
      {{}, 300, 80, 150, 40, 80},
      {{"--headers", "0", "--files", "0", "--mails", "0", "--users", "1", "--log", "0"},
       0, 0, 0, 1, 0},
      {{"--headers", "1234", "--files", "77", "--mails", "55", "--users", "999", "--log", "9"},
       1234, 77, 55, 999, 9},
  };
  for (const Case& c : cases) {
    Host host;
    std::vector<std::string> args = c.options;
    args.insert(args.begin(), host.dir().string());
    ToolRun run = RunMakeHost(host.dir(), args);
    ASSERT_EQ(run.status, 0) << run.err;
    // With a start of 0, rfind can match only at the beginning, so this tests for a prefix without
    // searching the rest.
    EXPECT_EQ(run.out.rfind("make_host: wrote ", 0), 0u) << run.out;
    // The first line feed is also the last character, so the tool printed exactly one line.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    Bytes system = host.Read("(tw)sysd");
    EXPECT_EQ(system.size(), kSystemFileSize);
    EXPECT_EQ(Counter(system, kinds::kBbsInfo, title_info::TitleTotal), c.headers);
    EXPECT_EQ(Counter(system, kinds::kFswInfo, title_info::TitleTotal), c.files);
    EXPECT_EQ(Counter(system, kinds::kMailInfo, mail_info::MailTitleTotal), c.mails);
    EXPECT_EQ(Counter(system, kinds::kUserInfo, user_info::UserCount), c.users);
    EXPECT_EQ(Counter(system, kinds::kLogInfo, log_info::LogCount), c.log);
    // The stride, not the record size, gives the length, since each slot may hold more than its
    // record. It is widened first so that the product is computed as size_t.
    EXPECT_EQ(host.Read("(tw)bbst").size(), std::size_t{kinds::kBbsTitle.stride} * c.headers);
    EXPECT_EQ(host.Read("(tw)fswt").size(), std::size_t{kinds::kFswTitle.stride} * c.files);
    EXPECT_EQ(host.Read("(tw)mail").size(), std::size_t{kinds::kMailTitle.stride} * c.mails);
    // The user file has one slot more than the counter says: 41 slots for the default 40 users, 2
    // for a single one.
    EXPECT_EQ(host.Read("(tw)user").size(),
              std::size_t{kinds::kUserRecord.stride} * (c.users + 1));
    EXPECT_EQ(host.Read("(tw)urec").size(), std::size_t{kinds::kLogEntry.stride} * c.log);
  }
}

TEST(MakeHost, BadArgumentsPrintTheUsageAndWriteNothing) {
  // Beside missing, unknown and malformed arguments, some values stand one step outside a limit:
  // 2000001 headers, 0 and 1000 users, 65536 log entries, and a seed of 2 to the power 64, one
  // more than an unsigned 64-bit number holds.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--headers", "5"},
      {"DIR", "--headers"},
      {"DIR", "--headers", "x"},
      {"DIR", "--headers", "-1"},
      {"DIR", "--headers", ""},
      {"DIR", "--headers", "2000001"},
      {"DIR", "--users", "0"},
      {"DIR", "--users", "1000"},
      {"DIR", "--log", "65536"},
      {"DIR", "--seed", "18446744073709551616"},
      {"DIR", "--size", "5"},
      {"DIR", "DIR"},
  };
  for (const std::vector<std::string>& c : cases) {
    Host host;
    std::vector<std::string> args = c;
    for (std::string& arg : args) {
      // The host's path is known only once the case has its own fresh host, so it is filled in
      // here. The last case thus names the same directory twice.
      if (arg == "DIR") arg = host.dir().string();
    }
    ToolRun run = RunMakeHost(host.dir(), args);
    // The last argument labels a failure; back() may not be called on the case that has none.
    std::string shown = c.empty() ? "(none)" : c.back();
    // Status 2 means the arguments were wrong; a refusal to overwrite a host gives 1.
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_EQ(run.out, "") << shown;
    EXPECT_EQ(run.err.rfind("usage: make_host DIR", 0), 0u) << run.err;
    EXPECT_TRUE(host.Snapshot().empty()) << shown;
  }
}

// The help states the limits the arguments are held to, and writes nothing.
TEST(MakeHost, HelpStatesTheLimits) {
  Host host;
  ToolRun run = RunMakeHost(host.dir(), {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("usage: make_host DIR", 0), 0u) << run.out;
  for (const char* needle : {"users, 1 to 999", "0 to 2000000", "0 to 65535", "--large",
                             "up to 10000000 board headers", "--force"}) {
    EXPECT_NE(run.out.find(needle), std::string::npos) << needle;
  }
  std::size_t start = 0;
  // Measures each line without its line feed, so 79 characters still fit a terminal of 80 columns.
  // The search gives npos after the last line feed and ends the loop.
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 79u) << run.out.substr(start, end - start);
  }
  EXPECT_TRUE(host.Snapshot().empty());
}

TEST(MakeHost, KeepsAnExistingHostUnlessForced) {
  Host host, fresh;
  Generate(host, {"--seed", "3"});
  std::map<std::string, Bytes> before = host.Snapshot();
  // Another seed than the host was made with: with seed 3 again, an overwrite would write the same
  // bytes and go unseen.
  ToolRun refused = RunMakeHost(host.dir(), {host.dir().string(), "--seed", "4"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(host.Snapshot(), before);
  ToolRun forced = RunMakeHost(host.dir(), {host.dir().string(), "--seed", "4", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  Generate(fresh, {"--seed", "4"});
  // A forced run must leave exactly what seed 4 gives in an empty directory, with nothing of the
  // seed 3 host left over.
  EXPECT_EQ(host.Snapshot(), fresh.Snapshot());
}

// What a header scan finds in the generated board headers.
struct BoardScan {
  int dead = 0;
  int repeats = 0;
  int broken_links = 0;
  int bad_captions = 0;
  int dates_out_of_order = 0;
  int zero_host_bytes = 0;
};

// Walks the headers once in title order, remembering for each area the number and the title of its
// last live header. Dates, captions and the slot bytes after the record are checked on dead
// headers too; numbers and links only on live ones.
BoardScan ScanBoardHeaders(const Bytes& file, std::uint32_t total) {
  BoardScan scan;
  std::map<std::uint32_t, std::uint32_t> last_number, tail;
  std::uint32_t previous_minutes = 0;
  for (std::uint32_t n = 1; n <= total; ++n) {
    std::span<const std::uint8_t> h = RecordView(file, kinds::kBbsTitle, n);
    std::uint32_t minutes = TimestampMinutes(&h[bbs_title::DateText.offset],
                                             &h[bbs_title::TimeText.offset],
                                             &h[bbs_title::AmPmText.offset]);
    // Stamps must rise strictly, so two headers in the same minute count as out of order, and so
    // would a first header at minute 0.
    if (minutes <= previous_minutes) ++scan.dates_out_of_order;
    previous_minutes = minutes;
    if (!IsWholeSjis(FieldText(h, bbs_title::Caption))) ++scan.bad_captions;
    std::uint64_t slot_end = RecordOffset(kinds::kBbsTitle, n) + kinds::kBbsTitle.stride;
    // Looks at the part of the slot behind the record, where no byte may be zero.
    for (std::uint64_t i = RecordOffset(kinds::kBbsTitle, n) + h.size(); i < slot_end; ++i) {
      if (file[i] == 0) ++scan.zero_host_bytes;
    }
    std::uint32_t area = Get(h, bbs_title::AreaNo);
    if (Get(h, bbs_title::Status) != 1) {
      // Adds 1 only for a dead header whose area is 999; one with another area is skipped without
      // being counted.
      scan.dead += area == 999;
      continue;
    }
    std::uint32_t number = Get(h, bbs_title::MsgNo);
    // Only a number equal to the one just before it in the same area is a repeat, and 0 does not
    // count: the numbers 5, 5, 6, 5 give one. Testing count first keeps an area's first header
    // from being compared with a made-up 0.
    scan.repeats += last_number.count(area) && last_number[area] == number && number != 0;
    // An area not seen yet reads as 0, which is what its first header must hold. With live headers
    // 4, 9 and 15 in one area the links should be 0, 4 and 9; if 15 holds 4 instead, that is one
    // break, and the tail still moves on to 15, so later headers are not blamed for it.
    scan.broken_links += Get(h, bbs_title::PrevTitleNo) != tail[area];
    last_number[area] = number;
    tail[area] = n;
  }
  return scan;
}

TEST(MakeHost, BoardHeadersHaveOrderedDatesWholeCaptionsAndDamage) {
  Host host;
  Generate(host, {"--headers", "3000"});
  BoardScan scan = ScanBoardHeaders(host.Read("(tw)bbst"), 3000);
  EXPECT_EQ(scan.dates_out_of_order, 0);
  EXPECT_EQ(scan.bad_captions, 0);
  EXPECT_EQ(scan.zero_host_bytes, 0);
  EXPECT_GT(scan.dead, 0);
  EXPECT_GT(scan.repeats, 0);
  EXPECT_GT(scan.broken_links, 0);
  // The damage must be there but stay rare: fewer than 150 of the 3000 headers, under one in
  // twenty.
  EXPECT_LT(scan.broken_links, 3000 / 20);
}

// The last monthly maintenance lies in an earlier month than the newest
// message, so the monthly maintenance has work.
TEST(MakeHost, MonthlyStampPrecedesTheNewestMessage) {
  Host host;
  Generate(host);
  Bytes system = host.Read("(tw)sysd");
  Bytes monthly = GetRecord(system, kinds::kMonthlyInfo, 0);
  // Titles count from 1 and a default host has 300 headers, so this is the last one. It is also
  // the newest, as the dates rise with the title number. A change of the default count has to be
  // made here too.
  Bytes newest = GetRecord(host.Read("(tw)bbst"), kinds::kBbsTitle, 300);
  std::uint32_t stamped = TimestampMinutes(&monthly[monthly_info::MonthlyDate.offset],
                                           &monthly[monthly_info::MonthlyTime.offset],
                                           &monthly[monthly_info::MonthlyAmPm.offset]);
  std::uint32_t last = TimestampMinutes(&newest[bbs_title::DateText.offset],
                                        &newest[bbs_title::TimeText.offset],
                                        &newest[bbs_title::AmPmText.offset]);
  EXPECT_LE(stamped, last);
  EXPECT_GT(Get(monthly, monthly_info::MonthlyRunCount), 0u);
}

TEST(MakeHost, ChainRepairsDeleteRepeatsOnceAndNothingTheSecondTime) {
  // Converted once to the bytes the program prints, since the search compares raw output.
  const std::string deleted = Sjis(" << 削除");
  for (const char* option : {"-RBC", "-RFC"}) {
    Host host;
    Generate(host);
    RunResult first = RunBinary(host.dir(), {option});
    EXPECT_EQ(first.status, 0) << option;
    EXPECT_NE(first.out.find(deleted), std::string::npos) << option;
    // Runs on the host the first run repaired. Finding nothing more to delete shows that the
    // repair settles in one pass and does not take its own result for damage.
    RunResult second = RunBinary(host.dir(), {option});
    EXPECT_EQ(second.status, 0) << option;
    EXPECT_EQ(second.out.find(deleted), std::string::npos) << option;
  }
}

TEST(MakeHost, OtherCommandsCompleteOnTheDemoHost) {
  struct Case {
    const char* option;
    std::string shows;
  };
  const Case cases[] = {
      {"-MBI", ""},
      {"-RMC", ""},
      {"-CL10", Sjis("(Tavorin) 10行分、LOGの末尾から削除しました。(70)\n")},
      {"-MMU", Sjis("(Tavorin)DEZUフルシステム(BBS自動編成機能)の処理を行います。\n")},
  };
  for (const Case& c : cases) {
    // A new host for each command, since a command may change the files; the log must still have
    // its 80 entries when its turn comes.
    Host host;
    Generate(host);
    RunResult run = RunBinary(host.dir(), {c.option});
    EXPECT_EQ(run.status, 0) << c.option;
    EXPECT_NE(run.out.find(c.shows), std::string::npos) << c.option;
  }
}

}  // namespace
}  // namespace tavorin::test
