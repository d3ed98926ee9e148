#include "store/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/handle_table.h"
#include "store/session.h"
#include "store/system_file.h"
#include "store/user_file.h"
#include "support/monthly_fixture.h"

namespace tavorin::test {
namespace {

// Bytes that differ from place to place, so a record put back at the wrong
// offset shows.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251 + seed);
  return bytes;
}

class JournalTest : public MonthlyTest {
 protected:
  void SetUp() override {
    host.Write(kSystemName, Pattern(kSystemFileSize, 1));
    host.Write(kUserName, Pattern(4 * user_record::kSize, 2));
    original = host.Snapshot();
  }

  // Runs `body` in the host's directory with the system and user files open.
  template <typename Body>
  void WithFilesOpen(Body body) {
    Captured(host.dir(), [&] {
      ASSERT_EQ(SystemFileOpen(), 0);
      ASSERT_EQ(UserFileOpen(), 0);
      body();
      SystemFileClose();
      UserFileClose();
    });
  }

  // A committed journal of a board, the monthly section and user 2.
  Bytes CommitJournal(bool with_user = true) {
    WithFilesOpen([&] {
      JournalBegin(session);
      EXPECT_TRUE(JournalSave(session, kinds::kBoardRecord, 5));
      EXPECT_TRUE(JournalSave(session, kinds::kMonthlyInfo, 0));
      if (with_user) {
        EXPECT_TRUE(JournalSave(session, kinds::kUserRecord, 2));
      }
      JournalCommit(session);
      EXPECT_FALSE(IsOpen(FileId::kJournal));
    });
    return host.Read(kJournalName);
  }

  // Overwrites the journalled records, as a run stopped part-way may have.
  Files Scribble() {
    WithFilesOpen([] {
      BoardRecordImage board = FilledImage<board_record::kSize>(0x11);
      MonthlyInfoImage info = FilledImage<monthly_info::kSize>(0x22);
      UserRecordImage user = FilledImage<user_record::kSize>(0x33);
      BoardRecordWrite(5, board);
      MonthlyInfoWrite(info);
      UserRecordWrite(2, user);
    });
    Files scribbled = host.Snapshot();
    scribbled.erase(kJournalName);
    return scribbled;
  }

  void Recover() {
    WithFilesOpen([&] { JournalRecover(session); });
  }

  Host host;
  Files original;
  Session session;
};

TEST_F(JournalTest, CompleteJournalPutsBackTheSavedBytesAndGoes) {
  Bytes journal = CommitJournal();
  EXPECT_EQ(journal.size(), journal_header::kSize + 3 * journal_entry::kSize +
                                board_record::kSize + monthly_info::kSize + user_record::kSize);
  Scribble();
  Recover();
  ExpectFiles(host, original);
}

TEST_F(JournalTest, RecoveringTwiceOrWithoutAJournalChangesNothing) {
  const Bytes journal = CommitJournal();
  Scribble();
  Recover();
  ExpectFiles(host, original);
  host.Write(kJournalName, journal);
  Recover();
  ExpectFiles(host, original);
  Files scribbled = Scribble();
  std::vector<FileId> writes;
  static std::vector<FileId>* seen = &writes;
  SetWriteObserver([](FileId slot, std::uint64_t, std::size_t) { seen->push_back(slot); });
  Recover();
  EXPECT_TRUE(writes.empty());
  ExpectFiles(host, scribbled);
}

// A journal reaches its name only once it is whole and on the disk, so one
// cut anywhere (even within its header), changed anywhere or longer than its
// entries was damaged after the run had begun to write in place: it is
// refused and kept, and nothing is written. (Without the user record the
// journal is short enough to try every byte.)
TEST_F(JournalTest, JournalThatDoesNotReadBackWholeIsRefusedAndKept) {
  const Bytes journal = CommitJournal(false);
  const Files scribbled = Scribble();
  auto expect = [&](const Bytes& left, const std::string& what) {
    host.Write(kJournalName, left);
    Recovery recovery = Recovery::kPutBack;
    JournalState state = JournalState::kNone;
    WithFilesOpen([&] {
      state = LookAtJournal(session).state;
      recovery = JournalRecover(session);
    });
    Files expected = scribbled;
    expected[kJournalName] = left;
    EXPECT_EQ(state, JournalState::kDamaged) << what;
    EXPECT_EQ(recovery, Recovery::kStale) << what;
    ExpectFiles(host, expected);
    return !HasFailure();
  };
  for (std::size_t size = 0; size < journal.size(); ++size) {
    if (!expect(Bytes(journal.begin(), journal.begin() + static_cast<long>(size)),
                "journal cut to " + std::to_string(size) + " bytes")) {
      return;
    }
  }
  for (std::size_t at = 0; at < journal.size(); ++at) {
    Bytes changed = journal;
    changed[at] ^= 0x40;
    if (!expect(changed, "journal changed at offset " + std::to_string(at))) return;
  }
  Bytes longer = journal;
  longer.resize(journal.size() + journal_entry::kSize + 1, 0);
  expect(longer, "journal with bytes past its entries");
}

// Until its commit the journal lies under the temporary name, which no look
// takes for a journal; the commit renames it whole, and the next journal
// replaces a file the temporary name still holds.
TEST_F(JournalTest, JournalHasItsNameOnlyOnceCommitted) {
  Files before_commit;
  WithFilesOpen([&] {
    JournalBegin(session);
    EXPECT_TRUE(JournalSave(session, kinds::kBoardRecord, 5));
    FlushStream(FileId::kJournal);
    before_commit = host.Snapshot();
    EXPECT_EQ(LookAtJournal(session).state, JournalState::kNone);
    JournalCommit(session);
  });
  EXPECT_EQ(before_commit.count(kJournalName), 0u);
  EXPECT_EQ(before_commit.count(kJournalTemporaryName), 1u);
  const Files committed = host.Snapshot();
  EXPECT_EQ(committed.count(kJournalTemporaryName), 0u);
  ASSERT_EQ(committed.count(kJournalName), 1u);
  host.Remove(kJournalName);
  host.Write(kJournalTemporaryName, Bytes(3 * journal_entry::kSize, 0x77));
  Captured(host.dir(), [&] { EXPECT_EQ(LookAtJournal(session).state, JournalState::kNone); });
  const Bytes replaced = CommitJournal(false);
  EXPECT_EQ(replaced.size(), journal_header::kSize + 2 * journal_entry::kSize +
                                 board_record::kSize + monthly_info::kSize);
  Files expected = original;
  expected[kJournalName] = replaced;
  ExpectFiles(host, expected);
}

// Adjacent user records share entries of up to 32 records; records that
// cannot be read whole are left out, one by one.
TEST_F(JournalTest, RunsOfRecordsAreSavedInBlocksUpToTheEndOfTheFile) {
  host.Write(kUserName, Pattern(41 * user_record::kSize + 100, 2));
  original = host.Snapshot();
  struct Case {
    std::uint32_t first, count, saved, entries;
  };
  const Case cases[] = {{1, 40, 40, 2}, {1, 32, 32, 1}, {30, 20, 11, 11}, {41, 3, 0, 0},
                        {0, 1, 1, 1},   {5, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    WithFilesOpen([&] {
      JournalBegin(session);
      EXPECT_EQ(JournalSave(session, kinds::kUserRecord, c.first, c.count), c.saved);
      JournalCommit(session);
    });
    Bytes journal = host.Read(kJournalName);
    EXPECT_EQ(journal.size(), journal_header::kSize + c.entries * journal_entry::kSize +
                                  c.saved * user_record::kSize);
    EXPECT_EQ(Get(journal, journal_header::EntryCount), c.entries);
    Bytes scribbled(41 * user_record::kSize + 100, 0x5A);
    host.Write(kUserName, scribbled);
    Recover();
    Bytes expected = original.at(kUserName);
    for (std::size_t i = 0; i < scribbled.size(); ++i) {
      std::size_t user = i / user_record::kSize;
      if (user < c.first || user >= c.first + c.saved) expected[i] = 0x5A;
    }
    EXPECT_EQ(host.Read(kUserName), expected);
    host.Write(kUserName, original.at(kUserName));
  }
}

TEST_F(JournalTest, FinishRemovesTheJournal) {
  CommitJournal();
  Captured(host.dir(), [&] { JournalFinish(session); });
  ExpectFiles(host, original);
}

}  // namespace
}  // namespace tavorin::test
