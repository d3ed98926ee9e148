/*
 * Checks the ranking table on its own, then the assignment of users to automatic boards through
 * whole monthly runs. The table tests add entries, sort, and read ids back by rank, counted from
 * 1. Most run tests prepare a MonthlyHost, save it, set the clock and run; they then apply the
 * expected edits to the same host object and compare every file, so a stray change anywhere fails.
 * The host has to be saved before the run, because edits made afterwards describe only the
 * expected result.
 */
#include "maint/ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "store/handle_table.h"
#include "support/monthly_fixture.h"

namespace tavorin::test {
namespace {

// --- The ranking table ------------------------------------------------------

std::vector<std::uint16_t> RankedIds(const RankingTable& table, std::uint16_t ranks) {
  // Reading may go past the entries in the table; those ranks come back as 0, which lets a caller
  // check the tail as well.
  std::vector<std::uint16_t> ids;
  for (std::uint16_t rank = 1; rank <= ranks; ++rank) ids.push_back(RankingId(table, rank));
  return ids;
}

TEST(RankingTable, SortsHighestFirstWithoutSignAndKeepsTiesInOrderOfAdding) {
  auto table = std::make_unique<RankingTable>();
  RankingClear(*table);
  // Ids 2 and 4 would sort last if values were compared as signed 32-bit numbers, and id 7 (32768)
  // would fall behind id 8 (32767) under a signed 16-bit comparison. Ids 1, 3 and 6 tie at 5 and
  // must keep that order. Id 5 has value 0 yet still takes rank 8, so only ranks 9 and 10 give 0.
  const std::pair<std::uint16_t, std::uint32_t> added[] = {
      {1, 5}, {2, 0xFFFFFFFF}, {3, 5}, {4, 0x80000000}, {5, 0}, {6, 5}, {7, 32768}, {8, 32767}};
  for (auto [id, value] : added) RankingAdd(*table, id, value);
  EXPECT_EQ(RankingSort(*table), 8);
  EXPECT_EQ(RankedIds(*table, 10), (std::vector<std::uint16_t>{2, 4, 7, 8, 1, 3, 6, 5, 0, 0}));
}

TEST(RankingTable, FullTableSortsLikeAStableSortAndDropsFurtherEntries) {
  auto table = std::make_unique<RankingTable>();
  RankingClear(*table);
  std::vector<RankingEntry> reference;
  for (std::uint32_t i = 0; i < 1005; ++i) {
    auto id = static_cast<std::uint16_t>(i + 1);
    // 7919 leaves 2 when divided by 13, so the values run 0, 2, 4 up to 12, then 1, 3 and so on.
    // Each value returns every 13 entries, which fills the table with ties.
    std::uint32_t value = (i * 7919u) % 13u;
    RankingAdd(*table, id, value);
    // The reference takes only the first kCapacity entries, so the test fails if a late entry
    // displaces an earlier one.
    if (i < RankingTable::kCapacity) reference.push_back(RankingEntry{id, value});
  }
  EXPECT_EQ(table->count, RankingTable::kCapacity);
  std::ranges::stable_sort(reference, [](const RankingEntry& a, const RankingEntry& b) {
    return a.value > b.value;
  });
  EXPECT_EQ(RankingSort(*table), RankingTable::kCapacity);
  for (std::uint16_t rank = 1; rank <= RankingTable::kCapacity; ++rank) {
    ASSERT_EQ(RankingId(*table, rank), reference[rank - 1].id) << rank;
  }
}

TEST(RankingTable, RanksOutsideTheEntriesGiveZero) {
  auto table = std::make_unique<RankingTable>();
  // Every slot is dirtied first, so a clear that reset only the count would be caught.
  for (RankingEntry& entry : table->entries) entry = RankingEntry{0xBEEF, 0xDEAD};
  table->count = 77;
  RankingClear(*table);
  EXPECT_EQ(table->count, 0);
  EXPECT_TRUE(std::ranges::all_of(table->entries,
                                  [](const RankingEntry& e) { return e.id == 0 && e.value == 0; }));
  RankingAdd(*table, 9, 1);
  EXPECT_EQ(RankingSort(*table), 1);
  // Rank 0 lies below the first rank, 2 is the first one past the single entry, and 65535 is the
  // largest a 16-bit rank can hold.
  for (std::uint16_t rank : {0, 2, 1000, 1001, 65535}) {
    EXPECT_EQ(RankingId(*table, rank), 0) << rank;
  }
  EXPECT_EQ(RankingId(*table, 1), 9);
}

// --- The organisation, through whole monthly runs ----------------------------

struct RankedBoard {
  std::uint16_t board;
  std::uint16_t user_no;
  std::uint16_t count;
  // Written after the host has prepared the board, so this type is the one the run sees.
  std::uint8_t type;
};
struct AutoBoard {
  std::uint16_t board;
  std::uint16_t before;
  // The user number expected after the run; 0 means that no ranked user was left for this board.
  std::uint16_t after;
};
struct Scenario {
  const char* name;
  std::vector<RankedBoard> ranked;
  std::vector<AutoBoard> automatic;
};

// Runs -MMU on two users and the scenario's boards and compares every file
// with the boards rolled over and assigned as the scenario says.
void ExpectOrganised(const Scenario& s) {
  SCOPED_TRACE(s.name);
  MonthlyHost fx(2);
  for (const RankedBoard& r : s.ranked) {
    fx.Ranked(r.board, r.user_no, r.count);
    fx.EditBoard(r.board, [&](Edit board) { Set(board, board_record::BoardType, r.type); });
  }
  for (const AutoBoard& a : s.automatic) fx.Automatic(a.board, a.before);
  fx.Save();
  SetClock(1996, 5, 7, 9, 0);
  RunResult run = RunMonthly(fx.host);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + RunNotices());

  // The count moves to last month and this month restarts at 0, including for a board whose count
  // was already 0.
  for (const RankedBoard& r : s.ranked) {
    fx.EditBoard(r.board, [&](Edit board) {
      Set(board, board_record::LastMonthCount, r.count);
      Set(board, board_record::ThisMonthCount, 0);
    });
  }
  std::vector<std::uint16_t> assigned;
  for (const AutoBoard& a : s.automatic) {
    fx.EditBoard(a.board, [&](Edit board) { Set(board, board_record::AutoUserNo, a.after); });
    // A board that received 0 stays off the list, so the users' entries for it are not expected to
    // be reset.
    if (a.after != 0) assigned.push_back(a.board);
  }
  for (std::uint16_t user = 1; user <= 2; ++user) {
    fx.EditUser(user, [&](Edit record) {
      RollUserOver(record);
      ResetEntries(record, assigned);
    });
  }
  fx.EditMonthlyInfo([](Edit info) { Stamp(info, "96/ 5/ 7", "am.", " 9:00"); });
  ExpectFiles(fx.host, fx.Expected());
}

TEST_F(MonthlyTest, AutomaticBoardsReceiveTheRankedUsersInBoardOrder) {
  // In the second scenario the counts 30, 20 and 10 rank users 700, 800 and 600, who go to boards
  // 2, 5 and 9; board 20 loses its old 33 to 0. The host has only two users, so an assigned number
  // need not belong to an existing user record. In the tie scenario board 55 precedes 90 although
  // it is listed after it.
  const Scenario scenarios[] = {
      {"no ranked board: every automatic board is written with 0",
       {{52, 5, 0, 7}},
       {{3, 9, 0}, {10, 0, 0}}},
      {"three ranked, five automatic: the fourth and fifth receive 0",
       {{60, 600, 10, 1}, {70, 700, 30, 1}, {80, 800, 20, 1}},
       {{2, 0, 700}, {5, 1, 800}, {9, 0, 600}, {20, 33, 0}, {50, 0, 0}}},
      {"as many ranked as automatic: the last receives the lowest",
       {{51, 1, 3, 1}, {100, 2, 1, 1}, {150, 3, 2, 1}},
       {{7, 0, 1}, {8, 0, 3}, {9, 0, 2}}},
      {"more ranked than automatic: the rest are not assigned",
       {{51, 1, 3, 1}, {100, 2, 1, 1}, {150, 3, 2, 1}},
       {{40, 0, 1}}},
      {"equal counts rank in board order",
       {{90, 9, 5, 1}, {55, 5, 5, 1}, {120, 12, 7, 1}},
       {{1, 0, 12}, {2, 0, 5}, {3, 0, 9}}},
      {"counts compare without sign",
       {{60, 6, 40000, 1}, {61, 7, 32767, 1}, {62, 8, 65535, 1}},
       {{1, 0, 8}, {2, 0, 6}, {3, 0, 7}}},
      {"two ranked boards of one user fill two automatic boards",
       {{60, 4, 2, 1}, {61, 4, 1, 1}},
       {{1, 0, 4}, {2, 0, 4}}},
      {"a type-4 board above 50 is ranked and never assigned",
       {{100, 10, 50, 4}},
       {{1, 0, 10}}},
      {"the automatic board 50 itself", {{60, 6, 1, 1}}, {{50, 0, 6}}},
  };
  for (const Scenario& s : scenarios) ExpectOrganised(s);
}

std::vector<std::uint64_t> board_writes;
void RecordBoardWrite(FileId slot, std::uint64_t offset, std::size_t size) {
  // The size test keeps out the month stamp, which is written to the same system file.
  if (slot == FileId::kSystem && size == board_record::kSize) board_writes.push_back(offset);
}

// Boards 0 to 50 never roll over, whatever their type; board 0 is never
// written; an idle board among 51 to 150 keeps its count and is not ranked,
// while a board in use with a count of 0 is written with zeros, unranked.
TEST_F(MonthlyTest, OnlyBoardsInUseAmong51To150RollOver) {
  MonthlyHost fx(1);
  for (std::uint16_t board = 0; board <= 50; ++board) {
    fx.EditBoard(board, [&](Edit record) {
      // The divisors 3 and 2 give boards 0 to 5 all four pairings of zero or nonzero type and
      // title number, repeated up to board 50.
      Set(record, board_record::BoardType, board % 3 == 0 ? 0 : 1);
      Set(record, board_record::LastTitleNo, board % 2);
      Set(record, board_record::ThisMonthCount, 0x0102);
      Set(record, board_record::LastMonthCount, 0x0304);
    });
  }
  // Board 0 gets no expected edit below, so its 0x0505 must survive, whereas board 30 must lose
  // its 0x0606.
  fx.Automatic(0, 0x0505);
  fx.Automatic(30, 0x0606);
  // This count would win the ranking if idle boards took part, and board 30 would then not receive
  // 0.
  fx.EditBoard(77, [](Edit record) { Set(record, board_record::ThisMonthCount, 99); });
  fx.EditBoard(78, [](Edit record) {
    Set(record, board_record::LastTitleNo, 5);
    Set(record, board_record::LastMonthCount, 0x1234);
    Set(record, board_record::ThisMonthCount, 0);
  });
  fx.Save();
  SetClock(1996, 5, 7, 9, 0);
  board_writes.clear();
  NextRuns().observer = RecordBoardWrite;
  ASSERT_EQ(RunMonthly(fx.host).status, 0);
  NextRuns().observer = nullptr;

  // Rollover comes before assignment, so board 78 is written ahead of board 30 despite its higher
  // offset.
  EXPECT_EQ(board_writes, (std::vector<std::uint64_t>{RecordOffset(kinds::kBoardRecord, 78),
                                                     RecordOffset(kinds::kBoardRecord, 30)}));
  fx.EditBoard(78, [](Edit record) { Set(record, board_record::LastMonthCount, 0); });
  fx.EditBoard(30, [](Edit record) { Set(record, board_record::AutoUserNo, 0); });
  fx.EditUser(1, [](Edit record) {
    RollUserOver(record);
    ResetEntries(record, {});
  });
  fx.EditMonthlyInfo([](Edit info) { Stamp(info, "96/ 5/ 7", "am.", " 9:00"); });
  ExpectFiles(fx.host, fx.Expected());
}

// Entry 50 loses its option when it holds no value and any automatic board
// received a user; the test sees the value as read, also when board 50 is the
// one assigned and its value is cleared.
TEST_F(MonthlyTest, EntryFiftyLosesItsOptionOnlyWithoutAValue) {
  using namespace user_board_entry;
  using user_record::BoardEntry;
  struct Case {
    const char* name;
    std::uint16_t automatic_board;
    std::uint16_t ranked_count;  // 0: nothing ranked, so no board assigned
    std::uint8_t option_after[2];
  };
  const Case cases[] = {
      {"board 1 assigned", 1, 4, {0, 3}},
      {"no board assigned", 1, 0, {3, 3}},
      {"board 50 assigned", 50, 4, {0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonthlyHost fx(2);
    // User 1 holds no value in entry 50 and user 2 holds 7, so each case covers both sides of the
    // condition. With board 50 assigned, user 2 must still keep option 3.
    const std::uint32_t value[2] = {0, 7};
    for (std::uint16_t user = 1; user <= 2; ++user) {
      fx.EditUser(user, [&](Edit record) {
        Set(record, BoardEntry(50, EntryValue), value[user - 1]);
        Set(record, BoardEntry(50, EntryOption), 3);
      });
    }
    fx.Ranked(60, 6, c.ranked_count);
    fx.Automatic(c.automatic_board, 0);
    fx.Save();
    SetClock(1996, 5, 7, 9, 0);
    ASSERT_EQ(RunMonthly(fx.host).status, 0);
    Bytes users = fx.host.Read(kUserName);
    for (std::uint16_t user = 1; user <= 2; ++user) {
      Bytes record = GetRecord(users, kinds::kUserRecord, user);
      EXPECT_EQ(Get(record, BoardEntry(50, EntryOption)), c.option_after[user - 1]) << user;
      // The flag is expected for both users in each case, even when no board was assigned.
      EXPECT_EQ(Get(record, user_record::ReorgFlag), 1u);
    }
  }
}

}  // namespace
}  // namespace tavorin::test
