#pragma once

// The one path for everything the program prints: the host's console text is
// Shift-JIS, passed through as bytes. Tests may point it at a file of their own,
// and a filter (a converter for the sysop's terminal) may stand in front of it.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "store/line_format.h"
#include "store/texts.h"

namespace tavorin {

#if defined(__GNUC__)
#define TAVORIN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TAVORIN_PRINTF(fmt, args)
#endif

// A text of the program's own, printed as it is.
void Print(const char* format, ...) TAVORIN_PRINTF(1, 2);
void PrintLine(const char* text);
void FlushConsole();

class Session;

// How a run speaks on the console: the host's texts in the host's words, or
// in English (each text has both in the table, the same conversions in the
// same order), and whether its progress lines show.
struct ConsoleSpeech {
  bool english = false;
  // Muted while a check runs its repairs, whose error lines still print.
  bool progress_muted = false;
  std::uint64_t rows = 0;  // the progress rows composed so far
};

// The text in the run's language, for a text printed as an argument.
const char* Said(const Session& session, HostText text);

namespace console_detail {
void PrintFormatted(const char* format, ...);
}  // namespace console_detail

// A host text in the run's language, with its arguments, which the text's
// conversions check where the line is written.
template <typename... Args>
void Print(const Session& session, TextFormat<std::type_identity_t<Args>...> format,
           Args... args) {
  console_detail::PrintFormatted(Said(session, format.text), args...);
}
void PrintLine(const Session& session, HostText text);

// Standard output that went away (a reader that quit, a full disk) takes no
// more bytes: the run goes on, and its end tells how far the output got.
struct OutputCut {
  bool cut = false;
  int error = 0;                // the system's reason
  std::uint64_t lines = 0;      // complete lines delivered before the cut
};
OutputCut ConsoleOutputCut();
// Forgets the cut and the count of lines: the start of a run.
void ResetConsoleRun();

// The progress lines and notices of a command's scans; none where the
// session's progress is muted, or where standard output was cut, since nobody
// reads them any more and composing them only costs time.
void PrintProgress(Session& session, const char* format, ...) TAVORIN_PRINTF(2, 3);
void PrintProgressLine(Session& session, HostText text);

namespace console_detail {
extern OutputCut output;
extern std::uint64_t lines;  // line ends handed on towards standard output
// The text held for standard output: [begin, next) is held, [next, end) free.
struct HeldText {
  char* begin = nullptr;
  char* next = nullptr;
  char* end = nullptr;
};
extern HeldText held;
extern bool holding;  // the console's bytes are held: no stream or filter was set
// The session's speech, which the templates below read.
ConsoleSpeech& SpeechOf(Session& session);
}  // namespace console_detail

inline bool ProgressShown(const ConsoleSpeech& speech) {
  return !speech.progress_muted && !console_detail::output.cut;
}

// Room for a composed line of `size` bytes, and its end once composed; for
// PrintProgress<> below, which composes a line straight into the held text
// where it has room.
char* ProgressRoom(std::size_t size);
void ProgressDone(const char* end);

namespace compose {

// A text argument that writes itself into the line: at most size() bytes,
// from WriteTo(out), which returns their end.
template <typename Arg>
concept SelfWritten = requires(const Arg& arg, char* out) {
  { arg.size() } -> std::convertible_to<std::size_t>;
  { arg.WriteTo(out) } -> std::same_as<char*>;
};

template <typename Arg>
std::size_t ArgumentRoom(const Arg& arg) {
  if constexpr (std::is_integral_v<Arg>) {
    return kMaxDigits;
  } else if constexpr (SelfWritten<Arg>) {
    return arg.size();
  } else {
    return std::strlen(arg);
  }
}

// An argument as the text it prints, for a line composed at run time.
struct ArgumentText {
  char bytes[256];
  std::size_t size = 0;
  bool number = false;

  template <typename Arg>
  explicit ArgumentText(const Arg& arg) {
    if constexpr (std::is_integral_v<Arg>) {
      number = true;
      size = static_cast<std::size_t>(Number<0>(bytes, static_cast<std::uint64_t>(arg)) - bytes);
    } else if constexpr (SelfWritten<Arg>) {
      char* end = arg.size() <= sizeof bytes - kComposeSlack ? arg.WriteTo(bytes) : bytes;
      size = static_cast<std::size_t>(end - bytes);
    } else {
      size = std::min(std::strlen(arg), sizeof bytes);
      std::memcpy(bytes, arg, size);
    }
  }
};

// The line of `format` in English, with the arguments' texts.
void PrintTranslatedLine(const LineFormat& format, const ArgumentText* const* args,
                         std::size_t count);

template <typename... Texts>
void PrintTranslated(const LineFormat& format, const Texts&... texts) {
  const ArgumentText* args[] = {&texts..., nullptr};
  PrintTranslatedLine(format, args, sizeof...(Texts));
}

template <const LineFormat& kFormat, std::size_t kPiece, typename Args, std::size_t kCount>
char* Piece(char* out, const Args& args, const std::array<std::size_t, kCount>& sizes) {
  constexpr LineFormat::Piece piece = kFormat.PieceAt(kPiece);
  if constexpr (piece.kind == LineFormat::Kind::kBytes) {
    std::memcpy(out, kFormat.Bytes() + piece.at, piece.size);
    return out + piece.size;
  } else {
    const auto& arg = std::get<piece.argument>(args);
    using Arg = std::remove_cvref_t<decltype(arg)>;
    if constexpr (piece.kind == LineFormat::Kind::kNumber) {
      static_assert(std::is_integral_v<Arg>, "a number for each %u");
      return Number<piece.width>(out, static_cast<std::uint64_t>(arg));
    } else if constexpr (SelfWritten<Arg>) {
      return arg.WriteTo(out);
    } else {
      static_assert(std::is_convertible_v<Arg, const char*>, "a text for each %s");
      return Text(out, arg, sizes[piece.argument]);
    }
  }
}

}  // namespace compose

// A progress line of a format known at compile time, from its arguments in
// the format's order: an unsigned number for each number, and for each text a
// NUL-ended one or one that writes itself. Muted progress prints nothing.
template <const LineFormat& kFormat, typename... Args>
void PrintProgress(Session& session, const Args&... args) {
  static_assert(sizeof...(Args) == kFormat.ArgumentCount(), "one argument per conversion");
  ConsoleSpeech& speech = console_detail::SpeechOf(session);
  if (!ProgressShown(speech)) return;
  ++speech.rows;
  if (speech.english) {
    compose::PrintTranslated(kFormat, compose::ArgumentText(args)...);
    return;
  }
  const std::array<std::size_t, sizeof...(Args)> sizes{compose::ArgumentRoom(args)...};
  std::size_t room = kFormat.FixedSize() + compose::kComposeSlack;
  for (std::size_t size : sizes) room += size;
  console_detail::HeldText& held = console_detail::held;
  const bool in_held =
      console_detail::holding && static_cast<std::size_t>(held.end - held.next) >= room;
  char* out = in_held ? held.next : ProgressRoom(room);
  const auto arguments = std::tie(args...);
  [&]<std::size_t... kPieces>(std::index_sequence<kPieces...>) {
    ((out = compose::Piece<kFormat, kPieces>(out, arguments, sizes)), ...);
  }(std::make_index_sequence<kFormat.PieceCount()>());
  if (in_held) {
    held.next = out;
    constexpr std::size_t kEnds = kFormat.LineEnds();
    console_detail::lines += kEnds;
  } else {
    ProgressDone(out);
  }
}

std::FILE* Console();
void SetConsole(std::FILE* stream);  // nullptr restores standard output

// Writes the console's bytes to Console() itself, or through a filter.
struct ConsoleSink {
  void (*write)(const char* bytes, std::size_t size);
  void (*flush)();  // writes what the filter still holds; may be nullptr
};
void SetConsoleSink(const ConsoleSink* sink);  // nullptr: bytes go straight out
const ConsoleSink* CurrentConsoleSink();
// What a filter writes: to Console(), noting a cut.
void WriteConsoleBytes(const char* bytes, std::size_t size);

}  // namespace tavorin
