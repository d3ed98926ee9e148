#pragma once

// The bytes in which a page differs from another, as runs of a 16-bit offset,
// a 16-bit length and the bytes: a repair changes a few links of each record,
// and a page of them keeps only those. Pure functions of the bytes given.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bytes.h"

namespace tavorin::delta {

inline constexpr std::size_t kPageSize = 4096;

using Delta = std::vector<std::uint8_t>;

// The first place in [at, size) where `a` and `b` differ, or `size`: a span,
// a block or a word at a time, as most bytes of a changed page are equal.
std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t at,
                            std::size_t size);

// The runs in which the page `now` differs from the page `was`; one run of
// the whole page where the runs would take more. Empty where they are equal.
void Encode(const std::uint8_t* was, const std::uint8_t* now, Delta& delta);

// Calls visit(at, length, bytes) for each run of a delta, in page order.
template <typename Visit>
void ForEachRun(const Delta& delta, Visit visit) {
  for (std::size_t head = 0; head < delta.size();) {
    const std::size_t at = LoadU16(delta.data() + head);
    const std::size_t length = LoadU16(delta.data() + head + 2);
    visit(at, length, delta.data() + head + 4);
    head += 4 + length;
  }
}

// Puts the delta's runs over bytes [within, within + size) of the page,
// which `buffer` holds as they are without it.
void Apply(const Delta& delta, std::size_t within, std::uint8_t* buffer, std::size_t size);

}  // namespace tavorin::delta
