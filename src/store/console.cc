#include "store/console.h"

// Everything printed reaches the stream or the filter in the order printed.
// Text for the program's own standard output is held in one large buffer and
// leaves in big writes, so that the millions of short lines of a scan cost a
// few hundred system calls; it goes out when the buffer fills, on a flush (a
// command's end and the path of a stop both flush), before the console or the
// filter changes, and at the program's exit. A stream a caller set, and a
// filter, receive each piece at once, so that what they hold is complete
// without a flush.

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "store/session.h"

namespace tavorin {

namespace console_detail {
OutputCut output;
std::uint64_t lines = 0;
HeldText held;
bool holding = true;

ConsoleSpeech& SpeechOf(Session& session) { return session.Speech(); }
}  // namespace console_detail

namespace {

using console_detail::held;
using console_detail::output;

constexpr std::size_t kHeldBytes = std::size_t{256} << 10;

std::FILE* console_stream = nullptr;
const ConsoleSink* console_sink = nullptr;

void NoteCut(int error) {
  output.cut = true;
  output.error = error;
}

std::uint64_t LineEnds(const char* bytes, std::size_t size) {
  return static_cast<std::uint64_t>(std::count(bytes, bytes + size, '\n'));
}

// Every line end is counted as it joins the text on its way out, so the
// bytes need no second look; those of a piece that does not leave were
// counted too, and are taken off again.
void Deliver(std::FILE* stream, const char* bytes, std::size_t size) {
  if (output.cut || size == 0) return;
  errno = 0;
  const std::size_t put = std::fwrite(bytes, 1, size, stream);
  if (put == size) return;
  output.lines = console_detail::lines - LineEnds(bytes + put, size - put);
  NoteCut(errno);
}

void ReleaseHeld() {
  if (held.next != held.begin) {
    Deliver(stdout, held.begin, static_cast<std::size_t>(held.next - held.begin));
  }
  held.next = held.begin;
}

// Owns the held text's bytes and lets them out at the program's exit.
struct HeldStore {
  std::unique_ptr<char[]> bytes;
  // Whatever prints after this goes straight out.
  ~HeldStore() {
    ReleaseHeld();
    held = {};
    console_detail::holding = false;
  }
};

HeldStore held_store;

void Follow() { console_detail::holding = console_sink == nullptr && console_stream == nullptr; }

// Room for `size` bytes in the held text, when the console's bytes are held.
char* HeldRoom(std::size_t size) {
  if (!console_detail::holding || size > kHeldBytes) return nullptr;
  if (held.begin == nullptr) {
    held_store.bytes = std::make_unique_for_overwrite<char[]>(kHeldBytes);
    held.begin = held.next = held_store.bytes.get();
    held.end = held.begin + kHeldBytes;
  }
  if (static_cast<std::size_t>(held.end - held.next) < size) ReleaseHeld();
  return held.next;
}

void Emit(const char* bytes, std::size_t size) {
  const std::uint64_t ends = LineEnds(bytes, size);
  if (console_sink != nullptr) {
    console_detail::lines += ends;
    console_sink->write(bytes, size);
    return;
  }
  if (console_stream != nullptr) {
    console_detail::lines += ends;
    Deliver(console_stream, bytes, size);
    return;
  }
  if (char* room = HeldRoom(size); room != nullptr) {
    std::memcpy(room, bytes, size);
    held.next += size;
    console_detail::lines += ends;
  } else {
    ReleaseHeld();
    console_detail::lines += ends;
    Deliver(stdout, bytes, size);
  }
}

void EmitFormatted(const char* format, std::va_list args) {
  char line[512];
  std::va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(line, sizeof line, format, args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(length) < sizeof line) {
    Emit(line, static_cast<std::size_t>(length));
  } else {
    std::vector<char> longer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(longer.data(), longer.size(), format, again);
    Emit(longer.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
}

// A line for a filter or a stream a caller set is composed here first.
std::vector<char> scratch;
bool line_held = false;

}  // namespace

std::FILE* Console() { return console_stream != nullptr ? console_stream : stdout; }

void SetConsole(std::FILE* stream) {
  ReleaseHeld();
  console_stream = stream;
  Follow();
}

void SetConsoleSink(const ConsoleSink* sink) {
  ReleaseHeld();
  console_sink = sink;
  Follow();
}

const char* Said(const Session& session, HostText text) {
  return session.Speech().english ? text.English() : text.Host();
}

OutputCut ConsoleOutputCut() { return output; }

void ResetConsoleRun() {
  output = {};
  console_detail::lines = 0;
}

void WriteConsoleBytes(const char* bytes, std::size_t size) { Deliver(Console(), bytes, size); }

const ConsoleSink* CurrentConsoleSink() { return console_sink; }

void Print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  EmitFormatted(format, args);
  va_end(args);
}

void console_detail::PrintFormatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  EmitFormatted(format, args);
  va_end(args);
}

void PrintLine(const char* text) {
  Emit(text, std::strlen(text));
  Emit("\n", 1);
}

void PrintLine(const Session& session, HostText text) { PrintLine(Said(session, text)); }

// A row in English is rare enough to be composed piece by piece.
void compose::PrintTranslatedLine(const LineFormat& format, const ArgumentText* const* args,
                                  std::size_t count) {
  const LineFormat said(format.English());
  std::string line;
  for (std::size_t i = 0; i < said.PieceCount(); ++i) {
    const LineFormat::Piece piece = said.PieceAt(i);
    if (piece.kind == LineFormat::Kind::kBytes) {
      line.append(said.Bytes() + piece.at, piece.size);
      continue;
    }
    if (piece.argument >= count) continue;
    const ArgumentText& arg = *args[piece.argument];
    if (arg.number && arg.size < piece.width) line.append(piece.width - arg.size, ' ');
    line.append(arg.bytes, arg.size);
  }
  Emit(line.data(), line.size());
}

void PrintProgress(Session& session, const char* format, ...) {
  if (!ProgressShown(session.Speech())) return;
  std::va_list args;
  va_start(args, format);
  EmitFormatted(format, args);
  va_end(args);
}

char* ProgressRoom(std::size_t size) {
  char* out = HeldRoom(size);
  line_held = out != nullptr;
  if (line_held) return out;
  if (scratch.size() < size) scratch.resize(size);
  return scratch.data();
}

void ProgressDone(const char* end) {
  if (line_held) {
    console_detail::lines += LineEnds(held.next, static_cast<std::size_t>(end - held.next));
    held.next = const_cast<char*>(end);
  } else {
    Emit(scratch.data(), static_cast<std::size_t>(end - scratch.data()));
  }
}

void PrintProgressLine(Session& session, HostText text) {
  if (ProgressShown(session.Speech())) PrintLine(session, text);
}

void FlushConsole() {
  ReleaseHeld();
  if (console_sink != nullptr && console_sink->flush != nullptr) console_sink->flush();
  errno = 0;
  if (std::fflush(Console()) != 0 && !output.cut) NoteCut(errno);
}

}  // namespace tavorin
