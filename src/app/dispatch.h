#pragma once

#include <cstdint>
#include <cstdio>

namespace tavorin {

class Session;

// The program: banner, then the usage text or the one command that the first
// argument selects. Before it, "-C DIR" changes to DIR; "--help" and
// "--version" print their English texts instead. Returns the exit status.
// The console goes to `console`, or to standard output.
int RunTavorin(int argc, const char* const* argv, std::FILE* console = nullptr);

// The same in a session the caller made: over its own opener, with its own
// calendar clock and console. The session serves this one run.
int RunTavorin(Session& session, int argc, const char* const* argv);

// A run that memory cannot hold ends as a stop does: its line (on standard
// error, with no host line), the records written so far stored, status 1.
int StopOutOfMemory(Session& session);

// The count of "-CL<n>": leading white space, an optional sign, then decimal
// digits up to the first other byte. A count with no digits is 0, which the
// log trim refuses itself; a negative count, 0 written out, and one past 32
// bits are refused with the reason.
struct TrimCount {
  std::uint32_t lines = 0;
  const char* refusal = nullptr;  // why the count is refused; nullptr when it is not
};
TrimCount ParseTrimCount(const char* text);

}  // namespace tavorin
