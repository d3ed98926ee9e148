#include "app/dispatch.h"
#include "app/terminal.h"
#include "store/console.h"

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The host's text goes out as its own bytes, and the front end's error lines
  // as on other systems: no line feed becomes CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#else
  // A reader that goes away (a pager quit, "| head") must not end a run that
  // is rewriting the host: the write fails instead, and the run goes on.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  tavorin::UseConsoleCharset(tavorin::ChooseConsoleCharset());
  // Standard output receives its text in large pieces from the console or
  // the filter already; with no buffer of its own in between, a write that
  // fails tells exactly how far the output got.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return tavorin::RunTavorin(argc, argv);
}
