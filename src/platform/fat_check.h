#pragma once

// The chains of a volume, walked before anything is written to it: a file of
// the host whose chain is shorter than its size, loops, runs into a free or a
// bad cluster or out of the volume, or shares a cluster with another file or
// directory, would be damaged further by writing through it. A directory
// elsewhere whose own chain is damaged hides what its entries hold: then the
// clusters in use are not known, and no cluster may be taken for a file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/fat_volume.h"

namespace tavorin::fat {

struct Fault {
  std::string path;  // from the volume's root, "/BBS/SYSDAT/(TW)BBST"
  std::string what;  // "its cluster chain loops back to cluster 12"
};

struct Chains {
  // The first fault of the host's data directory (`data`, a directory
  // cluster), of a file in it, or of a directory on the way to it, the root
  // included: nothing may be written.
  std::optional<Fault> fault;
  // The first directory elsewhere whose chain is damaged or whose clusters
  // cannot be read: files may be rewritten in place, but none may grow.
  std::optional<Fault> unknown;
};

// Walks every directory of the volume, a damaged one as far as its chain
// holds, and every chain its entries start. Faults of files elsewhere are
// left to the volume's own tools, but every cluster any chain reaches is kept
// from being taken for a new one.
Chains CheckChains(Volume& volume, std::uint32_t data, const std::vector<std::uint32_t>& route);

}  // namespace tavorin::fat
