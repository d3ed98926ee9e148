#pragma once

// The one path for everything the program prints: the host's console text is
// Shift-JIS, passed through as bytes. Tests may point it at a file of their own.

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

std::FILE* Console();
void SetConsole(std::FILE* stream);  // nullptr restores standard output

}  // namespace tavorin
