#include "app/dispatch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/help.h"
#include "maint/board_index.h"
#include "maint/chain_repair.h"
#include "maint/check.h"
#include "maint/log_trim.h"
#include "maint/mail_repair.h"
#include "maint/monthly.h"
#include "maint/texts.h"
#include "platform/image_host.h"
#include "store/catalogue.h"
#include "store/console.h"
#include "store/data_names.h"
#include "store/handle_table.h"
#include "store/host_lock.h"

namespace tavorin {

namespace {

constexpr const char* kUsage[] = {
    "Usage:",
    " -MBI      BBS\x8C\x9F\x8D\xF5\x97p\x8F\xEE\x95\xF1\x82\xCC\x8D\xEC\x90\xAC",
    " -RBC      BBS\x8A\xC7\x97\x9D\x8F\xEE\x95\xF1\x82\xCC\x8F\x43\x95\x9C",
    " -RMC      MAIL\x8A\xC7\x97\x9D\x8F\xEE\x95\xF1\x82\xCC\x8F\x43\x95\x9C",
    " -RFC      FSW\x8A\xC7\x97\x9D\x8F\xEE\x95\xF1\x82\xCC\x8F\x43\x95\x9C",
    (" -CL\x8Ds\x90\x94   LOG\x8Ew\x92\xE8\x8Ds\x90\x94\x82\xCC\x8D\xED\x8F\x9C(\x8D\xC5\x90V\x82\xA9"
     "\x82\xE7\x8D\xED\x8F\x9C)"),
    " -MMU      \x8C\x8E\x8E\x9F\xD2\xDD\xC3\xC5\xDD\xBD",
};

// A usage error: the same status as other tools give for one.
constexpr int kUnknownOption = 2;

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
    {"-CHK", [](const char*) { return CheckHost(); }, HostAccess::kShared},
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

// The first option that the argument starts with.
const Option* MatchingOption(const char* argument) {
  for (const Option& option : kOptions) {
    if (std::strncmp(argument, option.text, std::strlen(option.text)) == 0) return &option;
  }
  return nullptr;
}

// The host's own front end: the banner, then the usage or the one option that
// the first argument starts with.
int RunHostOption(int argc, const char* const* argv) {
  Print("%s\n\n", kHostBanner);
  if (argc <= 1) {
    for (const char* line : kUsage) PrintLine(line);
    return Finish(0);
  }
  const char* argument = argv[1];
  if (const Option* option = MatchingOption(argument)) return RunLocked(*option, argument);
  return Finish(kUnknownOption);
}

// Why a directory cannot be entered, in the words every system gives:
// Windows calls a file that is no directory an invalid argument.
std::string EnterFailure([[maybe_unused]] const char* dir, std::error_code error) {
#if defined(_WIN32)
  std::error_code ignored;
  if (std::filesystem::exists(dir, ignored) && !std::filesystem::is_directory(dir, ignored)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
#endif
  return error.message();
}

// Enters the DIR of "-C DIR". A failure is one English line on the error
// stream, like other tools give it; nothing reaches the console.
bool EnterDirectory(const char* dir) {
  std::error_code error;
  std::filesystem::current_path(dir, error);
  if (!error) return true;
  std::fprintf(stderr, "tavorin: cannot change to directory '%s': %s\n", dir,
               EnterFailure(dir, error).c_str());
  return false;
}

bool Is(const char* argument, const char* text) { return std::strcmp(argument, text) == 0; }

// "--image FILE [--partition N] [-C DIR]": the host inside a disk image. A -C
// after --image names a directory inside the image; each further one is
// taken from the one before, as on a directory.
struct ImageOptions {
  bool given = false;
  image::Request request;
};

// Takes one leading pair of arguments that names the image; false when the
// pair is no such option. `status` is set when the pair is wrong.
bool TakeImageOption(const char* name, const char* value, ImageOptions& image, int& status) {
  if (Is(name, "--image")) {
    image.given = true;
    image.request.path = value;
  } else if (Is(name, "--partition")) {
    char* end = nullptr;
    long number = std::strtol(value, &end, 10);
    if (*value == '\0' || *end != '\0' || number < 1 || number > 99) {
      std::fprintf(stderr, "tavorin: --partition takes a number from 1, not '%s'\n", value);
      status = kUnknownOption;
    }
    image.request.partition = static_cast<int>(number);
  } else if (Is(name, "-C") && image.given) {
    std::string& dir = image.request.directory;
    bool from_root = value[0] == '/' || value[0] == '\\';
    dir = from_root || dir.empty() ? value : dir + "/" + value;
    image.request.named_directory = true;
  } else {
    return false;
  }
  return true;
}

// Opens the host inside the image for the option the arguments run, before
// anything is printed; false when it cannot be used.
bool OpenImageHost(ImageOptions& image, int argc, const char* const* argv) {
  if (image.request.partition != 0 && !image.given) {
    std::fprintf(stderr, "tavorin: --partition needs --image FILE\n");
    return false;
  }
  const Option* option = argc >= 2 ? MatchingOption(argv[1]) : nullptr;
  if (!image.given || option == nullptr) return true;
  image.request.writable = option->access == HostAccess::kExclusive;
  image.request.data_directory = DataDirectoryName();
  image.request.system_file = CatalogueEntry(FileId::kSystem).name;
  return image::OpenHost(image.request);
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

// Around the host's options: leading "-C DIR" pairs and the image's options, and "--help" and
// "--version", which count only as whole arguments ("--helpx" is a host
// option that matches nothing). argv[0] is never read, so the arguments
// before the option are dropped by moving the start of the vector.
int RunTavorin(int argc, const char* const* argv) {
  image::CloseHost();
  ImageOptions image;
  int status = 0;
  while (argc >= 3) {
    if (TakeImageOption(argv[1], argv[2], image, status)) {
      if (status != 0) return Finish(status);
    } else if (!Is(argv[1], "-C")) {
      break;
    } else if (!EnterDirectory(argv[2])) {
      return Finish(1);
    }
    argc -= 2;
    argv += 2;
  }
  if (argc >= 2 && Is(argv[1], "--help")) {
    PrintHelp();
    return Finish(0);
  }
  if (argc >= 2 && Is(argv[1], "--version")) {
    PrintVersion();
    return Finish(0);
  }
  if (!OpenImageHost(image, argc, argv)) return Finish(image.given ? 1 : kUnknownOption);
  status = RunHostOption(argc, argv);
  image::CloseHost();
  return status;
}

}  // namespace tavorin
