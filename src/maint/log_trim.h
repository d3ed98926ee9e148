#pragma once

#include <cstdint>

namespace tavorin {

// Deletes the newest `count` lines of the log by lowering LogCount; the log
// file itself is not opened. Returns 0 when the count was written, else 1.
std::int16_t TrimLog(std::uint32_t count);

}  // namespace tavorin
