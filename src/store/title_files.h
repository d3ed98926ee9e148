#pragma once

// The header files "(tw)bbst" (board messages, 115 bytes in 200-byte slots) and
// "(tw)fswt" (file-area entries, 256 bytes). Both must exist; this program never
// creates them. Headers are numbered by TitleNo from 1, and the bytes of a
// slot beyond its header are never read or written.

#include <cstdint>

#include "store/records.h"

namespace tavorin {

class Session;

int BbsFileOpen(Session& session);  // returns only when the file is open
int BbsFileClose(Session& session);
std::size_t BbsTitleRead(Session& session, std::uint32_t title_no, BbsTitleImage& image);
std::size_t BbsTitleWrite(Session& session, std::uint32_t title_no, const BbsTitleImage& image);

int FswFileOpen(Session& session);  // returns only when the file is open
int FswFileClose(Session& session);
std::size_t FswTitleRead(Session& session, std::uint32_t title_no, FswTitleImage& image);
std::size_t FswTitleWrite(Session& session, std::uint32_t title_no, const FswTitleImage& image);

}  // namespace tavorin
