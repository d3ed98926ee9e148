/*
 * Shortens the log by rewriting one counter in the system file. The count is checked before
 * anything is opened, then the counter is read, lowered and written back, and the file is closed
 * before success is printed.
 */
#include "maint/log_trim.h"

#include "maint/common.h"
#include "store/console.h"
#include "store/remarks.h"
#include "store/system_file.h"
#include "store/texts.h"

namespace tavorin {

namespace {

// Stops at 0 so that the subtraction cannot wrap: 300 less 20 leaves 280, and 300 less 300 or more
// leaves 0.
std::uint16_t TrimmedCount(std::uint16_t old_count, std::uint32_t count) {
  if (count >= 0x10000 || count >= old_count) return 0;
  return static_cast<std::uint16_t>(old_count - count);
}

}  // namespace

std::int16_t TrimLog(Session& session, std::uint32_t count) {
  if (count == 0) {
    PrintLine(session, texts::kNoTrimCount);
    Remark(session, "-CL needs the number of log lines to delete right after it, as in -CL20");
    return 1;
  }
  if (SystemFileOpen(session) != 0) return ReportNoSystemFile(session);
  LookForJournal(session);
  LogInfoImage info{};
  if (LogInfoRead(session, info) != 1) return ReportDamagedSystemFile(session, {FileId::kSystem});
  const auto old_count = static_cast<std::uint16_t>(Get(info, log_info::LogCount));
  std::uint16_t new_count = TrimmedCount(old_count, count);
  session.Tally().records = old_count;
  // The lines really dropped, which may be fewer than asked: 50 lines with a count of 80 tally 50.
  session.Tally().deleted = old_count - new_count;
  Set(info, log_info::LogCount, new_count);
  LogInfoWrite(session, info);
  // Closed before the result line, so that a count that could not be stored
  // stops the run before it is reported as done.
  SystemFileClose(session);
  Print(session, texts::kTrimmedLine, static_cast<unsigned long>(count),
        static_cast<unsigned>(new_count));
  return 0;
}

}  // namespace tavorin
