#pragma once

// Runs of the program with a fault planted at its k-th change to a file (the
// build's tavorin_fault), on small hosts from the generator, for tests that
// end a run part-way in a separate process.

#include <string>
#include <vector>

#include "support/host.h"
#include "support/run.h"

namespace tavorin::test {

// The status of a run that tavorin_fault stopped.
inline constexpr int kFaultStopped = 86;

// kFailRead fails the k-th read of a file (counted with every file read
// without a mapping), where the others act on the k-th change.
enum class Fault { kStop, kFail, kKill, kFailRead };

// A run at the fixed clock of tavorin_fault, without a fault.
RunResult RunClean(const Host& host, const std::vector<std::string>& args);
// How many changes to files that run made.
unsigned long CountChanges(const Host& host, const std::vector<std::string>& args);
// How many reads of files that run made, every file read without a mapping.
unsigned long CountReads(const Host& host, const std::vector<std::string>& args);
RunResult RunWithFault(const Host& host, Fault fault, unsigned long k,
                       const std::vector<std::string>& args);

// Fills the host's sysdat from the generator with these options.
void Generate(const Host& host, const std::vector<std::string>& options);

}  // namespace tavorin::test
