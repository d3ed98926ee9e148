#pragma once

#include <cstdint>

namespace tavorin {

std::int16_t MakeBoardIndex();

}  // namespace tavorin
