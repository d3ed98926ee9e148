// make_host writes a complete synthetic `sysdat` for demonstrations, tests and
// benchmarks: the system file, the board and file-area headers, the mails, the
// users and the log. One seed gives the same bytes on every platform.
//
// The host looks lived-in: captions in Shift-JIS, dates that advance with the
// TitleNo, users with counters and mails between them. It also carries the
// damage that the repairs exist for: broken links, stale chain summaries,
// messages that repeat the previous number of their board, deleted headers.
// Every byte that no field names is non-zero host data, so that a command that
// wipes bytes it does not own shows up in a comparison.
//
// Each file is built whole in memory and written once.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_people.h"
#include "host_plan.h"
#include "host_random.h"
#include "host_system.h"
#include "host_titles.h"
#include "store/catalogue.h"
#include "store/handle_table.h"
#include "store/session.h"

namespace tavorin::tools {
namespace {

namespace fs = std::filesystem;

// The name the program was started by: make_host in the build, and
// tavorin-make-host where it is installed beside tavorin.
std::string program = "make_host";

constexpr const char kUsage[] =
    "usage: %s DIR [--headers N] [--files N] [--mails N] [--users N]\n"
    "           [--log N] [--seed S] [--force] [--large]\n"
    "       %s --help\n";

void PrintUsage(std::FILE* stream) {
  std::fprintf(stream, kUsage, program.c_str(), program.c_str());
}

struct Limits {
  std::uint32_t headers = 2000000;
  std::uint32_t large_headers = 10000000;  // with --large, for scaling benchmarks
  std::uint32_t files = 1000000;
  std::uint32_t mails = 1000000;
  std::uint32_t users = 999;  // the mail repair counts users 1 to 999
  std::uint32_t log = 65535;  // LogCount is 16 bits
};

struct Options {
  std::string dir;
  HostSize size;
  std::uint64_t seed = 1;  // the help names this default
  bool force = false;
  bool large = false;
};

// --- Options ----------------------------------------------------------------

std::optional<std::uint64_t> ParseNumber(const char* text, std::uint64_t low, std::uint64_t high) {
  if (*text == '\0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    if (value > (high - static_cast<std::uint64_t>(*p - '0')) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (value < low) return std::nullopt;
  return value;
}

bool ParseCount(const char* text, std::uint32_t low, std::uint32_t high, std::uint32_t& out) {
  std::optional<std::uint64_t> value = ParseNumber(text, low, high);
  if (value) out = static_cast<std::uint32_t>(*value);
  return value.has_value();
}

bool ParseOption(const std::string& name, const char* value, Options& o) {
  const Limits limits;
  if (name == "--headers") return ParseCount(value, 0, limits.large_headers, o.size.headers);
  if (name == "--files") return ParseCount(value, 0, limits.files, o.size.files);
  if (name == "--mails") return ParseCount(value, 0, limits.mails, o.size.mails);
  if (name == "--users") return ParseCount(value, 1, limits.users, o.size.users);
  if (name == "--log") return ParseCount(value, 0, limits.log, o.size.log);
  if (name == "--seed") {
    std::optional<std::uint64_t> seed = ParseNumber(value, 0, UINT64_MAX);
    if (seed) o.seed = *seed;
    return seed.has_value();
  }
  return false;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--force") {
      o.force = true;
    } else if (arg == "--large") {
      o.large = true;
    } else if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc || !ParseOption(arg, argv[++i], o)) return std::nullopt;
    } else if (o.dir.empty() && !arg.empty()) {
      o.dir = arg;
    } else {
      return std::nullopt;
    }
  }
  if (o.dir.empty()) return std::nullopt;
  if (!o.large && o.size.headers > Limits{}.headers) return std::nullopt;
  return o;
}

// Each file draws from its own stream, so that the size of one file does not
// change the bytes of another.
Random StreamFor(std::uint64_t seed, std::uint64_t file) {
  Random random(seed ^ (file * 0xD1B54A32D192ED03u));
  random.Next();
  return random;
}

// --- Writing ----------------------------------------------------------------

struct HostFile {
  FileId id;
  Bytes bytes;
};

fs::path PathOf(const Options& o, FileId id) {
  Session session;
  return fs::path(o.dir) / DataPath(session, CatalogueEntry(id).name);
}

std::vector<HostFile> BuildHost(const Options& o) {
  HostPlan plan;
  plan.size = o.size;
  Random board_random = StreamFor(o.seed, 1);
  Bytes boards = MakeBoardTitles(plan, board_random);
  Random file_random = StreamFor(o.seed, 2);
  Bytes files = MakeFileTitles(plan, file_random);
  Random mail_random = StreamFor(o.seed, 3);
  std::vector<MailTally> tally(o.size.users + 1u);
  Bytes mails = MakeMails(o.size.mails, o.size.users, tally, mail_random);
  Random user_random = StreamFor(o.seed, 4);
  Bytes users = MakeUsers(o.size.users, tally, plan.boards, user_random);
  Random log_random = StreamFor(o.seed, 5);
  Bytes log = MakeLog(o.size.log, o.size.users, log_random);
  Random system_random = StreamFor(o.seed, 6);
  Bytes system = MakeSystemFile(plan, system_random);
  std::vector<HostFile> host;
  host.push_back({FileId::kSystem, std::move(system)});
  host.push_back({FileId::kBbs, std::move(boards)});
  host.push_back({FileId::kFsw, std::move(files)});
  host.push_back({FileId::kMail, std::move(mails)});
  host.push_back({FileId::kUser, std::move(users)});
  host.push_back({FileId::kLog, std::move(log)});
  return host;
}

bool WriteWhole(const fs::path& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.string().c_str(), "wb");
  if (out == nullptr) return false;
  bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

// A sysop who points the generator at a real host must not lose it.
bool RefusesToOverwrite(const Options& o) {
  if (o.force) return false;
  for (FileId id : {FileId::kSystem, FileId::kBbs, FileId::kFsw, FileId::kMail, FileId::kUser,
                    FileId::kLog}) {
    std::error_code ignored;
    if (!fs::exists(PathOf(o, id), ignored)) continue;
    std::fprintf(stderr, "%s: %s exists; use --force to overwrite the host\n", program.c_str(),
                 PathOf(o, id).string().c_str());
    return true;
  }
  return false;
}

int WriteHost(const Options& o, const std::vector<HostFile>& host) {
  std::error_code error;
  fs::create_directories(PathOf(o, FileId::kSystem).parent_path(), error);
  for (const HostFile& file : host) {
    if (WriteWhole(PathOf(o, file.id), file.bytes)) continue;
    std::fprintf(stderr, "%s: cannot write %s\n", program.c_str(),
                 PathOf(o, file.id).string().c_str());
    return 1;
  }
  return 0;
}

void PrintHelp() {
  const Limits limits;
  const HostSize defaults;
  PrintUsage(stdout);
  std::printf(
      "\n"
      "Writes a complete synthetic host into DIR/sysdat, to try tavorin on: the\n"
      "system file, board and file-area headers, mails, users and the log, with\n"
      "Shift-JIS captions and the damage the repairs are for (broken links, stale\n"
      "summaries, duplicated messages). The same seed gives the same bytes. A host\n"
      "already in DIR is kept unless --force is given. The board index files are\n"
      "left for -MBI or -RBC to create.\n"
      "\n"
      "  --headers N  board message headers, 0 to %u (default %u)\n"
      "  --files N    file-area headers, 0 to %u (default %u)\n"
      "  --mails N    mails, 0 to %u (default %u)\n"
      "  --users N    users, 1 to %u (default %u): the mail repair counts no more\n"
      "  --log N      log lines, 0 to %u (default %u)\n"
      "  --seed S     the seed, any number that fits 64 bits (default 1)\n"
      "  --force      write over a host already in DIR\n"
      "  --large      allow up to %u board headers, for benchmarks (the\n"
      "               host then takes more than 1 GB)\n"
      "\n"
      "Status: 0 written, 1 a file could not be written or a host is in the way,\n"
      "2 arguments not understood.\n",
      limits.headers, defaults.headers, limits.files, defaults.files, limits.mails, defaults.mails,
      limits.users, defaults.users, limits.log, defaults.log, limits.large_headers);
}

int Run(int argc, char** argv) {
  if (argc >= 1 && argv[0] != nullptr && argv[0][0] != '\0') {
    program = fs::path(argv[0]).stem().string();
  }
  if (argc == 2 && std::string(argv[1]) == "--help") {
    PrintHelp();
    return 0;
  }
  std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    PrintUsage(stderr);
    return 2;
  }
  if (RefusesToOverwrite(*options)) return 1;
  if (WriteHost(*options, BuildHost(*options)) != 0) return 1;
  const Options& o = *options;
  std::printf("%s: wrote %s: %u board headers, %u file-area headers, %u mails, %u users, "
              "%u log lines (seed %llu)\n",
              program.c_str(), PathOf(o, FileId::kSystem).parent_path().string().c_str(), o.size.headers,
              o.size.files, o.size.mails, o.size.users, o.size.log,
              static_cast<unsigned long long>(o.seed));
  return 0;
}

}  // namespace
}  // namespace tavorin::tools

int main(int argc, char** argv) { return tavorin::tools::Run(argc, argv); }
