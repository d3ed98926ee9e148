#pragma once

// The mails, the users and the log of a synthetic host.

#include <cstdint>
#include <vector>

#include "host_plan.h"
#include "host_random.h"

namespace tavorin::tools {

// Mails between users 1 to `users`; `tally` (one entry per user number from 0)
// receives each user's chain as the host left it.
Bytes MakeMails(std::uint32_t total, std::uint32_t users, std::vector<MailTally>& tally,
                Random& random);
// Record 0 is host data; users 1 to `users` follow.
Bytes MakeUsers(std::uint32_t users, const std::vector<MailTally>& tally, const Areas& boards,
                Random& random);
Bytes MakeLog(std::uint32_t lines, std::uint32_t users, Random& random);

}  // namespace tavorin::tools
