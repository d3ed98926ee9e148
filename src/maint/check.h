#pragma once

#include <cstdint>

namespace tavorin {

// -CHK: runs the board, file-area and mail repairs, with -RBC's index build, on
// an overlay that keeps every write away from the disk, and reports what they
// would change. Returns 1 when one of them could not complete, else 4 when one
// would change a byte or create a file (or a monthly run left its journal),
// else 0. A repair that `refused` names (by its option, "-RBC") cannot run on
// this host as its own run could not; it still runs here for what it finds,
// and counts as one that could not complete.
using RepairRefused = bool (*)(const char* option);
std::int16_t CheckHost(RepairRefused refused = nullptr);

}  // namespace tavorin
