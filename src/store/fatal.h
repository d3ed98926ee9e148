#pragma once

#include <string>

namespace tavorin {

// Prints the message as one line, closes every open data file so that all
// records written so far are in the files, and ends the program with status 1.
[[noreturn]] void FatalStop(const char* message);

// The stop of a failed write, flush or close of the named data file.
[[noreturn]] void StopCannotWrite(const std::string& name);

// A harness that must live on after a stop (a fuzz target) may set a hook
// that runs in place of the end of the program, once the stop has printed its
// line and closed the files; the hook must not return (it may throw). Nothing
// in the program sets it.
using StopHook = void (*)();
void SetStopHook(StopHook hook);

}  // namespace tavorin
