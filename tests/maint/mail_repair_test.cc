#include "maint/mail_repair.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "app/dispatch.h"
#include "store/catalogue.h"
#include "store/handle_table.h"
#include "store/mail_file.h"
#include "store/session.h"
#include "support/host.h"
#include "support/mail_fixture.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

using namespace mail;

const std::string kBanner = "Tavorin Version 0.70\n\n";

std::string Notice() {
  return Sjis("(Tavorin)個人情報内メール関連データを更新します。(多少時間がかかります)\n");
}

// The three files of a host, before a run.
struct MailHost {
  Bytes system;
  Bytes users;
  Bytes mails;
};

void Install(const Host& host, const MailHost& files) {
  host.Write("(tw)sysd", files.system);
  host.Write("(tw)user", files.users);
  host.Write("(tw)mail", files.mails);
}

// Runs -RMC twice: the first run must give exactly `out` and `expected`, and
// the second, over the repaired files, the same lines and no change at all.
void ExpectRepair(const Host& host, const std::string& out,
                  const std::map<std::string, Bytes>& expected) {
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass == 1 ? "first run" : "second run");
    RunResult run = RunBinary(host.dir(), {"-RMC"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, out);
    ExpectSameFiles(host.Snapshot(), expected);
  }
}

struct RepairCase {
  const char* name;
  std::uint16_t user_count;
  std::uint32_t mail_total;
  std::uint32_t slots;
  std::size_t user_file_size;
  std::vector<TestMail> mails;
  std::string lines;  // the progress lines, in UTF-8
  std::vector<MailLinks> links;
  std::vector<UserMailFields> users;  // users 1 to UserCount not named end with zeros
  std::size_t partial_slot = 0;       // bytes of a chained-looking header cut by the end
};

// Every user record that lies whole in the file, 1 to UserCount, gets its five
// fields; nothing else in the user file changes.
Bytes ExpectedUsers(const RepairCase& c, Bytes users) {
  for (std::uint32_t u = 1; u <= c.user_count && UserFileSize(u) <= users.size(); ++u) {
    SetUserFields(users, {static_cast<std::uint16_t>(u), 0, 0, 0, 0, 0});
  }
  for (const UserMailFields& fields : c.users) SetUserFields(users, fields);
  return users;
}

MailHost BuildHost(const RepairCase& c) {
  MailHost files{MailSystemFile(c.user_count, c.mail_total), UserFile(c.user_file_size),
                 MailFile(c.slots, c.mails)};
  MailTitleImage cut = MailHeader({0, 1, 2});
  files.mails.insert(files.mails.end(), cut.begin(), cut.begin() + c.partial_slot);
  return files;
}

const RepairCase kRepairCases[] = {
    {"ThreeMailsBetweenThreeUsers", 10, 9, 9, UserFileSize(10),
     {{3, 7, 9}, {6, 9, 4}, {8, 4, 7}},
     "      3/      9:   7→   9\n"
     "      6/      9:   9→   4\n"
     "      8/      9:   4→   7\n",
     {{3, 0, 8, 0, 6}, {6, 3, 0, 0, 8}, {8, 6, 0, 3, 0}},
     {{7, 3, 8, 3, 1, 1}, {9, 3, 6, 6, 1, 1}, {4, 6, 8, 8, 1, 1}}},
    {"SelfMailUsesBothLinkPairs", 6, 4, 4, UserFileSize(6),
     {{1, 3, 5}, {2, 5, 5}, {3, 5, 3}, {4, 5, 5}},
     "      1/      4:   3→   5\n"
     "      2/      4:   5→   5\n"
     "      3/      4:   5→   3\n"
     "      4/      4:   5→   5\n",
     {{1, 0, 3, 0, 2}, {2, 1, 3, 1, 3}, {3, 2, 4, 1, 0}, {4, 3, 0, 3, 0}},
     {{5, 1, 4, 4, 3, 3}, {3, 1, 3, 1, 1, 1}}},
    // MarkFlag 0x0100 has only its high byte set: a one-byte read misses it.
    {"MarkMailFollowsSenderAndMarkFlag", 5, 7, 7, UserFileSize(5),
     {{2, 3, 5, 0}, {4, 5, 3, 0}, {5, 3, 5, 0x0100}, {7, 3, 5, 0}},
     "      2/      7:   3→   5\n"
     "      4/      7:   5→   3\n"
     "      5/      7:   3→   5\n"
     "      7/      7:   3→   5\n",
     {{2, 0, 4, 0, 4}, {4, 2, 5, 2, 5}, {5, 4, 7, 4, 7}, {7, 5, 0, 5, 0}},
     {{3, 2, 7, 7, 1, 3}, {5, 2, 7, 5, 3, 1}}},
    {"MailsWithoutTwoPartiesOrNotLiveAreSkipped", 4, 7, 7, UserFileSize(4),
     {{1, 2, 3}, {2, 0, 3}, {3, 2, 0}, {4, 2, 3, 0, 0}, {5, 2, 3, 0, 2}, {6, 2, 3}, {7, 0, 0}},
     "      1/      7:   2→   3\n"
     "      6/      7:   2→   3\n",
     {{1, 0, 6, 0, 6}, {6, 1, 0, 1, 0}},
     {{2, 1, 6, 6, 0, 2}, {3, 1, 6, 1, 2, 0}}},
    {"NoMailTotalClearsEveryUser", 3, 0, 3, UserFileSize(3),
     {{1, 1, 2}, {2, 2, 3}},
     "",
     {},
     {}},
    {"NoUserCountStillRelinksMails", 0, 2, 2, UserFileSize(3),
     {{1, 1, 2}, {2, 2, 1}},
     "      1/      2:   1→   2\n"
     "      2/      2:   2→   1\n",
     {{1, 0, 2, 0, 2}, {2, 1, 0, 1, 0}},
     {}},
    {"UserAboveUserCountIsChainedButNotWritten", 5, 2, 2, UserFileSize(15),
     {{1, 3, 12}, {2, 12, 3}},
     "      1/      2:   3→  12\n"
     "      2/      2:  12→   3\n",
     {{1, 0, 2, 0, 2}, {2, 1, 0, 1, 0}},
     {{3, 1, 2, 1, 1, 1}}},
    {"UsersFromOneThousandUpAreChained", 1001, 3, 3, UserFileSize(1001),
     {{1, 1000, 65535}, {2, 65535, 1000}, {3, 1000, 1001}},
     "      1/      3:1000→65535\n"
     "      2/      3:65535→1000\n"
     "      3/      3:1000→1001\n",
     {{1, 0, 2, 0, 2}, {2, 1, 0, 1, 3}, {3, 2, 0, 0, 0}},
     {{1000, 1, 3, 3, 1, 2}, {1001, 3, 3, 3, 1, 0}}},
    // The largest MailTitleTotal with a file of two mails and a cut third.
    {"MailTotalBeyondTheFileStopsAtItsEnd", 3, 4294967295u, 2, UserFileSize(3),
     {{1, 1, 2}, {2, 2, 1}},
     "      1/4294967295:   1→   2\n"
     "      2/4294967295:   2→   1\n",
     {{1, 0, 2, 0, 2}, {2, 1, 0, 1, 0}},
     {{1, 1, 2, 1, 1, 1}, {2, 1, 2, 2, 1, 1}},
     100},
    // Records 0 to 4 are whole and record 5 is cut; users 5 to 8 are not in
    // the file and must neither be written from a stale image nor added.
    {"UserRecordsNotWhollyInTheFileAreNotWritten", 8, 2, 2, UserFileSize(4) + 1000,
     {{1, 2, 6}, {2, 6, 2}},
     "      1/      2:   2→   6\n"
     "      2/      2:   6→   2\n",
     {{1, 0, 2, 0, 2}, {2, 1, 0, 1, 0}},
     {{2, 1, 2, 1, 1, 1}}},
    // A u16 loop counter would never pass 65535; the file ends at user 3.
    {"LargestUserCountEndsTheUserPass", 65535, 1, 1, UserFileSize(3),
     {{1, 3, 65535}},
     "      1/      1:   3→65535\n",
     {{1, 0, 0, 0, 0}},
     {{3, 1, 1, 1, 0, 1}}},
};

TEST(RepairMailChains, RebuildsChainsAndUserFields) {
  for (const RepairCase& c : kRepairCases) {
    SCOPED_TRACE(c.name);
    Host host;
    MailHost files = BuildHost(c);
    Install(host, files);
    std::map<std::string, Bytes> expected = host.Snapshot();
    for (const MailLinks& links : c.links) SetLinks(expected["(tw)mail"], links);
    expected["(tw)user"] = ExpectedUsers(c, files.users);
    ExpectRepair(host, kBanner + Sjis(c.lines) + Notice(), expected);
  }
}

// 70000 mails to user 2, from users 3 and 4 in turn: user 2 receives more
// than a 16-bit count holds.
TEST(RepairMailChains, CountsAboveSixteenBitsKeepTheirLowBits) {
  constexpr std::uint32_t kMails = 70000;
  std::vector<TestMail> mails;
  std::string out = kBanner;
  for (std::uint32_t n = 1; n <= kMails; ++n) {
    auto from = static_cast<std::uint16_t>(n % 2 == 1 ? 3 : 4);
    mails.push_back({n, from, 2});
    out += MailLine(n, kMails, from, 2);
  }
  out += Notice();
  Host host;
  Install(host, {MailSystemFile(4, kMails), UserFile(UserFileSize(4)), MailFile(kMails, mails)});
  std::map<std::string, Bytes> expected = host.Snapshot();
  for (std::uint32_t n = 1; n <= kMails; ++n) {
    std::uint32_t from_prev = n > 2 ? n - 2 : 0;
    std::uint32_t from_next = n + 2 <= kMails ? n + 2 : 0;
    std::uint32_t to_next = n < kMails ? n + 1 : 0;
    SetLinks(expected["(tw)mail"], {n, from_prev, from_next, n - 1, to_next});
  }
  Bytes& users = expected["(tw)user"];
  SetUserFields(users, {1, 0, 0, 0, 0, 0});
  SetUserFields(users, {2, 1, kMails, 1, kMails % 65536, 0});
  SetUserFields(users, {3, 1, kMails - 1, kMails - 1, 0, kMails / 2});
  SetUserFields(users, {4, 2, kMails, kMails, 0, kMails / 2});
  ASSERT_EQ(kMails % 65536, 4464u);
  ExpectRepair(host, out, expected);
}

// A user file that reaches user 65535: the last user is written too, and the
// records of users without mail keep every byte.
TEST(RepairMailChains, LastSixteenBitUserIsWritten) {
  Host host;
  std::vector<TestMail> mails = {{1, 65535, 2}, {2, 1, 65535}};
  Install(host, {MailSystemFile(65535, 2), UserFile(UserFileSize(2)), MailFile(2, mails)});
  host.Truncate("(tw)user", UserFileSize(65535));  // users 3 to 65535 read as zeros
  {
    std::fstream user_file(host.Path("(tw)user"), std::ios::binary | std::ios::in | std::ios::out);
    user_file.seekp(static_cast<std::streamoff>(UserFileSize(65534)));
    Bytes filler = Filled(user_record::kSize);
    user_file.write(reinterpret_cast<const char*>(filler.data()),
                    static_cast<std::streamsize>(filler.size()));
  }
  Bytes before = host.Read("(tw)user");
  Bytes expected = before;
  SetUserFields(expected, {1, 2, 2, 2, 0, 1});
  SetUserFields(expected, {2, 1, 1, 1, 1, 0});
  SetUserFields(expected, {65535, 1, 2, 1, 1, 1});
  before.clear();
  RunResult run = RunBinary(host.dir(), {"-RMC"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + MailLine(1, 2, 65535, 2) + MailLine(2, 2, 1, 65535) + Notice());
  EXPECT_TRUE(host.Read("(tw)user") == expected);
}

struct OpenCase {
  const char* name;
  std::vector<std::string> missing;
  std::string line;  // UTF-8
};

TEST(RepairMailChains, FileThatCannotBeOpenedIsNamedAndNothingWritten) {
  const OpenCase cases[] = {
      {"NoUserFile", {"(tw)user"}, "(Tavorin)Error > (tw)user ファイルが開けません。\n"},
      {"NoMailFile", {"(tw)mail"}, "(Tavorin)Error > (tw)mail ファイルが開けません。\n"},
      {"UserFileComesFirst", {"(tw)user", "(tw)mail"},
       "(Tavorin)Error > (tw)user ファイルが開けません。\n"},
      {"SystemFileComesFirst", {"(tw)sysd", "(tw)user"},
       "(Tavorin)Error > 対象ファイルが存在しません。\n"},
  };
  const TestMail mails[] = {{1, 1, 2}, {2, 2, 1}};
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    Install(host, {MailSystemFile(2, 2), UserFile(UserFileSize(2)), MailFile(2, mails)});
    for (const std::string& name : c.missing) host.Remove(name);
    std::map<std::string, Bytes> before = host.Snapshot();
    RunResult run = RunBinary(host.dir(), {"-RMC"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + Sjis(c.line));
    ExpectSameFiles(host.Snapshot(), before);
  }
}

// UserInfo ends at 228 and MailInfo at 716; a system file that holds both
// works, a shorter one is damaged whichever section it cuts.
TEST(RepairMailChains, SystemFileTooShortForItsCountersIsDamaged) {
  const std::string damaged = Sjis("(Tavorin)Error > システムファイルが壊れています。\n");
  const TestMail mails[] = {{1, 1, 2}};
  for (std::size_t size : {0, 227, 228, 715, 716}) {
    SCOPED_TRACE(size);
    Host host;
    Install(host, {MailSystemFile(2, 1), UserFile(UserFileSize(2)), MailFile(1, mails)});
    host.Truncate("(tw)sysd", size);
    std::map<std::string, Bytes> expected = host.Snapshot();
    RunResult run = RunBinary(host.dir(), {"-RMC"});
    if (size < 716) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, kBanner + damaged);
    } else {
      SetLinks(expected["(tw)mail"], {1, 0, 0, 0, 0});
      SetUserFields(expected["(tw)user"], {1, 1, 1, 1, 0, 1});
      SetUserFields(expected["(tw)user"], {2, 1, 1, 1, 1, 0});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, kBanner + MailLine(1, 1, 1, 2) + Notice());
    }
    ExpectSameFiles(host.Snapshot(), expected);
  }
}

// Tests that call the command in this process, with the store left clean.
class MailRepairInProcess : public ::testing::Test {
 protected:
  void TearDown() override { NextRuns() = {}; }

  Session session;
};

struct SeenWrite {
  FileId file;
  std::uint64_t offset;
  bool operator==(const SeenWrite&) const = default;
};

std::vector<SeenWrite> writes;

void RecordWrite(FileId file, std::uint64_t offset, std::size_t) {
  writes.push_back({file, offset});
}

SeenWrite MailWrite(std::uint32_t title_no) {
  return {FileId::kMail, RecordOffset(kinds::kMailTitle, title_no)};
}
SeenWrite UserWrite(std::uint16_t user) {
  return {FileId::kUser, RecordOffset(kinds::kUserRecord, user)};
}

// Per mail: the sender's previous mail, the addressee's previous mail, the
// mail itself; the self-mail rewrites its one previous mail twice.
TEST_F(MailRepairInProcess, WritesPreviousMailsBeforeTheMail) {
  Host host;
  const TestMail mails[] = {{1, 3, 5}, {2, 5, 3}, {3, 5, 5}};
  Install(host, {MailSystemFile(2, 3), UserFile(UserFileSize(2)), MailFile(3, mails)});
  writes.clear();
  NextRuns().observer = RecordWrite;
  RunResult run = RunInProcess(host.dir(), {"-RMC"});
  EXPECT_EQ(run.status, 0);
  std::vector<SeenWrite> expected = {MailWrite(1), MailWrite(1), MailWrite(1), MailWrite(2),
                                 MailWrite(2), MailWrite(2), MailWrite(3), UserWrite(1),
                                 UserWrite(2)};
  EXPECT_EQ(writes, expected);
}

TEST_F(MailRepairInProcess, EveryPathClosesItsFiles) {
  for (const char* missing : {"", "(tw)user", "(tw)mail", "short"}) {
    SCOPED_TRACE(missing);
    Host host;
    const TestMail mails[] = {{1, 1, 2}};
    Install(host, {MailSystemFile(2, 1), UserFile(UserFileSize(2)), MailFile(1, mails)});
    if (std::string(missing) == "short") {
      host.Truncate("(tw)sysd", 700);
    } else if (*missing != '\0') {
      host.Remove(missing);
    }
    const char* const argv[] = {"tavorin", "-RMC"};
    Captured(session, host.dir(), [&] { RunTavorin(session, 2, argv); });
    for (FileId file : {FileId::kSystem, FileId::kUser, FileId::kMail}) {
      EXPECT_FALSE(IsOpen(session, file)) << CatalogueEntry(file).name;
    }
  }
}

struct LinkCase {
  std::uint32_t tail;
  std::uint16_t user;
  std::uint32_t next;
  std::vector<MailLinks> links;  // the edits expected; none: no write at all
};

TEST_F(MailRepairInProcess, LinkPreviousMailSetsTheLinksOfTheUsersRoles) {
  const TestMail mails[] = {{1, 3, 5}, {2, 5, 5}, {3, 4, 6}};
  const LinkCase cases[] = {
      {1, 3, 9, {{1, 0xA5A5A5A5, 9, 0xA5A5A5A5, 0xA5A5A5A5}}},
      {1, 5, 9, {{1, 0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5, 9}}},
      {2, 5, 9, {{2, 0xA5A5A5A5, 9, 0xA5A5A5A5, 9}}},
      {3, 5, 9, {}},  // not a party of the tail
      {0, 5, 9, {}},  // no tail: the zero guard must not be reached
      {1, 0, 9, {}},
      {1, 5, 0, {}},
      {1, 5, 1, {}},
      {7, 5, 9, {}},  // past the end of the file: nothing is added
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tail << " " << c.user << " " << c.next);
    Host host;
    host.Write("(tw)mail", MailFile(3, mails));
    Bytes expected = host.Read("(tw)mail");
    for (const MailLinks& links : c.links) SetLinks(expected, links);
    writes.clear();
    SetWriteObserver(session, RecordWrite);
    Captured(host.dir(), [&] {
      MailFileOpen(session);
      LinkPreviousMail(session, c.tail, c.user, c.next);
      MailFileClose(session);
    });
    SetWriteObserver(session, nullptr);
    EXPECT_EQ(writes.size(), c.links.size());
    EXPECT_TRUE(host.Read("(tw)mail") == expected);
  }
}

}  // namespace
}  // namespace tavorin::test
