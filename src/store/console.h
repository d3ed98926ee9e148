#pragma once

// The one path for everything a session prints: the host's console text is
// Shift-JIS, passed through as bytes. Each session has its own output: the
// process's standard output, or a file a test gives it, with a filter (a
// converter for the sysop's terminal) in front of it or not.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/line_format.h"
#include "store/texts.h"

namespace tavorin {

#if defined(__GNUC__)
#define TAVORIN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TAVORIN_PRINTF(fmt, args)
#endif

class Session;

// A text of the program's own, printed as it is, and a line of one.
void PrintOwn(Session& session, const char* format, ...) TAVORIN_PRINTF(2, 3);
void PrintLine(Session& session, const char* text);
void FlushConsole(Session& session);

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
void PrintFormatted(Session& session, const char* format, ...);
}  // namespace console_detail

// A host text in the run's language, with its arguments, which the text's
// conversions check where the line is written.
template <typename... Args>
void Print(Session& session, TextFormat<std::type_identity_t<Args>...> format, Args... args) {
  console_detail::PrintFormatted(session, Said(session, format.text), args...);
}
void PrintLine(Session& session, HostText text);

// Standard output that went away (a reader that quit, a full disk) takes no
// more bytes: the run goes on, and its end tells how far the output got.
struct OutputCut {
  bool cut = false;
  int error = 0;                // the system's reason
  std::uint64_t lines = 0;      // complete lines delivered before the cut
};

// The progress lines and notices of a command's scans; none where the
// session's progress is muted, or where standard output was cut, since nobody
// reads them any more and composing them only costs time.
void PrintProgress(Session& session, const char* format, ...) TAVORIN_PRINTF(2, 3);
void PrintProgressLine(Session& session, HostText text);

// The text held for standard output: [begin, next) is held, [next, end) free.
struct HeldText {
  char* begin = nullptr;
  char* next = nullptr;
  char* end = nullptr;
};

class ConsoleOutput;

// A filter in front of a session's stream (a converter for the sysop's
// terminal): it takes the console's bytes and hands on what it makes of them
// with ConsoleOutput::Deliver.
class ConsoleFilter {
 public:
  virtual ~ConsoleFilter() = default;
  virtual void Write(ConsoleOutput& out, const char* bytes, std::size_t size) = 0;
  // Hands on what the filter still holds.
  virtual void Flush(ConsoleOutput& out) = 0;
};

// A piece of a session's output kept for later: console bytes, an English
// line for standard error, or a flush of the console.
struct KeptPiece {
  enum class Kind { kConsole, kRemark, kFlush };
  Kind kind;
  std::string bytes;
};

// Where one session's console bytes go. Text for the process's standard
// output is held in one large buffer and leaves in big writes, so that the
// millions of short lines of a scan cost a few hundred system calls; it goes
// out when the buffer fills, on a flush (a command's end and the path of a
// stop both flush), before the stream or the filter changes, and when the
// session ends. A stream a caller set, and a filter, receive each piece at
// once, so that what they hold is complete without a flush. A session that
// keeps its output holds every piece, in order, until another session prints
// them.
class ConsoleOutput {
 public:
  ConsoleOutput() = default;
  ~ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  // The stream the bytes go to; nullptr for the process's standard output.
  void SetStream(std::FILE* stream);
  std::FILE* Stream() const { return stream_ != nullptr ? stream_ : stdout; }
  // nullptr: the bytes go straight out.
  void SetFilter(std::unique_ptr<ConsoleFilter> filter);
  ConsoleFilter* Filter() const { return filter_.get(); }
  // From now on every piece is kept, none printed.
  void Keep();
  bool Keeping() const { return keeping_; }
  void KeepRemark(const std::string& line);
  std::vector<KeptPiece> TakeKept();

  void Emit(const char* bytes, std::size_t size);
  void Flush();
  // What a filter hands on: to the stream, noting a cut.
  void Deliver(const char* bytes, std::size_t size);
  OutputCut Cut() const { return cut_; }

  // For PrintProgress<> below, which composes a line straight into the held
  // text where it has room: the held text, whether bytes are held there, and
  // the count of line ends handed on towards the stream.
  HeldText& Held() { return held_; }
  bool Holding() const { return holding_; }
  void CountLines(std::uint64_t ends) { lines_ += ends; }
  // Room for a composed line of `size` bytes, and its end once composed.
  char* ProgressRoom(std::size_t size);
  void ProgressDone(const char* end);

 private:
  void Follow();
  void NoteCut(int error);
  void DeliverTo(std::FILE* stream, const char* bytes, std::size_t size);
  void ReleaseHeld();
  char* HeldRoom(std::size_t size);
  void EmitKept(const char* bytes, std::size_t size);

  std::FILE* stream_ = nullptr;
  std::unique_ptr<ConsoleFilter> filter_;
  OutputCut cut_;
  std::uint64_t lines_ = 0;  // line ends handed on towards the stream
  HeldText held_;
  std::unique_ptr<char[]> held_bytes_;
  bool holding_ = true;  // the bytes are held: no stream or filter was set
  bool keeping_ = false;
  std::vector<KeptPiece> kept_;
  // A line for a filter or a stream a caller set is composed here first.
  std::vector<char> scratch_;
  bool line_held_ = false;
};

// Prints what a session kept, in its order, through another: its English
// lines as that session says them.
void PrintKept(Session& session, std::vector<KeptPiece> kept);

namespace console_detail {
// The session's speech and output, which the templates below reach.
ConsoleSpeech& SpeechOf(Session& session);
ConsoleOutput& OutputOf(Session& session);
}  // namespace console_detail

inline bool ProgressShown(Session& session) {
  return !console_detail::SpeechOf(session).progress_muted &&
         !console_detail::OutputOf(session).Cut().cut;
}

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
void PrintTranslatedLine(ConsoleOutput& output, const LineFormat& format,
                         const ArgumentText* const* args, std::size_t count);

template <typename... Texts>
void PrintTranslated(ConsoleOutput& output, const LineFormat& format, const Texts&... texts) {
  const ArgumentText* args[] = {&texts..., nullptr};
  PrintTranslatedLine(output, format, args, sizeof...(Texts));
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
  if (!ProgressShown(session)) return;
  ConsoleSpeech& speech = console_detail::SpeechOf(session);
  ConsoleOutput& output = console_detail::OutputOf(session);
  ++speech.rows;
  if (speech.english) {
    compose::PrintTranslated(output, kFormat, compose::ArgumentText(args)...);
    return;
  }
  const std::array<std::size_t, sizeof...(Args)> sizes{compose::ArgumentRoom(args)...};
  std::size_t room = kFormat.FixedSize() + compose::kComposeSlack;
  for (std::size_t size : sizes) room += size;
  HeldText& held = output.Held();
  const bool in_held = output.Holding() && static_cast<std::size_t>(held.end - held.next) >= room;
  char* out = in_held ? held.next : output.ProgressRoom(room);
  const auto arguments = std::tie(args...);
  [&]<std::size_t... kPieces>(std::index_sequence<kPieces...>) {
    ((out = compose::Piece<kFormat, kPieces>(out, arguments, sizes)), ...);
  }(std::make_index_sequence<kFormat.PieceCount()>());
  if (in_held) {
    held.next = out;
    constexpr std::size_t kEnds = kFormat.LineEnds();
    output.CountLines(kEnds);
  } else {
    output.ProgressDone(out);
  }
}

}  // namespace tavorin
