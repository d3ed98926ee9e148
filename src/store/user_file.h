#pragma once

// The user file "(tw)user": user n is the 2000-byte record at 2000 * n, so the
// slot of user 0 comes first and is never touched by a command. Records are
// read and written whole; the host's personal data passes through unread.

#include <cstdint>

#include "store/records.h"

namespace tavorin {

class Session;

int UserFileOpen(Session& session);  // 0 when open, 1 when it cannot be opened
int UserFileClose(Session& session);
std::size_t UserRecordRead(Session& session, std::uint16_t user_no, UserRecordImage& image);
std::size_t UserRecordWrite(Session& session, std::uint16_t user_no, const UserRecordImage& image);

}  // namespace tavorin
