/*
 * Works in two passes, first over the board table and then over the users. The ranking must be
 * cleared, filled and sorted before ranks are read from it, and OrganizeTable keeps that order.
 * The flags it returns are the only link to the user pass: they tell ResetEntries which boards
 * changed hands. Records go out through a writer callback, so the board pass itself needs no
 * session.
 */
#include "maint/ranking.h"

#include "maint/common.h"
#include "store/system_file.h"

namespace tavorin {

namespace {

constexpr std::uint16_t kFirstAutomatic = 1;
constexpr std::uint16_t kLastAutomatic = kLastAutomaticBoard;
constexpr std::uint16_t kFirstRanked = kFirstRankedBoard;
constexpr std::uint16_t kLastRanked = kLastBoard;
constexpr std::uint32_t kAutomaticType = kAutomaticBoardType;
// A user's entry for this board keeps its option only while it holds a value.
constexpr std::uint32_t kGuardedEntry = 50;

// The range test comes first, so a number outside the automatic boards is never used as an index.
bool IsAutomatic(const BoardTable& boards, std::uint16_t board) {
  return board >= kFirstAutomatic && board <= kLastAutomatic &&
         Get(boards[board], board_record::BoardType) == kAutomaticType;
}

// A board of type 0 that never held a message is not in use.
bool RollsOver(const BoardTable& boards, std::uint16_t board) {
  if (board < kFirstRanked || board > kLastRanked) return false;
  const BoardRecordImage& record = boards[board];
  return Get(record, board_record::BoardType) != 0 || Get(record, board_record::LastTitleNo) != 0;
}

// A board with a count of 0 is still rolled over and written, but it enters no ranking and so
// earns no automatic board. Boards are added in ascending order, which settles ties after the
// stable sort: if boards 60 and 75 both counted 40, the user of board 60 ranks first.
void RollBoardsOver(BoardTable& boards, RankingTable& ranking, const BoardWriter& write) {
  for (std::uint16_t board = kFirstRanked; board <= kLastRanked; ++board) {
    if (!RollsOver(boards, board)) continue;
    BoardRecordImage& record = boards[board];
    std::uint32_t count = Get(record, board_record::ThisMonthCount);
    Set(record, board_record::LastMonthCount, count);
    Set(record, board_record::ThisMonthCount, 0);
    write(board, record);
    if (count != 0) {
      RankingAdd(ranking, static_cast<std::uint16_t>(Get(record, board_record::UserNo)), count);
    }
  }
}

// The rank moves on only at an automatic board, so gaps between them waste no rank. With boards 3,
// 7 and 8 automatic and users 12 and 9 ranked, board 3 gets 12, board 7 gets 9 and board 8 gets 0.
// Board 8 is still written, which removes its former user, but it is not marked as assigned.
AssignedBoards AssignAutomaticBoards(BoardTable& boards, const RankingTable& ranking,
                                     const BoardWriter& write) {
  AssignedBoards assigned{};
  std::uint16_t rank = 0;
  for (std::uint16_t board = kFirstAutomatic; board <= kLastAutomatic; ++board) {
    if (!IsAutomatic(boards, board)) continue;
    std::uint16_t user_no = RankingId(ranking, ++rank);
    Set(boards[board], board_record::AutoUserNo, user_no);
    write(board, boards[board]);
    assigned[board] = user_no != 0;
  }
  return assigned;
}

}  // namespace

// Clears every slot and not just the count, because RankingId relies on unused slots holding id 0.
void RankingClear(RankingTable& table) {
  table.entries.fill(RankingEntry{0, 0});
  table.count = 0;
}

void RankingAdd(RankingTable& table, std::uint16_t id, std::uint32_t value) {
  if (table.count >= RankingTable::kCapacity) return;
  table.entries[table.count++] = RankingEntry{id, value};
}

// An insertion sort: stable, in place, and quick for the hundred entries the
// monthly run adds.
std::uint16_t RankingSort(RankingTable& table) {
  for (std::size_t i = 1; i < table.count; ++i) {
    RankingEntry entry = table.entries[i];
    std::size_t j = i;
    // The strict comparison keeps equal values in order: 40, 70, 40 becomes 70, then the first 40,
    // then the second.
    for (; j > 0 && table.entries[j - 1].value < entry.value; --j) {
      table.entries[j] = table.entries[j - 1];
    }
    table.entries[j] = entry;
  }
  return table.count;
}

// Checks the rank against the capacity, not the count; a rank between the two reads a cleared
// slot.
std::uint16_t RankingId(const RankingTable& table, std::uint16_t rank) {
  if (rank == 0 || rank > RankingTable::kCapacity) return 0;
  return table.entries[rank - 1].id;
}

// Rolling over and assigning change none of the fields tested here, so the answer is the same
// before and after OrganizeTable.
bool OrganizeWritesBoard(const BoardTable& boards, std::uint16_t board) {
  return RollsOver(boards, board) || IsAutomatic(boards, board);
}

void ResetEntries(std::span<std::uint8_t> user, const AssignedBoards& assigned) {
  using namespace user_record;
  using namespace user_board_entry;
  for (std::uint32_t board = kFirstAutomatic; board <= kLastAutomatic; ++board) {
    if (!assigned[board]) continue;
    Set(user, BoardEntry(board, EntryFlag), 0);
    // Tested before the value below is cleared. When board 50 itself is assigned and its entry
    // holds 5, the option therefore stays and only then does the value become 0.
    if (Get(user, BoardEntry(kGuardedEntry, EntryValue)) == 0) {
      Set(user, BoardEntry(kGuardedEntry, EntryOption), 0);
    }
    Set(user, BoardEntry(board, EntryValue), 0);
    Set(user, BoardEntry(board, EntryFlag2), 0);
    Set(user, BoardEntry(board, EntryFlag3), 0);
  }
  // Set for every user visited, even when no board was assigned.
  Set(user, ReorgFlag, 1);
}

// The ranked and the automatic boards do not overlap, so each record is written at most once.
AssignedBoards OrganizeTable(BoardTable& boards, const BoardWriter& write) {
  RankingTable ranking;
  RankingClear(ranking);
  RollBoardsOver(boards, ranking, write);
  RankingSort(ranking);
  return AssignAutomaticBoards(boards, ranking, write);
}

void OrganizeBoards(Session& session, BoardTable& boards, std::uint16_t user_count) {
  AssignedBoards assigned =
      OrganizeTable(boards, [&](std::uint16_t board, const BoardRecordImage& record) {
        BoardRecordWrite(session, board, record);
      });
  RewriteUsers(session, user_count,
               [&](std::uint16_t, UserRecordImage& user) { ResetEntries(user, assigned); });
}

}  // namespace tavorin
