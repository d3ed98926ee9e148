#pragma once

// The log "(tw)urec": 65-byte entries in 100-byte slots, entry i at 100 * i.
// The number of lines in use lives in the system file's LogCount, not here;
// entries at or past the count are deleted lines that the next appends
// overwrite.

#include <cstdint>

#include "store/records.h"

namespace tavorin {

class Session;

using LogEntryImage = Image<opaque::kLogEntrySize>;

int LogFileOpen(Session& session);  // returns only when the file is open
int LogFileClose(Session& session);
std::size_t LogEntryRead(Session& session, std::uint32_t index, LogEntryImage& image);
// Writes the entry at LogCount and raises the count; needs the system file open.
std::size_t LogEntryAppend(Session& session, const LogEntryImage& image);

}  // namespace tavorin
