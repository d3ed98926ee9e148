/*
 * Runs the monthly pass over the system, user and board files in one fixed order. A journal found
 * on disk is dealt with before any record is loaded, so the tables in memory come from settled
 * files. One clock reading then decides whether the month is still open. If it is, the users'
 * counters roll over, the boards are organised from the loaded table, and the month stamp is
 * written last.
 */
#include "maint/monthly.h"

#include <algorithm>

#include "clock/clock.h"
#include "maint/common.h"
#include "maint/ranking.h"
#include "store/catalogue.h"
#include "store/console.h"
#include "store/journal.h"
#include "store/remarks.h"
#include "store/system_file.h"
#include "store/texts.h"
#include "store/title_files.h"
#include "store/user_file.h"

namespace tavorin {

namespace {

// The clock texts of the moment the run began: the month test and the stamp
// both use them.
struct RunClock {
  char date[20];
  char time[20];
};

// Read once per run: a run that starts at 23:59 on the last day of a month and ends after midnight
// still stamps the month it tested.
RunClock TakeClock(const Session& session) {
  RunClock clock{};
  ClockDateString(clock.date, session.Calendar());
  ClockTimeString(clock.time, session.Calendar());
  return clock;
}

// The files that each exit closes once all three have been opened.
constexpr std::initializer_list<FileId> kRunFiles = {FileId::kSystem, FileId::kUser,
                                                     FileId::kBbs};

// Fills the table so that the index is the board number, board 0 included. It stops at the first
// record that does not read, leaving the rest of the table unfilled, so the caller must not use it
// after false.
bool LoadBoards(Session& session, BoardTable& boards) {
  for (std::uint16_t board = 0; board < kBoardCount; ++board) {
    if (BoardRecordRead(session, board, boards[board]) != 1) return false;
  }
  return true;
}

// "YY/MM" of the clock's "YYYY/MM/DD".
constexpr std::size_t kYearMonthFrom = 2;
// For "2024/03/15", five characters from offset 2 give "24/03".
constexpr std::size_t kYearMonthLength = 5;

// The month is done when the stored date begins with this year's two digits,
// the slash and this month. The clock text holds no NUL, so a stored date that
// ends early never matches.
bool MonthDone(const MonthlyInfoImage& info, const RunClock& clock) {
  std::span<const std::uint8_t> stored =
      FieldView(info, monthly_info::MonthlyDate).first(kYearMonthLength);
  return std::equal(stored.begin(), stored.end(), clock.date + kYearMonthFrom,
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// Each last-month counter takes its value before the current one is cleared. The step must run
// once per month: counters of 12 now and 7 before become 0 and 12, and a second pass would make
// them 0 and 0. The status byte is cleared only where the head byte is 0.
void RollUserOver(std::span<std::uint8_t> user) {
  using namespace user_record;
  Set(user, LastMonthAccess1, Get(user, ThisMonthAccess1));
  Set(user, ThisMonthAccess1, 0);
  Set(user, LastMonthAccess2, Get(user, ThisMonthAccess2));
  Set(user, ThisMonthAccess2, 0);
  Set(user, LastMonthAccess3, Get(user, ThisMonthAccess3));
  Set(user, ThisMonthAccess3, 0);
  if (Get(user, HeadByte) == 0) Set(user, StatusByte, 0);
}

// Changes only the image in memory; the caller writes it to the file.
void StampMonth(std::span<std::uint8_t> info, const RunClock& clock) {
  StoreDateText(FieldBytes(info, monthly_info::MonthlyDate), clock.date);
  StoreTimeText(FieldBytes(info, monthly_info::MonthlyTime), clock.time);
  StoreAmPmText(FieldBytes(info, monthly_info::MonthlyAmPm), clock.time);
  Set(info, monthly_info::MonthlyRunCount, Get(info, monthly_info::MonthlyRunCount) + 1);
}

// A journal whose records changed since is left for the sysop to decide, and
// so is one that cannot be put back.
bool RecoverJournal(Session& session) {
  // A damaged journal is turned away here, before JournalRecover is called on it. Whenever this
  // function returns false it has already closed the files, so the caller only has to return.
  const JournalLook look = LookAtJournal(session);
  if (look.state == JournalState::kDamaged) {
    PrintLine(session, texts::kJournalStale);
    RemarkDamagedJournal(session, look.damage);
    CloseFiles(session, kRunFiles);
    return false;
  }
  if (JournalRecover(session) != Recovery::kStale) return true;
  PrintLine(session, texts::kJournalStale);
  Remark(session,
         "%s: the records changed after the interrupted -MMU; put back the copy of sysdat from "
         "before it, or delete the journal, then run -MMU again",
         DataPath(session, kJournalName).c_str());
  CloseFiles(session, kRunFiles);
  return false;
}

}  // namespace

std::int16_t MonthlyMaintenance(Session& session) {
  if (SystemFileOpen(session) != 0) return ReportNoSystemFile(session);
  if (UserFileOpen(session) != 0) {
    return ReportCannotOpen(session, FileId::kUser, {FileId::kSystem});
  }
  BbsFileOpen(session);
  // Must come before the boards and the month stamp are read, or the run would go on with images
  // of records that the recovery has since replaced.
  if (!RecoverJournal(session)) return 1;
  BoardTable boards;
  if (!LoadBoards(session, boards)) return ReportDamagedSystemFile(session, kRunFiles);
  RunClock clock = TakeClock(session);
  MonthlyInfoImage info{};
  if (MonthlyInfoRead(session, info) != 1) return ReportDamagedSystemFile(session, kRunFiles);
  if (MonthDone(info, clock)) {
    PrintLine(session, texts::kMonthAlreadyDone);
    CloseFiles(session, kRunFiles);
    return 0;
  }
  UserInfoImage user_info{};
  // Read before the first user is rewritten, so a failure here ends the run with the counters as
  // they were.
  if (UserInfoRead(session, user_info) != 1) return ReportDamagedSystemFile(session, kRunFiles);
  std::uint16_t user_count =
      UsersInFile(session, static_cast<std::uint16_t>(Get(user_info, user_info::UserCount)));
  PrintLine(session, texts::kAccessUserPass);
  RewriteUsers(session, user_count, [&](std::uint16_t, UserRecordImage& user) {
    RollUserOver(user);
    ++session.Tally().users;
  });
  PrintLine(session, texts::kOrganizeBoards);
  OrganizeBoards(session, boards, user_count);
  // Stamped after the users and boards: with an earlier stamp, a run that stopped in between would
  // pass MonthDone next time and its remaining work would be skipped.
  StampMonth(info, clock);
  MonthlyInfoWrite(session, info);
  CloseFiles(session, kRunFiles);
  return 0;
}

}  // namespace tavorin
