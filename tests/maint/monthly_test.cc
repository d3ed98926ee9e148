#include "maint/monthly.h"
#include "maint/ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "store/handle_table.h"
#include "store/journal.h"
#include "support/earlier_journal.h"
#include "support/monthly_fixture.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

const std::string kAlreadyDone = Sjis("(Tavorin)今月分の月次ﾒﾝﾃﾅﾝｽは既に処理されています。\n");
const std::string kDamaged = Sjis("(Tavorin)Error > システムファイルが壊れています。\n");

// Every write of a run, in order.
struct Write {
  FileId slot;
  std::uint64_t offset;
  std::size_t size;
  bool operator==(const Write&) const = default;
};
std::vector<Write> writes;
void RecordWrite(FileId slot, std::uint64_t offset, std::size_t size) {
  writes.push_back(Write{slot, offset, size});
}
void WatchWrites() {
  writes.clear();
  NextRuns().observer = RecordWrite;
}

// The expected files of a run that assigns no board: every user rolled over
// and flagged, and the month stamped.
void ExpectPlainRun(MonthlyHost& fx, std::uint16_t user_count, const char* date,
                    const char* am_pm, const char* time) {
  for (std::uint16_t user = 1; user <= user_count; ++user) {
    fx.EditUser(user, [](Edit record) {
      RollUserOver(record);
      ResetEntries(record, {});
    });
  }
  fx.EditMonthlyInfo([&](Edit info) { Stamp(info, date, am_pm, time); });
}

TEST_F(MonthlyTest, EmptyMonthlyDateRunsAndCountsTheRun) {
  MonthlyHost fx(2);
  fx.EditMonthlyInfo([](Edit info) {
    std::ranges::fill(FieldBytes(info, monthly_info::MonthlyDate), 0);
    Set(info, monthly_info::MonthlyRunCount, 41);
  });
  fx.Save();
  SetClock(1996, 5, 7, 15, 7);
  RunResult run = RunMonthly(fx.host);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + RunNotices());
  ExpectPlainRun(fx, 2, "96/ 5/ 7", "pm.", " 3:07");
  ExpectFiles(fx.host, fx.Expected());
  Bytes info = GetRecord(fx.host.Read(kSystemName), kinds::kMonthlyInfo, 0);
  EXPECT_EQ(Get(info, monthly_info::MonthlyRunCount), 42u);
  const char stored[] = "96/ 5/ 7\0pm.\0 3:07";
  EXPECT_TRUE(std::equal(stored, stored + sizeof stored, info.begin() + 19));
}

TEST_F(MonthlyTest, StampHoldsTheTextsOfTheMomentTheRunBegan) {
  struct Case {
    int year, month, day, hour, minute;
    const char* date;
    const char* am_pm;
    const char* time;
  };
  const Case cases[] = {
      {1996, 5, 7, 0, 30, "96/ 5/ 7", "am.", " 0:30"},
      {1996, 5, 7, 12, 30, "96/ 5/ 7", "pm.", " 0:30"},
      {1999, 12, 31, 23, 59, "99/12/31", "pm.", "11:59"},
      {2000, 1, 1, 0, 0, "00/ 1/ 1", "am.", " 0:00"},
      {2005, 3, 9, 9, 5, "05/ 3/ 9", "am.", " 9:05"},
      {1980, 10, 10, 11, 59, "80/10/10", "am.", "11:59"},
      {2079, 11, 30, 13, 0, "79/11/30", "pm.", " 1:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date + std::string(" ") + c.am_pm + c.time);
    MonthlyHost fx(1);
    fx.EditMonthlyInfo([](Edit info) {
      std::ranges::fill(FieldBytes(info, monthly_info::MonthlyDate), 0);
    });
    fx.Save();
    SetClock(c.year, c.month, c.day, c.hour, c.minute);
    RunResult run = RunMonthly(fx.host);
    EXPECT_EQ(run.status, 0);
    ExpectPlainRun(fx, 1, c.date, c.am_pm, c.time);
    ExpectFiles(fx.host, fx.Expected());
  }
}

TEST_F(MonthlyTest, RunCountWrapsAt32Bits) {
  MonthlyHost fx(0);
  fx.EditMonthlyInfo([](Edit info) { Set(info, monthly_info::MonthlyRunCount, 0xFFFFFFFFu); });
  fx.Save();
  SetClock(1996, 5, 7, 8, 0);
  EXPECT_EQ(RunMonthly(fx.host).status, 0);
  Bytes info = GetRecord(fx.host.Read(kSystemName), kinds::kMonthlyInfo, 0);
  EXPECT_EQ(Get(info, monthly_info::MonthlyRunCount), 0u);
}

// The month counts as done when the stored date begins with the current
// two-digit year, the slash and the two-column month.
TEST_F(MonthlyTest, MonthTestComparesYearAndMonthOfTheStoredDate) {
  struct Case {
    std::string stored;  // the 9 bytes of MonthlyDate
    int year, month, day;
    bool done;
  };
  const Case cases[] = {
      {std::string("96/ 5/ 7\0", 9), 1996, 5, 31, true},
      {std::string("96/ 5/31\0", 9), 1996, 5, 1, true},
      {std::string("96/ 4/30\0", 9), 1996, 5, 1, false},
      {std::string("96/ 5/31\0", 9), 1996, 6, 1, false},
      {std::string("99/12/31\0", 9), 2000, 1, 1, false},
      {std::string("00/ 1/ 1\0", 9), 2000, 1, 31, true},
      {std::string("96/ 5/ 7\0", 9), 1997, 5, 7, false},
      {std::string("96/ 5/ 7\0", 9), 2096, 5, 7, true},   // two year digits only
      {std::string("96/05/07\0", 9), 1996, 5, 7, false},  // not blank-padded
      {std::string("96/1\0\xA5\xA5\xA5\xA5", 9), 1996, 10, 1, false},
      {std::string("96/ 5\0\xA5\xA5\xA5", 9), 1996, 5, 2, true},
      {std::string("96/ \0\xA5\xA5\xA5\xA5", 9), 1996, 5, 2, false},
      {std::string(9, '\0'), 2000, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.substr(0, 5) + " at " + std::to_string(c.year) + "/" +
                 std::to_string(c.month));
    MonthlyHost fx(1);
    fx.EditMonthlyInfo([&](Edit info) {
      std::ranges::copy(c.stored, FieldBytes(info, monthly_info::MonthlyDate).begin());
    });
    fx.Save();
    Files before = fx.Expected();
    SetClock(c.year, c.month, c.day, 10, 0);
    WatchWrites();
    RunResult run = RunMonthly(fx.host);
    EXPECT_EQ(run.status, 0);
    if (c.done) {
      EXPECT_EQ(run.out, kBanner + kAlreadyDone);
      EXPECT_TRUE(writes.empty());
      ExpectFiles(fx.host, before);
    } else {
      EXPECT_EQ(run.out, kBanner + RunNotices());
      EXPECT_FALSE(writes.empty());
    }
  }
}

TEST_F(MonthlyTest, SecondRunInTheMonthChangesNoByteAndNextMonthRunsAgain) {
  MonthlyHost fx(2);
  fx.EditUser(1, [](Edit user) { Set(user, user_record::ThisMonthAccess1, 70000); });
  fx.Save();
  SetClock(1996, 4, 30, 23, 59);
  ASSERT_EQ(RunMonthly(fx.host).status, 0);
  ExpectPlainRun(fx, 2, "96/ 4/30", "pm.", "11:59");
  ExpectFiles(fx.host, fx.Expected());

  SetClock(1996, 5, 1, 0, 0);
  ASSERT_EQ(RunMonthly(fx.host).out, kBanner + RunNotices());
  ExpectPlainRun(fx, 2, "96/ 5/ 1", "am.", " 0:00");
  ExpectFiles(fx.host, fx.Expected());
  Bytes user = GetRecord(fx.host.Read(kUserName), kinds::kUserRecord, 1);
  EXPECT_EQ(Get(user, user_record::LastMonthAccess1), 0u);

  SetClock(1996, 5, 31, 23, 59);
  WatchWrites();
  RunResult third = RunMonthly(fx.host);
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(third.out, kBanner + kAlreadyDone);
  EXPECT_TRUE(writes.empty());
  ExpectFiles(fx.host, fx.Expected());
}

TEST_F(MonthlyTest, UserCountersRollOverWhole) {
  using namespace user_record;
  MonthlyHost fx(3);
  fx.EditUser(1, [](Edit user) {
    Set(user, LastMonthAccess1, 0x0BADF00D);
    Set(user, ThisMonthAccess1, 0x12345678);
    Set(user, LastMonthAccess2, 1);
    Set(user, ThisMonthAccess2, 0xFFFE);
    Set(user, LastMonthAccess3, 2);
    Set(user, ThisMonthAccess3, 0x8001);
    Set(user, HeadByte, 0);
    Set(user, StatusByte, 0x33);
  });
  fx.EditUser(2, [](Edit user) {
    Set(user, ThisMonthAccess1, 65536);
    Set(user, HeadByte, 7);
    Set(user, StatusByte, 0x33);
  });
  fx.EditUser(3, [](Edit user) {
    Set(user, ThisMonthAccess1, 0);
    Set(user, ThisMonthAccess2, 0);
    Set(user, ThisMonthAccess3, 0);
  });
  fx.Save();
  SetClock(2001, 2, 3, 4, 5);
  ASSERT_EQ(RunMonthly(fx.host).status, 0);

  struct Want {
    std::uint32_t last1, last2, last3, status;
  };
  const Want want[] = {
      {0x12345678, 0xFFFE, 0x8001, 0}, {65536, 0xA5A5, 0xA5A5, 0x33}, {0, 0, 0, 0xA5}};
  for (std::uint16_t u = 1; u <= 3; ++u) {
    fx.EditUser(u, [&](Edit user) {
      const Want& w = want[u - 1];
      Set(user, LastMonthAccess1, w.last1);
      Set(user, LastMonthAccess2, w.last2);
      Set(user, LastMonthAccess3, w.last3);
      for (Field f : {ThisMonthAccess1, ThisMonthAccess2, ThisMonthAccess3}) Set(user, f, 0);
      Set(user, StatusByte, w.status);
      Set(user, ReorgFlag, 1);
    });
  }
  fx.EditMonthlyInfo([](Edit info) { Stamp(info, "01/ 2/ 3", "am.", " 4:05"); });
  ExpectFiles(fx.host, fx.Expected());
}

TEST_F(MonthlyTest, UserCountZeroLeavesTheUserFileAloneAndStillOrganises) {
  MonthlyHost fx(0);
  fx.users = Filled(3 * user_record::kSize);  // slots beyond the count are not users
  fx.Ranked(60, 6, 3);
  fx.Automatic(1, 0);
  fx.Save();
  SetClock(1996, 5, 7, 9, 0);
  WatchWrites();
  RunResult run = RunMonthly(fx.host);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + RunNotices());
  EXPECT_TRUE(std::ranges::none_of(writes, [](const Write& w) { return w.slot == FileId::kUser; }));
  fx.EditBoard(60, [](Edit board) {
    Set(board, board_record::LastMonthCount, 3);
    Set(board, board_record::ThisMonthCount, 0);
  });
  fx.EditBoard(1, [](Edit board) { Set(board, board_record::AutoUserNo, 6); });
  fx.EditMonthlyInfo([](Edit info) { Stamp(info, "96/ 5/ 7", "am.", " 9:00"); });
  ExpectFiles(fx.host, fx.Expected());
}

// A user record that cannot be read whole is neither changed nor written, in
// either pass: writing it would copy the user before it into its slot.
TEST_F(MonthlyTest, UsersPastTheEndOfTheUserFileAreSkipped) {
  struct Case {
    std::uint16_t user_count;
    std::size_t file_size;
    std::uint16_t whole_users;
  };
  const Case cases[] = {
      {3, 3 * 2000 + 700, 2}, {3, 3 * 2000, 2}, {65535, 2 * 2000 + 1999, 1}, {5, 1500, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_size);
    MonthlyHost fx(c.whole_users);
    fx.EditRecord(fx.system, kinds::kUserInfo, 0,
                  [&](Edit info) { Set(info, user_info::UserCount, c.user_count); });
    fx.users = Filled(c.file_size);
    fx.Save();
    SetClock(1996, 5, 7, 9, 0);
    RunResult run = RunMonthly(fx.host);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner + RunNotices());
    ExpectPlainRun(fx, c.whole_users, "96/ 5/ 7", "am.", " 9:00");
    ExpectFiles(fx.host, fx.Expected());
  }
}

TEST_F(MonthlyTest, WritesFollowTheOrderOfTheRun) {
  MonthlyHost fx(2);
  fx.EditBoard(51, [](Edit board) { Set(board, board_record::LastTitleNo, 9); });
  fx.Ranked(99, 9, 5);
  fx.Ranked(150, 15, 6);
  fx.EditBoard(77, [](Edit board) { Set(board, board_record::ThisMonthCount, 8); });
  fx.Automatic(50, 0);
  fx.Automatic(1, 0);
  fx.Automatic(0, 0);
  fx.Save();
  SetClock(1996, 5, 7, 9, 0);
  WatchWrites();
  ASSERT_EQ(RunMonthly(fx.host).status, 0);

  auto user = [](std::uint16_t u) {
    return Write{FileId::kUser, RecordOffset(kinds::kUserRecord, u), user_record::kSize};
  };
  auto board = [](std::uint16_t b) {
    return Write{FileId::kSystem, RecordOffset(kinds::kBoardRecord, b), board_record::kSize};
  };
  const Write stamp{FileId::kSystem, RecordOffset(kinds::kMonthlyInfo, 0), monthly_info::kSize};
  const std::vector<Write> in_place = {user(1),  user(2),  board(51), board(99), board(150),
                                       board(1), board(50), user(1),  user(2),   stamp};
  EXPECT_EQ(writes, in_place);
}

TEST_F(MonthlyTest, MissingUserFileStopsBeforeAnyWrite) {
  MonthlyHost fx(1);
  fx.Save();
  fx.host.Remove(kUserName);
  SetClock(1996, 5, 7, 9, 0);
  RunResult run = RunMonthly(fx.host);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + Sjis("(Tavorin)Error > (tw)user ファイルが開けません。\n"));
  ExpectFiles(fx.host, {{kSystemName, fx.system}, {kTitleName, fx.titles}});
}

TEST_F(MonthlyTest, MissingTitleFileStopsTheProgramBeforeAnyWrite) {
  MonthlyHost fx(1);
  fx.Save();
  fx.host.Remove(kTitleName);
  RunResult run = RunBinary(fx.host.dir(), {"-MMU"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + Sjis("(error:) (tw)bbst ファイルが 存在しません\n"));
  ExpectFiles(fx.host, {{kSystemName, fx.system}, {kUserName, fx.users}});
}

TEST_F(MonthlyTest, SystemFileTooShortForWhatTheRunReadsIsDamaged) {
  const std::size_t board_150_end = RecordOffset(kinds::kBoardRecord, 150) + board_record::kSize;
  const std::size_t monthly_end = RecordOffset(kinds::kMonthlyInfo, 0) + monthly_info::kSize;
  for (std::size_t size : {std::size_t{0}, std::size_t{227}, std::size_t{1240}, board_150_end - 1,
                           monthly_end - 1}) {
    SCOPED_TRACE(size);
    MonthlyHost fx(1);
    fx.system.resize(size);
    fx.Save();
    SetClock(1996, 5, 7, 9, 0);
    RunResult run = RunMonthly(fx.host);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + kDamaged);
    ExpectFiles(fx.host, fx.Expected());
  }
  MonthlyHost fx(1);
  fx.system.resize(monthly_end);
  fx.Save();
  SetClock(1996, 5, 7, 9, 0);
  EXPECT_EQ(RunMonthly(fx.host).out, kBanner + RunNotices());
  ExpectPlainRun(fx, 1, "96/ 5/ 7", "am.", " 9:00");
  ExpectFiles(fx.host, fx.Expected());
}

// The binary itself, on the machine's clock: the stamp is the local date and
// time of the run, and every other byte is as a run at that moment leaves it.
TEST_F(MonthlyTest, BinaryRunStampsTheLocalTime) {
  MonthlyHost fx(2);
  fx.Ranked(70, 7, 1);
  fx.Automatic(4, 99);
  fx.Save();
  auto now_texts = [] {
    std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%y/%m/%d %H:%M", std::localtime(&now));
    return std::string(text);
  };
  std::string before = now_texts();
  RunResult run = RunBinary(fx.host.dir(), {"-MMU"});
  std::string after = now_texts();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + RunNotices());

  Bytes info = GetRecord(fx.host.Read(kSystemName), kinds::kMonthlyInfo, 0);
  auto text = [&](Field f) { return std::string(reinterpret_cast<const char*>(&info[f.offset])); };
  std::string date = text(monthly_info::MonthlyDate);
  std::string am_pm = text(monthly_info::MonthlyAmPm);
  std::string time = text(monthly_info::MonthlyTime);
  int hour = std::atoi(time.c_str()) + (am_pm == "pm." ? 12 : 0);
  char stored[32];
  std::snprintf(stored, sizeof stored, "%.2s/%02d/%02d %02d:%.2s", date.c_str(),
                std::atoi(date.c_str() + 3), std::atoi(date.c_str() + 6), hour, time.c_str() + 3);
  EXPECT_TRUE(stored == before || stored == after) << stored << " not " << before;
  EXPECT_TRUE(am_pm == "am." || am_pm == "pm.");

  for (std::uint16_t u = 1; u <= 2; ++u) {
    fx.EditUser(u, [](Edit user) {
      RollUserOver(user);
      ResetEntries(user, {4});
    });
  }
  fx.EditBoard(70, [](Edit board) {
    Set(board, board_record::LastMonthCount, 1);
    Set(board, board_record::ThisMonthCount, 0);
  });
  fx.EditBoard(4, [](Edit board) { Set(board, board_record::AutoUserNo, 7); });
  fx.EditMonthlyInfo([&](Edit info) { Stamp(info, date.c_str(), am_pm.c_str(), time.c_str()); });
  ExpectFiles(fx.host, fx.Expected());
}

// --- A run stopped part-way -------------------------------------------------

constexpr int kStopped = 86;
int stop_after = 0;
int writes_seen = 0;
void StopAtWrite(FileId, std::uint64_t, std::size_t) {
  if (++writes_seen == stop_after) std::_Exit(kStopped);
}

// Runs -MMU in a child that ends like a power loss right after its k-th
// write: nothing the streams still buffer reaches the files.
void RunStoppedAfter(const Host& host, int k) {
  RunResult run = InChild(host.dir(), [&] {
    writes_seen = 0;
    stop_after = k;
    NextRuns().observer = StopAtWrite;
    RunMonthly(host);
    std::_Exit(0);
  });
  EXPECT_EQ(run.status, kStopped) << "stop after write " << k;
}

// Two ranked boards, two automatic ones and two users: every kind of record
// the run rewrites, and every kind of write the journal makes.
void MakeSmall(MonthlyHost& fx) {
  fx.EditUser(1, [](Edit user) { Set(user, user_record::ThisMonthAccess1, 11); });
  fx.EditUser(2, [](Edit user) { Set(user, user_record::ThisMonthAccess2, 22); });
  fx.Ranked(60, 6, 10);
  fx.Ranked(61, 7, 20);
  fx.Automatic(3, 0);
  fx.Automatic(4, 5);
  fx.Save();
}

TEST_F(MonthlyTest, RunStoppedAtAnyWriteIsUndoneByTheNextRun) {
  SetClock(1999, 12, 31, 23, 59);
  MonthlyHost reference(2);
  MakeSmall(reference);
  WatchWrites();
  ASSERT_EQ(RunMonthly(reference.host).status, 0);
  NextRuns().observer = nullptr;
  const Files done = reference.host.Snapshot();
  const int total = static_cast<int>(writes.size());
  ASSERT_EQ(total, 9);

  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("stopped after write " + std::to_string(k));
    MonthlyHost fx(2);
    MakeSmall(fx);
    RunStoppedAfter(fx.host, k);
    RunResult again = RunMonthly(fx.host);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, kBanner + RunNotices());
    ExpectFiles(fx.host, done);
  }
}

// --- A journal whose records changed since -----------------------------------

const std::string kStale = Sjis(
    "(Tavorin)Error > 中断された月次ﾒﾝﾃﾅﾝｽの後でファイルが変更されています。"
    "中断前の控えに戻すか、(tv)undoを削除してから再実行してください。\n");

// The host of MakeSmall as an -MMU of the earlier kind left it, stopped right
// after its journal was committed: every record it was going to rewrite
// saved, with the checksums of what each stage writes there (the users
// rolled over, then their entries reset; the boards organised; the stamp),
// and the files of one uninterrupted run.
struct StoppedRun {
  Files stopped;
  Files done;
};
Bytes Slice(const Bytes& bytes, std::uint64_t offset, std::size_t size) {
  return Bytes(bytes.begin() + static_cast<long>(offset),
               bytes.begin() + static_cast<long>(offset + size));
}
StoppedRun StopAfterTheJournal() {
  SetClock(1999, 12, 31, 23, 59);
  MonthlyHost reference(2);
  MakeSmall(reference);
  EXPECT_EQ(RunMonthly(reference.host).status, 0);
  MonthlyHost fx(2);
  MakeSmall(fx);
  StoppedRun run{fx.host.Snapshot(), reference.host.Snapshot()};
  const Bytes& users = run.stopped.at(kUserName);
  const Bytes& system = run.stopped.at(kSystemName);
  const std::uint64_t first_user = RecordOffset(kinds::kUserRecord, 1);
  Bytes rolled = Slice(users, first_user, 2 * user_record::kSize);
  for (std::size_t u = 0; u < 2; ++u) {
    RollUserOver(Edit(rolled.data() + u * user_record::kSize, user_record::kSize));
  }
  std::vector<EarlierEntry> entries = {
      {FileId::kUser, static_cast<std::uint32_t>(first_user),
       Slice(users, first_user, 2 * user_record::kSize), 2,
       {rolled, Slice(run.done.at(kUserName), first_user, 2 * user_record::kSize)}}};
  BoardTable boards{};
  for (std::uint16_t board = 0; board < kBoardCount; ++board) {
    std::ranges::copy(Slice(system, RecordOffset(kinds::kBoardRecord, board), board_record::kSize),
                      boards[board].begin());
  }
  for (std::uint16_t board = 0; board < kBoardCount; ++board) {
    if (!OrganizeWritesBoard(boards, board)) continue;
    const std::uint64_t at = RecordOffset(kinds::kBoardRecord, board);
    const Bytes after = Slice(run.done.at(kSystemName), at, board_record::kSize);
    entries.push_back({FileId::kSystem, static_cast<std::uint32_t>(at),
                       Slice(system, at, board_record::kSize), 1, {after}});
  }
  const std::uint64_t stamp = RecordOffset(kinds::kMonthlyInfo, 0);
  entries.push_back({FileId::kSystem, static_cast<std::uint32_t>(stamp),
                     Slice(system, stamp, monthly_info::kSize), 1,
                     {Slice(run.done.at(kSystemName), stamp, monthly_info::kSize)}});
  run.stopped[kJournalName] = EarlierJournal(entries);
  return run;
}

// A run of -MMU on these files refuses their journal: the stale line,
// status 1, and no write.
void ExpectJournalRefused(const Files& files) {
  MonthlyHost fx(2);
  Restore(fx.host, files);
  WatchWrites();
  RunResult again = RunMonthly(fx.host);
  NextRuns().observer = nullptr;
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, kBanner + kStale);
  EXPECT_TRUE(writes.empty());
  ExpectFiles(fx.host, files);
}

// Whatever mixture of saved and written bytes a stop can leave, cut at any
// sector: the journal is put back and the rerun ends as one run.
TEST_F(MonthlyTest, RecordsHoldingWhatTheStoppedRunWroteArePutBack) {
  const StoppedRun run = StopAfterTheJournal();
  ASSERT_EQ(run.stopped.count(kJournalName), 1u);
  Files written = run.done;
  written[kJournalName] = run.stopped.at(kJournalName);
  // User 2 only rolled over: the second pass had not reached it.
  MonthlyHost::EditRecord(written[kUserName], kinds::kUserRecord, 2, [&](Edit user) {
    Bytes before = GetRecord(run.stopped.at(kUserName), kinds::kUserRecord, 2);
    std::ranges::copy(before, user.begin());
    RollUserOver(user);
  });
  // User 1 written up to the sector at 2560 only: its counters, not its flag.
  Files torn = written;
  std::copy_n(run.stopped.at(kUserName).begin() + 2560, 2000 + 2000 - 2560,
              torn[kUserName].begin() + 2560);
  for (const Files* files : {&written, &torn}) {
    MonthlyHost fx(2);
    Restore(fx.host, *files);
    RunResult again = RunMonthly(fx.host);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, kBanner + RunNotices());
    ExpectFiles(fx.host, run.done);
  }
}

// A record that holds neither its saved bytes nor what the run wrote was
// changed by someone else: the rerun says so and writes nothing.
TEST_F(MonthlyTest, JournalWhoseRecordsChangedSinceIsRefused) {
  const StoppedRun run = StopAfterTheJournal();
  struct Case {
    const char* what;
    std::string file;
    std::uint64_t offset;
    bool over_written;  // on the files of the completed run, else on those left by the stop
  };
  const Case cases[] = {
      {"user 2 before the run reached it", kUserName, 2 * 2000 + 100, false},
      {"user 1 after the run", kUserName, 2000 + 1999, true},
      {"board 61", kSystemName, RecordOffset(kinds::kBoardRecord, 61) + 5, false},
      {"board 3 after the run", kSystemName, RecordOffset(kinds::kBoardRecord, 3), true},
      {"the stamp", kSystemName, RecordOffset(kinds::kMonthlyInfo, 0) + 45, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files files = c.over_written ? run.done : run.stopped;
    files[kJournalName] = run.stopped.at(kJournalName);
    files[c.file][c.offset] ^= 0x01;
    ExpectJournalRefused(files);
  }
  // Records that lie past the end of their file now were cut by someone else.
  Files cut = run.stopped;
  cut[kUserName].resize(2 * 2000 + 1999);
  MonthlyHost fx(2);
  Restore(fx.host, cut);
  EXPECT_EQ(RunMonthly(fx.host).out, kBanner + kStale);
  ExpectFiles(fx.host, cut);
}

// A committed journal that no longer reads back as its header says was
// damaged after the commit, when the run may have rolled some users over
// already: it is refused like one whose records changed, and nothing changes.
TEST_F(MonthlyTest, JournalDamagedAfterItsCommitIsRefused) {
  const StoppedRun run = StopAfterTheJournal();
  Files damaged = run.stopped;
  Bytes& journal = damaged[kJournalName];
  ASSERT_GT(journal.size(), 100u);
  journal[journal.size() / 2] ^= 0x01;
  ExpectJournalRefused(damaged);
}

// The journal of an earlier version holds no checksums, so nothing tells
// whether its records changed since.
TEST_F(MonthlyTest, JournalOfTheEarlierFormatIsRefused) {
  MonthlyHost fx(1);
  fx.Save();
  Bytes earlier(16 + 8 + 46, 0);
  std::ranges::copy(std::string("(tv)undo"), earlier.begin());
  fx.host.Write(kJournalName, earlier);
  Files before = fx.host.Snapshot();
  SetClock(1999, 12, 31, 23, 59);
  RunResult run = RunMonthly(fx.host);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + kStale);
  ExpectFiles(fx.host, before);
}

}  // namespace
}  // namespace tavorin::test
