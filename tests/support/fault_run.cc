/*
 * Runs the fault binary on a host, either to count file accesses or to plant a fault at the k-th
 * one. RunMode puts a mode word and a number before the program's arguments. Counting runs leave
 * their number in a file in the host's directory, which is read and deleted here. They run the
 * program for real, so a count applies to a later fault run only if the host starts from the same
 * state.
 */
#include "support/fault_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace tavorin::test {

namespace {

// In the order of Fault, whose value is the index: kFailRead is 3 and gives "fail-read".
const char* const kFaultNames[] = {"stop", "fail", "kill", "fail-read"};

RunResult RunMode(const Host& host, const std::string& mode, unsigned long k,
                  const std::vector<std::string>& args) {
  std::vector<std::string> all{mode, std::to_string(k)};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(host.dir(), FAULT_BINARY, all);
}

unsigned long Counted(const Host& host, const std::string& mode, const std::string& name,
                      const std::vector<std::string>& args) {
  RunMode(host, mode, 0, args);
  const std::filesystem::path file = host.dir() / name;
  Bytes text = ReadFile(file);
  // Deleted so that a later run cannot be answered with this count.
  std::filesystem::remove(file);
  return std::stoul(std::string(text.begin(), text.end()));
}

}  // namespace

RunResult RunClean(const Host& host, const std::vector<std::string>& args) {
  RunResult run = RunMode(host, "count", 0, args);
  // The mode "count" plants no fault but leaves its count file, which is not part of the program's
  // own result.
  std::filesystem::remove(host.dir() / "writes.count");
  return run;
}

unsigned long CountChanges(const Host& host, const std::vector<std::string>& args) {
  return Counted(host, "count", "writes.count", args);
}

unsigned long CountReads(const Host& host, const std::vector<std::string>& args) {
  return Counted(host, "count-reads", "reads.count", args);
}

RunResult RunWithFault(const Host& host, Fault fault, unsigned long k,
                       const std::vector<std::string>& args) {
  return RunMode(host, kFaultNames[static_cast<int>(fault)], k, args);
}

void Generate(const Host& host, const std::vector<std::string>& options) {
  std::vector<std::string> args{".", "--force"};
  args.insert(args.end(), options.begin(), options.end());
  RunResult run = RunProgram(host.dir(), MAKE_HOST_BINARY, args);
  if (run.status != 0) throw std::runtime_error("make_host failed: " + run.out);
}

}  // namespace tavorin::test
