#pragma once

// The mail chain repair, -RMC: rebuilds every user's mail chain from the mail
// headers alone and stores each user's chain ends, mark mail and counts.

#include <cstdint>

namespace tavorin {

class Session;

std::int16_t RepairMailChains(Session& session);

// Appends mail `next` to the chain of `user` whose tail is mail `tail`: sets
// the forward link of every role `user` plays in the tail and writes it back.
// Needs the mail file open; does nothing when a number is 0 or tail is next.
void LinkPreviousMail(Session& session, std::uint32_t tail, std::uint16_t user, std::uint32_t next);

}  // namespace tavorin
