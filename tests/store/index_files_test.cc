/*
 * Checks the board index files through the store's own calls: each board has one file of 16-byte
 * entries, numbered from 1. Each test lays out files in a temporary host, makes the calls inside
 * its directory, then compares the bytes left on disk. A write leaves its board's slot open until
 * BoardIndexClose, whereas a read or an existence check leaves the index slot closed by itself. A
 * file that cannot be opened ends the run with status 1 and a message, which the last two tests
 * catch with RunToStop.
 */
#include "store/index_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "store/handle_table.h"
#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

class IndexFiles : public StoreTest {
 protected:
  // GoogleTest builds a new fixture for each test, so files written here never carry over to the
  // next one.
  Host host;
};

// The bytes equal Ramp(16, seed), so a test can look for that same ramp in the file afterwards.
BoardIndexEntryImage Entry(std::uint8_t seed) {
  BoardIndexEntryImage entry{};
  Bytes bytes = Ramp(16, seed);
  std::copy(bytes.begin(), bytes.end(), entry.begin());
  return entry;
}

TEST_F(IndexFiles, NamesHaveThreeDigitsWithLeadingZeros) {
  EXPECT_EQ(BoardIndexName(0), "(ix)b000");
  EXPECT_EQ(BoardIndexName(7), "(ix)b007");
  EXPECT_EQ(BoardIndexName(150), "(ix)b150");
}

TEST_F(IndexFiles, FirstWriteCreatesTheFileAndEntriesLieAt16TimesNumberLessOne) {
  struct Case {
    std::uint16_t board;
    std::uint16_t entry;
    const char* name;
    std::uint64_t offset;
  };
  // Offsets are 16 * (entry - 1): entry 4096 gives 65520 and entry 4097 gives 65536, the first
  // that 16 bits cannot hold, so an offset cut to 16 bits would show here.
  const Case cases[] = {
      {0, 1, "(ix)b000", 0},        {150, 1, "(ix)b150", 0},      {7, 2, "(ix)b007", 16},
      {9, 4096, "(ix)b009", 65520}, {9, 4097, "(ix)b009", 65536}, {12, 65535, "(ix)b012", 1048544},
  };
  for (const Case& c : cases) {
    // A host for each case, so the single file in the snapshot must be the one this write created.
    Host fresh;
    int result = 9;
    std::string out = Captured(fresh.dir(), [&] {
      result = BoardIndexWrite(session, c.board, c.entry, Entry(1));
      EXPECT_TRUE(IsOpen(session, IndexSlot(c.board)));
      EXPECT_EQ(BoardIndexClose(session), 0);
      EXPECT_FALSE(IsOpen(session, IndexSlot(c.board)));
    });
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(out, "");
    auto files = fresh.Snapshot();
    ASSERT_EQ(files.size(), 1u) << c.name;
    ASSERT_TRUE(files.count(c.name)) << c.name;
    const Bytes& file = files[c.name];
    ASSERT_EQ(file.size(), c.offset + 16) << c.name;
    EXPECT_EQ(Slice(file, c.offset, 16), Ramp(16, 1)) << c.name;
  }
}

TEST_F(IndexFiles, WriteIntoAFiveEntryFileReplacesOneEntry) {
  const Bytes file = Filled(80);
  host.Write("(ix)b042", file);
  Captured(host.dir(), [&] {
    // Entry 3 covers bytes 32 to 47; the two entries on either side must stay as they were.
    BoardIndexWrite(session, 42, 3, Entry(2));
    BoardIndexClose(session);
  });
  EXPECT_EQ(host.Read("(ix)b042"), Spliced(file, 32, Ramp(16, 2)));
}

TEST_F(IndexFiles, ReadTakesOneEntryAndKeepsTheBufferPastTheEnd) {
  const Bytes file = Ramp(88);  // entry 6 has 8 of its 16 bytes
  host.Write("(ix)b150", file);
  BoardIndexEntryImage first{};
  BoardIndexEntryImage fifth{};
  // Entry 6 starts at byte 80 of 88, so 8 bytes arrive and the other 8 keep 0x11; entry 7 would
  // start at 96, so its buffer keeps every 0x22.
  BoardIndexEntryImage partial = FilledImage<16>(0x11);
  BoardIndexEntryImage beyond = FilledImage<16>(0x22);
  int result = 9;
  Captured(host.dir(), [&] {
    result = BoardIndexRead(session, 150, 1, first);
    BoardIndexRead(session, 150, 5, fifth);
    BoardIndexRead(session, 150, 6, partial);
    BoardIndexRead(session, 150, 7, beyond);
    EXPECT_FALSE(IsOpen(session, FileId::kIndex));
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Bytes(first.begin(), first.end()), Slice(file, 0, 16));
  EXPECT_EQ(Bytes(fifth.begin(), fifth.end()), Slice(file, 64, 16));
  EXPECT_EQ(Bytes(partial.begin(), partial.end()),
            Spliced(Filled(16, 0x11), 0, Slice(file, 80, 8)));
  EXPECT_EQ(beyond, FilledImage<16>(0x22));
  EXPECT_EQ(host.Read("(ix)b150"), file);
}

TEST_F(IndexFiles, ExistsLooksAtBoardZerosFileOnly) {
  int result = 9;
  std::string out = Captured(host.dir(), [&] { result = BoardIndexExists(session); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "");
  // Index files of other boards must not change the answer.
  host.Write("(ix)b001", Filled(16));
  host.Write("(ix)b150", Filled(16));
  Captured(host.dir(), [&] { result = BoardIndexExists(session); });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(host.Exists("(ix)b000")) << "the test created the file";
  host.Write("(ix)b000", Filled(16));
  Captured(host.dir(), [&] {
    result = BoardIndexExists(session);
    EXPECT_FALSE(IsOpen(session, FileId::kIndex));
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(host.Read("(ix)b000"), Filled(16));
}

TEST_F(IndexFiles, ReadOfAMissingFileStops) {
  // Board 0 has a file but board 3 has none; the count of one file at the end shows that the
  // failed read created nothing.
  host.Write("(ix)b000", Filled(16));
  BoardIndexEntryImage entry{};
  RunResult run = RunToStop(session, host.dir(), [&] { BoardIndexRead(session, 3, 1, entry); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, Sjis("(Vorn)Error > BBS Index ファイルが 開けません\n"));
  EXPECT_EQ(host.Snapshot().size(), 1u);
}

TEST_F(IndexFiles, WriteThatCanNeitherOpenNorCreateStops) {
  // A directory holding the file's name makes both the open and the create fail.
  fs::create_directory(host.Path("(ix)b003"));
  RunResult run = RunToStop(session, host.dir(), [&] { BoardIndexWrite(session, 3, 1, Entry(0)); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, Sjis("(Vorn)Error > BBS Index ファイルが 開けません\n"));
}

}  // namespace
}  // namespace tavorin::test
