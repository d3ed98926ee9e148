#pragma once

// The printf formats of the lines that scans print once per record, read at
// compile time, and the composition of such a line by hand. A format holds
// bytes printed as they are, "%%", "%s", and unsigned numbers "%<width>u" and
// "%<width>lu", right-aligned in their width and never cut; a line composed
// from it has exactly the bytes printf gives. Composition writes with stores
// of fixed size, so the room it is given must reach kComposeSlack bytes past
// the line's end.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "store/texts.h"

namespace tavorin {

class LineFormat {
 public:
  enum class Kind : std::uint8_t { kBytes, kNumber, kText };
  struct Piece {
    Kind kind = Kind::kBytes;
    std::uint8_t width = 0;     // of a number
    std::uint8_t argument = 0;  // of a number or a text: its place in the arguments
    std::uint16_t at = 0;       // of the bytes, in Bytes()
    std::uint16_t size = 0;
  };
  static constexpr std::size_t kMaxPieces = 32;
  static constexpr std::size_t kMaxBytes = 240;

  // A host text's format, with its English for a run that speaks English.
  constexpr explicit LineFormat(HostText text) : LineFormat(text.Host()) {
    english_ = text.English();
  }
  constexpr explicit LineFormat(const char* format) : text_(format), english_(format) {
    const char* p = format;
    while (*p != '\0') {
      if (*p != '%') {
        const char* start = p;
        while (*p != '\0' && *p != '%') ++p;
        AddBytes(start, static_cast<std::size_t>(p - start));
      } else if (p[1] == '%') {
        AddBytes(p + 1, 1);
        p += 2;
      } else {
        p = Conversion(p + 1);
      }
    }
  }

  // The line feeds among its bytes.
  constexpr std::size_t LineEnds() const {
    std::size_t ends = 0;
    for (std::size_t i = 0; i < used_; ++i) ends += bytes_[i] == '\n' ? 1 : 0;
    return ends;
  }
  // The format this was read from.
  constexpr const char* Text() const { return text_; }
  constexpr const char* English() const { return english_; }
  constexpr std::size_t PieceCount() const { return count_; }
  constexpr Piece PieceAt(std::size_t i) const { return pieces_[i]; }
  constexpr std::size_t ArgumentCount() const { return arguments_; }
  constexpr const char* Bytes() const { return bytes_.data(); }
  // The bytes and the numbers' widths: all of a line but what its numbers and
  // texts add beyond that.
  constexpr std::size_t FixedSize() const { return fixed_; }

 private:
  // Reads the conversion after a '%'; returns where the format goes on.
  constexpr const char* Conversion(const char* p) {
    std::uint8_t width = 0;
    for (; *p >= '0' && *p <= '9'; ++p) width = static_cast<std::uint8_t>(width * 10 + (*p - '0'));
    if (*p == 'l') ++p;
    if (*p == 'u') {
      Add({Kind::kNumber, width, static_cast<std::uint8_t>(arguments_++), 0, 0});
      fixed_ += width;
    } else if (*p == 's' && width == 0) {
      Add({Kind::kText, 0, static_cast<std::uint8_t>(arguments_++), 0, 0});
    } else {
      Unsupported();
    }
    return p + 1;
  }

  constexpr void AddBytes(const char* bytes, std::size_t size) {
    if (used_ + size > kMaxBytes) Unsupported();
    Add({Kind::kBytes, 0, 0, static_cast<std::uint16_t>(used_), static_cast<std::uint16_t>(size)});
    for (std::size_t i = 0; i < size; ++i) bytes_[used_++] = bytes[i];
    fixed_ += size;
  }

  constexpr void Add(Piece piece) {
    if (count_ == kMaxPieces) Unsupported();
    pieces_[count_++] = piece;
  }
  // Not constexpr, so that a constant format it cannot print does not compile.
  [[noreturn]] static void Unsupported() { std::abort(); }

  const char* text_;
  const char* english_;
  std::array<Piece, kMaxPieces> pieces_{};
  std::array<char, kMaxBytes> bytes_{};
  std::size_t count_ = 0;
  std::size_t used_ = 0;
  std::size_t fixed_ = 0;
  std::size_t arguments_ = 0;
};

namespace compose {

inline constexpr std::size_t kComposeSlack = 32;
inline constexpr std::size_t kMaxDigits = 20;  // of a 64-bit number

// The eight decimal digits of a number below 10^8 as eight bytes 0 to 9, the
// first digit in the lowest byte, so that a store puts them in reading order.
// Each step splits every lane of the word in two at once: the number into two
// halves of four digits, each half into two of two, each of those into two
// digits; the divisions are multiplications that are exact in these ranges.
inline std::uint64_t EightDigits(std::uint32_t number) {
  std::uint64_t x = (number / 10000) | (std::uint64_t{number % 10000} << 32);
  std::uint64_t hundreds = ((x * 5243) >> 19) & 0x0000007F0000007Fu;
  x = hundreds | ((x - hundreds * 100) << 16);
  std::uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Fu;
  return tens | ((x - tens * 10) << 8);
}

// The four decimal digits of a number below 10^4 as four bytes, in the same
// way as EightDigits.
inline std::uint32_t FourDigits(std::uint32_t number) {
  std::uint32_t x = (number / 100) | ((number % 100) << 16);
  std::uint32_t tens = ((x * 103) >> 10) & 0x000F000Fu;
  return tens | ((x - tens * 10) << 8);
}

// Stores the low `kBytes` bytes of `text`, the lowest first.
template <std::size_t kBytes, typename Word>
void StoreText(char* out, Word text) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &text, kBytes);  // one store where the bytes are in reading order
  } else {
    for (std::size_t i = 0; i < kBytes; ++i) out[i] = static_cast<char>(text >> (8 * i));
  }
}

// The digits of a number of at most sizeof(Word) digits right-aligned in
// kWidth, as printf's "%<width>u" puts them: leading zero digits become
// spaces, a lone zero stays, and spaces beyond the width are dropped. The
// width is a constant, so that what depends on it folds away.
template <std::size_t kWidth, typename Word>
char* DigitsText(char* out, Word digits) {
  constexpr unsigned kBits = 8 * sizeof(Word);
  constexpr Word kOnes = static_cast<Word>(0x0101010101010101u);
  // The bits of the leading zero digits, whole bytes; the last digit counts
  // as not zero.
  const unsigned zero_bits =
      static_cast<unsigned>(std::countr_zero(static_cast<Word>(digits | (Word{1} << (kBits - 8))))) &
      ~7u;
  const Word spaces = static_cast<Word>((Word{1} << zero_bits) - 1);
  Word text = static_cast<Word>(digits + kOnes * 0x30 - (spaces & (kOnes * 0x10)));
  const unsigned dropped = std::min<unsigned>(zero_bits, 8 * (sizeof(Word) - kWidth));
  text >>= dropped;
  StoreText<sizeof(Word)>(out, text);
  return out + sizeof(Word) - dropped / 8;
}

// Right-aligned in `kWidth`, as printf's "%<width>u" puts it.
template <std::size_t kWidth>
char* Number(char* out, std::uint64_t number) {
  if constexpr (kWidth <= 4) {
    if (number < 10000u) return DigitsText<kWidth>(out, FourDigits(static_cast<std::uint32_t>(number)));
  }
  if constexpr (kWidth <= 8) {
    if (number < 100000000u) {
      return DigitsText<kWidth>(out, EightDigits(static_cast<std::uint32_t>(number)));
    }
  }
  char digits[kMaxDigits];
  auto length = static_cast<std::size_t>(std::to_chars(digits, digits + kMaxDigits, number).ptr - digits);
  std::size_t pad = kWidth > length ? kWidth - length : 0;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, digits, length);
  return out + pad + length;
}

inline char* Text(char* out, const char* text, std::size_t size) {
  std::memcpy(out, text, size);
  return out + size;
}

}  // namespace compose

}  // namespace tavorin
