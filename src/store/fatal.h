#pragma once

#include <string>

namespace tavorin {

// Prints the message as one line, closes every open data file so that all
// records written so far are in the files, and ends the program with status 1.
[[noreturn]] void FatalStop(const char* message);

// The stop of a failed write, flush or close of the named data file.
[[noreturn]] void StopCannotWrite(const std::string& name);

}  // namespace tavorin
