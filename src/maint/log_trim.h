#pragma once

#include <cstdint>

namespace tavorin {

class Session;

// Deletes the newest `count` lines of the log by lowering LogCount; the log
// file itself is not opened. Returns 0 when the count was written, else 1.
std::int16_t TrimLog(Session& session, std::uint32_t count);

}  // namespace tavorin
