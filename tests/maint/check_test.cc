/*
 * Tests the check against the repairs themselves: what it reports must match what -RBC, -RFC and
 * -RMC would do to copies of the same host. Tests start from a small host made sound by those
 * repairs or from a generated one, then damage it, replace a file by something else, or take away
 * write access. RunRepairsOnCopies and RepairStatus find the expected status, and CheckUnchanged
 * runs the check and compares snapshots taken before and after. Status 0 means the repairs would
 * change nothing, 4 that at least one would change a file, and 1 that one cannot finish.
 */
#include "maint/check.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "platform/file_io.h"
#include "store/journal.h"
#include "store/session.h"
#include "support/function_opener.h"
#include "support/host.h"
#include "support/mail_fixture.h"
#include "support/run.h"
#include "support/store_fixture.h"
#include "support/title_fixture.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

const std::string kBanner = "Tavorin Version 0.70\n\n";
// The order matters: RunRepairsOnCopies joins the options in this order and the result is compared
// with the order in which the check names them.
constexpr const char* kRepairOptions[] = {"-RBC", "-RFC", "-RMC"};

using Files = std::map<std::string, Bytes>;

void Install(const Host& host, const Files& files) {
  for (const auto& [name, bytes] : files) host.Write(name, bytes);
}

// Four board headers (boards 3 and 5), two file-area entries (area 2) and
// three mails between users 1 to 3, made sound by the real repairs.
void BuildCleanHost(const Host& host) {
  // The arguments set the totals of board headers and file entries. The counts of users and mails
  // are set separately below and must match the files installed with them.
  Bytes system = SystemFile(4, 2);
  SetField(system, kinds::kUserInfo, 0, user_info::UserCount, 3);
  SetField(system, kinds::kMailInfo, 0, mail_info::MailTitleTotal, 3);
  // Each of the three users sends one mail and receives one, so every computed mail count is 1.
  const mail::TestMail mails[] = {{1, 1, 2}, {2, 2, 3}, {3, 3, 1}};
  Install(host, {{"(tw)sysd", system},
                 {"(tw)bbst", TitleFile(kBoardLayout, {{1, 3, 0, 0, 0},
                                                       {1, 5, 0, 0, 0},
                                                       {1, 3, 1, 0, 0},
                                                       {1, 3, 2, 0, 0}})},
                 {"(tw)fswt", TitleFile(kFileAreaLayout, {{1, 2, 1, 0, 0}, {1, 2, 2, 0, 0}})},
                 {"(tw)mail", mail::MailFile(3, mails)},
                 {"(tw)user", mail::UserFile(mail::UserFileSize(3))}});
  // The fixtures have no links, summaries or index files yet, and the repairs produce them. A
  // failing ASSERT leaves just this function, so the calling test goes on after it.
  for (const char* option : kRepairOptions) ASSERT_EQ(RunBinary(host.dir(), {option}).status, 0);
}

// A journal as an interrupted -MMU of the earlier kind left it, of no
// records: its magic, no entries, and the checksum of none.
void CommitEmptyJournal(const Host& host) {
  Bytes journal = {'(', 't', 'v', ')', 'u', 'n', 'd', '2', 0, 0, 0, 0};
  // Stores the checksum low byte first, in four bytes. With no entries it is still the seed it
  // starts from.
  for (int shift = 0; shift < 32; shift += 8) {
    journal.push_back(static_cast<std::uint8_t>(kJournalChecksumSeed >> shift));
  }
  host.Write(kJournalName, journal);
}

// What the check must find: each repair run alone on a copy of the host.
struct RepairsOnCopies {
  int status;
  std::string options;  // of the repairs that changed their copy
};

// Each repair gets a fresh copy, so a change made by one cannot hide or cause work for the next.
RepairsOnCopies RunRepairsOnCopies(const Host& host) {
  const Files original = host.Snapshot();
  RepairsOnCopies result{0, ""};
  bool failed = false;
  for (const char* option : kRepairOptions) {
    Host copy;
    Install(copy, original);
    // The run stands left of || so that it takes place even after an earlier failure. The other
    // way round, the remaining repairs would be skipped and their options lost.
    failed = RunBinary(copy.dir(), {option}).status == 1 || failed;
    if (copy.Snapshot() == original) continue;
    result.options += result.options.empty() ? option : std::string(" ") + option;
  }
  // A failure outranks a change: if one repair fails and another changes its copy, the status is
  // 1.
  result.status = failed ? 1 : result.options.empty() ? 0 : 4;
  return result;
}

// Runs the check and proves that it left every file, size and name as it was.
RunResult CheckUnchanged(const Host& host) {
  // The snapshot is taken at each call, so a host damaged by the test is compared with its damaged
  // state.
  const Files before = host.Snapshot();
  RunResult run = RunBinary(host.dir(), {"-CHKX"});
  EXPECT_EQ(host.Snapshot(), before) << "the check changed the host";
  return run;
}

struct DamageCase {
  const char* name;
  std::function<void(const Host&)> damage;
  const char* lines;  // after the banner, UTF-8
  // The status follows the repairs, not the number of findings. The journal case prints one
  // finding and still has status 0, since none of the three repairs changes a file there.
  int status;
  bool repairs_agree;  // the status is what running the three repairs on copies shows
};

// Rewrites the whole file with one field changed. Sections that occur once are addressed as number
// 0.
void SetBytes(const Host& host, const char* file, const RecordKind& kind, std::uint32_t number,
              Field field, std::uint32_t value) {
  Bytes bytes = host.Read(file);
  SetField(bytes, kind, number, field, value);
  host.Write(file, bytes);
}

// Board 3 owns headers 1, 3 and 4. In the duplicate case header 4 takes number 1, which header 3
// already has. Header 4 would be deleted, the next link of header 3 would change, and the count,
// last and tail values would be wrong: 1 + 1 + 3 = 5 findings.
std::vector<DamageCase> DamageCases() {
  return {
      {"clean host", [](const Host&) {}, "(Tavorin)損傷は見つかりませんでした。\n", 0, true},
      {"broken link",
       [](const Host& host) {
         // The sound value is 4, the next header of board 3. Summaries and index do not depend on
         // this link, so the damage is a single finding.
         SetBytes(host, "(tw)bbst", kinds::kBbsTitle, 3, bbs_title::NextTitleNo, 7);
       },
       "(Tavorin)BBS   3: リンクが変わるヘッダ 1件\n"
       "(Tavorin)リンクが変わるヘッダ: 1件\n"
       "(Tavorin)1件の損傷が見つかりました。-RBC で修復できます。\n",
       4, true},
      {"duplicate",
       [](const Host& host) { SetBytes(host, "(tw)bbst", kinds::kBbsTitle, 4, bbs_title::MsgNo, 1); },
       "(Tavorin)BBS   3: 重複のため削除されるヘッダ No.4\n"
       "(Tavorin)BBS   3: リンクが変わるヘッダ 1件\n"
       "(Tavorin)BBS   3: TitleCount 記録値 3 計算値 2\n"
       "(Tavorin)BBS   3: LastTitleNo 記録値 4 計算値 3\n"
       "(Tavorin)BBS   3: TailTitleNo 記録値 4 計算値 3\n"
       "(Tavorin)リンクが変わるヘッダ: 1件\n"
       "(Tavorin)重複のため削除されるヘッダ: 1件\n"
       "(Tavorin)集計値の誤り: 3件\n"
       "(Tavorin)5件の損傷が見つかりました。-RBC で修復できます。\n",
       4, true},
      {"stale TitleCount",
       [](const Host& host) {
         SetBytes(host, "(tw)sysd", kinds::kBoardRecord, 3, area_chain::TitleCount, 9);
       },
       "(Tavorin)BBS   3: TitleCount 記録値 9 計算値 3\n"
       "(Tavorin)集計値の誤り: 1件\n"
       "(Tavorin)1件の損傷が見つかりました。-RBC で修復できます。\n",
       4, true},
      {"stale FirstTitleNo",
       [](const Host& host) {
         SetBytes(host, "(tw)sysd", kinds::kBoardRecord, 3, area_chain::FirstTitleNo, 2);
       },
       "(Tavorin)BBS   3: FirstTitleNo 記録値 2 計算値 1\n"
       "(Tavorin)集計値の誤り: 1件\n"
       "(Tavorin)1件の損傷が見つかりました。-RBC で修復できます。\n",
       4, true},
      {"stale LastTitleNo",
       [](const Host& host) {
         SetBytes(host, "(tw)sysd", kinds::kBoardRecord, 5, area_chain::LastTitleNo, 0);
       },
       "(Tavorin)BBS   5: LastTitleNo 記録値 0 計算値 2\n"
       "(Tavorin)集計値の誤り: 1件\n"
       "(Tavorin)1件の損傷が見つかりました。-RBC で修復できます。\n",
       4, true},
      {"stale TailTitleNo of a file area",
       [](const Host& host) {
         SetBytes(host, "(tw)sysd", kinds::kFileAreaRecord, 2, area_chain::TailTitleNo, 1);
       },
       "(Tavorin)FSW   2: TailTitleNo 記録値 1 計算値 2\n"
       "(Tavorin)集計値の誤り: 1件\n"
       "(Tavorin)1件の損傷が見つかりました。-RFC で修復できます。\n",
       4, true},
      // Both repairs rewrite the system file, each as it is on the disk.
      {"stale summaries of a board and of a file area",
       [](const Host& host) {
         SetBytes(host, "(tw)sysd", kinds::kBoardRecord, 3, area_chain::TitleCount, 9);
         SetBytes(host, "(tw)sysd", kinds::kFileAreaRecord, 2, area_chain::TailTitleNo, 1);
       },
       "(Tavorin)BBS   3: TitleCount 記録値 9 計算値 3\n"
       "(Tavorin)FSW   2: TailTitleNo 記録値 1 計算値 2\n"
       "(Tavorin)集計値の誤り: 2件\n"
       "(Tavorin)2件の損傷が見つかりました。-RBC -RFC で修復できます。\n",
       4, true},
      {"missing index file", [](const Host& host) { host.Remove("(ix)b005"); },
       "(Tavorin)BBS   5: 検索用情報 (ix)b005 の作成が必要です\n"
       "(Tavorin)検索用情報ファイル: 1件\n"
       "(Tavorin)1件の損傷が見つかりました。-RBC で修復できます。\n",
       4, true},
      {"stale index file",
       [](const Host& host) {
         SetBytes(host, "(ix)b003", kinds::kBoardIndexEntry, 2, board_index_entry::TitleNo, 9);
       },
       "(Tavorin)BBS   3: 検索用情報 (ix)b003 の更新が必要です\n"
       "(Tavorin)検索用情報ファイル: 1件\n"
       "(Tavorin)1件の損傷が見つかりました。-RBC で修復できます。\n",
       4, true},
      {"stale user mail count",
       [](const Host& host) {
         SetBytes(host, "(tw)user", kinds::kUserRecord, 2, user_record::MailToCount, 9);
       },
       "(Tavorin)ユーザー   2: MailToCount 記録値 9 計算値 1\n"
       "(Tavorin)メール関連データの誤り: 1件\n"
       "(Tavorin)1件の損傷が見つかりました。-RMC で修復できます。\n",
       4, true},
      {"broken mail link",
       [](const Host& host) {
         SetBytes(host, "(tw)mail", kinds::kMailTitle, 1, mail_title::FromNextTitleNo, 0);
       },
       "(Tavorin)ユーザー    1: リンクが変わるメール 1件\n"
       "(Tavorin)リンクが変わるメール: 1件\n"
       "(Tavorin)1件の損傷が見つかりました。-RMC で修復できます。\n",
       4, true},
      {"TitleTotal past the end of its file, a note",
       [](const Host& host) {
         // Four headers exist, so the counter reaches two past the end. The repairs stop at the
         // end of the file and leave the counter alone, which makes this a note with status 0.
         SetBytes(host, "(tw)sysd", kinds::kBbsInfo, 0, title_info::TitleTotal, 6);
       },
       "(Tavorin)注意: (tw)bbst の TitleTotal 6 はファイルの末尾を越えています(4件分)。\n"
       "(Tavorin)損傷は見つかりませんでした。どのオプションでも修復されない注意が 1件あります。\n",
       0, true},
      {"live header of a board past the last one, a note",
       [](const Host& host) {
         SetBytes(host, "(tw)bbst", kinds::kBbsTitle, 2, bbs_title::AreaNo, 200);
         Bytes system = host.Read("(tw)sysd");
         // Header 2 was the only one of board 5. Its summary is emptied by hand, because a summary
         // that still counted the header would be damage and the case would no longer be a mere
         // note.
         SetSummary(system, kBoardLayout, 5, 0, 0, 0);
         host.Write("(tw)sysd", system);
       },
       "(Tavorin)注意: (tw)bbst に範囲外の AreaNo を持つヘッダが 1件あります(最初は No.2)。\n"
       "(Tavorin)損傷は見つかりませんでした。どのオプションでも修復されない注意が 1件あります。\n",
       0, true},
      {"journal present", [](const Host& host) { CommitEmptyJournal(host); },
       "(Tavorin)中断された月次ﾒﾝﾃﾅﾝｽのジャーナル (tv)undo があります。ほかの処理の前に -MMU "
       "を実行してください。\n"
       "(Tavorin)中断された月次ﾒﾝﾃﾅﾝｽ: 1件\n"
       "(Tavorin)1件の損傷が見つかりました。-MMU で修復できます。\n",
       0, true},
      {"journal without its header, a stop",
       [](const Host& host) { host.Write("(tv)undo", Filled(40)); },
       "(Tavorin)Error > 中断された月次ﾒﾝﾃﾅﾝｽの後でファイルが変更されています。"
       "中断前の控えに戻すか、(tv)undoを削除してから再実行してください。\n",
       1, true},
      {"missing header file, a stop", [](const Host& host) { host.Remove("(tw)bbst"); },
       "(error:) (tw)bbst ファイルが 存在しません\n"
       "(Tavorin)Error > -RBC を完了できません。\n",
       1, true},
      {"missing user file", [](const Host& host) { host.Remove("(tw)user"); },
       "(Tavorin)Error > (tw)user ファイルが開けません。\n"
       "(Tavorin)Error > -RMC を完了できません。\n",
       1, true},
      {"short system file", [](const Host& host) { host.Truncate("(tw)sysd", 31400); },
       "(Tavorin)注意: (tw)sysd は FileAreaRecord 0 の途中で切れています(11000 バイト不足)。\n"
       "(Tavorin)Error > システムファイルが壊れています。\n"
       "(Tavorin)Error > -RFC を完了できません。どのオプションでも修復されない注意が 1件あります。\n",
       1, true},
      {"missing system file", [](const Host& host) { host.Remove("(tw)sysd"); },
       "(Tavorin)Error > 対象ファイルが存在しません。\n"
       "(Tavorin)Error > 対象ファイルが存在しません。\n"
       "(Tavorin)Error > 対象ファイルが存在しません。\n"
       "(Tavorin)Error > 対象ファイルが存在しません。\n"
       "(Tavorin)Error > 対象ファイルが存在しません。\n"
       "(Tavorin)Error > -RBC -RFC -RMC を完了できません。\n",
       1, true},
  };
}

TEST(Check, EachKindOfDamageGivesItsFindingsAndStatus) {
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    Host host;
    BuildCleanHost(host);
    c.damage(host);
    RunResult run = CheckUnchanged(host);
    EXPECT_EQ(run.out, kBanner + Sjis(c.lines));
    EXPECT_EQ(run.status, c.status);
    if (c.repairs_agree) {
      // The host can be reused here because CheckUnchanged has just shown that the check left the
      // damage as it was.
      EXPECT_EQ(RunRepairsOnCopies(host).status, c.status);
    }
  }
}

// What can stand in a file's place on the disk.
enum class Stand { kDirectory, kLinkToDirectory, kFifo, kCut, kReadOnly };

// Puts `stand` in the place of the file `name`. A cut file ends 7 bytes
// before the end of its last record of `kind`.
void PutInPlace(const Host& host, const std::string& name, Stand stand, const RecordKind* kind) {
  const fs::path path = host.Path(name);
  switch (stand) {
    case Stand::kDirectory:
      // The file has to go first, since a directory cannot be created under a name that is taken.
      host.Remove(name);
      fs::create_directory(path);
      return;
    case Stand::kLinkToDirectory:
      host.Remove(name);
      // The target is created before the link, so opening the name leads to a real directory and
      // not to a dangling link.
      fs::create_directory(host.dir() / "elsewhere");
      fs::create_directory_symlink(host.dir() / "elsewhere", path);
      return;
    case Stand::kFifo:
#if !defined(_WIN32)
      host.Remove(name);
      // Opening a FIFO for reading normally waits for a writer. None exists here, so a program
      // that opens it without looking at its type first would hang this test.
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
#endif
      return;
    case Stand::kCut: {
      const std::uint64_t size = host.Read(name).size();
      // Counts whole strides after the base and takes one off, which gives the index of the last
      // record from 0: four headers give 3. A section that occurs once has stride 0 and is handled
      // apart to avoid dividing by zero.
      const std::uint64_t last = kind->stride == 0 ? 0 : (size - kind->base) / kind->stride - 1;
      host.Truncate(name, static_cast<std::size_t>(kind->base + last * kind->stride + kind->size - 7));
      return;
    }
    case Stand::kReadOnly:
      // A file that does not exist has no permissions to change, so the case then checks the host
      // as it is.
      if (!host.Exists(name)) return;
      fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
      return;
  }
}

// The status the three repairs give, each run alone on its own copy of the
// host: 1 when one fails, else 4 when one changes the copy, else 0. A
// read-only file is made writable on the copies, as a check on a read-only
// copy stands for a writable one.
int RepairStatus(const Files& clean, const std::function<void(const Host&)>& put) {
  bool failed = false;
  bool changed = false;
  for (const char* option : kRepairOptions) {
    Host copy;
    Install(copy, clean);
    put(copy);
    // Taken after put, so that the replaced file does not count as a change made by the repair.
    const Files before = copy.Snapshot();
    // As in RunRepairsOnCopies, the run comes before || so that no repair is skipped after a
    // failure.
    failed = RunBinary(copy.dir(), {option}).status == 1 || failed;
    changed = changed || copy.Snapshot() != before;
  }
  return failed ? 1 : changed ? 4 : 0;
}

struct PlaceCase {
  const char* file;
  Stand stand;
  const RecordKind* kind;  // of a cut file's records
  const char* line;        // a line the check prints, UTF-8; nullptr for none in particular
};

std::vector<PlaceCase> PlaceCases() {
  // Seven names with each kind of entry and read-only, then five cut files: 7 * 4 + 5 = 33 cases,
  // or 7 * 2 + 5 = 19 on Windows, where links and FIFOs are left out.
  std::vector<PlaceCase> cases;
  std::vector<Stand> entries = {Stand::kDirectory};
#if !defined(_WIN32)
  entries.push_back(Stand::kLinkToDirectory);
  entries.push_back(Stand::kFifo);
#endif
  // Board 3 has headers in the clean host and board 0 has none, so the two index names cover an
  // index that is needed and one that is not.
  for (const char* file : {"(tw)sysd", "(tw)bbst", "(tw)fswt", "(tw)mail", "(tw)user", "(ix)b003",
                           "(ix)b000"}) {
    for (Stand stand : entries) cases.push_back({file, stand, nullptr, nullptr});
    cases.push_back({file, Stand::kReadOnly, nullptr, nullptr});
  }
  const PlaceCase cuts[] = {
      {"(tw)bbst", Stand::kCut, &kinds::kBbsTitle,
       "(Tavorin)注意: (tw)bbst は BbsTitle 4 の途中で切れています(7 バイト不足)。\n"},
      {"(tw)fswt", Stand::kCut, &kinds::kFswTitle,
       "(Tavorin)注意: (tw)fswt は FswTitle 2 の途中で切れています(7 バイト不足)。\n"},
      {"(tw)mail", Stand::kCut, &kinds::kMailTitle,
       "(Tavorin)注意: (tw)mail は MailTitle 3 の途中で切れています(7 バイト不足)。\n"},
      {"(tw)user", Stand::kCut, &kinds::kUserRecord,
       "(Tavorin)注意: (tw)user は UserRecord 3 の途中で切れています(7 バイト不足)。\n"},
      {"(tw)sysd", Stand::kCut, &kinds::kSection42300,
       "(Tavorin)注意: (tw)sysd は Section42300 の途中で切れています(7 バイト不足)。\n"},
  };
  cases.insert(cases.end(), std::begin(cuts), std::end(cuts));
  return cases;
}

// Two checks of one host at once, each with its repairs side by side on
// threads of its own, each print what a check alone prints, and nothing of
// the host changes.
TEST(Check, TwoChecksAtOnceEachPrintWhatACheckAlonePrints) {
  Host host;
  BuildCleanHost(host);
  // One kind of damage for each repair, so each has something to report. The expected text lists
  // boards, file areas and users in that order, whichever repair finishes first.
  SetBytes(host, "(tw)bbst", kinds::kBbsTitle, 3, bbs_title::NextTitleNo, 7);
  SetBytes(host, "(tw)sysd", kinds::kFileAreaRecord, 2, area_chain::TailTitleNo, 1);
  SetBytes(host, "(tw)user", kinds::kUserRecord, 2, user_record::MailToCount, 9);
  const auto before = host.Snapshot();
  const std::string expected = Sjis(
      "(Tavorin)BBS   3: リンクが変わるヘッダ 1件\n"
      "(Tavorin)FSW   2: TailTitleNo 記録値 1 計算値 2\n"
      "(Tavorin)ユーザー   2: MailToCount 記録値 9 計算値 1\n"
      "(Tavorin)リンクが変わるヘッダ: 1件\n"
      "(Tavorin)集計値の誤り: 1件\n"
      "(Tavorin)メール関連データの誤り: 1件\n"
      "(Tavorin)3件の損傷が見つかりました。-RBC -RFC -RMC で修復できます。\n");
  EXPECT_EQ(CheckUnchanged(host).out, kBanner + expected);
  std::array<std::string, 2> out;
  std::array<int, 2> status{};
  Captured(host.dir(), [&] {
    std::vector<std::thread> checks;
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The index is captured by value because the loop goes on while the thread runs. Each thread
      // writes to its own elements of out and status, so they need no lock.
      checks.emplace_back([&, i] {
        Session session;
        // Holds the output in the session, so the pieces of the two checks cannot mix and can be
        // read separately afterwards.
        session.Output().Keep();
        status[i] = CheckHost(session);
        for (const KeptPiece& piece : session.Output().TakeKept()) {
          if (piece.kind == KeptPiece::Kind::kConsole) out[i] += piece.bytes;
        }
      });
    }
    // Both threads must end before out and status are compared and before the locals they refer to
    // go away.
    for (std::thread& check : checks) check.join();
  });
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(status[i], kDamageFoundStatus);
    // No banner here: CheckHost is called directly, while the run through the program above prints
    // it first.
    EXPECT_EQ(out[i], expected);
  }
  EXPECT_EQ(host.Snapshot(), before);
}

TEST(Check, StatusIsTheRepairsStatusWhateverStandsInAFilesPlace) {
  Host clean_host;
  BuildCleanHost(clean_host);
  const Files clean = clean_host.Snapshot();
  for (const PlaceCase& c : PlaceCases()) {
    SCOPED_TRACE(std::string(c.file) + " as state " + std::to_string(static_cast<int>(c.stand)));
    const std::function<void(const Host&)> put = [&](const Host& host) {
      PutInPlace(host, c.file, c.stand, c.kind);
    };
    // For a read-only file the repairs run on untouched copies, because they would fail to write
    // where the check merely has to read.
    const int expected =
        RepairStatus(clean, c.stand == Stand::kReadOnly ? [](const Host&) {} : put);
    Host host;
    Install(host, clean);
    put(host);
    RunResult run = CheckUnchanged(host);
    EXPECT_EQ(run.status, expected) << run.out;
    // The exact note is required only for cut files. The other cases are judged by their status
    // alone.
    if (c.line != nullptr) {
      EXPECT_NE(run.out.find(Sjis(c.line)), std::string::npos) << run.out;
    }
  }
}

#if !defined(_WIN32)
// A sparse file of 15 TiB in a file's place: the check follows the records
// its counters reach, not the file's size, so it ends quickly, in bounded
// memory, with the repairs' status.
TEST(Check, SparseFileOfFifteenTebibytesChecksAsItsRecordsDo) {
  Host host;
  BuildCleanHost(host);
  std::error_code error;
  // The constant is widened before the shift, since 15 shifted by 40 does not fit in a 32-bit int.
  // A file system that refuses the size skips the test.
  fs::resize_file(host.Path("(tw)mail"), std::uint64_t{15} << 40, error);
  if (error) GTEST_SKIP() << "no sparse file of 15 TiB here: " << error.message();
  const auto start = std::chrono::steady_clock::now();
  // Run directly instead of through CheckUnchanged, whose snapshots would read all 15 TiB.
  RunResult run = RunBinary(host.dir(), {"-CHK"});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The mail total is still 3, so the empty space after the third mail is neither damage nor a
  // note.
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, kBanner + Sjis("(Tavorin)損傷は見つかりませんでした。\n"));
  EXPECT_LT(seconds, 20.0);
}
#endif

std::string LastLine(const std::string& out) {
  // Expects text that ends in a line feed and searches for the one before it. For "a\nbc\n", end
  // is 4, the search from 3 finds 1, and "bc\n" is returned. With a single line rfind returns
  // npos, and adding 1 gives 0, the start.
  std::size_t end = out.size() - 1;
  return out.substr(out.rfind('\n', end - 1) + 1);
}

// A generated host whose size grows with `scale`.
void MakeHost(const Host& host, unsigned seed, unsigned scale) {
  // A scale of 1 gives 500 headers, 150 files, 250 mails and 30 users; a scale of 2 gives 1000,
  // 300, 500 and 50. The same seed and scale are passed on as they are.
  SplitRunResult run = RunMakeHost(
      {host.dir().string(), "--force", "--headers", std::to_string(500 * scale), "--files",
       std::to_string(150 * scale), "--mails", std::to_string(250 * scale), "--users",
       std::to_string(20 * scale + 10), "--log", "20", "--seed", std::to_string(seed)});
  ASSERT_EQ(run.status, 0) << run.err;
}

// The status is what the repairs would do to copies, and the last line names
// exactly the repairs that would change something.
int ExpectCheckAgreesWithRepairs(const Host& host) {
  RepairsOnCopies expected = RunRepairsOnCopies(host);
  RunResult run = CheckUnchanged(host);
  EXPECT_EQ(run.status, expected.status);
  if (expected.status == 4) {
    // The full stop in front of the options makes the match exact: an additional option before the
    // expected ones would stand between them and fail. The number of findings earlier in the line
    // is not compared.
    EXPECT_TRUE(LastLine(run.out).ends_with(Sjis("。" + expected.options + " で修復できます。\n")))
        << LastLine(run.out);
  } else if (expected.status == 0) {
    // The whole line must match, so a generated host that has been repaired may not bring up any
    // note either.
    EXPECT_EQ(LastLine(run.out), Sjis("(Tavorin)損傷は見つかりませんでした。\n"));
  }
  return run.status;
}

TEST(Check, GeneratedHostsCheckAsTheRepairsWouldChangeTheirCopies) {
  // No repair, one of two single repairs, or all three. The partly repaired hosts must still show
  // damage, which proves that the check looks beyond the repairs already done.
  const std::vector<std::vector<const char*>> repaired_in_part = {
      {}, {"-RBC"}, {"-RMC"}, {"-RBC", "-RFC", "-RMC"}};
  for (unsigned seed : {1u, 2u, 3u}) {
    for (const auto& repairs : repaired_in_part) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", repairs run " +
                   std::to_string(repairs.size()));
      Host host;
      // The seed doubles as the scale, so the three hosts differ in size as well as in content.
      MakeHost(host, seed, seed);
      for (const char* option : repairs) RunBinary(host.dir(), {option});
      const int status = ExpectCheckAgreesWithRepairs(host);
      EXPECT_EQ(status, repairs.size() == 3 ? 0 : 4);
    }
  }
}

#if defined(_WIN32)
// Gives the host's files the read-only attribute, which stops every writer on
// Windows, administrators too, though not root under wine; undone at the end.
class ReadOnly {
 public:
  explicit ReadOnly(const Host& host) : dir_(host.Path("")) {
    Set(fs::perm_options::remove);
    // Tries to open a file for update after the attribute is set. Success means this user can
    // write regardless of it, and the test then does not rely on the protection. The probe closes
    // its file at once.
    immutable_ = io::OpenPlatformFile(host.Path("(tw)sysd").string(), io::Mode::kUpdate) == nullptr;
  }
  ~ReadOnly() { Set(fs::perm_options::add); }
  bool immutable() const { return immutable_; }

 private:
  // Called with remove to protect the files and with add to undo it; the owner's write permission
  // stands for the read-only attribute.
  void Set(fs::perm_options how) const {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      fs::permissions(entry.path(), fs::perms::owner_write, how);
    }
  }
  fs::path dir_;
  bool immutable_;
};
#else
// Makes the host's files and directory read-only, and immutable where the
// system allows it, since permission bits do not stop root; undone at the end.
class ReadOnly {
 public:
  explicit ReadOnly(const Host& host) : dir_(host.Path("")) {
    // The path is quoted but the asterisk is not, so the shell expands it to the files. The result
    // tells whether the immutable flag could be set, which usually needs root.
    immutable_ = Run("chattr +i '" + dir_.string() + "'/* '" + dir_.string() + "'");
    // Protects the host where the flag could not be set. The result is ignored, because files that
    // are already immutable refuse a change of mode.
    Run("chmod a-w '" + dir_.string() + "'/* '" + dir_.string() + "'");
  }
  ~ReadOnly() {
    // The flag has to go first: while it is set, the chmod that follows would be refused and the
    // host could not be removed.
    if (immutable_) Run("chattr -i '" + dir_.string() + "'/* '" + dir_.string() + "'");
    Run("chmod u+w '" + dir_.string() + "'/* '" + dir_.string() + "'");
  }
  bool immutable() const { return immutable_; }

 private:
  static bool Run(const std::string& command) {
    // True only if the command exits with 0. Its error text is dropped, as a refusal is an
    // expected outcome here.
    return std::system((command + " 2>/dev/null").c_str()) == 0;
  }
  fs::path dir_;
  bool immutable_;
};
#endif

TEST(Check, ReadOnlyHostChecksAsAWritableOne) {
  Host writable;
  MakeHost(writable, 5, 2);
  Host read_only;
  Install(read_only, writable.Snapshot());
  RunResult expected = CheckUnchanged(writable);
  // Declared after the host, so it is destroyed first and the files are writable again by the time
  // the host goes away.
  ReadOnly protect(read_only);
  if (!protect.immutable()) std::cerr << "files cannot be made immutable here; checked with a-w\n";
  RunResult run = CheckUnchanged(read_only);
  EXPECT_EQ(run.status, expected.status);
  EXPECT_EQ(run.out, expected.out);
  if (protect.immutable()) {
    // Shows that the protection really works, so the equal results above come from a host that
    // could not be written. Without the immutable flag this is skipped, since root could still
    // write.
    EXPECT_NE(RunBinary(read_only.dir(), {"-RBC"}).status, 0) << "the host is still writable";
  }
}

// Below the overlay, an opener that refuses, and counts, anything but reading.
int refused_opens = 0;

std::unique_ptr<io::File> OpenForReadingOnly(const std::string& path, io::Mode mode) {
  if (mode != io::Mode::kRead) {
    // The refusal alone might be hidden if the caller carried on without the file, so each one is
    // also counted.
    ++refused_opens;
    return nullptr;
  }
  return io::PlatformOpener().Open(path, mode);
}

bool RefuseRemove(const std::string&) {
  ++refused_opens;
  return false;
}

// Removals count as refused opens too. The last function does nothing and counts nothing.
FunctionOpener kReadingOnly{OpenForReadingOnly, RefuseRemove, [](const std::string&) {}};

class CheckInProcess : public StoreTest {};

TEST_F(CheckInProcess, OpensEveryFileForReadingOnlyAndGoesOnAfterAStop) {
  for (bool stop : {false, true}) {
    Host host;
    MakeHost(host, 4, 1);
    // Without this file one repair cannot finish, so the second round covers a check that has to
    // go on with the others after a stop.
    if (stop) host.Remove("(tw)fswt");
    // The reference comes from the program on its ordinary files. The run in this process with the
    // refusing opener must give the same status and output.
    RunResult expected = CheckUnchanged(host);
    refused_opens = 0;
    NextRuns().files = &kReadingOnly;
    RunResult run = RunInProcess(host.dir(), {"-CHK"});
    // Cleared at once, so that later runs in this process get the ordinary files again.
    NextRuns().files = nullptr;
    EXPECT_EQ(refused_opens, 0);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.status, stop ? 1 : 4);
  }
}

}  // namespace
}  // namespace tavorin::test
