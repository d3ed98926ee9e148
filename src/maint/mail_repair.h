#pragma once

#include <cstdint>

namespace tavorin {

std::int16_t RepairMailChains();

}  // namespace tavorin
