#pragma once

#include <cstdint>

namespace tavorin {

std::int16_t RepairBoardChains();
std::int16_t RepairFileAreaChains();

}  // namespace tavorin
