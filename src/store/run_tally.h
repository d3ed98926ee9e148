#pragma once

#include <cstdint>
#include <string>

namespace tavorin {

// What the commands of one run did, for the line that sums the run up. The
// board repair runs twice in a run: a count of what a pass finds is the
// larger of the passes', a count of what it changes their sum.
struct RunTally {
  std::uint64_t records = 0;      // live headers, chained mails
  std::uint64_t areas = 0;        // boards or file areas that hold a live header
  std::uint64_t relinked = 0;     // headers or mails whose links the repair changed
  std::uint64_t deleted = 0;      // duplicated headers deleted
  std::uint64_t index_files = 0;  // board index files written
  std::uint64_t users = 0;        // users whose records the command rewrote
  std::uint64_t users_changed = 0;
  std::uint64_t findings = 0;     // of the check
  std::string repairs;            // the options that repair what the check found
};

}  // namespace tavorin
