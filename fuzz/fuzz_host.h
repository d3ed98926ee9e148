#pragma once

// What every fuzz target shares: a host held in memory behind the store's
// opener, built from the fuzzer's input, and a run of the program that lives
// on after the program's fatal stops.
//
// The input: a header of kHeaderSize bytes, then the bytes of the host's files
// one after another in the order of kHostFiles, as long as the header says;
// bytes past the end of the input read as zero. The header gives per file
// whether it is there and how long it is, each bounded so that one run stays
// quick, and the count of "-CL".

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavorin::fuzz {

using Bytes = std::vector<std::uint8_t>;
// The host's files by their path as the store names them.
using Files = std::map<std::string, Bytes>;

struct HostFile {
  const char* name;
  std::size_t largest;
};

// The files a host may hold at the start of a run, a journal of -MMU among
// them.
inline constexpr HostFile kHostFiles[] = {
    {"(tw)sysd", 43000}, {"(tw)user", 18000}, {"(tw)bbst", 12800}, {"(tw)fswt", 16384},
    {"(tw)mail", 16384}, {"(tw)urec", 6400},  {"(tv)undo", 32768}, {"(ix)b000", 2048},
    {"(ix)b001", 2048},  {"(ix)b002", 2048},
};
inline constexpr std::size_t kHostFileCount = sizeof kHostFiles / sizeof kHostFiles[0];
// A missing-file mask (2 bytes), a 16-bit length per file, the count of -CL.
inline constexpr std::size_t kHeaderSize = 2 + 2 * kHostFileCount + 4;

struct Host {
  Files files;
  std::uint32_t trim_count;
};

Host HostFromInput(const std::uint8_t* data, std::size_t size);
// The input that gives these files (each cut to its largest size) and count.
Bytes InputFromHost(const Files& files, std::uint32_t trim_count);

// The store's path of a file of the host.
std::string PathOf(const std::string& name);

struct Run {
  int status;
  Files files;          // the host after the run
  unsigned long reads;  // of the files, counted over all of them
};

// Runs the program with `args` (the program's name excluded) on the files,
// in memory, the clock fixed; the read numbered `failing_read` (from 1, over
// all files) fails as a failing disk's does, none when 0. A run that creates,
// writes or removes a file outside sysdat is a finding.
Run RunProgram(const Files& files, const std::vector<std::string>& args,
               unsigned long failing_read = 0);

// A finding: prints what failed and aborts, which the fuzzer records.
void Require(bool holds, const char* what);

// The sizes of the files that no command may resize: checked after every run.
void RequireSizesKept(const Files& before, const Run& run);

}  // namespace tavorin::fuzz
