#pragma once

// What the parts of the host generator share: whole-file images, the sizes
// asked for, the chains of each area as the host left them, and the helpers
// that place records and texts in an image through the store's layouts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "host_calendar.h"
#include "host_random.h"
#include "store/catalogue.h"
#include "store/records.h"

namespace tavorin::tools {

using Bytes = std::vector<std::uint8_t>;

struct HostSize {
  std::uint32_t headers = 300;
  std::uint32_t files = 80;
  std::uint32_t mails = 150;
  std::uint32_t users = 40;
  std::uint32_t log = 80;
};


// One area's chain as the host left it, and its numbering.
struct AreaState {
  std::uint32_t weight = 0;  // share of the messages; 0 for an area never used
  std::uint32_t count = 0;
  std::uint32_t first = 0;
  std::uint32_t tail = 0;
  std::uint32_t next_number = 0;
  std::uint32_t last_live_number = 0;
};

using Areas = std::vector<AreaState>;

// A user's mail chain as the host left it.
struct MailTally {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t mark = 0;
  std::uint32_t to = 0;
  std::uint32_t from = 0;
};

// What one file's generation decides and a later file's needs.
struct HostPlan {
  HostSize size;
  Areas boards;
  Areas file_areas;
  std::vector<std::uint8_t> board_types;
  Moment last_message;
};

inline Bytes Noise(std::uint64_t size, Random& random) {
  Bytes bytes(size);
  random.FillNonZero(bytes);
  return bytes;
}

inline std::span<std::uint8_t> RecordIn(Bytes& file, const RecordKind& kind,
                                        std::uint32_t number) {
  return std::span<std::uint8_t>(file).subspan(RecordOffset(kind, number), kind.size);
}

// Length of a file of `count` whole slots.
inline std::uint64_t SlotsLength(const RecordKind& kind, std::uint32_t count) {
  return std::uint64_t{kind.stride} * count;
}

template <std::size_t N>
const char* Pick(const char* const (&table)[N], Random& random) {
  return table[random.Below(N)];
}

// The texts written here are built to fit their fields with the NUL.
inline void StoreText(std::span<std::uint8_t> field, const std::string& text) {
  std::size_t length = std::min(text.size(), field.size() - 1);
  std::memcpy(field.data(), text.data(), length);
  field[length] = 0;
}

}  // namespace tavorin::tools
