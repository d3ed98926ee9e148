#pragma once

// The host's texts: each is a name of the table in store/texts.def, which
// gives its Shift-JIS bytes and its English. A text is reached by its place in
// the table, so a run in English prints its English without looking for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tavorin {

enum class TextId : std::uint16_t {
#define TAVORIN_TEXT(name, host, english) name,
#include "store/texts.def"
#undef TAVORIN_TEXT
};

namespace text_table {

struct Row {
  const char* host;     // Shift-JIS
  const char* english;  // ASCII
};

// Pieces of the data store's stops: "ファイルが 存在しません" (the file does not
// exist), "ファイルが 開けません" (the file cannot be opened), "コーディングError > "
// (coding error).
#define TAVORIN_SJIS_MISSING "\x83t\x83@\x83\x43\x83\x8B\x82\xAA \x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1"
#define TAVORIN_SJIS_CANNOT_OPEN "\x83t\x83@\x83\x43\x83\x8B\x82\xAA \x8AJ\x82\xAF\x82\xDC\x82\xB9\x82\xF1"
#define TAVORIN_SJIS_CODING "\x83R\x81[\x83\x66\x83\x42\x83\x93\x83OError > "
inline constexpr Row kRows[] = {
#define TAVORIN_TEXT(name, host, english) {host, english},
#include "store/texts.def"
#undef TAVORIN_TEXT
};
#undef TAVORIN_SJIS_MISSING
#undef TAVORIN_SJIS_CANNOT_OPEN
#undef TAVORIN_SJIS_CODING

}  // namespace text_table

// A text of the host's, by its place in the table.
struct HostText {
  TextId id;

  constexpr const char* Host() const { return text_table::kRows[Index()].host; }
  constexpr const char* English() const { return text_table::kRows[Index()].english; }
  constexpr std::size_t Index() const { return static_cast<std::size_t>(id); }
  friend constexpr bool operator==(HostText, HostText) = default;
};

inline constexpr std::size_t kTextCount = std::size(text_table::kRows);

// Every text, in the table's order.
inline constexpr std::array<HostText, kTextCount> kAllTexts = [] {
  std::array<HostText, kTextCount> all{};
  for (std::size_t i = 0; i < kTextCount; ++i) all[i] = HostText{static_cast<TextId>(i)};
  return all;
}();

namespace texts {
#define TAVORIN_TEXT(name, host, english) inline constexpr HostText name{TextId::name};
#include "store/texts.def"
#undef TAVORIN_TEXT

// The usage text, printed without an argument.
inline constexpr HostText kUsage[] = {kUsageTitle, kUsageMbi, kUsageRbc, kUsageRmc,
                                      kUsageRfc,   kUsageCl,  kUsageMmu};
}  // namespace texts

// --- The conversions of a text ---------------------------------------------------
//
// A text is a printf format of "%%", "%s", "%<width>u" and "%<width>lu".

namespace text_format {

enum class Conversion : std::uint8_t { kNone, kText, kUnsigned, kUnsignedLong };

// Where the next conversion of `format` starts, from `at`; at its end when
// there is none.
constexpr const char* NextConversion(const char* at) {
  for (; *at != '\0'; ++at) {
    if (*at != '%') continue;
    if (at[1] != '%') return at;
    ++at;
  }
  return at;
}

// The length of the conversion at `at`, such as 4 for "%7lu".
constexpr std::size_t ConversionLength(const char* at) {
  std::size_t length = 1;
  while (at[length] >= '0' && at[length] <= '9') ++length;
  if (at[length] == 'l') ++length;
  return at[length] == '\0' ? length : length + 1;
}

constexpr Conversion KindOf(const char* at) {
  const std::size_t length = ConversionLength(at);
  const char last = at[length - 1];
  if (last == 's' && length == 2) return Conversion::kText;
  if (last == 'u') return at[length - 2] == 'l' ? Conversion::kUnsignedLong : Conversion::kUnsigned;
  return Conversion::kNone;
}

// The same conversions, width and all, in the same order.
constexpr bool SameConversions(const char* a, const char* b) {
  for (;;) {
    a = NextConversion(a);
    b = NextConversion(b);
    if (*a == '\0' || *b == '\0') return *a == *b;
    const std::size_t length = ConversionLength(a);
    if (length != ConversionLength(b)) return false;
    for (std::size_t i = 0; i < length; ++i) {
      if (a[i] != b[i]) return false;
    }
    a += length;
    b += length;
  }
}

constexpr bool EndsLine(const char* text) {
  std::size_t size = 0;
  while (text[size] != '\0') ++size;
  return size != 0 && text[size - 1] == '\n';
}

constexpr bool IsAscii(const char* text) {
  for (; *text != '\0'; ++text) {
    if (!((*text >= 0x20 && *text < 0x7F) || *text == '\n')) return false;
  }
  return true;
}

// A row whose English can stand in for its host text.
constexpr bool Agrees(const text_table::Row& row) {
  return *row.english != '\0' && IsAscii(row.english) &&
         EndsLine(row.host) == EndsLine(row.english) && SameConversions(row.host, row.english);
}

template <typename Arg>
constexpr Conversion ConversionFor() {
  if constexpr (std::is_same_v<Arg, unsigned>) return Conversion::kUnsigned;
  if constexpr (std::is_same_v<Arg, unsigned long>) return Conversion::kUnsignedLong;
  if constexpr (std::is_same_v<Arg, const char*> || std::is_same_v<Arg, char*>) {
    return Conversion::kText;
  }
  return Conversion::kNone;
}

// The format takes exactly these arguments, in this order.
template <typename... Args>
constexpr bool Takes(const char* format) {
  constexpr std::array<Conversion, sizeof...(Args)> kWanted{ConversionFor<Args>()...};
  for (Conversion wanted : kWanted) {
    format = NextConversion(format);
    if (*format == '\0' || wanted == Conversion::kNone || KindOf(format) != wanted) return false;
    format += ConversionLength(format);
  }
  return *NextConversion(format) == '\0';
}

// Not constexpr: a text given arguments it does not take does not compile.
void NotItsArguments();

}  // namespace text_format

static_assert([] {
  for (const text_table::Row& row : text_table::kRows) {
    if (!text_format::Agrees(row)) return false;
  }
  return true;
}(), "every host text has English: ASCII, with its conversions and its line end");

// A host text as the format of a line with these arguments, checked where it
// is written: Print(texts::kTrimmedLine, count, left) compiles only when the
// text converts an unsigned long and then an unsigned.
template <typename... Args>
struct TextFormat {
  consteval TextFormat(HostText text) : text(text) {
    if (!text_format::Takes<Args...>(text.Host())) text_format::NotItsArguments();
  }
  HostText text;
};

}  // namespace tavorin
