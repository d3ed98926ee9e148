#pragma once

// The generator's own random numbers: splitmix64, so that one seed gives the
// same host byte for byte with every compiler and standard library.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/bytes.h"

namespace tavorin::tools {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

  // A value in [0, bound); 0 when bound is 0. The slight bias of the modulo
  // does not matter for synthetic data.
  std::uint32_t Below(std::uint32_t bound) {
    return bound == 0 ? 0 : static_cast<std::uint32_t>(Next() % bound);
  }

  std::uint32_t Between(std::uint32_t low, std::uint32_t high) {
    return low + Below(high - low + 1);
  }

  bool PerMille(std::uint32_t chance) { return Below(1000) < chance; }

  // Host data that nobody interprets: never a zero byte, so that a program
  // which wipes it is caught. Whole words go at once; the few that hold a
  // zero byte are mended byte by byte.
  void FillNonZero(std::span<std::uint8_t> bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t word = Next();
      if (((word - kOnes) & ~word & kHighBits) != 0) word = Mended(word);
      StoreU32(bytes.data() + i, static_cast<std::uint32_t>(word));
      StoreU32(bytes.data() + i + 4, static_cast<std::uint32_t>(word >> 32));
    }
    std::uint64_t word = Mended(Next());
    for (; i < bytes.size(); ++i, word >>= 8) bytes[i] = static_cast<std::uint8_t>(word);
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101u;
  static constexpr std::uint64_t kHighBits = 0x8080808080808080u;

  static std::uint64_t Mended(std::uint64_t word) {
    for (int k = 0; k < 64; k += 8) {
      if (((word >> k) & 0xFF) == 0) word |= std::uint64_t{0xA5} << k;
    }
    return word;
  }

  std::uint64_t state_;
};

// Draws indexes in proportion to their weights; a weight of 0 is never drawn.
class WeightedPick {
 public:
  explicit WeightedPick(const std::vector<std::uint32_t>& weights) {
    std::uint64_t sum = 0;
    for (std::uint32_t w : weights) cumulative_.push_back(sum += w);
  }

  bool Empty() const { return cumulative_.empty() || cumulative_.back() == 0; }

  std::size_t Draw(Random& random) const {
    std::uint64_t r = random.Next() % cumulative_.back();
    std::size_t low = 0;
    std::size_t high = cumulative_.size() - 1;
    while (low < high) {
      std::size_t mid = (low + high) / 2;
      if (cumulative_[mid] > r) high = mid;
      else low = mid + 1;
    }
    return low;
  }

 private:
  std::vector<std::uint64_t> cumulative_;
};

}  // namespace tavorin::tools
