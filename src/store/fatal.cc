#include "store/fatal.h"

#include <cstdio>
#include <cstdlib>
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

namespace {

[[noreturn]] void StopNaming(const char* format, std::size_t format_size, const std::string& name) {
  std::vector<char> text(format_size + name.size());
  std::snprintf(text.data(), text.size(), format, name.c_str());
  FatalStop(text.data());
}

}  // namespace

void StopCannotWrite(const std::string& name) {
  StopNaming(messages::kCannotWrite, sizeof messages::kCannotWrite, name);
}

void StopCannotRead(const std::string& name) {
  StopNaming(messages::kCannotRead, sizeof messages::kCannotRead, name);
}

}  // namespace tavorin
