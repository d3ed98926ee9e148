#include "app/dispatch.h"
#include "app/terminal.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The host's text goes out as its own bytes, and the front end's error lines
  // as on other systems: no line feed becomes CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  tavorin::UseConsoleCharset(tavorin::ChooseConsoleCharset());
  return tavorin::RunTavorin(argc, argv);
}
