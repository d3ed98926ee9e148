#include "store/console.h"

#include <cstdarg>

namespace tavorin {

namespace {
std::FILE* console_stream = nullptr;
}

std::FILE* Console() { return console_stream != nullptr ? console_stream : stdout; }

void SetConsole(std::FILE* stream) { console_stream = stream; }

void Print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(Console(), format, args);
  va_end(args);
}

void PrintLine(const char* text) {
  std::fputs(text, Console());
  std::fputc('\n', Console());
}

void FlushConsole() { std::fflush(Console()); }

}  // namespace tavorin
