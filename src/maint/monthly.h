#pragma once

#include <cstdint>

namespace tavorin {

std::int16_t MonthlyMaintenance();

}  // namespace tavorin
