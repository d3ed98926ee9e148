#pragma once

// The mail header file "(tw)mail": one 256-byte MailTitle per mail, numbered by
// TitleNo from 1, no header or trailer. Each chained mail sits in the chains of
// both its parties, through the link pair of the party's role in it.

#include <cstdint>

#include "store/records.h"

namespace tavorin {

class Session;

int MailFileOpen(Session& session);  // 0 when open, 1 when it cannot be opened
int MailFileClose(Session& session);
std::size_t VornTitleRead(Session& session, std::uint32_t title_no, MailTitleImage& image);
std::size_t VornTitleWrite(Session& session, std::uint32_t title_no, const MailTitleImage& image);

}  // namespace tavorin
