#include "app/dispatch.h"
#include "app/terminal.h"
#include "store/console.h"
#include "store/fatal.h"
#include "store/remarks.h"
#include "store/session.h"

#include <cstdio>
#include <new>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace {

#if defined(_WIN32)
// A standard handle the run was started without is opened on the null
// device, so that its lines go nowhere rather than to a handle the run opens
// later under the same number.
void OpenMissingStandardHandles() {
  struct Standard {
    DWORD id;
    FILE* stream;
    const char* mode;
  };
  for (const Standard& standard : {Standard{STD_INPUT_HANDLE, stdin, "rb"},
                                   Standard{STD_OUTPUT_HANDLE, stdout, "wb"},
                                   Standard{STD_ERROR_HANDLE, stderr, "wb"}}) {
    HANDLE handle = GetStdHandle(standard.id);
    SetLastError(NO_ERROR);
    const bool usable = handle != nullptr && handle != INVALID_HANDLE_VALUE &&
                        (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR);
    if (usable || std::freopen("NUL", standard.mode, standard.stream) == nullptr) continue;
    const intptr_t opened = _get_osfhandle(_fileno(standard.stream));
    if (opened != -1) SetStdHandle(standard.id, reinterpret_cast<HANDLE>(opened));
  }
}
#else
// A descriptor 0 to 2 closed at the start would go to the first file the run
// opens, and a line meant for the operator would be written into the host:
// each is opened on the null device first, or on the root directory, which
// takes no write, where there is no null device. With none, false: the run
// does not start.
bool OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);
    if (opened != fd) return false;
  }
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  OpenMissingStandardHandles();
  // The host's text goes out as its own bytes, and the front end's error lines
  // as on other systems: no line feed becomes CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#else
  if (!OpenClosedStandardDescriptors()) return 1;
  // A reader that goes away (a pager quit, "| head") must not end a run that
  // is rewriting the host: the write fails instead, and the run goes on.
  std::signal(SIGPIPE, SIG_IGN);
  // A file past the limit of "ulimit -f" fails its write (EFBIG), which stops
  // the run with its line, instead of the signal ending it unannounced.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  try {
    // Standard output receives its text in large pieces from the console or
    // the filter already; with no buffer of its own in between, a write that
    // fails tells exactly how far the output got.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return tavorin::RunTavorin(argc, argv);
  } catch (const std::bad_alloc&) {
    // The run's session went with the unwinding; this one only ends the files.
    tavorin::Session session;
    return tavorin::StopOutOfMemory(session);
  }
}
