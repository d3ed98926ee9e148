#pragma once

// A calendar for synthetic hosts: a moment that moves forward by minutes over
// real month lengths, rendered in the host clock's texts, "1996/ 5/ 7" and
// "pm. 3:07", from which the stored date and time fields are cut.

#include <cstdint>
#include <cstring>
#include <span>

#include "clock/clock.h"

namespace tavorin::tools {

struct Moment {
  int year = 1995;
  int month = 4;
  int day = 1;
  int hour = 9;
  int minute = 0;
};

inline int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

inline void Advance(Moment& m, std::uint32_t minutes) {
  std::uint64_t total = static_cast<std::uint64_t>(m.minute) + minutes;
  m.minute = static_cast<int>(total % 60);
  std::uint64_t hours = static_cast<std::uint64_t>(m.hour) + total / 60;
  m.hour = static_cast<int>(hours % 24);
  for (std::uint64_t days = hours / 24; days > 0; --days) {
    if (++m.day <= DaysInMonth(m.year, m.month)) continue;
    m.day = 1;
    if (++m.month > 12) {
      m.month = 1;
      ++m.year;
    }
  }
}

struct ClockTexts {
  char date[20];
  char time[20];
};

// Right-aligns a value of at most `width` digits in `width` columns.
inline void PutDigits(char* at, int value, int width, char pad) {
  for (int i = width - 1; i >= 0; --i, value /= 10) {
    at[i] = (value != 0 || i == width - 1) ? static_cast<char>('0' + value % 10) : pad;
  }
}

// The clock's "%4d/%2d/%2d" and "%s%2u:%02d", written by hand: a large host
// renders millions of them.
inline ClockTexts Render(const Moment& m) {
  ClockTexts texts{};
  std::memcpy(texts.date, "0000/00/00", 11);
  PutDigits(texts.date, m.year, 4, ' ');
  PutDigits(texts.date + 5, m.month, 2, ' ');
  PutDigits(texts.date + 8, m.day, 2, ' ');
  std::memcpy(texts.time, m.hour < 12 ? "am. 0:00" : "pm. 0:00", 9);
  PutDigits(texts.time + 3, m.hour % 12, 2, ' ');
  PutDigits(texts.time + 6, m.minute, 2, '0');
  return texts;
}

// Stores the moment in a DateText, TimeText and AmPmText triple.
inline void StoreMoment(const Moment& m, std::span<std::uint8_t> date,
                        std::span<std::uint8_t> time, std::span<std::uint8_t> am_pm) {
  ClockTexts texts = Render(m);
  StoreDateText(date, texts.date);
  StoreTimeText(time, texts.time);
  StoreAmPmText(am_pm, texts.time);
}

}  // namespace tavorin::tools
