#pragma once

// The board and the file-area chain repair: one algorithm that rebuilds every
// area's chain of live headers from the headers alone, deletes a header that
// repeats the number of the header kept just before it in its area, and
// rewrites the areas' chain summaries.

#include <cstdint>

namespace tavorin {

class Session;

// -RBC: boards 0 to 150 over "(tw)bbst". 0 when done, 1 when the system file
// is missing or damaged (nothing written then).
std::int16_t RepairBoardChains(Session& session);

// -RFC: file areas 1 to 30 over "(tw)fswt", with the same results.
std::int16_t RepairFileAreaChains(Session& session);

// All that -RBC runs: the board repair twice, then the board index build. 1
// when any step failed, else the index build's result.
std::int16_t RepairBoardsAndIndex(Session& session);

// The same changes and results, and the same lines but the progress lines,
// without the second board pass where it can change nothing: for a run that
// only learns what -RBC would change.
std::int16_t RepairBoardsAndIndexChanges(Session& session);

}  // namespace tavorin
