/*
 * Checks title headers read from and written to two store files, "(tw)bbst" and "(tw)fswt",
 * through the session that the fixture supplies. Each test puts known bytes in the host, then
 * opens, uses and closes the file inside one captured run, and compares the result with the
 * expected slice or splice. Title numbers count from 1, so title n starts at (n - 1) times the
 * slot size: 200 bytes for the first file, 256 for the second.
 */
#include "store/title_files.h"

#include <gtest/gtest.h>

#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

class TitleFiles : public StoreTest {
 protected:
  Host host;
};

// The 1000 bytes make five slots, so titles 1, 3 and 5 are the first, a middle and the last one;
// title 5 is read from bytes 800 to 914.
TEST_F(TitleFiles, BbsTitleReadTakesTheFirst115BytesOfTheSlot) {
  const Bytes file = Ramp(1000);
  host.Write("(tw)bbst", file);
  for (std::uint32_t title_no : {1u, 3u, 5u}) {
    BbsTitleImage image{};
    std::size_t read = 0;
    Captured(host.dir(), [&] {
      BbsFileOpen(session);
      read = BbsTitleRead(session, title_no, image);
      BbsFileClose(session);
    });
    EXPECT_EQ(read, 1u) << title_no;
    EXPECT_EQ(Bytes(image.begin(), image.end()), Slice(file, (title_no - 1) * 200, 115))
        << title_no;
  }
}

TEST_F(TitleFiles, BbsTitleWriteLeavesTheSlotTailAlone) {
  for (std::uint32_t title_no : {1u, 3u, 5u}) {
    // A fresh file for each title keeps one round's write out of the next round's comparison.
    const Bytes file = Filled(1000);
    host.Write("(tw)bbst", file);
    const Bytes image = Ramp(115, 1);
    std::size_t written = 0;
    Captured(host.dir(), [&] {
      BbsFileOpen(session);
      BbsTitleImage header;
      std::copy(image.begin(), image.end(), header.begin());
      written = BbsTitleWrite(session, title_no, header);
      BbsFileClose(session);
    });
    EXPECT_EQ(written, 1u) << title_no;
    EXPECT_EQ(host.Read("(tw)bbst"), Spliced(file, (title_no - 1) * 200, image)) << title_no;
  }
}

// The file holds one slot, so title 2 starts exactly at its end. The result is 315 bytes long, not
// 400: the slot's tail is not padded.
TEST_F(TitleFiles, BbsTitleWritePastTheEndEndsTheFileAtTheHeader) {
  host.Write("(tw)bbst", Filled(200));
  Captured(host.dir(), [&] {
    BbsFileOpen(session);
    BbsTitleWrite(session, 2, FilledImage<bbs_title::kSize>(0x01));
    BbsFileClose(session);
  });
  EXPECT_EQ(host.Read("(tw)bbst"), Spliced(Filled(200), 200, Filled(115, 0x01)));
}

TEST_F(TitleFiles, FswTitlesFillTheirWholeSlot) {
  const Bytes file = Ramp(1024);
  host.Write("(tw)fswt", file);
  FswTitleImage third{};
  std::size_t read = 0;
  std::size_t written = 0;
  const Bytes first = Ramp(256, 7);
  Captured(host.dir(), [&] {
    FswFileOpen(session);
    read = FswTitleRead(session, 3, third);
    FswTitleImage image;
    std::copy(first.begin(), first.end(), image.begin());
    written = FswTitleWrite(session, 1, image);
    FswFileClose(session);
  });
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(Bytes(third.begin(), third.end()), Slice(file, 512, 256));
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(host.Read("(tw)fswt"), Spliced(file, 0, first));
}

TEST_F(TitleFiles, AHeaderWhollyPastTheEndIsNotThere) {
  host.Write("(tw)fswt", Ramp(512));
  FswTitleImage image = FilledImage<fsw_title::kSize>(0x33);
  // Starts at neither 0 nor 1, so the 0 expected below has to come from the call.
  std::size_t read = 9;
  Captured(host.dir(), [&] {
    FswFileOpen(session);
    read = FswTitleRead(session, 3, image);
    FswFileClose(session);
  });
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(image, FilledImage<fsw_title::kSize>(0x33));
  EXPECT_EQ(host.Read("(tw)fswt"), Ramp(512));
}

}  // namespace
}  // namespace tavorin::test
