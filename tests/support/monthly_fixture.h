#pragma once

// A small host for the monthly maintenance, built byte by byte: a system file
// and a user file of filler carrying only the fields a test sets, and a board
// header file that the run opens and never touches. Tests edit the images by
// field name, run -MMU at a clock of their choosing and compare every file
// whole against the input with the intended edits applied.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "support/host.h"
#include "support/run.h"

namespace tavorin::test {

using Files = std::map<std::string, Bytes>;
using Edit = std::span<std::uint8_t>;

inline const std::string kBanner = "Tavorin Version 0.70\n\n";
inline const char kSystemName[] = "(tw)sysd";
inline const char kUserName[] = "(tw)user";
inline const char kTitleName[] = "(tw)bbst";

// What a completed run prints after the banner.
std::string RunNotices();

// Restores the clock, the write observer and the data store after each test.
class MonthlyTest : public ::testing::Test {
 protected:
  void TearDown() override;
};

// Every later ReadCalendar in this process gives this moment.
void SetClock(int year, int month, int day, int hour, int minute);

struct MonthlyHost {
  // Boards 51 to 150 idle (type 0, no message), boards 0 to 50 and the users
  // filler; UserCount users in the user file; MonthlyDate 90/ 1/ 1.
  explicit MonthlyHost(std::uint16_t user_count);

  template <typename Change>
  void EditBoard(std::uint16_t board, Change change) {
    EditRecord(system, kinds::kBoardRecord, board, change);
  }
  template <typename Change>
  void EditUser(std::uint16_t user, Change change) {
    EditRecord(users, kinds::kUserRecord, user, change);
  }
  template <typename Change>
  void EditMonthlyInfo(Change change) {
    EditRecord(system, kinds::kMonthlyInfo, 0, change);
  }
  // A board among 51 to 150 that takes part in the ranking.
  void Ranked(std::uint16_t board, std::uint16_t user_no, std::uint16_t this_month);
  void Automatic(std::uint16_t board, std::uint16_t auto_user_no);

  template <typename Change>
  static void EditRecord(Bytes& file, const RecordKind& kind, std::uint32_t number,
                         Change change) {
    Bytes image = GetRecord(file, kind, number);
    change(Edit(image));
    PutRecord(file, kind, number, image);
  }

  void Save() const;
  Files Expected() const;  // the three files as this object holds them

  Host host;
  Bytes system;
  Bytes users;
  Bytes titles;
};

// The edits a completed run makes, for building the expected files.
void RollUserOver(Edit user);
void ResetEntries(Edit user, const std::vector<std::uint16_t>& assigned_boards);
void Stamp(Edit info, const char* date, const char* am_pm, const char* time);

// Runs -MMU in this process at the clock set last.
RunResult RunMonthly(const Host& host);

// Every file of the host's sysdat is `expected`, byte for byte, and no other
// file is there; a difference names the file and its first differing offset.
void ExpectFiles(const Host& host, const Files& expected);

// Writes every file of `files` into the host's sysdat, removing the others.
void Restore(const Host& host, const Files& files);

}  // namespace tavorin::test
