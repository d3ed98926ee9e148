#pragma once

// The automatic board organisation of the monthly run. Boards 51 to 150 roll
// their monthly counts over and are ranked by last month's count; the automatic
// boards among 1 to 50 receive, in board order, the user numbers of the ranked
// boards in rank order; then every user's entries for the assigned boards are
// reset. Board 0 takes no part.

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "store/records.h"

namespace tavorin {

class Session;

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

// The automatic boards that received a user, by board number.
using AssignedBoards = std::array<bool, kLastAutomaticBoard + 1>;
using BoardWriter = std::function<void(std::uint16_t board, const BoardRecordImage& record)>;

// The board part of OrganizeBoards on the table alone: rolls the counts over,
// ranks and assigns, and hands every record it changes to `write`, in the
// order OrganizeBoards writes them.
AssignedBoards OrganizeTable(BoardTable& boards, const BoardWriter& write);
// The user part: clears a user's entries for the assigned boards.
void ResetEntries(std::span<std::uint8_t> user, const AssignedBoards& assigned);

// Needs the system file and the user file open and `boards` as read from the
// system file; users 1 to `user_count` are visited.
void OrganizeBoards(Session& session, BoardTable& boards, std::uint16_t user_count);

}  // namespace tavorin
