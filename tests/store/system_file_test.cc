/*
 * Checks that each read and write of the system file moves exactly the bytes of its own section or
 * record, at fixed offsets, and leaves the rest alone. A table of operations reduced to byte
 * vectors lets one test body cover all the plain pairs; short files, growth and the stamp section
 * have tests of their own. Each test writes a whole file into the host, opens it through the
 * session, calls the operation, closes, and only then compares the file on disk.
 */
#include "store/system_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "store/catalogue.h"
#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

// One section or record operation pair, reduced to byte vectors so that a
// single body can run them all.
struct Operation {
  std::string name;
  // The record number for numbered operations, 0 for sections, which have none.
  std::uint32_t number;
  std::uint64_t offset;
  std::size_t size;
  // Both functions return how many whole items were moved, so 1 is success and 0 a short transfer.
  std::function<std::size_t(Session&, Bytes&)> read;
  std::function<std::size_t(Session&, const Bytes&)> write;
};

// N must match the image type of both functions, so a wrong size in the table does not compile.
template <std::size_t N>
Operation Section(std::string name, std::uint64_t offset, std::size_t (*read)(Session&, Image<N>&),
                  std::size_t (*write)(Session&, const Image<N>&)) {
  return Operation{std::move(name), 0, offset, N, ReadingBytes<N>(read), WritingBytes<N>(write)};
}

// The lambdas capture the number and the function pointers by value, because the Operation
// outlives this call.
template <std::size_t N>
Operation Numbered(std::string name, std::uint16_t number, std::uint64_t offset,
                   std::size_t (*read)(Session&, std::uint16_t, Image<N>&),
                   std::size_t (*write)(Session&, std::uint16_t, const Image<N>&)) {
  return Operation{std::move(name),
                   number,
                   offset,
                   N,
                   ReadingBytes<N>([=](Session& session, Image<N>& image) {
                     return read(session, number, image);
                   }),
                   WritingBytes<N>([=](Session& session, const Image<N>& image) {
                     return write(session, number, image);
                   })};
}

// Records lie 200 bytes apart: board n at 1100 + 200 * n and file area n at 31500 + 200 * n, so
// board 150 is at 31100 and area 49 at 41300. The first and last numbers are tried along with one
// between, since the slot after the last already belongs to another section: board 151 would fall
// on FswInfo at 31300.
std::vector<Operation> Operations() {
  return {
      Section<28>("UserInfo", 200, UserInfoRead, UserInfoWrite),
      Section<83>("LogInfo", 500, LogInfoRead, LogInfoWrite),
      Section<16>("MailInfo", 700, MailInfoRead, MailInfoWrite),
      Section<38>("BbsInfo", 900, BbsInfoRead, BbsInfoWrite),
      Section<38>("FswInfo", 31300, FswInfoRead, FswInfoWrite),
      Section<328>("Section41500", 41500, Section41500Read, Section41500Write),
      Section<100>("Section42000", 42000, Section42000Read, Section42000Write),
      Section<4>("Section42100", 42100, Section42100Read, Section42100Write),
      Section<46>("MonthlyInfo", 42200, MonthlyInfoRead, MonthlyInfoWrite),
      Section<100>("Section42300", 42300, Section42300Read, Section42300Write),
      Numbered<141>("board 0", 0, 1100, BoardRecordRead, BoardRecordWrite),
      Numbered<141>("board 1", 1, 1300, BoardRecordRead, BoardRecordWrite),
      Numbered<141>("board 150", 150, 31100, BoardRecordRead, BoardRecordWrite),
      Numbered<135>("file area 0", 0, 31500, FileAreaRecordRead, FileAreaRecordWrite),
      Numbered<135>("file area 30", 30, 37500, FileAreaRecordRead, FileAreaRecordWrite),
      Numbered<135>("file area 49", 49, 41300, FileAreaRecordRead, FileAreaRecordWrite),
  };
}

class SystemFile : public StoreTest {
 protected:
  Host host;
};

TEST_F(SystemFile, EachReadMovesExactlyItsOwnBytes) {
  const Bytes file = Ramp(kSystemFileSize);
  host.Write("(tw)sysd", file);
  for (const Operation& op : Operations()) {
    Bytes buffer(op.size, 0);
    std::size_t moved = 0;
    Captured(host.dir(), [&] {
      ASSERT_EQ(SystemFileOpen(session), 0);
      moved = op.read(session, buffer);
      SystemFileClose(session);
    });
    EXPECT_EQ(moved, 1u) << op.name;
    EXPECT_EQ(buffer, Slice(file, op.offset, op.size)) << op.name;
  }
  // Opening, reading and closing for every operation must not have written anything.
  EXPECT_EQ(host.Read("(tw)sysd"), file);
}

// Board 150 ends at 31241: FswInfo at 31300 and the other 59 bytes of the slot
// stay as they were; the same holds for every section and slot.
TEST_F(SystemFile, EachWriteChangesExactlyItsOwnBytes) {
  for (const Operation& op : Operations()) {
    // Written afresh for each operation, so bytes changed by an earlier one cannot hide a stray
    // write by this one.
    const Bytes file = Filled(kSystemFileSize);
    host.Write("(tw)sysd", file);
    const Bytes image = Ramp(op.size, 1);
    std::size_t moved = 0;
    std::string out = Captured(host.dir(), [&] {
      ASSERT_EQ(SystemFileOpen(session), 0);
      moved = op.write(session, image);
      SystemFileClose(session);
    });
    EXPECT_EQ(moved, 1u) << op.name;
    // A successful write prints nothing.
    EXPECT_EQ(out, "") << op.name;
    EXPECT_EQ(host.Read("(tw)sysd"), Spliced(file, op.offset, image)) << op.name;
  }
}

TEST_F(SystemFile, AShortFileGivesAShortReadThatKeepsTheRestOfTheBuffer) {
  const Bytes file = Ramp(530);  // LogInfo has 30 of its 83 bytes
  host.Write("(tw)sysd", file);
  LogInfoImage log = FilledImage<log_info::kSize>(0x11);
  TitleInfoImage bbs = FilledImage<title_info::kSize>(0x22);
  // Starts at a value neither read can return, so the zeros checked below really come from the
  // calls.
  std::size_t log_read = 9;
  std::size_t bbs_read = 9;
  Captured(host.dir(), [&] {
    SystemFileOpen(session);
    log_read = LogInfoRead(session, log);
    bbs_read = BbsInfoRead(session, bbs);
    SystemFileClose(session);
  });
  EXPECT_EQ(log_read, 0u);
  EXPECT_EQ(bbs_read, 0u);
  // The 30 bytes that exist are stored although the read counts as 0, and the other 53 keep their
  // 0x11. BbsInfo at 900 lies wholly past the end, so its buffer is not touched at all.
  EXPECT_EQ(Bytes(log.begin(), log.end()),
            Spliced(Filled(log_info::kSize, 0x11), 0, Slice(file, 500, 30)));
  EXPECT_EQ(bbs, FilledImage<title_info::kSize>(0x22));
  EXPECT_EQ(host.Read("(tw)sysd"), file);
}

TEST_F(SystemFile, AWritePastTheEndGrowsTheFileToTheRecordsEnd) {
  host.Write("(tw)sysd", Filled(1000));
  Captured(host.dir(), [&] {
    SystemFileOpen(session);
    BoardRecordWrite(session, 0, FilledImage<board_record::kSize>(0x01));
    SystemFileClose(session);
  });
  Bytes file = host.Read("(tw)sysd");
  // Board 0 starts at 1100 and has 141 bytes, which makes 1241: the file ends with the record and
  // not with its 200-byte slot.
  ASSERT_EQ(file.size(), 1241u);
  EXPECT_EQ(Slice(file, 0, 1000), Filled(1000));
  EXPECT_EQ(Slice(file, 1100, 141), Filled(141, 0x01));
}

// Hour 15 must come out as " 3:07" with "pm.", and the one-digit month and day padded with a
// blank.
CalendarReading May1996() { return {1996, 5, 7, 15, 7}; }
// Midnight is written as hour 0 with "am.", not as 12, and the year 2005 as "05".
CalendarReading Midnight2005() { return {2005, 12, 31, 0, 0}; }

// Builds the expected section: zeros except for the directory, the count and three strings. The
// copied lengths include the closing zero, so the date must have 8 characters, the time 5 and the
// last string 3; that one ends the section at byte 57.
Bytes StampImage(const char* date, const char* time, const char* am_pm, std::uint32_t count) {
  Bytes image(stamp_info::kSize, 0);
  std::memcpy(image.data(), "sysdat\\", 7);
  Set(image, stamp_info::StampCount, count);
  std::memcpy(image.data() + 38, date, 9);
  std::memcpy(image.data() + 47, time, 6);
  std::memcpy(image.data() + 53, am_pm, 4);
  return image;
}

TEST_F(SystemFile, StampInfoWriteReplacesTheWholeSectionFromTheClock) {
  struct Case {
    CalendarSource clock;
    const char* date;
    const char* time;
    const char* am_pm;
  };
  const Case cases[] = {
      {May1996, "96/ 5/ 7", " 3:07", "pm."},
      {Midnight2005, "05/12/31", " 0:00", "am."},
  };
  for (const Case& c : cases) {
    // The filler makes leftovers visible: gaps between the strings must become zero, and the count
    // too.
    const Bytes file = Filled(kSystemFileSize);
    host.Write("(tw)sysd", file);
    // Set before the write, which takes its date and time from the session's calendar.
    session.SetCalendar(c.clock);
    std::size_t written = 0;
    Captured(host.dir(), [&] {
      SystemFileOpen(session);
      written = StampInfoWrite(session);
      SystemFileClose(session);
    });
    EXPECT_EQ(written, 1u) << c.date;
    EXPECT_EQ(host.Read("(tw)sysd"), Spliced(file, 400, StampImage(c.date, c.time, c.am_pm, 0)))
        << c.date;
  }
}

TEST_F(SystemFile, StampCountReadAndWriteTouchOnlyTheCount) {
  Bytes file = Spliced(Filled(kSystemFileSize), 400, Ramp(stamp_info::kSize));
  host.Write("(tw)sysd", file);
  std::uint32_t before = 0;
  std::uint32_t after = 0;
  int written = 9;
  Captured(host.dir(), [&] {
    SystemFileOpen(session);
    before = StampCountRead(session);
    written = StampCountWrite(session, 0xCAFEF00D);
    after = StampCountRead(session);
    SystemFileClose(session);
  });
  // The count is at byte 32 of the section, lowest byte first, and the ramp holds 32, 33, 34 and
  // 35 there, giving 0x23222120.
  EXPECT_EQ(before, 32u | 33u << 8 | 34u << 16 | 35u << 24);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(after, 0xCAFEF00Du);
  // The new count as stored, at 400 + 32 = 432.
  const std::uint8_t count[] = {0x0D, 0xF0, 0xFE, 0xCA};
  EXPECT_EQ(host.Read("(tw)sysd"), Spliced(file, 432, count));
}

TEST_F(SystemFile, StampCountAndStampInfoWriteInEitherOrder) {
  const Bytes file = Filled(kSystemFileSize);
  host.Write("(tw)sysd", file);
  session.SetCalendar(May1996);
  std::uint32_t seven = 0;
  std::uint32_t reset = 9;
  Bytes after_count;
  Captured(host.dir(), [&] {
    SystemFileOpen(session);
    StampInfoWrite(session);
    StampCountWrite(session, 7);
    seven = StampCountRead(session);
    // Closed before the file is read from the disk, so that the count is sure to have been written
    // out.
    SystemFileClose(session);
    after_count = host.Read("(tw)sysd");
    SystemFileOpen(session);
    // Writing the section again starts the count over, so a count that should last has to be
    // written after the stamp.
    StampInfoWrite(session);
    reset = StampCountRead(session);
    SystemFileClose(session);
  });
  EXPECT_EQ(seven, 7u);
  EXPECT_EQ(after_count, Spliced(file, 400, StampImage("96/ 5/ 7", " 3:07", "pm.", 7)));
  EXPECT_EQ(reset, 0u);
  EXPECT_EQ(host.Read("(tw)sysd"), Spliced(file, 400, StampImage("96/ 5/ 7", " 3:07", "pm.", 0)));
}

TEST_F(SystemFile, StampCountWriteLeavesASectionItCannotReadWhole) {
  // An empty file, one that ends where the section starts, one with three of the count's four
  // bytes, and one that has the whole count but lacks the section's last byte.
  for (std::size_t size : {0, 400, 435, 456}) {
    const Bytes file = Ramp(size);
    host.Write("(tw)sysd", file);
    int result = 9;
    Captured(host.dir(), [&] {
      SystemFileOpen(session);
      result = StampCountWrite(session, 7);
      SystemFileClose(session);
    });
    // The same 0 that a successful write returns, so the result does not tell the two apart; the
    // unchanged file does.
    EXPECT_EQ(result, 0) << size;
    EXPECT_EQ(host.Read("(tw)sysd"), file) << size;
  }
}

}  // namespace
}  // namespace tavorin::test
