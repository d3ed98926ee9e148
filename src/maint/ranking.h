#pragma once

// The automatic board organisation of the monthly run. Boards 51 to 150 roll
// their monthly counts over and are ranked by last month's count; the automatic
// boards among 1 to 50 receive, in board order, the user numbers of the ranked
// boards in rank order; then every user's entries for the assigned boards are
// reset. Board 0 takes no part.

#include <array>
#include <cstdint>

#include "store/records.h"
#include "store/user_file.h"

namespace tavorin {

using BoardTable = std::array<BoardRecordImage, kBoardCount>;

struct RankingEntry {
  std::uint16_t id;
  std::uint32_t value;
};

// Slots from `count` on hold id 0 and value 0, so a rank past the count reads 0.
struct RankingTable {
  static constexpr std::uint16_t kCapacity = 1000;
  std::array<RankingEntry, kCapacity> entries;
  std::uint16_t count;
};

void RankingClear(RankingTable& table);
// Drops the pair silently when the table is full.
void RankingAdd(RankingTable& table, std::uint16_t id, std::uint32_t value);
// Highest value first; equal values keep the order in which they were added.
std::uint16_t RankingSort(RankingTable& table);
// The id at rank k counted from 1; 0 for rank 0 and for ranks past the count.
std::uint16_t RankingId(const RankingTable& table, std::uint16_t rank);

// True when OrganizeBoards rewrites board record `board` of this table.
bool OrganizeWritesBoard(const BoardTable& boards, std::uint16_t board);

// Needs the system file and the user file open and `boards` as read from the
// system file; users 1 to `user_count` are visited.
void OrganizeBoards(BoardTable& boards, std::uint16_t user_count);

// Reads users 1 to `user_count` one at a time, lets `change` edit each image and
// writes it back. A record that cannot be read whole is neither changed nor
// written: its slot would otherwise receive the image of the user before it.
template <typename Change>
void RewriteUsers(std::uint16_t user_count, Change change) {
  UserRecordImage image{};
  for (std::uint32_t user = 1; user <= user_count; ++user) {
    auto number = static_cast<std::uint16_t>(user);
    if (UserRecordRead(number, image) != 1) continue;
    change(image);
    UserRecordWrite(number, image);
  }
}

}  // namespace tavorin
