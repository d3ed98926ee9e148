/*
 * Checks opening, reading and writing fixed 2000-byte user records in "(tw)user". Each test
 * compares the record or the whole file with bytes computed from the rule that user n starts at
 * 2000 * n. A successful open gives 0 and a missing file gives 1.
 */
#include "store/user_file.h"

#include <gtest/gtest.h>

#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

class UserFile : public StoreTest {
 protected:
  Host host;
};

TEST_F(UserFile, OpenReportsAMissingFileByItsResult) {
  int result = 0;
  std::string out = Captured(host.dir(), [&] { result = UserFileOpen(session); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, "");
  // A failed open must not leave an empty file behind.
  EXPECT_FALSE(host.Exists("(tw)user"));
}

// User 33 lies at 66000, past 16 bits; user 0 is the first 2000 bytes.
TEST_F(UserFile, UserNLiesAt2000TimesN) {
  const Bytes file = Ramp(34 * 2000);
  host.Write("(tw)user", file);
  for (std::uint16_t user_no : {0, 1, 33}) {
    UserRecordImage image{};
    std::size_t read = 0;
    Captured(host.dir(), [&] {
      // A failed ASSERT returns from the lambda alone; `read` then stays 0 and the checks after
      // the run still execute.
      ASSERT_EQ(UserFileOpen(session), 0);
      read = UserRecordRead(session, user_no, image);
      UserFileClose(session);
    });
    EXPECT_EQ(read, 1u) << user_no;
    EXPECT_EQ(Bytes(image.begin(), image.end()), Slice(file, user_no * 2000u, 2000)) << user_no;
  }
}

TEST_F(UserFile, WriteReplacesOneRecordAndLeavesUserZero) {
  // User 33 tells a full offset from one cut to 16 bits, which would land at 66000 - 65536 = 464,
  // inside user 0.
  for (std::uint16_t user_no : {1, 33}) {
    const Bytes file = Filled(34 * 2000);
    host.Write("(tw)user", file);
    const Bytes record = Ramp(2000, 5);
    std::size_t written = 0;
    Captured(host.dir(), [&] {
      UserFileOpen(session);
      UserRecordImage image;
      std::copy(record.begin(), record.end(), image.begin());
      written = UserRecordWrite(session, user_no, image);
      UserFileClose(session);
    });
    EXPECT_EQ(written, 1u) << user_no;
    EXPECT_EQ(host.Read("(tw)user"), Spliced(file, user_no * 2000u, record)) << user_no;
  }
}

}  // namespace
}  // namespace tavorin::test
