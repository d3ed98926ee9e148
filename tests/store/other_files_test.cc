/*
 * Checks the files that their open call creates when they are missing, giving 1 for a created file
 * and 0 for one that was there. A created file takes writes at once but delivers no records until
 * it is closed and opened again. Where records lie is checked from a table: each entry joins a
 * file's open and close with one record's read and write, reduced to byte vectors, so that a
 * single loop can run record types of different sizes and compare whole files.
 */
#include "store/other_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

class OtherFiles : public StoreTest {
 protected:
  Host host;
};

template <std::size_t N>
Image<N> RampImage(std::uint8_t seed) {
  Image<N> image;
  Bytes bytes = Ramp(N, seed);
  std::copy(bytes.begin(), bytes.end(), image.begin());
  return image;
}

TEST_F(OtherFiles, OpenCreatesAMissingFileThatReadsNothingUntilReopened) {
  int created = 9;
  int reopened = 9;
  std::size_t read_new = 9;
  std::size_t written = 0;
  std::size_t read_again = 0;
  GmrsIdImage id = FilledImage<50>(0x11);
  GmrsIdImage again{};
  std::string out = Captured(host.dir(), [&] {
    created = GmrsFileOpen(session);
    read_new = GmrsIdRead(session, 1, id);
    written = GmrsIdWrite(session, 3, RampImage<50>(1));
    // Adding the second result lets one check cover both reads: id 1 was not written, id 3 just
    // was, and neither is delivered while the created file stays open.
    read_new += GmrsIdRead(session, 3, id);
    GmrsFileClose(session);
    reopened = GmrsFileOpen(session);
    read_again = GmrsIdRead(session, 3, again);
    GmrsFileClose(session);
  });
  EXPECT_EQ(created, 1);
  EXPECT_EQ(read_new, 0u);
  EXPECT_EQ(id, FilledImage<50>(0x11));
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(reopened, 0);
  EXPECT_EQ(read_again, 1u);
  EXPECT_EQ(again, RampImage<50>(1));
  EXPECT_EQ(out, "");
  Bytes file = host.Read("(tw)gmrs");
  // Id 3 starts at (3 - 1) * 50 = 100, so the file ends at 150; the two skipped ids are not
  // checked.
  ASSERT_EQ(file.size(), 150u);
  EXPECT_EQ(Slice(file, 100, 50), Ramp(50, 1));
}

TEST_F(OtherFiles, OpenOfAMissingFileLeavesAnEmptyFile) {
  int result = 9;
  Captured(host.dir(), [&] {
    result = GmrsFileOpen(session);
    GmrsFileClose(session);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(host.Read("(tw)gmrs"), Bytes{});
}

TEST_F(OtherFiles, FirstGmrsRecordOfTheSecondRegionGrowsANewFileTo51519) {
  Captured(host.dir(), [&] {
    GmrsFileOpen(session);
    GmrsRecWrite(session, 1, RampImage<1519>(2));
    GmrsFileClose(session);
  });
  Bytes file = host.Read("(tw)gmrs");
  // The second region starts behind 1000 ids of 50 bytes, so its first record ends at 50000 +
  // 1519.
  ASSERT_EQ(file.size(), 51519u);
  EXPECT_EQ(Slice(file, 50000, 1519), Ramp(1519, 2));
}

// One record operation pair of one file, reduced to byte vectors.
struct Operation {
  std::string what;
  std::string file;
  // Where the record must start, written out in the table and not computed, so that the check does
  // not repeat the store's own arithmetic.
  std::uint64_t offset;
  std::size_t size;
  int (*open)(Session&);
  int (*close)(Session&);
  std::function<std::size_t(Session&, Bytes&)> read;
  std::function<std::size_t(Session&, const Bytes&)> write;
};

// Callers name Number because a literal such as 1 would be deduced as int and clash with the type
// in the read and write signatures. The lambdas capture by copy: number and both function pointers
// are parameters, gone once Op returns, while the Operation lives on.
template <std::size_t N, typename Number>
Operation Op(std::string what, std::string file, int (*open)(Session&), int (*close)(Session&),
             Number number, std::uint64_t offset, std::size_t (*read)(Session&, Number, Image<N>&),
             std::size_t (*write)(Session&, Number, const Image<N>&)) {
  return Operation{std::move(what),
                   std::move(file),
                   offset,
                   N,
                   open,
                   close,
                   ReadingBytes<N>([=](Session& session, Image<N>& image) {
                     return read(session, number, image);
                   }),
                   WritingBytes<N>([=](Session& session, const Image<N>& image) {
                     return write(session, number, image);
                   })};
}

std::vector<Operation> Operations() {
  using U32 = std::uint32_t;
  using U16 = std::uint16_t;
  // The entries sit at the edges of the regions. Gmrs id 1000 ends right where the records begin
  // at 50000, and record 3 at 54000 shows a step of 2000 for 1519 bytes. In the loop file, chat
  // 200 ends at 20000 and sys 10000 at 1020000, where the next region starts; ai 65535 lies at
  // 1020000 + 65534 * 100 = 7573400.
  return {
      Op<50, U32>("gmrs id 1", "(tw)gmrs", GmrsFileOpen, GmrsFileClose, 1, 0, GmrsIdRead,
                  GmrsIdWrite),
      Op<50, U32>("gmrs id 1000", "(tw)gmrs", GmrsFileOpen, GmrsFileClose, 1000, 49950, GmrsIdRead,
                  GmrsIdWrite),
      Op<1519, U32>("gmrs rec 1", "(tw)gmrs", GmrsFileOpen, GmrsFileClose, 1, 50000, GmrsRecRead,
                    GmrsRecWrite),
      Op<1519, U32>("gmrs rec 3", "(tw)gmrs", GmrsFileOpen, GmrsFileClose, 3, 54000, GmrsRecRead,
                    GmrsRecWrite),
      Op<64, U32>("gmtk rec 1", "(tw)gmtk", GmtkFileOpen, GmtkFileClose, 1, 0, GmtkRecRead,
                  GmtkRecWrite),
      Op<64, U32>("gmtk rec 5", "(tw)gmtk", GmtkFileOpen, GmtkFileClose, 5, 256, GmtkRecRead,
                  GmtkRecWrite),
      Op<100, U16>("chat 1", "(tw)loop", LoopFileOpen, LoopFileClose, 1, 0, ChatMsgRead,
                   ChatMsgWrite),
      Op<100, U16>("chat 200", "(tw)loop", LoopFileOpen, LoopFileClose, 200, 19900, ChatMsgRead,
                   ChatMsgWrite),
      Op<100, U16>("sys 1", "(tw)loop", LoopFileOpen, LoopFileClose, 1, 20000, SysMsgRead,
                   SysMsgWrite),
      Op<100, U16>("sys 10000", "(tw)loop", LoopFileOpen, LoopFileClose, 10000, 1019900, SysMsgRead,
                   SysMsgWrite),
      Op<100, U16>("ai 1", "(tw)loop", LoopFileOpen, LoopFileClose, 1, 1020000, AiMsgRead,
                   AiMsgWrite),
      Op<100, U16>("ai 65535", "(tw)loop", LoopFileOpen, LoopFileClose, 65535, 7573400, AiMsgRead,
                   AiMsgWrite),
  };
}

TEST_F(OtherFiles, RecordsLieInTheirRegions) {
  for (const Operation& op : Operations()) {
    // Seven bytes follow the record, so a transfer that runs too far or a write that cuts the file
    // short shows up in the comparisons.
    const Bytes file = Ramp(op.offset + op.size + 7);
    host.Write(op.file, file);
    Bytes read(op.size, 0);
    int opened = 9;
    std::size_t moved = 0;
    Captured(host.dir(), [&] {
      opened = op.open(session);
      moved = op.read(session, read);
      op.close(session);
    });
    EXPECT_EQ(opened, 0) << op.what;
    EXPECT_EQ(moved, 1u) << op.what;
    EXPECT_EQ(read, Slice(file, op.offset, op.size)) << op.what;
    EXPECT_EQ(host.Read(op.file), file) << op.what;

    const Bytes record = Ramp(op.size, 3);
    Captured(host.dir(), [&] {
      op.open(session);
      moved = op.write(session, record);
      op.close(session);
    });
    EXPECT_EQ(moved, 1u) << op.what;
    EXPECT_EQ(host.Read(op.file), Spliced(file, op.offset, record)) << op.what;
  }
}

// A file created by its open is reopened, not created again.
TEST_F(OtherFiles, ReopeningACreatedLoopFileOpensIt) {
  int first = 9;
  int second = 9;
  Captured(host.dir(), [&] {
    first = LoopFileOpen(session);
    ChatMsgWrite(session, 2, RampImage<100>(4));
    LoopFileClose(session);
    second = LoopFileOpen(session);
    LoopFileClose(session);
  });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  Bytes file = host.Read("(tw)loop");
  // Message 2 covers bytes 100 to 199, and the second open must leave it in place.
  ASSERT_EQ(file.size(), 200u);
  EXPECT_EQ(Slice(file, 100, 100), Ramp(100, 4));
}

}  // namespace
}  // namespace tavorin::test
