#pragma once

// The board index files "(ix)b000" to "(ix)b150": 16-byte entries, entry
// TitleListNo n at 16 * (n - 1), no header or count. A missing file is created
// by the first write. A file stays open from its first use until
// BoardIndexClose, which every command that uses them calls at its end.

#include <cstdint>
#include <string>

#include "store/records.h"

namespace tavorin {

class Session;

int BoardIndexExists(Session& session);  // 1 when (ix)b000 can be opened, else 0
int BoardIndexRead(Session& session, std::uint16_t board, std::uint16_t title_list_no,
                   BoardIndexEntryImage& image);
int BoardIndexWrite(Session& session, std::uint16_t board, std::uint16_t title_list_no,
                    const BoardIndexEntryImage& image);
// Closes every board index file; a failed close stops the program.
int BoardIndexClose(Session& session);

// The file name of a board's index, such as "(ix)b007".
std::string BoardIndexName(std::uint16_t board);

}  // namespace tavorin
