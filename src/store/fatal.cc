#include "store/fatal.h"

#include <cstdlib>

#include "store/console.h"
#include "store/handle_table.h"

namespace tavorin {

void FatalStop(const char* message) {
  PrintLine(message);
  CloseAllStreams();
  FlushConsole();
  std::exit(1);
}

}  // namespace tavorin
