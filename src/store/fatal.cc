#include "store/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/console.h"
#include "store/handle_table.h"
#include "store/messages.h"

namespace tavorin {

namespace {
StopHandler stop_handler = nullptr;
}

StopHandler SetStopHandler(StopHandler handler) {
  StopHandler replaced = stop_handler;
  stop_handler = handler;
  return replaced;
}

void FatalStop(const char* message) {
  PrintLine(message);
  CloseAllStreams();
  FlushConsole();
  if (stop_handler != nullptr) stop_handler();
  std::exit(1);
}

void StopCannotWrite(const std::string& name) {
  const char* format = Said(messages::kCannotWrite);
  std::vector<char> text(std::strlen(format) + name.size() + 1);
  std::snprintf(text.data(), text.size(), format, name.c_str());
  FatalStop(text.data());
}

}  // namespace tavorin
