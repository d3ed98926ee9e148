/*
 * Runs the program with -MBI over small title files and checks the per-board index files it
 * writes. Each test lists messages, BoardTitles turns them into the bytes of (tw)bbst, and the
 * expected index is spelled out by hand. ExpectIndexBuild then installs the files, runs the binary
 * and compares status, output and the whole directory, so a stray or missing file fails too; the
 * failure test does these steps itself because it expects status 1. A header's index entry sits at
 * its message number plus one and holds the slot number, a 1 and the stamp in minutes.
 */
#include "maint/board_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "support/host.h"
#include "support/run.h"
#include "support/title_fixture.h"

namespace tavorin::test {
namespace {

const std::string kBanner = "Tavorin Version 0.70\n\n";

using Files = std::map<std::string, Bytes>;

// Stored dates and their minute counts.
struct Stamp {
  const char* date;
  const char* time;
  const char* am_pm;
  // Months count 31 days and years 12 such months: ((year * 12 + month) * 31 + day) * 1440 plus
  // the minute of the day. For 96/ 5/ 7 3:07 pm. that is 35874 * 1440 + 907 = 51659467.
  std::uint32_t minutes;
};
constexpr Stamp kA{"96/ 1/ 1", " 0:00", "am.", 51471360};
constexpr Stamp kB{"96/ 5/ 7", " 3:07", "pm.", 51659467};
// One minute before kD, across the end of a year: 11:59 pm. is minute 1439 of its day, and
// 52007039 is followed directly by 52007040.
constexpr Stamp kC{"96/12/31", "11:59", "pm.", 52007039};
constexpr Stamp kD{"97/ 1/ 1", " 0:00", "am.", 52007040};

// One header as a test describes it. Status 1 marks a live one; msg_no counts from 0, so message 0
// belongs in entry 1 and is shown as 1.
struct Message {
  std::uint32_t status;
  std::uint32_t board;
  std::uint32_t msg_no;
  Stamp stamp;
  std::string caption;
};

Message Live(std::uint32_t board, std::uint32_t msg_no, Stamp stamp, std::string caption = "") {
  return {1, board, msg_no, stamp, std::move(caption)};
}

// The place in the vector gives the slot number: messages[0] becomes slot 1. Stamps and captions
// are written into the finished title file, so TitleFile has to run first. Both links are 0, since
// the index is expected to follow slot order without any chain.
Bytes BoardTitles(const std::vector<Message>& messages) {
  std::vector<Header> headers;
  for (const Message& m : messages) headers.push_back({m.status, m.board, m.msg_no, 0, 0});
  Bytes bbst = TitleFile(kBoardLayout, headers);
  for (std::uint32_t n = 1; n <= messages.size(); ++n) {
    const Message& m = messages[n - 1];
    PutStamp(bbst, n, m.stamp.date, m.stamp.time, m.stamp.am_pm);
    PutText(bbst, n, bbs_title::Caption, m.caption);
  }
  return bbst;
}

// Installs the host, runs -MBI and checks the output, the status and every
// file: the system file and the headers unchanged, the index files as given.
void ExpectIndexBuild(std::uint32_t total, const Bytes& bbst, const std::string& out,
                      const Files& index_files, const Files& existing = {}) {
  Host host;
  Files files{{"(tw)sysd", SystemFile(total, 0)}, {"(tw)bbst", bbst}};
  for (const auto& [name, bytes] : existing) files[name] = bytes;
  for (const auto& [name, bytes] : files) host.Write(name, bytes);
  // Merged after the writes, so that an index file named in both maps is installed with its bytes
  // from existing but expected with those from index_files.
  for (const auto& [name, bytes] : index_files) files[name] = bytes;
  RunResult run = RunBinary(host.dir(), {"-MBI"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + out);
  EXPECT_EQ(host.Snapshot(), files);
}

struct IndexCase {
  const char* name;
  // The TitleTotal stored in the system file. It may differ from messages.size(): the case with
  // dead headers stores 5 over six messages, so slot 6 must not be indexed.
  std::uint32_t total;
  std::vector<Message> messages;
  std::string out;
  Files index_files;
};

TEST(BoardIndex, WritesEntriesAndFillsGapsPerBoard) {
  // A row {slot, 1, minutes} is a header's entry and {0, 0, minutes} a filled gap. In the first
  // case message 3 goes to entry 4 while entry 2 was written last, so entry 3 is filled with
  // kB.minutes. In the case 0,3,1,4, message 1 goes back to entry 2; message 4 then fills entries
  // 3 and 4 before taking entry 5, which replaces what slot 2 had put in entry 4.
  const IndexCase cases[] = {
      {"a gap inside a board carries the Minutes of the entry before it",
       3,
       {Live(4, 0, kA, "a"), Live(4, 1, kB, "b"), Live(4, 3, kC, "c")},
       IndexLine(1, 3, 4, 1, "a") + IndexLine(2, 3, 4, 2, "b") + IndexLine(3, 3, 4, 4, "c"),
       {{"(ix)b004",
         IndexFile({{1, 1, kA.minutes}, {2, 1, kB.minutes}, {0, 0, kB.minutes}, {3, 1, kC.minutes}})}}},
      {"a first message numbered 2 gets empty entries 1 and 2 with Minutes 0",
       1,
       {Live(9, 2, kA)},
       IndexLine(1, 1, 9, 3, ""),
       {{"(ix)b009", IndexFile({{0, 0, 0}, {0, 0, 0}, {1, 1, kA.minutes}})}}},
      {"an empty entry carries the Minutes written last for any board",
       2,
       {Live(7, 0, kB), Live(8, 2, kC)},
       IndexLine(1, 2, 7, 1, "") + IndexLine(2, 2, 8, 3, ""),
       {{"(ix)b007", IndexFile({{1, 1, kB.minutes}})},
        {"(ix)b008", IndexFile({{0, 0, kB.minutes}, {0, 0, kB.minutes}, {2, 1, kC.minutes}})}}},
      {"numbers 0,3,1,4: the gap before 4 starts after the entry written last",
       4,
       {Live(2, 0, kA), Live(2, 3, kB), Live(2, 1, kC), Live(2, 4, kD)},
       IndexLine(1, 4, 2, 1, "") + IndexLine(2, 4, 2, 4, "") + IndexLine(3, 4, 2, 2, "") +
           IndexLine(4, 4, 2, 5, ""),
       {{"(ix)b002", IndexFile({{1, 1, kA.minutes},
                                {3, 1, kC.minutes},
                                {0, 0, kC.minutes},
                                {0, 0, kC.minutes},
                                {4, 1, kD.minutes}})}}},
      {"of two messages with one number the later one keeps the entry",
       2,
       {Live(5, 0, kA, "old"), Live(5, 0, kB, "new")},
       IndexLine(1, 2, 5, 1, "old") + IndexLine(2, 2, 5, 1, "new"),
       {{"(ix)b005", IndexFile({{2, 1, kB.minutes}})}}},
      {"dead, out-of-range and later headers index nothing",
       5,
       {{0, 3, 1, kA, "dead"},
        {2, 3, 2, kA, "two"},
        {1, 151, 0, kA, "151"},
        {1, 999, 0, kA, "deleted"},
        Live(3, 0, kB, "live"),
        Live(6, 0, kC, "after the total")},
       IndexLine(5, 5, 3, 1, "live"),
       {{"(ix)b003", IndexFile({{5, 1, kB.minutes}})}}},
      {"boards 0 and 150 have index files of their own",
       2,
       {Live(150, 0, kA), Live(0, 1, kB)},
       IndexLine(1, 2, 150, 1, "") + IndexLine(2, 2, 0, 2, ""),
       {{"(ix)b150", IndexFile({{1, 1, kA.minutes}})},
        {"(ix)b000", IndexFile({{0, 0, kA.minutes}, {2, 1, kB.minutes}})}}},
      {"TitleTotal 0 reads nothing and creates no index file", 0, {Live(3, 0, kA)}, "", {}},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectIndexBuild(c.total, BoardTitles(c.messages), c.out, c.index_files);
  }
}

// A caption is shown from its own field only, up to its first NUL, with every
// control byte shown as "?"; other bytes, Shift-JIS included, pass unchanged.
TEST(BoardIndex, CaptionIsShownWithinItsFieldWithoutControlBytes) {
  const std::string kanji = Sjis("掲示板のテスト");
  // These 76 bytes fill the field with no NUL, so the field's length alone ends this caption.
  const std::string full(76, 'W');
  // Each control byte becomes one "?", so the shown text keeps its length and \r\n gives two.
  // Space (0x20) and ~ (0x7e) are the first and last printable ASCII characters and must pass.
  std::vector<Message> messages{Live(1, 0, kA, "\x1b[2J\x07ring\x7f\tend\r\n"),
                                Live(1, 1, kA, full), Live(1, 2, kA, kanji),
                                Live(1, 3, kA, "ab"), Live(1, 4, kA, " \x01\x1f\x20~")};
  Bytes bbst = BoardTitles(messages);
  const std::string out = IndexLine(1, 5, 1, 1, "?[2J?ring??end??") + IndexLine(2, 5, 1, 2, full) +
                          IndexLine(3, 5, 1, 3, kanji) + IndexLine(4, 5, 1, 4, "ab") +
                          IndexLine(5, 5, 1, 5, " ??" " ~");
  std::vector<IndexEntry> entries;
  for (std::uint32_t n = 1; n <= 5; ++n) entries.push_back({n, 1, kA.minutes});
  ExpectIndexBuild(5, bbst, out, {{"(ix)b001", IndexFile(entries)}});
}

// The bytes that end a caption or are shown as "?" at every place within the
// eight bytes the build looks at together, and past the last whole eight.
TEST(BoardIndex, CaptionEndsAndControlBytesCountAtEveryPlace) {
  std::vector<Message> messages;
  std::string out;
  std::uint32_t n = 0;
  // The field's 76 bytes are nine groups of eight and four more. Place 71 is the last byte of the
  // ninth group, 72 the first of the rest and 75 the end of the field.
  for (std::size_t place : {0, 1, 7, 8, 9, 15, 16, 71, 72, 75}) {
    // 0x01 and 0x1f are the two ends of the range below space that is shown as "?", and 0x7f lies
    // apart from it. NUL ends the caption instead of being shown.
    for (char odd : {'\0', '\x01', '\x1f', '\x7f'}) {
      std::string caption(76, 'a');
      for (std::size_t i = 0; i < caption.size(); ++i) caption[i] = static_cast<char>('a' + i % 26);
      caption[place] = odd;
      std::string shown = caption;
      if (odd == '\0') {
        // A NUL at place 0 leaves an empty caption.
        shown.resize(place);
      } else {
        shown[place] = '?';
      }
      messages.push_back(Live(1, static_cast<std::uint16_t>(n), kA, caption));
      ++n;
      // n has already been raised here, so it is both the slot and the shown number of message n -
      // 1. The total of 40 is ten places times four bytes.
      out += IndexLine(n, 40, 1, static_cast<std::uint16_t>(n), shown);
    }
  }
  std::vector<IndexEntry> entries;
  for (std::uint32_t i = 1; i <= n; ++i) entries.push_back({i, 1, kA.minutes});
  ExpectIndexBuild(n, BoardTitles(messages), out, {{"(ix)b001", IndexFile(entries)}});
}

// Message number 65535 would need entry 65536, which no index file has: the
// gap up to entry 65535 is filled, its own entry is not written, and the build
// goes on with the next header.
TEST(BoardIndex, MessageNumber65535FillsTheGapAndWritesNoEntry) {
  std::vector<Message> messages{Live(1, 65535, kA, "last"), Live(2, 1, kB), Live(1, 3, kC)};
  std::vector<IndexEntry> board1(65535, IndexEntry{0, 0, 0});
  // Index 3 is entry 4, the place of message 3. Entries 1 to 3 keep Minutes 0 from the first fill;
  // filling them again at this header would have put kB.minutes there.
  board1[3] = {3, 1, kC.minutes};
  // The shared entry still took the Minutes of the header it did not write.
  Files index{{"(ix)b001", IndexFile(board1)},
              {"(ix)b002", IndexFile({{0, 0, kA.minutes}, {2, 1, kB.minutes}})}};
  ExpectIndexBuild(3, BoardTitles(messages),
                   IndexLine(1, 3, 1, 0, "last") + IndexLine(2, 3, 2, 2, "") +
                       IndexLine(3, 3, 1, 4, ""),
                   index);
}

// The build never shortens an index file: entries past the last one written
// keep their bytes, and the file of a board without live headers stays as it
// was.
TEST(BoardIndex, EntriesPastTheLastWrittenAndOtherBoardsStayAsTheyWere) {
  Files existing{{"(ix)b003", Filled(5 * board_index_entry::kSize)},
                 {"(ix)b006", Filled(2 * board_index_entry::kSize)}};
  Bytes board3 = existing["(ix)b003"];
  // Message 1 needs entry 2, so entry 1 is filled as a gap although the file already has bytes
  // there. The copy below covers these two entries, and the other three of the five keep their old
  // bytes.
  Bytes written = IndexFile({{0, 0, 0}, {1, 1, kD.minutes}});
  std::copy(written.begin(), written.end(), board3.begin());
  ExpectIndexBuild(1, BoardTitles({Live(3, 1, kD)}), IndexLine(1, 1, 3, 2, ""),
                   {{"(ix)b003", board3}}, existing);
}

TEST(BoardIndex, SlotThatCannotBeReadWholeIsNotIndexed) {
  Bytes bbst = BoardTitles({Live(3, 0, kA), Live(3, 1, kB)});
  // Slot 2 loses its last byte. Slots 3 and 4, which the total of 4 also counts, are not in the
  // file at all.
  bbst.resize(kinds::kBbsTitle.stride + kinds::kBbsTitle.size - 1);
  ExpectIndexBuild(4, bbst, IndexLine(1, 4, 3, 1, ""), {{"(ix)b003", IndexFile({{1, 1, kA.minutes}})}});
}

// A 32-bit counter would wrap to 0 and never end; reading every slot up to the
// total would take hours.
TEST(BoardIndex, LargestTitleTotalOverSmallFileFinishesAtOnce) {
  const std::uint32_t total = 4294967295u;
  // A steady clock is not moved by changes of the system time, so the limit measures the run
  // itself.
  auto start = std::chrono::steady_clock::now();
  ExpectIndexBuild(total, BoardTitles({Live(3, 0, kA), Live(3, 1, kB)}),
                   IndexLine(1, total, 3, 1, "") + IndexLine(2, total, 3, 2, ""),
                   {{"(ix)b003", IndexFile({{1, 1, kA.minutes}, {2, 1, kB.minutes}})}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(BoardIndex, FailuresWriteNothing) {
  struct Case {
    const char* name;
    std::size_t system_size;
    bool with_titles;
    std::string out;
  };
  // One byte less than this is the longest system file that still lacks part of BbsInfo.
  const std::size_t info_end = kinds::kBbsInfo.base + kinds::kBbsInfo.size;
  const Case cases[] = {
      {"system file too short for BbsInfo", info_end - 1, true,
       Sjis("(Tavorin)Error > システムファイルが壊れています。\n")},
      {"empty system file", 0, true, Sjis("(Tavorin)Error > システムファイルが壊れています。\n")},
      {"no header file", kSystemFileSize, false, Sjis("(error:) (tw)bbst ファイルが 存在しません\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    Files files{{"(tw)sysd", SystemFile(1, 0)}};
    // The full size in the last case leaves the system file whole, so that the missing title file
    // is the one thing that can stop the run.
    files["(tw)sysd"].resize(c.system_size);
    if (c.with_titles) files["(tw)bbst"] = BoardTitles({Live(3, 0, kA)});
    for (const auto& [name, bytes] : files) host.Write(name, bytes);
    RunResult run = RunBinary(host.dir(), {"-MBI"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + c.out);
    // An unchanged directory also shows that no index file was created before the failure was
    // found.
    EXPECT_EQ(host.Snapshot(), files);
  }
}

}  // namespace
}  // namespace tavorin::test
