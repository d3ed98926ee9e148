// The program with a fault planted in its file writes, for tests that must end
// a run part-way without fork: `tavorin_fault MODE K ARGS...` runs the program
// on ARGS with the clock fixed at 1999/12/31 23:59, and at the K-th change it
// makes to a file (a positioned write, a removal or a rename, counted over all
// files):
//   stop  ends the process before the change, nothing more reaching the files;
//   fail  lets that change fail, as a full or broken disk does;
//   kill  has the process killed before the change, holding what it held.
// `count` makes no fault and stores the number of changes in "writes.count" in
// the current directory, beside sysdat.
//
// Reads are faulted the same way, with every file read through positioned
// reads alone (no mapping), so that each read of a file's bytes is counted:
//   fail-read     lets the K-th read fail, as a failing disk does (EIO), and
//                 stores the path of the file in "read.failed";
//   count-reads   makes no fault and stores the number of reads in "reads.count".
//
// `cut:NAME K` cuts the file NAME of sysdat to K bytes right after the store
// maps it, as another program that shortens the file under the run would: the
// store's reads of the pages past K through the mapping find them gone.
// `cut-unmapped:NAME K` reads without mappings and cuts the file at the first
// read of it alike. `cut-late:NAME K` cuts it once the run has written a record
// of it at 2K or beyond, with records past K written and not yet stored.
// `fail-read-at:NAME K` reads without mappings and fails every read of NAME
// that reaches byte K or beyond: where K is a multiple of 64 KiB, the run
// stops at the same record as one whose file was cut there.
// `fail-open:NAME K` refuses every open of NAME as the system refuses a file
// the run may not read ("Permission denied"); K plays no part.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "app/dispatch.h"
#include "clock/clock.h"
#include "platform/file_io.h"
#include "store/catalogue.h"
#include "store/handle_table.h"
#include "store/session.h"

namespace {

using namespace tavorin;

enum class Mode {
  kCount,
  kStop,
  kFail,
  kKill,
  kFailRead,
  kCountReads,
  kCut,
  kCutUnmapped,
  kCutLate,
  kFailReadAt,
  kFailOpen,
};

Mode mode = Mode::kCount;
unsigned long fault_at = 0;
unsigned long changes = 0;
unsigned long reads = 0;
std::string cut_name;  // of cut:, cut-unmapped:, fail-read-at: and fail-open:
bool cut_done = false;

void Cut(const std::string& path) {
  if (cut_done) return;
  std::filesystem::resize_file(path, fault_at);
  cut_done = true;
}

bool Reading() {
  return mode == Mode::kFailRead || mode == Mode::kCountReads || mode == Mode::kFailReadAt ||
         mode == Mode::kCutUnmapped;
}

bool Named(const std::string& path) { return std::filesystem::path(path).filename() == cut_name; }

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
  const bool faults = mode == Mode::kStop || mode == Mode::kFail || mode == Mode::kKill;
  if (++changes != fault_at || !faults) return true;
  if (mode == Mode::kStop) std::_Exit(kStopped);
  if (mode == Mode::kKill) Killed();
  return false;
}

void NoteFailedPath(const std::string& path) {
  std::FILE* out = std::fopen("read.failed", "w");
  if (out == nullptr) return;
  std::fputs(path.c_str(), out);
  std::fclose(out);
}

class FaultFile final : public io::ForwardingFile {
 public:
  FaultFile(std::unique_ptr<io::File> inner, std::string path)
      : ForwardingFile(std::move(inner)), path_(std::move(path)) {}
  io::ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    if (mode == Mode::kCutUnmapped && Named(path_)) Cut(path_);
    const bool fails = mode == Mode::kFailReadAt
                           ? Named(path_) && offset + size > fault_at
                           : Reading() && ++reads == fault_at && mode == Mode::kFailRead;
    if (fails) {
      io::NoteFailure(path_, io::Cause::kIo);
      NoteFailedPath(path_);
      return {0, true};
    }
    return Inner().ReadAt(offset, buffer, size);
  }
  io::Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    return Change() && Inner().WriteAt(offset, buffer, size);
  }
  std::span<const std::uint8_t> MappedBytes(std::uint64_t offset, std::size_t size) override {
    if (Reading()) return {};
    std::span<const std::uint8_t> mapped = Inner().MappedBytes(offset, size);
    if (mode == Mode::kCut && !mapped.empty() && Named(path_)) Cut(path_);
    return mapped;
  }

 private:
  std::string path_;
};

// The platform's files, each wrapped to fail as the mode asks.
class FaultOpener final : public io::Opener {
 public:
  std::unique_ptr<io::File> Open(const std::string& path, io::Mode open_mode) override {
    if (mode == Mode::kFailOpen && Named(path)) {
      io::NoteFailure(path, io::Cause::kAccess);
      return nullptr;
    }
    std::unique_ptr<io::File> file = io::PlatformOpener().Open(path, open_mode);
    if (file == nullptr) return nullptr;
    return std::make_unique<FaultFile>(std::move(file), path);
  }
  bool Remove(const std::string& path) override {
    return Change() && io::PlatformOpener().Remove(path);
  }
  void SyncDirectory(const std::string& path) override { io::PlatformOpener().SyncDirectory(path); }
  bool Rename(const std::string& from, const std::string& to) override {
    return Change() && io::PlatformOpener().Rename(from, to);
  }
};

// The run's session, for the observer of its writes.
Session* run = nullptr;

void CutLate(FileId slot, std::uint64_t offset, std::size_t) {
  if (CatalogueEntry(slot).name == cut_name && offset >= 2 * fault_at) {
    Cut(DataPath(*run, cut_name));
  }
}

CalendarReading FixedClock() { return CalendarReading{1999, 12, 31, 23, 59}; }

bool ParseMode(const char* text) {
  for (const auto& [prefix, named] : {std::pair{"cut:", Mode::kCut},
                                       std::pair{"cut-unmapped:", Mode::kCutUnmapped},
                                       std::pair{"cut-late:", Mode::kCutLate},
                                       std::pair{"fail-read-at:", Mode::kFailReadAt},
                                       std::pair{"fail-open:", Mode::kFailOpen}}) {
    if (std::strncmp(text, prefix, std::strlen(prefix)) == 0) {
      mode = named;
      cut_name = text + std::strlen(prefix);
      return true;
    }
  }
  const struct {
    const char* name;
    Mode mode;
  } kModes[] = {{"count", Mode::kCount},         {"stop", Mode::kStop},
                {"fail", Mode::kFail},           {"kill", Mode::kKill},
                {"fail-read", Mode::kFailRead}, {"count-reads", Mode::kCountReads}};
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
    std::fprintf(stderr,
                 "usage: tavorin_fault count|stop|fail|kill|fail-read|count-reads|cut:NAME|"
                 "cut-unmapped:NAME|cut-late:NAME|fail-read-at:NAME|fail-open:NAME K [ARGS...]\n");
    return 64;
  }
#if defined(_WIN32)
  // As the program itself: no line feed becomes CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  fault_at = std::strtoul(argv[2], nullptr, 10);
  FaultOpener faults;
  Session session(faults);
  run = &session;
  if (mode == Mode::kCutLate) SetWriteObserver(session, CutLate);
  session.SetCalendar(FixedClock);
  int status = RunTavorin(session, argc - 2, argv + 2);
  if (mode == Mode::kCount || mode == Mode::kCountReads) {
    std::FILE* out = std::fopen(mode == Mode::kCount ? "writes.count" : "reads.count", "w");
    if (out != nullptr) {
      std::fprintf(out, "%lu\n", mode == Mode::kCount ? changes : reads);
      std::fclose(out);
    }
  }
  return status;
}
