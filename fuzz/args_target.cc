// The front end's handling of its arguments: the input's first byte gives the
// length of an argument text, whose NUL bytes part the arguments; the rest of
// the input is the host. Any argument list ends with a documented status, and
// one that names no command changes no file.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"

namespace tavorin::fuzz {
namespace {

constexpr std::size_t kLongestArguments = 48;

std::vector<std::string> Arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size == 0) return args;
  std::size_t length = std::min<std::size_t>(data[0] % (kLongestArguments + 1), size - 1);
  std::string text(reinterpret_cast<const char*>(data + 1), length);
  for (std::size_t from = 0; from <= text.size();) {
    std::size_t end = text.find('\0', from);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  if (length == 0) args.clear();
  return args;
}

// The options before the host's option ("-C DIR", "-q", "-qq", "-v",
// "--lang L", "--charset C", the image's, and "--name=value") only choose where
// and how the run works, so the command is the first argument after them.
bool TakesValue(const std::string& arg) {
  for (const char* name : {"-C", "--lang", "--charset", "--image", "--partition"}) {
    if (arg == name) return true;
  }
  return false;
}

bool StandsAlone(const std::string& arg) {
  if (arg == "-q" || arg == "-qq" || arg == "-v") return true;
  for (const char* name : {"--lang=", "--charset=", "--image=", "--partition="}) {
    if (arg.rfind(name, 0) == 0) return true;
  }
  return false;
}

bool NamesCommand(const std::vector<std::string>& args) {
  std::size_t at = 0;
  for (;;) {
    if (at + 2 <= args.size() && TakesValue(args[at])) {
      at += 2;
    } else if (at < args.size() && StandsAlone(args[at])) {
      at += 1;
    } else {
      break;
    }
  }
  if (at >= args.size()) return false;
  for (const char* option : {"-MBI", "-RBC", "-RFC", "-RMC", "-CL", "-MMU", "-CHK"}) {
    if (args[at].rfind(option, 0) == 0) return true;
  }
  return false;
}

}  // namespace
}  // namespace tavorin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavorin::fuzz;
  std::vector<std::string> args = Arguments(data, size);
  std::size_t skip = size == 0 ? 0 : 1 + std::min<std::size_t>(data[0] % 49, size - 1);
  Host host = HostFromInput(data + skip, size - skip);
  Run run = RunProgram(host.files, args);
  Require(run.status == 0 || run.status == 1 || run.status == 2 || run.status == 4,
          "a status the tool does not document");
  RequireSizesKept(host.files, run);
  if (!NamesCommand(args)) Require(run.files == host.files, "no command named, yet a file changed");
  return 0;
}
