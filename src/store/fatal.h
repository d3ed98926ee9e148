#pragma once

#include <optional>
#include <string>

#include "platform/file_io.h"
#include "store/texts.h"

namespace tavorin {

// A stop: the run cannot go on. It carries the host's line for the console
// and, for a file that failed, why; the English lines that name the file are
// said already, by the session that met the failure. What stops throws it; the front end catches it
// once for a command, the check once for each repair, and there EndAtStop
// prints the line, in the language of the session that caught it, and closes
// the files, as the host's end does.
struct Stop {
  std::string line;  // a message of the program's own, as the console prints it; or none
  // Else the host's message, in the run's language, its %s the name of a file
  // when the stop names one.
  std::optional<HostText> text;
  std::optional<std::string> name;
  io::Failure failure;  // the file and its cause; no cause for a stop of the format
  // What the operator is told after the line, once the files are closed.
  std::string afterword;
  // What the operator is told before the line, where no session was at hand
  // to say it when the stop was made.
  std::string remark;
  // A file already open failed (a read, write, sync or close): what the run
  // wrote is put back.
  bool file_failed = false;
};

class Session;

// Says the stop's remark, prints its line, closes every open data file so
// that all records written so far are in the files, and puts the console
// out; then the afterword. Nothing in it stops again. Returns the status of a stop, 1.
int EndAtStop(Session& session, const Stop& stop);

// Stops with the message as the stop's line.
[[noreturn]] void FatalStop(const char* message);
// The same for a host text, which the line gives in the run's language.
[[noreturn]] void FatalStop(HostText message);
// The same for a file that could not be opened or created: the English line
// on standard error names the file and the system's reason.
[[noreturn]] void StopOnFailure(Session& session, HostText message);
// The same for a record number that no caller may pass, a fault of the
// program and not of the host's files, as the English line says.
[[noreturn]] void StopCodingError(HostText message);

// The English line "tavorin: PATH: CAUSE" for a call on a file that failed,
// with what to do where that helps: the data directory that is not there, a
// file this command must write but may only read. Without a failure given,
// the last call's that failed.
void RemarkFailure(Session& session, io::Failure failure);
void RemarkLastFailure(Session& session);
// The English line for a file too short for the records a command needs.
void RemarkTooShort(Session& session, const std::string& name);
// Forgets the last failure: a new run names only its own.
void ForgetLastFailure();

// The stop of a failed write, flush or close of the named data file.
[[noreturn]] void StopCannotWrite(Session& session, const std::string& name);
// The stop of a read of the named data file that the system could not
// complete: what the read gave is no data, and nothing is made of it.
[[noreturn]] void StopCannotRead(Session& session, const std::string& name);

}  // namespace tavorin
