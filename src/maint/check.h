#pragma once

#include <cstdint>

namespace tavorin {

// -CHK: runs the board, file-area and mail repairs, with -RBC's index build, on
// an overlay that keeps every write away from the disk, and reports what they
// would change. Returns 1 when one of them could not complete, else 4 when one
// would change a byte or create a file (or a monthly run left its journal),
// else 0.
std::int16_t CheckHost();

}  // namespace tavorin
