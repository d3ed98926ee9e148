#pragma once

namespace tavorin {

// Prints the message as one line, closes every open data file so that all
// records written so far are in the files, and ends the program with status 1.
[[noreturn]] void FatalStop(const char* message);

}  // namespace tavorin
