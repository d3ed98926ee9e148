/*
 * Text from the print functions ends in ConsoleOutput::Emit, which picks the first route that
 * applies: kept pieces, the filter, a stream that was set, or a buffer held for standard output.
 * Stream writes made here go through DeliverTo, and the first short one records a cut, after which
 * later bytes are dropped. A piece's line ends must be in the running count before the piece is
 * written, because the cut's line total is derived from that count.
 */
#include "store/console.h"

// Everything a session prints reaches its stream or its filter in the order
// printed.

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "store/remarks.h"
#include "store/session.h"

namespace tavorin {

namespace console_detail {
// The header only forward-declares Session, so its templates reach the speech and the output
// through these two functions.
ConsoleSpeech& SpeechOf(Session& session) { return session.Speech(); }
ConsoleOutput& OutputOf(Session& session) { return session.Output(); }
}  // namespace console_detail

namespace {

constexpr std::size_t kHeldBytes = std::size_t{256} << 10;

// Counting raw bytes is exact for Shift-JIS too: the second byte of a two-byte character is never
// 0x0A.
std::uint64_t LineEnds(const char* bytes, std::size_t size) {
  return static_cast<std::uint64_t>(std::count(bytes, bytes + size, '\n'));
}

void EmitFormatted(ConsoleOutput& output, const char* format, std::va_list args) {
  char line[512];
  std::va_list again;
  // The first vsnprintf uses up `args`, so a second pass over a long text needs its own copy.
  va_copy(again, args);
  int length = std::vsnprintf(line, sizeof line, format, args);
  if (length < 0) {
    va_end(again);
    return;
  }
  // The length leaves out the closing NUL: 511 bytes still fit in `line`, while 512 take the
  // second pass with a 513-byte buffer.
  if (static_cast<std::size_t>(length) < sizeof line) {
    output.Emit(line, static_cast<std::size_t>(length));
  } else {
    std::vector<char> longer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(longer.data(), longer.size(), format, again);
    output.Emit(longer.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
}

}  // namespace

// Whatever the session held goes out as it ends.
ConsoleOutput::~ConsoleOutput() { ReleaseHeld(); }

void ConsoleOutput::NoteCut(int error) {
  cut_.cut = true;
  cut_.error = error;
}

// Every line end is counted as it joins the text on its way out, so the
// bytes need no second look; those of a piece that does not leave were
// counted too, and are taken off again.
void ConsoleOutput::DeliverTo(std::FILE* stream, const char* bytes, std::size_t size) {
  if (cut_.cut || size == 0) return;
  // Cleared so that a failure which sets no errno is not reported with an older reason.
  errno = 0;
  const std::size_t put = std::fwrite(bytes, 1, size, stream);
  if (put == size) return;
  // With 10 line ends counted and 2 of them in the unwritten tail, 8 were delivered.
  cut_.lines = lines_ - LineEnds(bytes + put, size - put);
  NoteCut(errno);
}

void ConsoleOutput::ReleaseHeld() {
  if (held_.next != held_.begin) {
    DeliverTo(stdout, held_.begin, static_cast<std::size_t>(held_.next - held_.begin));
  }
  // Emptied even when the write was cut, so the buffer can be filled again.
  held_.next = held_.begin;
}

// Has to run after each change of the filter, the stream or keeping, since HeldRoom relies on
// `holding_` alone.
void ConsoleOutput::Follow() { holding_ = filter_ == nullptr && stream_ == nullptr && !keeping_; }

// Room for `size` bytes in the held text, when the console's bytes are held.
char* ConsoleOutput::HeldRoom(std::size_t size) {
  // A piece larger than the whole buffer gets no room even when the buffer is empty; one of
  // exactly 262144 bytes still does.
  if (!holding_ || size > kHeldBytes) return nullptr;
  if (held_.begin == nullptr) {
    held_bytes_ = std::make_unique_for_overwrite<char[]>(kHeldBytes);
    held_.begin = held_.next = held_bytes_.get();
    held_.end = held_.begin + kHeldBytes;
  }
  // Once emptied, the buffer has room for whatever passed the size test above. `next` is not
  // advanced here; the caller does that after writing its bytes.
  if (static_cast<std::size_t>(held_.end - held_.next) < size) ReleaseHeld();
  return held_.next;
}

void ConsoleOutput::SetStream(std::FILE* stream) {
  ReleaseHeld();
  stream_ = stream;
  Follow();
}

void ConsoleOutput::SetFilter(std::unique_ptr<ConsoleFilter> filter) {
  ReleaseHeld();
  filter_ = std::move(filter);
  Follow();
}

void ConsoleOutput::Keep() {
  ReleaseHeld();
  keeping_ = true;
  Follow();
}

void ConsoleOutput::EmitKept(const char* bytes, std::size_t size) {
  // Neighbouring console pieces are joined; a remark or a flush in between starts a new one, which
  // preserves the order.
  if (kept_.empty() || kept_.back().kind != KeptPiece::Kind::kConsole) {
    kept_.push_back({KeptPiece::Kind::kConsole, std::string()});
  }
  kept_.back().bytes.append(bytes, size);
}

void ConsoleOutput::KeepRemark(const std::string& line) {
  kept_.push_back({KeptPiece::Kind::kRemark, line});
}

std::vector<KeptPiece> ConsoleOutput::TakeKept() { return std::exchange(kept_, {}); }

void ConsoleOutput::Deliver(const char* bytes, std::size_t size) {
  DeliverTo(Stream(), bytes, size);
}

void ConsoleOutput::Emit(const char* bytes, std::size_t size) {
  // Kept bytes leave `lines_` alone; the output that later prints them counts them.
  if (keeping_) return EmitKept(bytes, size);
  const std::uint64_t ends = LineEnds(bytes, size);
  if (filter_ != nullptr) {
    lines_ += ends;
    filter_->Write(*this, bytes, size);
    return;
  }
  if (stream_ != nullptr) {
    lines_ += ends;
    DeliverTo(stream_, bytes, size);
    return;
  }
  if (char* room = HeldRoom(size); room != nullptr) {
    std::memcpy(room, bytes, size);
    held_.next += size;
    lines_ += ends;
  } else {
    // Older text goes first, and before this piece is counted: were the release cut, the new line
    // ends would otherwise pass for delivered ones.
    ReleaseHeld();
    lines_ += ends;
    DeliverTo(stdout, bytes, size);
  }
}

// ProgressDone must follow with nothing printed in between, as it relies on `line_held_` and on
// `held_.next` still marking the line's start.
char* ConsoleOutput::ProgressRoom(std::size_t size) {
  char* out = HeldRoom(size);
  line_held_ = out != nullptr;
  if (line_held_) return out;
  if (scratch_.size() < size) scratch_.resize(size);
  return scratch_.data();
}

void ConsoleOutput::ProgressDone(const char* end) {
  if (line_held_) {
    lines_ += LineEnds(held_.next, static_cast<std::size_t>(end - held_.next));
    held_.next = const_cast<char*>(end);
  } else {
    // The room asked for is an upper bound, so Emit chooses the route afresh from the line's real
    // size.
    Emit(scratch_.data(), static_cast<std::size_t>(end - scratch_.data()));
  }
}

void ConsoleOutput::Flush() {
  if (keeping_) {
    // Recorded as a piece so that the flush happens at the same point when the pieces are printed.
    kept_.push_back({KeptPiece::Kind::kFlush, std::string()});
    return;
  }
  ReleaseHeld();
  // The filter hands on its remainder before fflush, or those bytes could stay in the stream's
  // buffer.
  if (filter_ != nullptr) filter_->Flush(*this);
  errno = 0;
  // The C library may buffer what fwrite accepted, so a full disk can first show here. An earlier
  // cut keeps its own reason.
  if (std::fflush(Stream()) != 0 && !cut_.cut) NoteCut(errno);
}

void PrintKept(Session& session, std::vector<KeptPiece> kept) {
  for (const KeptPiece& piece : kept) {
    switch (piece.kind) {
      case KeptPiece::Kind::kConsole:
        // If the receiving session is itself keeping, console pieces and flushes are simply kept
        // again there.
        session.Output().Emit(piece.bytes.data(), piece.bytes.size());
        break;
      case KeptPiece::Kind::kRemark:
        RemarkLine(session, piece.bytes);
        break;
      case KeptPiece::Kind::kFlush:
        session.Output().Flush();
        break;
    }
  }
}

const char* Said(const Session& session, HostText text) {
  return session.Speech().english ? text.English() : text.Host();
}

void PrintOwn(Session& session, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  EmitFormatted(session.Output(), format, args);
  va_end(args);
}

// Unlike PrintOwn, whose format the compiler can check against its arguments, this takes one
// chosen at run time by language.
void console_detail::PrintFormatted(Session& session, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  EmitFormatted(session.Output(), format, args);
  va_end(args);
}

void PrintLine(Session& session, const char* text) {
  // The text is not a format, so a percent sign prints as it is.
  session.Output().Emit(text, std::strlen(text));
  session.Output().Emit("\n", 1);
}

void PrintLine(Session& session, HostText text) { PrintLine(session, Said(session, text)); }

// A row in English is rare enough to be composed piece by piece.
void compose::PrintTranslatedLine(ConsoleOutput& output, const LineFormat& format,
                                  const ArgumentText* const* args, std::size_t count) {
  const LineFormat said(format.English());
  std::string line;
  for (std::size_t i = 0; i < said.PieceCount(); ++i) {
    const LineFormat::Piece piece = said.PieceAt(i);
    if (piece.kind == LineFormat::Kind::kBytes) {
      line.append(said.Bytes() + piece.at, piece.size);
      continue;
    }
    // A conversion with no matching argument prints nothing.
    if (piece.argument >= count) continue;
    const ArgumentText& arg = *args[piece.argument];
    // Only numbers are padded, on the left: 42 at width 5 gets three blanks, and a number wider
    // than its field is printed whole.
    if (arg.number && arg.size < piece.width) line.append(piece.width - arg.size, ' ');
    line.append(arg.bytes, arg.size);
  }
  output.Emit(line.data(), line.size());
}

void PrintProgress(Session& session, const char* format, ...) {
  // Tested before formatting, so muted or cut progress costs no composing.
  if (!ProgressShown(session)) return;
  std::va_list args;
  va_start(args, format);
  EmitFormatted(session.Output(), format, args);
  va_end(args);
}

void PrintProgressLine(Session& session, HostText text) {
  if (ProgressShown(session)) PrintLine(session, text);
}

void FlushConsole(Session& session) { session.Output().Flush(); }

}  // namespace tavorin
