#include "store/page_delta.h"

#include <algorithm>
#include <cstring>

namespace tavorin::delta {

namespace {

// Equal bytes between two differing ones that a run takes in rather than
// start another: a run's head costs four bytes.
constexpr std::size_t kJoin = 4;

constexpr std::size_t kWord = sizeof(std::uint64_t);
constexpr std::size_t kBlock = 8 * kWord;
constexpr std::size_t kSpan = 8 * kBlock;

// True when the `bytes` bytes at both pointers are the same; a plain loop of
// words that the compiler turns into vector compares.
template <std::size_t bytes>
bool Same(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t differ = 0;
  for (std::size_t at = 0; at < bytes; at += kWord) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    differ |= x ^ y;
  }
  return differ == 0;
}

void AddRun(Delta& delta, std::size_t at, std::size_t length, const std::uint8_t* bytes) {
  std::uint8_t head[4];
  StoreU16(head, static_cast<std::uint16_t>(at));
  StoreU16(head + 2, static_cast<std::uint16_t>(length));
  delta.insert(delta.end(), head, head + sizeof head);
  delta.insert(delta.end(), bytes + at, bytes + at + length);
}

}  // namespace

// The library's compare is the quickest over a span.
std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t at,
                            std::size_t size) {
  while (at < size) {
    if (at % kSpan == 0 && at + kSpan <= size && std::memcmp(a + at, b + at, kSpan) == 0) {
      at += kSpan;
    } else if (at % kBlock == 0 && at + kBlock <= size && Same<kBlock>(a + at, b + at)) {
      at += kBlock;
    } else if (at % kWord == 0 && at + kWord <= size && Same<kWord>(a + at, b + at)) {
      at += kWord;
    } else if (a[at] == b[at]) {
      ++at;
    } else {
      return at;
    }
  }
  return size;
}

void Encode(const std::uint8_t* was, const std::uint8_t* now, Delta& delta) {
  delta.clear();
  for (std::size_t i = FirstDifference(was, now, 0, kPageSize); i < kPageSize;) {
    std::size_t last = i;
    for (std::size_t at = i + 1; at < kPageSize && at - last <= kJoin; ++at) {
      if (now[at] != was[at]) last = at;
    }
    AddRun(delta, i, last + 1 - i, now);
    if (delta.size() >= kPageSize) {
      delta.clear();
      AddRun(delta, 0, kPageSize, now);
      return;
    }
    i = FirstDifference(was, now, last + 1, kPageSize);
  }
}

void Apply(const Delta& delta, std::size_t within, std::uint8_t* buffer, std::size_t size) {
  ForEachRun(delta, [&](std::size_t at, std::size_t length, const std::uint8_t* bytes) {
    const std::size_t from = std::max(at, within);
    const std::size_t to = std::min(at + length, within + size);
    if (from < to) std::memcpy(buffer + (from - within), bytes + (from - at), to - from);
  });
}

}  // namespace tavorin::delta
