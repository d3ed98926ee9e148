#pragma once

// Runs the program with a pseudo-terminal for standard output, standard
// error or both (POSIX only). Output processing is off on the terminal, so a
// line feed arrives as it was written, not as "\r\n". TAVORIN_CHARSET and
// TAVORIN_LANG are unset unless `env` sets them.

#include <filesystem>
#include <string>
#include <vector>

namespace tavorin::test {

struct Streams {
  bool out_on_terminal;
  bool err_on_terminal;
};

struct TerminalRun {
  int status;
  std::string terminal;  // all the terminal received
  std::string out;       // standard output, when it went to a file
};

#if !defined(_WIN32)
// A stream not on the terminal goes to a file (standard output) or to
// /dev/null (standard error).
TerminalRun RunOnTerminal(const std::filesystem::path& dir, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, Streams streams);
#endif

}  // namespace tavorin::test
