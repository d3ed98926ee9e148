// The real program on a directory host whose system calls fail: every call
// that opens a data file, tells its type or size, or maps it, failed in turn
// with strace; the host's lock refused or left out by the file system; closed
// standard descriptors; and the limits of "ulimit". A failure either leaves
// the run exactly as a clean one (a look-up by name that found nothing, a
// mapping the store reads around) or stops it with status 1 and a line,
// with no file changed where nothing was written before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/fault_run.h"
#include "support/monthly_fixture.h"
#include "support/platform.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)

fs::path Strace() {
  const char* path = std::getenv("PATH");
  std::string dirs = path == nullptr ? "/usr/bin:/bin" : path;
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(at, end - at)) / "strace";
    if (fs::exists(candidate)) return candidate;
    at = end + 1;
  }
  return {};
}

#define NEEDS_STRACE()                                                  \
  if (Strace().empty()) GTEST_SKIP() << "needs strace for its faults"

// The leak checker of a sanitizer build cannot work under ptrace.
const std::vector<std::string> kUnderStrace = {"ASAN_OPTIONS=detect_leaks=0"};

const std::vector<std::string> kHostOptions = {"--headers", "60", "--files", "20",
                                               "--mails",   "20", "--users", "10",
                                               "--log",     "30", "--seed",  "3"};

const std::vector<std::string> kCommands = {"-MBI", "-RBC", "-RFC", "-RMC", "-CL20", "-MMU", "-CHK"};

// The program with its clock fixed, so that runs minutes apart leave the same
// bytes (-MMU stamps the time); "count 0" plants no fault.
std::vector<std::string> FixedClockRun(const std::vector<std::string>& args) {
  std::vector<std::string> run = {BuiltProgram(FAULT_BINARY).string(), "count", "0"};
  run.insert(run.end(), args.begin(), args.end());
  return run;
}

// One system call of a run, as a dry run under strace showed it: the k-th
// call of its kind, on a data file of the host, whether the run had written
// a data file before it, and whether it succeeded there. With a file, k
// counts the calls on that file alone, as strace counts them where it traces
// only the calls on a path; strace counts the calls of each thread apart,
// so the k-th call of each thread fails.
struct Call {
  std::string name;
  unsigned long k;
  std::string line;
  bool after_a_write;
  bool succeeded;
  std::string file = "";  // "sysdat/(tw)sysd", or none
};

// The data file a call of the trace is on, "sysdat/(tw)sysd"; empty for none.
std::string DataFileOf(const std::string& line) {
  // The journal's calls are the journal's own to judge.
  if (line.find("(tv)undo") != std::string::npos) return "";
  const std::size_t at = line.find("sysdat/(");
  if (at == std::string::npos) return "";
  return line.substr(at, line.find_first_of("\">", at) - at);
}

// The calls of `names` a run of `args` makes on data files, in order.
std::vector<Call> DataFileCalls(const Host& host, const std::vector<std::string>& names,
                                const std::vector<std::string>& args) {
  const fs::path trace = host.dir().parent_path() / (host.dir().filename().string() + ".trace");
  // A write or a creation changes the host.
  std::string traced = "pwrite64,openat";
  for (const std::string& name : names) {
    if (name != "openat") traced += "," + name;
  }
  std::vector<std::string> run = {"-f", "-y", "-o", trace.string(), "-e", "trace=" + traced};
  for (const std::string& word : FixedClockRun(args)) run.push_back(word);
  RunProgramApart(Strace(), host.dir(), run, kUnderStrace);
  std::vector<Call> calls;
  std::map<std::string, unsigned long> counts;
  bool written = false;
  std::ifstream in(trace);
  std::map<std::string, std::string> unfinished;  // by thread
  for (std::string line; std::getline(in, line);) {
    const std::string thread = line.substr(0, line.find(' '));
    line.erase(0, line.find_first_not_of("0123456789 "));
    // A call that another thread's interrupted is one line again.
    if (const std::size_t cut = line.find(" <unfinished ...>"); cut != std::string::npos) {
      unfinished[thread] = line.substr(0, cut);
      continue;
    }
    if (line.rfind("<... ", 0) == 0) {
      line = unfinished[thread] + line.substr(line.find('>') + 1);
      unfinished.erase(thread);
    }
    const std::string name = line.substr(0, line.find('('));
    const bool succeeded = line.find(" = -1 ") == std::string::npos;
    const bool changes = name == "pwrite64" || line.find("O_CREAT") != std::string::npos;
    const std::string file = DataFileOf(line);
    if (std::find(names.begin(), names.end(), name) != names.end() && !file.empty()) {
      const unsigned long k = ++counts[thread + " " + name + " " + file];
      calls.push_back({name, k, line, written, succeeded, file});
    }
    written = written || (changes && succeeded && !file.empty());
  }
  fs::remove(trace);
  return calls;
}

// At most `most` calls spread over all; every one where TAVORIN_FULL_SWEEP is set.
std::vector<Call> Spread(const std::vector<Call>& calls, std::size_t most) {
  if (std::getenv("TAVORIN_FULL_SWEEP") != nullptr || calls.size() <= most) return calls;
  std::vector<Call> chosen;
  for (std::size_t i = 0; i < most; ++i) chosen.push_back(calls[i * calls.size() / most]);
  return chosen;
}

SplitRunResult RunFailing(const Host& host, const Call& call, const std::string& error,
                          const std::vector<std::string>& args) {
  std::vector<std::string> run = {"-f", "-o", "/dev/null", "-e", "trace=" + call.name, "-e",
                                  "inject=" + call.name + ":error=" + error +
                                      ":when=" + std::to_string(call.k)};
  // strace matches a path the call names as it is written, and a file the
  // call reaches by its descriptor by the whole path.
  if (!call.file.empty()) {
    run.insert(run.begin(), {"-P", call.file, "-P", (host.dir() / call.file).string()});
  }
  for (const std::string& word : FixedClockRun(args)) run.push_back(word);
  return RunProgramApart(Strace(), host.dir(), run, kUnderStrace);
}

struct Outcome {
  SplitRunResult run;
  Files files;
};

// A failed open of a file that is there, or of its type or size, stops the
// run with its line. A look-up by name that fails may leave the run as a
// clean one, and so may a failed open of a file that is not there, which the
// store then creates with O_EXCL; a failed mapping always does, as the store
// reads the file instead.
TEST(HostFileFaults, EveryFailedOpenLookOrMappingStopsOrChangesNothing) {
  NEEDS_STRACE();
  const std::vector<std::string> names = {"openat", "newfstatat", "mmap"};
  for (const std::string& command : kCommands) {
    SCOPED_TRACE(command);
    Host host;
    Generate(host, kHostOptions);
    const Files original = host.Snapshot();
    const std::vector<std::string> fixed = FixedClockRun({command});
    const Outcome clean{
        RunProgramApart(fixed.front(), host.dir(), {fixed.begin() + 1, fixed.end()}),
        host.Snapshot()};
    Restore(host, original);
    const std::vector<Call> all = DataFileCalls(host, names, {command});
    Restore(host, original);
    for (const std::string& name : names) {
      std::vector<Call> calls;
      std::copy_if(all.begin(), all.end(), std::back_inserter(calls),
                   [&](const Call& call) { return call.name == name; });
      for (const Call& call : Spread(calls, 3)) {
        SCOPED_TRACE(call.line);
        const SplitRunResult run = RunFailing(host, call, "EIO", {command});
        const Files after = host.Snapshot();
        if (run.status == 1 && name != "mmap") {
          EXPECT_NE(run.err.find("tavorin: "), std::string::npos) << "a stop without its line";
          // -RBC runs its second pass after a first that could not open the
          // system file, which then does the whole repair. A size asked at a
          // close follows records the run holds, which a stop stores.
          const bool at_close = call.line.find(", \"\", ") != std::string::npos;
          if (!call.after_a_write && !at_close) {
            EXPECT_TRUE(after == original || after == clean.files) << "a stop changed the host";
          }
        } else {
          EXPECT_FALSE(name == "openat" && call.succeeded) << "the failure went unnoticed";
          EXPECT_EQ(run.status, clean.run.status);
          EXPECT_EQ(run.out, clean.run.out);
          EXPECT_TRUE(after == clean.files) << "the run differs from a clean one";
        }
        Restore(host, original);
      }
    }
  }
}

// The lock's own calls: an open of the data directory or a lock that the
// system fails refuses the run before a file is read; a file system that takes
// no locks runs the command unguarded.
TEST(HostFileFaults, ALockThatFailsRefusesTheRunAndOneNotSupportedRuns) {
  NEEDS_STRACE();
  Host host;
  Generate(host, kHostOptions);
  const Files original = host.Snapshot();
  const SplitRunResult clean = RunBinaryApart(host.dir(), {"-RBC"});
  const Files repaired = host.Snapshot();
  Restore(host, original);
  // The open of the directory that the lock is then taken on.
  const fs::path trace = host.dir().parent_path() / "lock.trace";
  RunProgramApart(Strace(), host.dir(),
                  {"-f", "-o", trace.string(), "-e", "trace=openat,flock",
                   BuiltProgram(TAVORIN_BINARY).string(), "-RBC"},
                  kUnderStrace);
  unsigned long opens = 0;
  unsigned long lock_open = 0;
  std::ifstream in(trace);
  for (std::string line, before; std::getline(in, line); before = line) {
    if (line.find("openat(") != std::string::npos) ++opens;
    if (line.find("flock(") != std::string::npos && lock_open == 0) {
      EXPECT_NE(before.find("\"sysdat\", O_RDONLY"), std::string::npos) << before;
      EXPECT_NE(before.find("O_DIRECTORY"), std::string::npos) << before;
      lock_open = opens;
    }
  }
  ASSERT_NE(lock_open, 0u);
  Restore(host, original);
  struct Case {
    Call call;
    const char* error;
    bool runs;
  };
  const Case cases[] = {
      {{"openat", lock_open, "", false, true}, "EMFILE", false},
      {{"openat", lock_open, "", false, true}, "EACCES", false},
      {{"flock", 1, "", false, true}, "EIO", false},
      {{"flock", 1, "", false, true}, "ENOLCK", true},
      {{"flock", 1, "", false, true}, "EOPNOTSUPP", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.name + " " + c.error);
    const SplitRunResult run = RunFailing(host, c.call, c.error, {"-RBC"});
    if (c.runs) {
      EXPECT_EQ(run.status, clean.status);
      EXPECT_EQ(run.out, clean.out);
      ExpectFiles(host, repaired);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, kBanner);
      EXPECT_NE(run.err.find("the host cannot be locked against another run"), std::string::npos)
          << run.err;
      ExpectFiles(host, original);
    }
    Restore(host, original);
  }
}

// Standard descriptors closed at the start go to the null device: the data
// files opened later take other numbers, and no line reaches one of them.
TEST(HostFileFaults, ClosedStandardDescriptorsPutNoLineIntoADataFile) {
  Host host;
  Generate(host, kHostOptions);
  host.Remove("(tw)mail");
  const Files original = host.Snapshot();
  const std::string program = BuiltProgram(TAVORIN_BINARY).string();
  for (const char* closing : {"<&-", ">&-", "2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    const SplitRunResult run = RunProgramApart(
        "/bin/sh", host.dir(), {"-c", std::string("exec ") + closing + "; exec \"$0\" -RMC", program});
    EXPECT_EQ(run.status, 1);
    ExpectFiles(host, original);
  }
}

// Running sh with a limit, then the program with `args`.
SplitRunResult RunLimited(const Host& host, const std::string& limit,
                          const std::vector<std::string>& args) {
  std::string line = limit + "; exec \"$0\"";
  for (std::size_t i = 0; i < args.size(); ++i) line += " \"$" + std::to_string(i + 1) + "\"";
  std::vector<std::string> run = {"-c", line + " >/dev/null", BuiltProgram(TAVORIN_BINARY).string()};
  run.insert(run.end(), args.begin(), args.end());
  return RunProgramApart("/bin/sh", host.dir(), run);
}

// A write past "ulimit -f" fails with its line, instead of the signal
// ending the run unannounced.
TEST(HostFileFaults, AWritePastTheFileSizeLimitStopsWithItsLine) {
  for (const char* option : {"-RBC", "-RMC", "-MMU"}) {
    SCOPED_TRACE(option);
    Host host;
    Generate(host, kHostOptions);
    const SplitRunResult run = RunLimited(host, "ulimit -f 1", {option});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(": File too large\n"), std::string::npos) << run.err;
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define TAVORIN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVORIN_ADDRESS_SANITIZER 1
#endif
#endif

// Memory the run cannot have stops it with its line before it writes: the
// limit leaves the program room to start, not for the store's cache.
TEST(HostFileFaults, MemoryThatRunsOutStopsTheRunWithItsLine) {
#if defined(TAVORIN_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the address sanitizer needs more address space than any limit here leaves";
#else
  Host host;
  Generate(host, kHostOptions);
  const Files original = host.Snapshot();
  // The least address space, in KiB, that the usage text runs in.
  unsigned long low = 1024, high = 1 << 20;
  while (high - low > 256) {
    const unsigned long middle = (low + high) / 2;
    const bool runs = RunLimited(host, "ulimit -v " + std::to_string(middle), {}).status == 0;
    (runs ? high : low) = middle;
  }
  const SplitRunResult run = RunLimited(host, "ulimit -v " + std::to_string(high + 1024), {"-RBC"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("tavorin: out of memory"), std::string::npos) << run.err;
  ExpectFiles(host, original);
#endif
}

#endif  // !_WIN32

}  // namespace
}  // namespace tavorin::test
