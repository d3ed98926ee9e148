#pragma once

// The chains of a volume, walked before anything is written to it: a file of
// the host whose chain is shorter than its size, loops, runs into a free or a
// bad cluster or out of the volume, or shares a cluster with another file or
// directory, would be damaged further by writing through it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/fat_volume.h"

namespace tavorin::fat {

struct Fault {
  std::string path;  // from the volume's root, "/BBS/SYSDAT/(TW)BBST"
  std::string what;  // "its cluster chain loops back to cluster 12"
};

// Walks every directory of the volume and every chain its entries start.
// Returns the first fault of the host's data directory (`data`, a directory
// cluster), of a file in it, or of a directory on the way to it (`route`,
// by cluster); faults elsewhere are left to the volume's own tools. Every
// cluster a chain reaches is kept from being taken for a new one.
std::optional<Fault> CheckChains(Volume& volume, std::uint32_t data,
                                 const std::vector<std::uint32_t>& route);

}  // namespace tavorin::fat
