// The program with a fault planted in its file writes, for tests that must end
// a run part-way without fork: `tavorin_fault MODE K ARGS...` runs the program
// on ARGS with the clock fixed at 1999/12/31 23:59, and at the K-th change it
// makes to a file (a positioned write or a removal, counted over all files):
//   stop  ends the process before the change, nothing more reaching the files;
//   fail  lets that change fail, as a full or broken disk does;
//   kill  has the process killed before the change, holding what it held.
// `count` makes no fault and stores the number of changes in "writes.count" in
// the current directory, beside sysdat.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "app/dispatch.h"
#include "clock/clock.h"
#include "store/file_io.h"

namespace {

using namespace tavorin;

enum class Mode { kCount, kStop, kFail, kKill };

Mode mode = Mode::kCount;
unsigned long fault_at = 0;
unsigned long changes = 0;

constexpr int kStopped = 86;

[[noreturn]] void Killed() {
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), 9);
#else
  raise(SIGKILL);
#endif
  std::_Exit(kStopped);
}

// False when this change is the one that fails; ends the process for the
// other faults.
bool Change() {
  if (++changes != fault_at || mode == Mode::kCount) return true;
  if (mode == Mode::kStop) std::_Exit(kStopped);
  if (mode == Mode::kKill) Killed();
  return false;
}

class FaultFile final : public io::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    return Change() && Inner().WriteAt(offset, buffer, size);
  }
};

std::unique_ptr<io::File> OpenFaulty(const std::string& path, io::Mode open_mode) {
  std::unique_ptr<io::File> file = io::PlatformOpener().open(path, open_mode);
  if (file == nullptr) return nullptr;
  return std::make_unique<FaultFile>(std::move(file));
}

bool RemoveFaulty(const std::string& path) {
  return Change() && io::PlatformOpener().remove(path);
}

const io::Opener kFaultOpener{OpenFaulty, RemoveFaulty, io::PlatformOpener().sync_directory};

CalendarReading FixedClock() { return CalendarReading{1999, 12, 31, 23, 59}; }

bool ParseMode(const char* text) {
  const struct {
    const char* name;
    Mode mode;
  } kModes[] = {{"count", Mode::kCount}, {"stop", Mode::kStop}, {"fail", Mode::kFail},
                {"kill", Mode::kKill}};
  for (const auto& known : kModes) {
    if (std::strcmp(text, known.name) == 0) {
      mode = known.mode;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !ParseMode(argv[1])) {
    std::fprintf(stderr, "usage: tavorin_fault count|stop|fail|kill K [ARGS...]\n");
    return 64;
  }
  fault_at = std::strtoul(argv[2], nullptr, 10);
  io::SetOpener(&kFaultOpener);
  SetCalendarSource(FixedClock);
  int status = RunTavorin(argc - 2, argv + 2);
  if (mode == Mode::kCount) {
    std::FILE* out = std::fopen("writes.count", "w");
    if (out != nullptr) {
      std::fprintf(out, "%lu\n", changes);
      std::fclose(out);
    }
  }
  return status;
}
