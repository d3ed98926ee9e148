#pragma once

// The board search index build: one 16-byte entry per live board message in
// its board's index file, at the message's number within the board, with the
// numbers that no live message has filled by empty entries.

#include <cstdint>

namespace tavorin {

class Session;

// -MBI, and the last step of -RBC. 0 when done, 1 when the system file is
// missing or damaged (nothing written then).
std::int16_t MakeBoardIndex(Session& session);

}  // namespace tavorin
