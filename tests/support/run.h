#pragma once

// Runs the program on a host: the real binary in a child process, or the entry
// function in this process (where a test can replace the calendar clock).
// Both give the exact bytes printed on standard output and the exit status;
// the operator's English lines on standard error are left out.

#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "clock/clock.h"
#include "platform/file_io.h"
#include "store/handle_table.h"
#include "store/session.h"

namespace tavorin::test {

struct RunResult {
  int status;
  std::string out;
};

RunResult RunBinary(const std::filesystem::path& dir, const std::vector<std::string>& args);
// Another program of the build, such as the one with planted faults, the same way.
RunResult RunProgram(const std::filesystem::path& dir, const std::string& binary,
                     const std::vector<std::string>& args);
RunResult RunInProcess(const std::filesystem::path& dir, const std::vector<std::string>& args);

// What the session of a run in this process is given besides its arguments:
// the files it goes through (the platform's for nullptr), its calendar clock
// and a watch on its record writes. Every RunInProcess takes them until a
// test changes them; the test fixtures put back the defaults after each test.
struct InProcessRuns {
  io::Opener* files = nullptr;
  CalendarSource calendar = nullptr;
  WriteObserver observer = nullptr;
};
InProcessRuns& NextRuns();

// A run of a program with standard output and standard error kept apart.
struct SplitRunResult {
  int status;
  std::string out;
  std::string err;
};

// Runs `program` in `dir`, its output to temporary files outside `dir`. `env` holds NAME=value
// settings for the run; TAVORIN_CHARSET is unset unless `env` sets it, so the
// developer's own setting never reaches a test.
SplitRunResult RunProgramApart(const std::filesystem::path& program,
                               const std::filesystem::path& dir,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& env = {});
// The same for the program itself.
SplitRunResult RunBinaryApart(const std::filesystem::path& dir,
                              const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {});
// The same for the host generator of this build.
SplitRunResult RunMakeHost(const std::vector<std::string>& args);

// Runs `body` with `dir` as the current directory and the console captured:
// a body that takes a session is given one whose console is captured.
template <typename Body>
std::string Captured(const std::filesystem::path& dir, Body body);
// The same with the console of `session` captured for the body's length.
template <typename Body>
std::string Captured(Session& session, const std::filesystem::path& dir, Body body);

// The Shift-JIS bytes of a UTF-8 text, through the platform's converter.
std::string Sjis(const std::string& utf8);
// The UTF-8 of a Shift-JIS text, through the same converter.
std::string Utf8(const std::string& sjis);

// Implementation detail of Captured.
class CaptureScope {
 public:
  explicit CaptureScope(const std::filesystem::path& dir);
  ~CaptureScope();
  std::string Output();
  std::FILE* Stream() const { return static_cast<std::FILE*>(stream_); }

 private:
  std::filesystem::path old_dir_;
  void* stream_;
};

template <typename Body>
std::string Captured(const std::filesystem::path& dir, Body body) {
  CaptureScope scope(dir);
  if constexpr (std::is_invocable_v<Body, Session&>) {
    Session session(scope.Stream());
    body(session);
  } else {
    body();
  }
  return scope.Output();
}

template <typename Body>
std::string Captured(Session& session, const std::filesystem::path& dir, Body body) {
  CaptureScope scope(dir);
  session.Output().SetStream(scope.Stream());
  body();
  session.Output().SetStream(nullptr);
  return scope.Output();
}

}  // namespace tavorin::test
