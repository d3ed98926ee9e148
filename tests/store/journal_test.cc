#include "store/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/handle_table.h"
#include "store/session.h"
#include "store/system_file.h"
#include "store/user_file.h"
#include "support/earlier_journal.h"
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
      ASSERT_EQ(SystemFileOpen(session), 0);
      ASSERT_EQ(UserFileOpen(session), 0);
      body();
      SystemFileClose(session);
      UserFileClose(session);
    });
  }

  // The journal an interrupted -MMU of the earlier kind left: the bytes of a
  // board, the monthly section and user 2 as the files hold them now.
  Bytes CommitJournal(bool with_user = true) {
    std::vector<EarlierEntry> entries;
    for (const RecordKind* kind : {&kinds::kBoardRecord, &kinds::kMonthlyInfo, &kinds::kUserRecord}) {
      if (kind == &kinds::kUserRecord && !with_user) continue;
      const std::uint32_t number = kind == &kinds::kBoardRecord ? 5 : kind == &kinds::kUserRecord ? 2 : 0;
      const auto offset = static_cast<std::uint32_t>(RecordOffset(*kind, number));
      const Bytes file = host.Read(kind->file == FileId::kUser ? kUserName : kSystemName);
      entries.push_back({kind->file, offset, Bytes(file.begin() + offset, file.begin() + offset + kind->size), 1, {}});
    }
    const Bytes journal = EarlierJournal(entries);
    host.Write(kJournalName, journal);
    return journal;
  }

  // Overwrites the journalled records, as a run stopped part-way may have.
  Files Scribble() {
    WithFilesOpen([&] {
      BoardRecordImage board = FilledImage<board_record::kSize>(0x11);
      MonthlyInfoImage info = FilledImage<monthly_info::kSize>(0x22);
      UserRecordImage user = FilledImage<user_record::kSize>(0x33);
      BoardRecordWrite(session, 5, board);
      MonthlyInfoWrite(session, info);
      UserRecordWrite(session, 2, user);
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
  SetWriteObserver(session, [](FileId slot, std::uint64_t, std::size_t) { seen->push_back(slot); });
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

// A file under the temporary name was never complete: no look takes it for a
// journal.
TEST_F(JournalTest, FileUnderTheTemporaryNameIsNoJournal) {
  host.Write(kJournalTemporaryName, Bytes(3 * journal_entry::kSize, 0x77));
  Captured(host.dir(), [&] { EXPECT_EQ(LookAtJournal(session).state, JournalState::kNone); });
}

}  // namespace
}  // namespace tavorin::test
