#pragma once

// The board index files "(ix)b000" to "(ix)b150": 16-byte entries, entry
// TitleListNo n at 16 * (n - 1), no header or count. Each operation opens its
// file, moves one entry and closes the file again; a missing file is created by
// the first write.

#include <cstdint>
#include <string>

#include "store/records.h"

namespace tavorin {

int BoardIndexExists();  // 1 when (ix)b000 can be opened, else 0
int BoardIndexRead(std::uint16_t board, std::uint16_t title_list_no, BoardIndexEntryImage& image);
int BoardIndexWrite(std::uint16_t board, std::uint16_t title_list_no,
                    const BoardIndexEntryImage& image);

// The file name of a board's index, such as "(ix)b007".
std::string BoardIndexName(std::uint16_t board);

}  // namespace tavorin
