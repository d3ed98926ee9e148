// One command on a host made from the fuzzer's input; the build names the
// command (TAVORIN_FUZZ_OPTION). Beyond the sanitizers it requires: a status
// the tool documents, the system and user files keeping their sizes, nothing
// outside sysdat touched, and what each command promises besides: a repair or
// index build that completed changes no byte when run again. The command runs
// a second time with one of its reads failing (which one, the input decides):
// that run must end with status 1 and the same rules, and a completed -MMU
// run after it must leave exactly what one run leaves.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "fuzz/fuzz_host.h"

namespace tavorin::fuzz {
namespace {

struct Rules {
  const char* option;
  std::initializer_list<int> statuses;
  bool repeatable;    // run again after status 0, it changes nothing
  bool reads_only;    // changes nothing at all
  bool journalled;    // a completed run leaves no journal
  bool after_repairs; // status 0 whenever the three repairs all completed
};

constexpr Rules kRules[] = {
    {"-RBC", {0, 1}, true, false, false, false},
    {"-RFC", {0, 1}, true, false, false, false},
    {"-RMC", {0, 1}, true, false, false, false},
    {"-MBI", {0, 1}, true, false, false, false},
    {"-CL", {0, 1}, false, false, false, false},
    {"-MMU", {0, 1}, true, false, true, false},
    {"-CHK", {0, 1, 2, 4}, false, true, false, true},
};

const Rules& RulesOf(const char* option) {
  for (const Rules& rules : kRules) {
    if (std::strcmp(rules.option, option) == 0) return rules;
  }
  Require(false, "the build names a command that has no rules");
  return kRules[0];
}

bool Documented(const Rules& rules, int status) {
  for (int known : rules.statuses) {
    if (known == status) return true;
  }
  return false;
}

std::string Argument(const Rules& rules, const Host& host) {
  std::string option = rules.option;
  if (option == "-CL") option += std::to_string(host.trim_count % 100000);
  return option;
}

// The host as the three repairs leave it, when all three completed.
std::optional<Files> Repaired(const Files& files) {
  Files host = files;
  for (const char* repair : {"-RBC", "-RFC", "-RMC"}) {
    Run run = RunProgram(host, {repair});
    if (run.status != 0) return std::nullopt;
    host = std::move(run.files);
  }
  return host;
}

// A run whose read `failing` fails stops with status 1, whatever the host.
void CheckFailedRead(const Rules& rules, const Host& host, const std::string& argument,
                     const Run& clean, unsigned long failing) {
  Run run = RunProgram(host.files, {argument}, failing);
  Require(run.status == 1, "a run whose read failed did not end with status 1");
  RequireSizesKept(host.files, run);
  if (rules.reads_only) Require(run.files == host.files, "a command that only reads wrote");
  if (!rules.journalled || clean.status != 0) return;
  Run again = RunProgram(run.files, {argument});
  Require(again.status == 0 && again.files == clean.files,
          "a rerun after a failed read did not end as one run");
}

void Check(const Rules& rules, const Host& host) {
  const std::string argument = Argument(rules, host);
  Run run = RunProgram(host.files, {argument});
  if (run.reads != 0) {
    CheckFailedRead(rules, host, argument, run, 1 + (host.trim_count >> 8) % run.reads);
  }
  Require(Documented(rules, run.status), "a status the tool does not document");
  RequireSizesKept(host.files, run);
  if (rules.reads_only) Require(run.files == host.files, "a command that only reads wrote");
  if (rules.after_repairs) {
    std::optional<Files> repaired = Repaired(host.files);
    Require(!repaired || RunProgram(*repaired, {argument}).status == 0,
            "damage found right after the three repairs completed");
  }
  if (run.status != 0) return;
  if (rules.journalled) Require(run.files.count(PathOf("(tv)undo")) == 0, "a journal was left");
  if (rules.repeatable) {
    Run again = RunProgram(run.files, {argument});
    Require(again.status == 0, "a second run failed");
    Require(again.files == run.files, "a second run changed what the first left");
  }
}

}  // namespace
}  // namespace tavorin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavorin::fuzz;
  static const Rules& rules = RulesOf(TAVORIN_FUZZ_OPTION);
  Check(rules, HostFromInput(data, size));
  return 0;
}
