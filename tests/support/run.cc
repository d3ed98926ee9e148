/*
 * Runs a program in a child process, or its entry function in this process, and gathers its status
 * and what it printed. A child's streams go to files that are read and removed once it ends; a run
 * in this process prints to a scratch stream that CaptureScope opens and reads back. CaptureScope
 * moves the working directory and SettingsScope the environment, and both belong to the whole
 * process, so runs must not overlap on different threads.
 */
#include "support/run.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <process.h>
#define TAVORIN_TEST_PID _getpid
#else
#include <unistd.h>
#define TAVORIN_TEST_PID getpid
#endif

#include "app/dispatch.h"
#include "store/console.h"
#include "store/session.h"
#include "support/host.h"
#include "support/platform.h"

namespace tavorin::test {

namespace fs = std::filesystem;

namespace {

std::string TakeFile(const fs::path& path) {
  Bytes bytes = ReadFile(path);
  fs::remove(path);
  return std::string(bytes.begin(), bytes.end());
}

// Sets NAME=value settings in this process, which the programs it starts
// inherit, and puts the old values back when it goes.
class SettingsScope {
 public:
  explicit SettingsScope(const std::vector<std::string>& settings) {
    // TAVORIN_CHARSET is kept before it is cleared. If `settings` names it too, it is kept a
    // second time, then with the cleared value.
    Keep("TAVORIN_CHARSET");
    SetEnvironment("TAVORIN_CHARSET", "");
    for (const std::string& setting : settings) {
      std::size_t equals = setting.find('=');
      std::string name = setting.substr(0, equals);
      Keep(name);
      SetEnvironment(name.c_str(), equals == std::string::npos ? "" : setting.substr(equals + 1));
    }
  }
  ~SettingsScope() {
    // Backwards, so that for a name kept twice the oldest value is written last and stands.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      SetEnvironment(it->first.c_str(), it->second);
    }
  }

 private:
  void Keep(const std::string& name) { kept_.emplace_back(name, Environment(name.c_str())); }
  std::vector<std::pair<std::string, fs::path>> kept_;
};

}  // namespace

RunResult RunBinary(const fs::path& dir, const std::vector<std::string>& args) {
  return RunProgram(dir, TAVORIN_BINARY, args);
}

RunResult RunProgram(const fs::path& dir, const std::string& binary,
                     const std::vector<std::string>& args) {
  // Both files lie in `dir` itself while the program runs; they are gone before the result is
  // returned, so a later look at `dir` does not find them.
  fs::path out = dir / "stdout.bin";
  fs::path err = dir / "stderr.bin";
  int status = RunProgram(BuiltProgram(binary.c_str()), args, dir, out, err);
  fs::remove(err);
  return RunResult{status, TakeFile(out)};
}

SplitRunResult RunProgramApart(const fs::path& program, const fs::path& dir,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  static unsigned runs = 0;
  // The process id keeps test programs that run side by side apart, and the counter keeps the runs
  // of one apart: the third run of process 4242 writes tavorin-run-4242-2.out and .err.
  const std::string stem =
      "tavorin-run-" + std::to_string(TAVORIN_TEST_PID()) + "-" + std::to_string(runs++);
  fs::path out = fs::temp_directory_path() / (stem + ".out");
  fs::path err = fs::temp_directory_path() / (stem + ".err");
  // Must live until the child has ended; the old values come back on return.
  SettingsScope settings(env);
  int status = RunProgram(program, args, dir, out, err);
  std::string out_text = TakeFile(out);
  return SplitRunResult{status, out_text, TakeFile(err)};
}

SplitRunResult RunBinaryApart(const fs::path& dir, const std::vector<std::string>& args,
                              const std::vector<std::string>& env) {
  return RunProgramApart(BuiltProgram(TAVORIN_BINARY), dir, args, env);
}

SplitRunResult RunMakeHost(const std::vector<std::string>& args) {
  return RunProgramApart(BuiltProgram(MAKE_HOST_BINARY), fs::current_path(), args);
}

namespace {

std::FILE* ScratchStream() {
#if defined(_WIN32)
  // tmpfile() puts its file in the root of the drive, where a user may not
  // write; this one is deleted when it is closed.
  static unsigned made = 0;
  fs::path path = fs::temp_directory_path() /
                  ("tavorin-console-" + std::to_string(TAVORIN_TEST_PID()) + "-" + std::to_string(made++));
  return _wfopen(path.c_str(), L"w+bD");
#else
  return std::tmpfile();
#endif
}

}  // namespace

CaptureScope::CaptureScope(const fs::path& dir)
    : old_dir_(fs::current_path()), stream_(ScratchStream()) {
  // Thrown before the directory changes: the destructor does not run for a half-built scope, so
  // nothing would change it back.
  if (stream_ == nullptr) throw std::runtime_error("no temporary file for the console");
  fs::current_path(dir);
}

CaptureScope::~CaptureScope() {
  std::fclose(static_cast<std::FILE*>(stream_));
  fs::current_path(old_dir_);
}

std::string CaptureScope::Output() {
  auto* stream = static_cast<std::FILE*>(stream_);
  // The stream was last written to, so it is flushed and rewound before it may be read. Each call
  // starts from the beginning and gives the whole text again.
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0;) text.append(chunk, n);
  return text;
}

RunResult RunInProcess(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<const char*> argv{"tavorin"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // Declared before the session, so it is destroyed after it: the stream stays open for as long as
  // the session may print to it.
  CaptureScope scope(dir);
  const InProcessRuns& runs = NextRuns();
  Session session(runs.files != nullptr ? *runs.files : io::PlatformOpener());
  session.Output().SetStream(scope.Stream());
  session.SetCalendar(runs.calendar);
  SetWriteObserver(session, runs.observer);
  const int status = RunTavorin(session, static_cast<int>(argv.size()), argv.data());
  return RunResult{status, scope.Output()};
}

// One set for the whole process, handed out by reference so that a test can assign to it; a change
// holds for later runs until it is put back.
InProcessRuns& NextRuns() {
  static InProcessRuns runs;
  return runs;
}

std::string Sjis(const std::string& utf8) {
  std::string sjis;
  if (!SjisFromUtf8(utf8, sjis)) throw std::runtime_error("text has no Shift-JIS form");
  return sjis;
}

std::string Utf8(const std::string& sjis) {
  std::string utf8;
  if (!Utf8FromSjis(sjis, utf8)) throw std::runtime_error("text is not Shift-JIS");
  return utf8;
}

}  // namespace tavorin::test
