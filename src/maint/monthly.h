#pragma once

// The monthly maintenance, -MMU: once per calendar month it rolls the users'
// access counters over, organises the boards and stamps the month as done. A
// run stopped part-way is undone by the next run before it starts again, so a
// user's counters never roll over twice.

#include <cstdint>

namespace tavorin {

class Session;

// 0 when done or when this month was done already; 1 when the system file or
// the user file cannot be opened or the system file is damaged (nothing
// written then).
std::int16_t MonthlyMaintenance(Session& session);

}  // namespace tavorin
