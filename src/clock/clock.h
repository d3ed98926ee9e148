#pragma once

// The host's dates and times: the clock texts "%4d/%2d/%2d" and "am. 3:07",
// the stored fields cut from them (DateText YY/MM/DD, TimeText hh:mm, AmPmText),
// and the minute count that orders stored dates on a calendar of 31-day months.

#include <cstdint>
#include <span>

namespace tavorin {

struct CalendarReading {
  int year;  // four digits
  int month;
  int day;
  int hour;  // 0 to 23
  int minute;
};

// The calendar clock is read through a source a run may choose (a test's
// fixed moment); nullptr reads the local time of the machine.
using CalendarSource = CalendarReading (*)();
CalendarReading ReadCalendar(CalendarSource source);

// Each writes the clock's text and a NUL into a caller's buffer of 20 bytes.
void ClockDateString(char* buffer, CalendarSource source);  // "1996/ 5/ 7"
void ClockTimeString(char* buffer, CalendarSource source);  // "pm. 3:07"

// The stored fields, cut from the clock texts and ended with a NUL.
void StoreDateText(std::span<std::uint8_t> field, const char* date_string);
void StoreTimeText(std::span<std::uint8_t> field, const char* time_string);
void StoreAmPmText(std::span<std::uint8_t> field, const char* time_string);

std::uint32_t TimestampMinutes(const std::uint8_t* date_text, const std::uint8_t* time_text,
                               const std::uint8_t* am_pm_text);

}  // namespace tavorin
