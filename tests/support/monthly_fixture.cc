/*
 * Builds a host's system, user and title files as images in memory, runs the maintenance on them
 * at a fixed clock and compares what it leaves on disk. A test edits the images and calls Save
 * before the run, then makes the edits it expects on the same images and hands Expected to
 * ExpectFiles. The moment given to SetClock lives in a static and stays in force until TearDown.
 */
#include "support/monthly_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "store/handle_table.h"

namespace tavorin::test {

namespace {

CalendarReading clock_reading{};

CalendarReading FixedClock() { return clock_reading; }

// The text must be shorter than the field, as a zero byte follows it; bytes after that zero keep
// their filler. A text that is too long fails the test and leaves the field unchanged, but the
// caller goes on.
void PutText(Edit image, Field field, const char* text) {
  std::span<std::uint8_t> bytes = FieldBytes(image, field);
  std::size_t length = std::strlen(text);
  ASSERT_LT(length, bytes.size()) << field.name;
  std::memcpy(bytes.data(), text, length);
  bytes[length] = 0;
}

}  // namespace

std::string RunNotices() {
  return Sjis("(Tavorin)個人情報内アクセス関連データを更新します。(多少時間がかかります)\n"
              "(Tavorin)DEZUフルシステム(BBS自動編成機能)の処理を行います。\n");
}

void MonthlyTest::TearDown() { NextRuns() = {}; }

void SetClock(int year, int month, int day, int hour, int minute) {
  clock_reading = CalendarReading{year, month, day, hour, minute};
  NextRuns().calendar = FixedClock;
}

// Users are numbered from 0, so a user_count of 3 gives four records, 0 to 3.
MonthlyHost::MonthlyHost(std::uint16_t user_count)
    : system(Filled(kSystemFileSize)),
      users(Filled((std::size_t{user_count} + 1) * user_record::kSize)),
      titles(Filled(2 * bbs_title::kSize)) {
  EditRecord(system, kinds::kUserInfo, 0,
             [&](Edit info) { Set(info, user_info::UserCount, user_count); });
  // Filler would read as a non-zero type and title number, so idle boards need both fields zeroed.
  for (std::uint16_t board = 51; board <= 150; ++board) {
    EditBoard(board, [](Edit record) {
      Set(record, board_record::BoardType, 0);
      Set(record, board_record::LastTitleNo, 0);
    });
  }
  EditMonthlyInfo([](Edit info) { PutText(info, monthly_info::MonthlyDate, "90/ 1/ 1"); });
}

void MonthlyHost::Ranked(std::uint16_t board, std::uint16_t user_no, std::uint16_t this_month) {
  EditBoard(board, [&](Edit record) {
    Set(record, board_record::BoardType, 1);
    Set(record, board_record::UserNo, user_no);
    Set(record, board_record::ThisMonthCount, this_month);
  });
}

void MonthlyHost::Automatic(std::uint16_t board, std::uint16_t auto_user_no) {
  EditBoard(board, [&](Edit record) {
    Set(record, board_record::BoardType, 4);
    Set(record, board_record::AutoUserNo, auto_user_no);
  });
}

void MonthlyHost::Save() const {
  host.Write(kSystemName, system);
  host.Write(kUserName, users);
  host.Write(kTitleName, titles);
}

Files MonthlyHost::Expected() const {
  return Files{{kSystemName, system}, {kUserName, users}, {kTitleName, titles}};
}

// Each count is copied before it is zeroed. A user left as filler keeps StatusByte, since its
// HeadByte is not 0.
void RollUserOver(Edit user) {
  using namespace user_record;
  Set(user, LastMonthAccess1, Get(user, ThisMonthAccess1));
  Set(user, ThisMonthAccess1, 0);
  Set(user, LastMonthAccess2, Get(user, ThisMonthAccess2));
  Set(user, ThisMonthAccess2, 0);
  Set(user, LastMonthAccess3, Get(user, ThisMonthAccess3));
  Set(user, ThisMonthAccess3, 0);
  if (Get(user, HeadByte) == 0) Set(user, StatusByte, 0);
}

void ResetEntries(Edit user, const std::vector<std::uint16_t>& assigned_boards) {
  using namespace user_board_entry;
  using user_record::BoardEntry;
  // Read before the loop, which may itself zero the EntryValue of board 50 when that board is in
  // the list. An empty list leaves the option alone, yet ReorgFlag is still set below.
  bool clear_option = assigned_boards.size() != 0 && Get(user, BoardEntry(50, EntryValue)) == 0;
  for (std::uint16_t board : assigned_boards) {
    for (Field field : {EntryFlag, EntryValue, EntryFlag2, EntryFlag3}) {
      Set(user, BoardEntry(board, field), 0);
    }
  }
  if (clear_option) Set(user, BoardEntry(50, EntryOption), 0);
  Set(user, user_record::ReorgFlag, 1);
}

void Stamp(Edit info, const char* date, const char* am_pm, const char* time) {
  PutText(info, monthly_info::MonthlyDate, date);
  PutText(info, monthly_info::MonthlyAmPm, am_pm);
  PutText(info, monthly_info::MonthlyTime, time);
  // Counts up from whatever the image holds, so each call on the same image adds one more.
  Set(info, monthly_info::MonthlyRunCount, Get(info, monthly_info::MonthlyRunCount) + 1);
}

RunResult RunMonthly(const Host& host) { return RunInProcess(host.dir(), {"-MMU"}); }

void ExpectFiles(const Host& host, const Files& expected) {
  Files actual = host.Snapshot();
  for (const auto& [name, bytes] : actual) {
    EXPECT_EQ(expected.count(name), 1u) << "unexpected file " << name;
  }
  for (const auto& [name, want] : expected) {
    auto found = actual.find(name);
    if (found == actual.end()) {
      ADD_FAILURE() << "missing file " << name;
      continue;
    }
    const Bytes& got = found->second;
    // The comparison ends with the shorter file, so the sizes must be checked too: 10 bytes that
    // match the start of an expected 12 are reported with offset 10.
    auto [at, _] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    if (got.size() == want.size() && at == got.end()) continue;
    ADD_FAILURE() << name << ": " << got.size() << " bytes, expected " << want.size()
                  << "; first difference at offset " << (at - got.begin());
  }
}

// Names come from a finished snapshot, so removing files does not disturb the loop.
void Restore(const Host& host, const Files& files) {
  for (const auto& [name, bytes] : host.Snapshot()) {
    if (files.count(name) == 0) host.Remove(name);
  }
  for (const auto& [name, bytes] : files) host.Write(name, bytes);
}

}  // namespace tavorin::test
