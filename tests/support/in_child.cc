// InChild on both platforms. POSIX forks, so the child starts from the
// caller's state. Windows has no fork: the child is this test binary again,
// running only the current test from its start. To reach the call's state it
// replays the calls before it from records that the parent kept, each holding
// the host directory as that call left it, its status and its output. The
// child then runs the body in its own copy of the host, and the parent takes
// the host directory back from it. A test's own steps are deterministic, so
// the replay arrives where the parent stood.

#include "support/store_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "store/console.h"
#include "support/platform.h"

namespace tavorin::test {

namespace fs = std::filesystem;

namespace {

fs::path ConsolePath(const fs::path& dir) { return dir / "console.bin"; }

// The body's side of InChild: it runs with the console in `dir` and ends
// the process.
[[noreturn]] void RunBody(const fs::path& dir, const std::function<void()>& body) {
  std::FILE* out = std::fopen(ConsolePath(dir).string().c_str(), "wb");
  std::error_code failed;
  fs::current_path(dir, failed);
  if (out == nullptr || failed) std::_Exit(126);
  body();
  std::fflush(out);
  std::_Exit(kBodyReturned);
}

RunResult Collected(const fs::path& dir, int status) {
  RunResult result{status, {}};
  const fs::path console = ConsolePath(dir);
  if (!fs::exists(console)) return RunResult{-1, {}};  // the body never ran
  Bytes bytes = ReadFile(console);
  result.out.assign(bytes.begin(), bytes.end());
  fs::remove(console);
  return result;
}

}  // namespace

#if defined(_WIN32)

namespace {

constexpr const char* kChildCall = "TAVORIN_TEST_CHILD_CALL";
constexpr const char* kRecords = "TAVORIN_TEST_CHILD_RECORDS";

struct CallLog {
  const ::testing::TestInfo* test = nullptr;
  int calls = 0;
};

// Read once at the start: the parent sets the variables for its children.
const fs::path& ChildCall() {
  static const fs::path call = Environment(kChildCall);
  return call;
}

bool IsChild() { return !ChildCall().empty(); }

fs::path Records() {
  if (IsChild()) {
    static const fs::path given = Environment(kRecords);
    return given;
  }
  static const fs::path records =
      fs::temp_directory_path() / ("tavorin-calls-" + std::to_string(_getpid()));
  // Registered after `records` is made, so it runs before `records` goes.
  static const int removed_at_exit = std::atexit([] {
    std::error_code ignored;
    fs::remove_all(records, ignored);
  });
  static_cast<void>(removed_at_exit);
  return records;
}

// The number of this InChild call within the running test; a new test starts
// with no records.
int NextCall() {
  static CallLog log;
  const ::testing::TestInfo* now = ::testing::UnitTest::GetInstance()->current_test_info();
  if (now != log.test) {
    if (!IsChild()) fs::remove_all(Records());
    log = CallLog{now, 0};
  }
  return log.calls++;
}

std::string ThisTest() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(test->test_suite_name()) + "." + test->name();
}

// Makes `to` hold exactly what `from` holds.
void Mirror(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(to)) fs::remove_all(entry.path());
  for (const auto& entry : fs::directory_iterator(from)) {
    fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::recursive);
  }
}

std::string Text(const fs::path& path) {
  Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

RunResult Replayed(const fs::path& record, const fs::path& dir) {
  Mirror(record / "files", dir);
  return RunResult{std::stoi(Text(record / "status")), Text(record / "out")};
}

// An environment variable set for the programs started while it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const fs::path& value)
      : name_(name), old_(Environment(name)) {
    SetEnvironment(name, value);
  }
  ~ScopedEnvironment() { SetEnvironment(name_, old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  fs::path old_;
};

int RunChild(int call, const fs::path& record) {
  const fs::path log = record / "child.log";
  ScopedEnvironment call_number(kChildCall, std::to_string(call));
  ScopedEnvironment records(kRecords, Records());
  // The child's own hosts go where the record goes.
  ScopedEnvironment temp("TMP", record / "temp");
  return RunProgram(TestProgram(), {"--gtest_filter=" + ThisTest()}, fs::current_path(), log, log);
}

}  // namespace

RunResult InChild(const fs::path& dir, const std::function<void()>& body) {
  const int call = NextCall();
  const fs::path record = Records() / std::to_string(call);
  if (IsChild()) {
    if (ChildCall().string() != std::to_string(call)) return Replayed(record, dir);
    WriteText(record / "dir", fs::absolute(dir).string());
    RunBody(dir, body);
  }
  fs::remove_all(record);
  fs::create_directories(record / "temp");
  const int status = RunChild(call, record);
  if (!fs::exists(record / "dir")) return RunResult{-1, Text(record / "child.log")};
  const fs::path child_dir = Text(record / "dir");
  RunResult result = Collected(child_dir, status);
  Mirror(child_dir, dir);
  fs::remove_all(record / "temp");
  Mirror(dir, record / "files");
  WriteText(record / "status", std::to_string(result.status));
  WriteText(record / "out", result.out);
  return result;
}

#else

RunResult InChild(const fs::path& dir, const std::function<void()>& body) {
  fs::remove(ConsolePath(dir));
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) RunBody(dir, body);
  int raw = 0;
  waitpid(pid, &raw, 0);
  return Collected(dir, WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
}

#endif

}  // namespace tavorin::test
