/*
 * Checks both directions of the host's date and time text: calendar readings formatted into
 * strings and cut into header fields, and such fields turned back into a count of minutes. The
 * formatting tests pass Fixed as the clock, so each must set the shared reading before it calls.
 * One table drives both the strings and the stored fields, the second test starting from the
 * strings the first expects. The parsing tests go through Minutes, which pads text to the full
 * field widths before TimestampMinutes sees it.
 */
#include "clock/clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"
#include "support/host.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

using namespace std::literals;

class Clock : public StoreTest {};

// Globals, because Fixed takes no arguments. They keep their values between tests, so a test that
// counts reads has to zero the counter first.
CalendarReading reading;
int reads = 0;
CalendarReading Fixed() {
  ++reads;
  return reading;
}

struct ClockCase {
  CalendarReading now;
  const char* date;
  const char* time;
  const char* date_text;  // the stored fields, NUL included
  const char* time_text;
  const char* am_pm_text;
};

// Noon and midnight are both written as hour 0 and differ only in the marker: hour 12 gives "pm.
// 0:00", hour 15 gives "pm. 3:07". The stored date drops the century, so 2005 becomes "05".
const ClockCase kClockCases[] = {
    {{1996, 5, 7, 0, 0}, "1996/ 5/ 7", "am. 0:00", "96/ 5/ 7", " 0:00", "am."},
    {{1996, 5, 7, 0, 1}, "1996/ 5/ 7", "am. 0:01", "96/ 5/ 7", " 0:01", "am."},
    {{2000, 1, 1, 12, 0}, "2000/ 1/ 1", "pm. 0:00", "00/ 1/ 1", " 0:00", "pm."},
    {{1999, 12, 31, 23, 59}, "1999/12/31", "pm.11:59", "99/12/31", "11:59", "pm."},
    {{1999, 12, 31, 11, 59}, "1999/12/31", "am.11:59", "99/12/31", "11:59", "am."},
    {{1996, 5, 7, 15, 7}, "1996/ 5/ 7", "pm. 3:07", "96/ 5/ 7", " 3:07", "pm."},
    {{2005, 10, 9, 13, 30}, "2005/10/ 9", "pm. 1:30", "05/10/ 9", " 1:30", "pm."},
    {{2079, 2, 28, 9, 5}, "2079/ 2/28", "am. 9:05", "79/ 2/28", " 9:05", "am."},
};

TEST_F(Clock, ClockStringsFollowTheHostFormats) {
  for (const ClockCase& c : kClockCases) {
    reading = c.now;
    char date[20];
    char time[20];
    // With the buffers full of 'x', the length checks hold only if the terminating NUL was written
    // right after the text.
    std::memset(date, 'x', sizeof date);
    std::memset(time, 'x', sizeof time);
    ClockDateString(date, Fixed);
    ClockTimeString(time, Fixed);
    EXPECT_EQ(std::strlen(date), 10u) << c.date;
    EXPECT_STREQ(date, c.date);
    EXPECT_EQ(std::strlen(time), 8u) << c.time;
    EXPECT_STREQ(time, c.time);
  }
}

TEST_F(Clock, EachClockStringReadsTheClockOnce) {
  reading = {1996, 5, 7, 15, 7};
  reads = 0;
  char text[20];
  ClockDateString(text, Fixed);
  EXPECT_EQ(reads, 1);
  ClockTimeString(text, Fixed);
  EXPECT_EQ(reads, 2);
}

// The stored fields are cut into a header; the bytes around them stay.
TEST_F(Clock, StoredFieldsAreCutFromTheClockStrings) {
  for (const ClockCase& c : kClockCases) {
    BbsTitleImage header = FilledImage<bbs_title::kSize>();
    StoreDateText(FieldBytes(header, bbs_title::DateText), c.date);
    StoreTimeText(FieldBytes(header, bbs_title::TimeText), c.time);
    StoreAmPmText(FieldBytes(header, bbs_title::AmPmText), c.time);
    BbsTitleImage expected = FilledImage<bbs_title::kSize>();
    // The three fields lie end to end: 82 + 9 = 91, 91 + 6 = 97. Comparing whole images also
    // catches a write that spills outside them.
    std::memcpy(expected.data() + 82, c.date_text, 9);
    std::memcpy(expected.data() + 91, c.time_text, 6);
    std::memcpy(expected.data() + 97, c.am_pm_text, 4);
    EXPECT_EQ(header, expected) << c.date << " " << c.time;
  }
}

// Fields are given with their full width; bytes past the text are NULs.
Bytes Padded(std::string_view text, std::size_t width) {
  // Text as long as the field leaves no NUL at its end, which lets cases such as "pm.x" fill all
  // four bytes.
  Bytes field(width, 0);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(width, text.size())),
            field.begin());
  return field;
}

std::uint32_t Minutes(std::string_view date, std::string_view time, std::string_view am_pm) {
  Bytes d = Padded(date, 9);
  Bytes t = Padded(time, 6);
  Bytes a = Padded(am_pm, 4);
  return TimestampMinutes(d.data(), t.data(), a.data());
}

TEST_F(Clock, TimestampMinutesCountsOnACalendarOf31DayMonths) {
  struct Case {
    std::string_view date;
    std::string_view time;
    std::string_view am_pm;
    std::uint32_t minutes;
    const char* what;
  };
  // Days are (year * 12 + month) * 31 + day, with month and day not reduced by one and years below
  // 80 raised by 100. For 96/ 5/ 7 that is 35712 + 155 + 7 = 35874 days; times 1440, plus 15 * 60
  // + 7 for 3:07 pm., gives 51659467. Sums wrap at 32 bits.
  const Case cases[] = {
      {"96/ 5/ 7", " 3:07", "pm.", 51659467, "worked example"},
      {"96/ 1/ 1", " 0:00", "am.", 51471360, "worked example, midnight"},
      {"96/ 1/ 1", " 0:30", "pm.", 51472110, "half past noon"},
      {"96/ 1/ 1", " 0:30", "am.", 51471390, "half past midnight"},
      {"79/12/31", "11:59", "pm.", 96468479, "2079 orders after 1980"},
      {"80/ 1/ 1", " 0:00", "am.", 42900480, "1980"},
      {"96/12/31", "11:59", "pm.", 52007039, "last minute of a year"},
      {"97/ 1/ 1", " 0:00", "am.", 52007040, "first minute of the next"},
      {""sv, ""sv, ""sv, 53568000, "all zero: year 0 is 2000"},
      {"96/13/40", " 0:00", "am.", 52063200, "no range check"},
      {"96/ 1/ 1", "12:00", "pm.", 51472800, "hour 12 after pm. counts 24"},
      {"-1/ 1/ 1", " 0:00", "am.", 746096512, "-1 reads 65535 and wraps"},
      {"-1/-1/-1", "-1:-1", "pm.", 3769901587u, "every piece 65535, sums wrap"},
  };
  for (const Case& c : cases) EXPECT_EQ(Minutes(c.date, c.time, c.am_pm), c.minutes) << c.what;
}

TEST_F(Clock, OnlyTheExactMarkerPmShiftsTheHour) {
  const std::uint32_t unshifted = Minutes("96/ 5/ 7", " 3:07", "am.");
  const std::uint32_t shifted = unshifted + 12 * 60;
  struct Case {
    std::string_view am_pm;
    std::uint32_t minutes;
  };
  // The NUL after "pm." is part of the match, so "pm.x" does not shift. The sv suffix keeps a
  // leading NUL that a plain literal would end at.
  const Case cases[] = {
      {"pm.", shifted},       {"am.", unshifted},    {"PM.", unshifted},  {"Pm.", unshifted},
      {"pm", unshifted},      {"pm.x"sv, unshifted}, {" pm.", unshifted}, {"p", unshifted},
      {"\0pm."sv, unshifted}, {""sv, unshifted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Minutes("96/ 5/ 7", " 3:07", c.am_pm), c.minutes) << std::string(c.am_pm);
  }
}

// A piece is two bytes at a fixed position, read like a decimal conversion.
TEST_F(Clock, PiecesAreTwoBytesAtFixedPositions) {
  const std::uint32_t may7 = Minutes("96/ 5/ 7", " 3:07", "am.");
  struct Case {
    std::string_view date;
    std::string_view time;
    const char* what;
  };
  const Case same[] = {
      {"96/5/ 7"sv, " 3:07", "piece 5/ reads 5"},
      {"96/05/07", "03:07", "leading zeros"},
      {"96/+5/+7", "+3:+7", "plus sign"},
      {"96/\t5/\n7", "\r3:\v7", "other white space"},
      {"96\0 5/ 7"sv, " 3:07", "a NUL before a piece does not move it"},
      {"96/ 5/ 7", " 3:07x", "byte 5 of the time is not read"},
      {"96/ 5/ 7x", " 3:07", "byte 8 of the date is not read"},
      {"96x 5x 7", " 3x07", "separators are not read"},
      {"96/ 5/ 7\0\0"sv, "3\0:07"sv, "a NUL ends the piece"},
  };
  for (const Case& c : same) EXPECT_EQ(Minutes(c.date, c.time, "am."), may7) << c.what;

  // The date fills all nine bytes here, so no NUL stops the day: it must read 12, not 123.
  const std::uint32_t may12 = Minutes("96/ 5/12", " 3:07", "am.");
  EXPECT_EQ(Minutes("96/ 5/123", " 3:07", "am."), may12) << "a piece never reads a third byte";
  const std::uint32_t no_minute = Minutes("96/ 5/ 7", " 3:00", "am.");
  // A piece without a usable number counts as 0 and the other pieces still count. The first
  // literal is split because "\07" would be one octal escape.
  const Case zero_minute[] = {
      {"96/ 5/ 7",
       " 3:\0"
       "7"sv,
       "NUL first in the piece"},
      {"96/ 5/ 7", " 3:x7", "no digits"},
      {"96/ 5/ 7", " 3:+-", "a second sign"},
      {"96/ 5/ 7", " 3:  ", "blanks only"},
      {"96/ 5/ 7", " 3:- ", "a sign alone"},
  };
  for (const Case& c : zero_minute) EXPECT_EQ(Minutes(c.date, c.time, "am."), no_minute) << c.what;
}

}  // namespace
}  // namespace tavorin::test
