/*
 * Checks access to 256-byte mails by number: opening a missing file gives 1 and creates nothing, a
 * read copies one mail out, and a write replaces one mail and leaves the rest of the file as it
 * was.
 */
#include "store/mail_file.h"

#include <gtest/gtest.h>

#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

class MailFile : public StoreTest {
 protected:
  Host host;
};

TEST_F(MailFile, OpenReportsAMissingFileByItsResult) {
  int result = 0;
  std::string out = Captured(host.dir(), [&] { result = MailFileOpen(session); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(host.Exists("(tw)mail"));
}

// 257 * 256 passes 16 bits: the offset must not wrap to 0.
TEST_F(MailFile, MailsLieAt256TimesTheirNumberLessOne) {
  const Bytes file = Ramp(257 * 256);
  host.Write("(tw)mail", file);
  // Numbers count from 1: mail 2 starts at 256, and mail 257, the last in the file, at 65536, the
  // first offset that needs more than 16 bits.
  for (std::uint32_t title_no : {1u, 2u, 257u}) {
    MailTitleImage image{};
    std::size_t read = 0;
    Captured(host.dir(), [&] {
      // A failed assertion leaves just the lambda; read then stays 0 and the check after the run
      // fails too.
      ASSERT_EQ(MailFileOpen(session), 0);
      read = VornTitleRead(session, title_no, image);
      MailFileClose(session);
    });
    EXPECT_EQ(read, 1u) << title_no;
    EXPECT_EQ(Bytes(image.begin(), image.end()), Slice(file, (title_no - 1) * 256, 256))
        << title_no;
  }
}

TEST_F(MailFile, WriteReplacesTheWholeMailOnly) {
  const Bytes file = Filled(257 * 256);
  host.Write("(tw)mail", file);
  const Bytes mail = Ramp(256, 3);
  std::size_t written = 0;
  Captured(host.dir(), [&] {
    MailFileOpen(session);
    MailTitleImage image;
    std::copy(mail.begin(), mail.end(), image.begin());
    written = VornTitleWrite(session, 257, image);
    MailFileClose(session);
  });
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(host.Read("(tw)mail"), Spliced(file, 65536, mail));
}

}  // namespace
}  // namespace tavorin::test
