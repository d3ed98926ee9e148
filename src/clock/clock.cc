/*
 * Turns a calendar reading into the fixed-width date and time texts of a stamp, and such texts
 * back into a number that orders stamps. The path out is ClockDateString or ClockTimeString into a
 * buffer, then the Store functions, which cut pieces from it at fixed offsets; TimestampMinutes
 * reads the stored pieces by position. The padding, the offsets and the positions therefore depend
 * on each other and must change together.
 */
#include "clock/clock.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tavorin {

namespace {

CalendarReading LocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  return CalendarReading{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min};
}

// Every month counts as 31 days, so the minutes give the order of stamps and not the true time
// between them: March 1 lands more than a day after February 28.
constexpr std::uint32_t kMinutesPerDay = 1440;
constexpr std::uint32_t kMinutesPerMonth = 31 * kMinutesPerDay;
constexpr std::uint32_t kMinutesPerYear = 12 * kMinutesPerMonth;

// A piece is the text of at most two bytes at a fixed position of a field,
// read in the manner of the standard decimal conversion and cut to 16 bits.
inline std::uint16_t Piece(const std::uint8_t* field, int position) {
  const std::uint8_t* p = field + position;
  // Nearly every stamp holds two digits, or a space and a digit: those take
  // no loop, since an index build converts three pieces of every header.
  const bool second_digit = p[1] >= '0' && p[1] <= '9';
  if (second_digit && p[0] >= '0' && p[0] <= '9') {
    return static_cast<std::uint16_t>((p[0] - '0') * 10 + (p[1] - '0'));
  }
  // A blank-padded digit, as the date and time strings write it: " 5" is 5.
  if (second_digit && p[0] == ' ') return static_cast<std::uint16_t>(p[1] - '0');
  const std::uint8_t* end = p + 2;
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  std::uint16_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = static_cast<std::uint16_t>(value * 10 + (*p - '0'));
  }
  // A minus sign wraps in 16 bits: "-5" gives 65531. Text with no leading digit gives 0.
  return negative ? static_cast<std::uint16_t>(-value) : value;
}

void StoreCut(std::span<std::uint8_t> field, const char* text, std::size_t from,
              std::size_t length) {
  // The field needs one byte more than the text, for the zero; bytes after that zero keep their
  // old content.
  assert(length + 1 <= field.size());
  std::memcpy(field.data(), text + from, length);
  field[length] = 0;
}

}  // namespace

CalendarReading ReadCalendar(CalendarSource source) {
  return source != nullptr ? source() : LocalTime();
}

void ClockDateString(char* buffer, CalendarSource source) {
  CalendarReading now = ReadCalendar(source);
  // The remainders hold each part to its width, so the offsets stay fixed: March 5, 2024 is "2024/
  // 3/ 5", from which StoreDateText keeps "24/ 3/ 5".
  std::snprintf(buffer, 20, "%4d/%2d/%2d", now.year % 10000, now.month % 100, now.day % 100);
}

void ClockTimeString(char* buffer, CalendarSource source) {
  CalendarReading now = ReadCalendar(source);
  bool pm = now.hour >= 12;
  // Noon is shown as hour 0 of "pm.", not as 12, so adding 12 when reading gives the hour back.
  unsigned shown = static_cast<unsigned>(pm ? now.hour - 12 : now.hour) % 100;
  std::snprintf(buffer, 20, "%s%2u:%02d", pm ? "pm." : "am.", shown, now.minute % 100);
}

void StoreDateText(std::span<std::uint8_t> field, const char* date_string) {
  StoreCut(field, date_string, 2, 8);
}

void StoreTimeText(std::span<std::uint8_t> field, const char* time_string) {
  StoreCut(field, time_string, 3, 5);
}

void StoreAmPmText(std::span<std::uint8_t> field, const char* time_string) {
  StoreCut(field, time_string, 0, 3);
}

std::uint32_t TimestampMinutes(const std::uint8_t* date_text, const std::uint8_t* time_text,
                               const std::uint8_t* am_pm_text) {
  std::uint32_t year = Piece(date_text, 0);
  // Two-digit years from 80 are 19xx and lower ones 20xx, so 24 becomes 124 and sorts after 99.
  if (year < 80) year += 100;
  std::uint32_t month = Piece(date_text, 3);
  std::uint32_t day = Piece(date_text, 6);
  std::uint32_t hour = Piece(time_text, 0);
  // Four bytes are compared, so the terminating zero must follow "pm." in the field.
  if (std::memcmp(am_pm_text, "pm.", 4) == 0) hour += 12;
  std::uint32_t minute = Piece(time_text, 3);
  // "24/ 3/ 5", " 2:05" and "pm." give 124, 3, 5, 14 and 5, which add up to 66566285.
  return year * kMinutesPerYear + month * kMinutesPerMonth + day * kMinutesPerDay + hour * 60 +
         minute;
}

}  // namespace tavorin
