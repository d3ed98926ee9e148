#pragma once

#include <cstdint>

namespace tavorin {

class Session;

// -CHK: runs the board, file-area and mail repairs, with -RBC's index build, at
// once, each in a session of its own over an overlay that keeps every write
// away from the disk, and reports what they would change, in that order. Returns 1 when one of them could not complete, else 4 when one
// would change a byte or create a file, else 0; a journal a monthly run left
// is reported as a finding but changes no status, since no repair removes it.
// A repair that `refused` names (by its option, "-RBC") cannot run on this
// host as its own run could not; it still runs here for what it finds, and
// counts as one that could not complete.
using RepairRefused = bool (*)(Session& session, const char* option);
// What of its report the check prints: every finding and note, only the
// counts per kind and the last line, or the last line alone.
enum class CheckLines { kAll, kClosing, kLast };

// The status of a check that found damage.
inline constexpr std::int16_t kDamageFoundStatus = 4;

std::int16_t CheckHost(Session& session, CheckLines lines = CheckLines::kAll,
                       RepairRefused refused = nullptr);

}  // namespace tavorin
