#include "store/console.h"

#include <cstdarg>
#include <cstring>
#include <vector>

namespace tavorin {

namespace {

std::FILE* console_stream = nullptr;
const ConsoleSink* console_sink = nullptr;
bool progress_muted = false;

void Emit(const char* bytes, std::size_t size) {
  if (console_sink != nullptr) {
    console_sink->write(bytes, size);
  } else {
    std::fwrite(bytes, 1, size, Console());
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

}  // namespace

std::FILE* Console() { return console_stream != nullptr ? console_stream : stdout; }

void SetConsole(std::FILE* stream) { console_stream = stream; }

void SetConsoleSink(const ConsoleSink* sink) { console_sink = sink; }

void Print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  EmitFormatted(format, args);
  va_end(args);
}

void PrintLine(const char* text) {
  Emit(text, std::strlen(text));
  Emit("\n", 1);
}

void PrintProgress(const char* format, ...) {
  if (progress_muted) return;
  std::va_list args;
  va_start(args, format);
  EmitFormatted(format, args);
  va_end(args);
}

void PrintProgressLine(const char* text) {
  if (!progress_muted) PrintLine(text);
}

void MuteProgress(bool muted) { progress_muted = muted; }

bool ProgressMuted() { return progress_muted; }

void FlushConsole() {
  if (console_sink != nullptr && console_sink->flush != nullptr) console_sink->flush();
  std::fflush(Console());
}

}  // namespace tavorin
