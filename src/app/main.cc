#include "app/dispatch.h"
#include "app/terminal.h"

int main(int argc, char** argv) {
  tavorin::UseConsoleCharset(tavorin::ChooseConsoleCharset());
  return tavorin::RunTavorin(argc, argv);
}
