/*
 * Ends the process through abort, so destructors and exit handlers never run.
 */
#include "store/invariants.h"

#include <cstdio>
#include <cstdlib>

namespace tavorin {

void InvariantBroken(const char* rule) {
  std::fprintf(stderr, "tavorin: internal rule broken: %s\n", rule);
  std::abort();
}

}  // namespace tavorin
