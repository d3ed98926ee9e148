#pragma once

#include <string>

namespace tavorin {

// Prints the message as one line, closes every open data file so that all
// records written so far are in the files, and ends the program with status 1.
[[noreturn]] void FatalStop(const char* message);

// What a stop does once its message is printed and the files are closed. By
// default nothing, and the program ends. A check that runs several commands in
// one process, or a fuzz target that must live on, sets a handler that throws,
// so that a stop ends only the command it stopped; nullptr restores the default.
// Returns the handler it replaces, for the caller to put back.
using StopHandler = void (*)();
StopHandler SetStopHandler(StopHandler handler);

// The stop of a failed write, flush or close of the named data file.
[[noreturn]] void StopCannotWrite(const std::string& name);
// The stop of a read of the named data file that the system could not
// complete: what the read gave is no data, and nothing is made of it.
[[noreturn]] void StopCannotRead(const std::string& name);

}  // namespace tavorin
