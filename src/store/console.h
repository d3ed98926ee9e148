#pragma once

// The one path for everything the program prints: the host's console text is
// Shift-JIS, passed through as bytes. Tests may point it at a file of their own,
// and a filter (a converter for the sysop's terminal) may stand in front of it.

#include <cstddef>
#include <cstdio>

namespace tavorin {

#if defined(__GNUC__)
#define TAVORIN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TAVORIN_PRINTF(fmt, args)
#endif

void Print(const char* format, ...) TAVORIN_PRINTF(1, 2);
void PrintLine(const char* text);
void FlushConsole();

// The progress lines and notices of a command's scans. A check runs the
// repairs with these muted, while their error lines still print.
void PrintProgress(const char* format, ...) TAVORIN_PRINTF(1, 2);
void PrintProgressLine(const char* text);
void MuteProgress(bool muted);
bool ProgressMuted();

std::FILE* Console();
void SetConsole(std::FILE* stream);  // nullptr restores standard output

// Writes the console's bytes to Console() itself, or through a filter.
struct ConsoleSink {
  void (*write)(const char* bytes, std::size_t size);
  void (*flush)();  // writes what the filter still holds; may be nullptr
};
void SetConsoleSink(const ConsoleSink* sink);  // nullptr: bytes go straight out

}  // namespace tavorin
