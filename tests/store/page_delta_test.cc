#include "store/page_delta.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace tavorin::delta {
namespace {

using Page = std::array<std::uint8_t, kPageSize>;

Page Patterned(std::uint32_t seed) {
  Page page;
  std::mt19937 random(seed);
  for (auto& byte : page) byte = static_cast<std::uint8_t>(random());
  return page;
}

// The pages a repair leaves: nothing changed, single bytes at the edges and
// at every alignment the scanner steps by, runs a join apart, a dense page
// whose delta would outgrow the page itself.
struct Case {
  const char* name;
  std::vector<std::size_t> changed;
};

std::vector<Case> Cases() {
  std::vector<std::size_t> dense;
  for (std::size_t at = 0; at < kPageSize; at += 3) dense.push_back(at);
  return {
      {"nothing", {}},
      {"first and last byte", {0, kPageSize - 1}},
      {"word, block and span edges", {7, 8, 63, 64, 511, 512, 513, 4095}},
      {"runs a join apart and beyond", {100, 105, 200, 206}},
      {"every third byte", dense},
  };
}

TEST(PageDelta, EncodedRunsApplyToTheOldPageToGiveTheNewOne) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Page was = Patterned(1);
    Page now = was;
    for (std::size_t at : c.changed) now[at] ^= 0x5A;
    Delta delta;
    Encode(was.data(), now.data(), delta);
    EXPECT_EQ(delta.empty(), c.changed.empty());
    EXPECT_LE(delta.size(), kPageSize + 4);
    // Applied whole and in pieces that cut runs apart.
    for (std::size_t piece : {kPageSize, std::size_t{1000}, std::size_t{7}}) {
      Page applied = was;
      for (std::size_t within = 0; within < kPageSize; within += piece) {
        const std::size_t size = std::min(piece, kPageSize - within);
        Apply(delta, within, applied.data() + within, size);
      }
      EXPECT_EQ(applied, now) << "pieces of " << piece;
    }
  }
}

TEST(PageDelta, FirstDifferenceFindsTheFirstChangedByteFromAnyStart) {
  const Page was = Patterned(2);
  for (std::size_t changed : {std::size_t{0}, std::size_t{9}, std::size_t{64}, std::size_t{700},
                              kPageSize - 1}) {
    Page now = was;
    now[changed] ^= 1;
    for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{8}, changed,
                             changed + 1}) {
      if (from > kPageSize) continue;
      const std::size_t expected = from <= changed ? changed : kPageSize;
      EXPECT_EQ(FirstDifference(was.data(), now.data(), from, kPageSize), expected)
          << "changed " << changed << " from " << from;
    }
    // A shorter range ends before the change.
    EXPECT_EQ(FirstDifference(was.data(), now.data(), 0, changed), changed);
  }
}

}  // namespace
}  // namespace tavorin::delta
