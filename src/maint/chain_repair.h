#pragma once

// The board and the file-area chain repair: one algorithm that rebuilds every
// area's chain of live headers from the headers alone, deletes a header that
// repeats the number of the header kept just before it in its area, and
// rewrites the areas' chain summaries.

#include <algorithm>
#include <cstdint>

#include "store/catalogue.h"

namespace tavorin {

// Calls body(title_no, header) for every slot 1 to `total` of a title file
// that `read` can fill whole; a slot that cannot be read holds no header. The
// scan stops where the file ends, whatever the total claims, and counts in 64
// bits so that a total of 4294967295 visits every number once. Shared by the
// chain repairs and the board index build.
template <typename TitleImage, typename Read, typename Body>
void ScanTitleSlots(const RecordKind& kind, std::uint32_t total, Read read, Body body) {
  const std::uint64_t last = std::min<std::uint64_t>(total, WholeRecords(kind));
  TitleImage header;
  for (std::uint64_t n = 1; n <= last; ++n) {
    const auto title_no = static_cast<std::uint32_t>(n);
    if (read(title_no, header) == 1) body(title_no, header);
  }
}

// -RBC: boards 0 to 150 over "(tw)bbst". 0 when done, 1 when the system file
// is missing or damaged (nothing written then).
std::int16_t RepairBoardChains();

// -RFC: file areas 1 to 30 over "(tw)fswt", with the same results.
std::int16_t RepairFileAreaChains();

}  // namespace tavorin
