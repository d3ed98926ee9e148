#pragma once

#include <string>

#include "store/texts.h"

namespace tavorin {

// Prints the message as one line, closes every open data file so that all
// records written so far are in the files, and ends the program with status 1.
[[noreturn]] void FatalStop(const char* message);
// The same for a host text, in the run's language.
[[noreturn]] void FatalStop(HostText message);
// The same for a file that could not be opened or created: the English line
// on standard error names the file and the system's reason.
[[noreturn]] void StopOnFailure(HostText message);
// The same for a record number that no caller may pass, a fault of the
// program and not of the host's files, as the English line says.
[[noreturn]] void StopCodingError(HostText message);

// The English line "tavorin: PATH: CAUSE" for the last call on a file that
// failed, with what to do where that helps: the data directory that is not
// there, a file this command must write but may only read.
void RemarkLastFailure();
// The English line for a file too short for the records a command needs.
void RemarkTooShort(const std::string& name);
// The disk image that holds the host and the directory named inside it (empty
// when the volume was searched), for the advice of those lines; an empty
// image for a host on this machine's files.
void SetHostImage(const std::string& image, const std::string& directory);
// Forgets the last failure: a new run names only its own.
void ForgetLastFailure();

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
