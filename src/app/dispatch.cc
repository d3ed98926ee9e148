#include "app/dispatch.h"

#include <cstdint>
#include <cstring>

#include "maint/board_index.h"
#include "maint/chain_repair.h"
#include "maint/log_trim.h"
#include "maint/mail_repair.h"
#include "maint/monthly.h"
#include "maint/texts.h"
#include "store/console.h"
#include "store/handle_table.h"
#include "store/host_lock.h"

namespace tavorin {

namespace {

constexpr const char kBanner[] = "Tavorin Version 0.70";

constexpr const char* kUsage[] = {
    "Usage:",
    " -MBI      BBS\x8C\x9F\x8D\xF5\x97p\x8F\xEE\x95\xF1\x82\xCC\x8D\xEC\x90\xAC",
    " -RBC      BBS\x8A\xC7\x97\x9D\x8F\xEE\x95\xF1\x82\xCC\x8F\x43\x95\x9C",
    " -RMC      MAIL\x8A\xC7\x97\x9D\x8F\xEE\x95\xF1\x82\xCC\x8F\x43\x95\x9C",
    " -RFC      FSW\x8A\xC7\x97\x9D\x8F\xEE\x95\xF1\x82\xCC\x8F\x43\x95\x9C",
    " -CL\x8Ds\x90\x94   LOG\x8Ew\x92\xE8\x8Ds\x90\x94\x82\xCC\x8D\xED\x8F\x9C(\x8D\xC5\x90V\x82\xA9"
    "\x82\xE7\x8D\xED\x8F\x9C)",
    " -MMU      \x8C\x8E\x8E\x9F\xD2\xDD\xC3\xC5\xDD\xBD",
};

// A usage error: the same status as other tools give for one.
constexpr int kUnknownOption = 2;

// -RBC repairs twice, then builds the index; any step that failed fails it.
std::int16_t RepairBoardsAndIndex() {
  std::int16_t first = RepairBoardChains();
  std::int16_t second = RepairBoardChains();
  std::int16_t index = MakeBoardIndex();
  return (first == 1 || second == 1) ? 1 : index;
}

struct Option {
  const char* text;
  std::int16_t (*run)(const char* argument);
  HostAccess access = HostAccess::kExclusive;  // shared for a command that only reads
};

constexpr Option kOptions[] = {
    {"-MBI", [](const char*) { return MakeBoardIndex(); }},
    {"-RBC", [](const char*) { return RepairBoardsAndIndex(); }},
    {"-RFC", [](const char*) { return RepairFileAreaChains(); }},
    {"-RMC", [](const char*) { return RepairMailChains(); }},
    {"-CL", [](const char* argument) { return TrimLog(ParseTrimCount(argument + 3)); }},
    {"-MMU", [](const char*) { return MonthlyMaintenance(); }},
};

// Closes what a command left open, so that a failed last write still fails
// the run instead of going unnoticed at the program's end.
int Finish(int status) {
  CloseOpenStreams();
  FlushConsole();
  return status & 0xFF;
}

// The command runs under the host's lock, held until its files are closed.
int RunLocked(const Option& option, const char* argument) {
  if (LockHost(option.access) == HostLock::kBusy) {
    PrintLine(texts::kHostInUse);
    return Finish(1);
  }
  int status = Finish(option.run(argument));
  UnlockHost();
  return status;
}

}  // namespace

unsigned ParseTrimCount(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<std::uint32_t>(*p - '0');
  return negative ? 0u - value : value;
}

int RunTavorin(int argc, const char* const* argv) {
  Print("%s\n\n", kBanner);
  if (argc <= 1) {
    for (const char* line : kUsage) PrintLine(line);
    return Finish(0);
  }
  const char* argument = argv[1];
  for (const Option& option : kOptions) {
    if (std::strncmp(argument, option.text, std::strlen(option.text)) == 0) {
      return RunLocked(option, argument);
    }
  }
  return Finish(kUnknownOption);
}

}  // namespace tavorin
