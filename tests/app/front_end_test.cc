// The front end's additions for a modern machine (--help, --version, -C DIR)
// around the host's options, which keep their output to the byte: the real
// binary, with standard output and standard error apart.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/host.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

// Expected stdout starts with this for an accepted command, for the usage and for an unknown
// option. It is absent from --version and --help, and from runs refused earlier: a failing -C, a
// misplaced tool option or a bad option value. Its length also serves as an offset where a test
// cuts rows out of the output.
const std::string kBanner = "Tavorin Version 0.70\n\n";
// The host prints this line once per step that misses the file, so -MBI and -CL5 expect it once
// and -RBC three times, while stderr names the file a single time.
const std::string kNoSystemFile = Sjis("(Tavorin)Error > 対象ファイルが存在しません。\n");
// The whole text is compared only in the "-q" row below, where a run without a command ends with
// the usage and status 0.
const std::string kUsage = Sjis(
    "Usage:\n -MBI      BBS検索用情報の作成\n -RBC      BBS管理情報の修復\n"
    " -RMC      MAIL管理情報の修復\n -RFC      FSW管理情報の修復\n"
    " -CL行数   LOG指定行数の削除(最新から削除)\n -MMU      月次ﾒﾝﾃﾅﾝｽ\n");

// The hint lands between the closing quote and the semicolon, so it must bring its own leading
// space: "-mbi" with its hint gives "unknown option '-mbi' (options are upper case: '-MBI');
// 'tavorin --help' lists the options".
std::string Unknown(const std::string& argument, const std::string& hint = "") {
  return "tavorin: unknown option '" + argument + "'" + hint +
         "; 'tavorin --help' lists the options\n";
}

// A data file's path as the tool names it, joined with the platform's separator.
std::string DataText(const std::string& name) {
  // Messages must match to the byte, so a fixed "/" here would fail where the platform's separator
  // is a backslash.
  return (fs::path("sysdat") / name).string();
}

// Labels a failed case. The brackets keep argument boundaries visible: {"-C", "sub"} becomes
// "[-C][sub]", which differs from a single argument "-C sub".
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "]";
  return text;
}

// Every case runs on an empty host whose directory also holds a plain file
// and a directory "sub" with an empty sysdat of its own; no case may create
// or change a file in either sysdat.
TEST(FrontEnd, ArgumentTableGivesOutputErrorsAndStatus) {
  // The rows below fill these members by position, so a new member belongs at the end or every row
  // must be adapted.
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  // TAVORIN_VERSION has to be a string literal macro, because it is joined to its neighbours by
  // literal concatenation.
  const std::string version =
      "tavorin " TAVORIN_VERSION "\nfor the data files of Tavorin Version 0.70\n";
  const std::string no_dir =
      "tavorin: cannot change to directory 'missing': No such file or directory\n";
  const std::string not_dir = "tavorin: cannot change to directory 'plain': Not a directory\n";
  const std::string no_system_file = "tavorin: " + DataText("(tw)sysd") + ": No such file or directory\n";
  // Status 2 marks a command line that is refused, status 1 a directory or file that fails. So
  // "-C" without a value is an unknown option (2), while "-C missing" is a failed change of
  // directory (1). Tool options count only before the command: "-RBC --help" still runs -RBC and
  // reports --help as ignored, but "-MMU -C sub" is refused outright. When no value follows a
  // misplaced "-C", the suggested command line shows "..." in its place.
  const Case cases[] = {
      {{"--version"}, version, "", 0},
      {{"--version", "-RBC"}, version, "", 0},
      {{"-C", "sub", "--version"}, version, "", 0},
      {{"-C"}, kBanner, Unknown("-C"), 2},
      {{"--helpx"}, kBanner, Unknown("--helpx"), 2},
      {{"--HELP"}, kBanner, Unknown("--HELP"), 2},
      {{"--"}, kBanner, Unknown("--"), 2},
      {{"-RBC", "--help"},
       kBanner + kNoSystemFile + kNoSystemFile + kNoSystemFile,
       "tavorin: ignored after -RBC: '--help' (one run does one command)\n" + no_system_file, 1},
      {{"-C", "missing", "-RBC"}, "", no_dir, 1},
      {{"-C", "missing"}, "", no_dir, 1},
      {{"-C", "plain", "-MBI"}, "", not_dir, 1},
      {{"-C", "sub", "-C", "missing", "-MBI"}, "", no_dir, 1},
      {{"-C", "sub", "-C"}, kBanner, Unknown("-C"), 2},
      {{"-C", ".", "-MBI"}, kBanner + kNoSystemFile, no_system_file, 1},
      {{"-C", "sub", "-CL5"}, kBanner + kNoSystemFile, no_system_file, 1},
      {{"-CX", "sub", "-MBI"}, kBanner, Unknown("-CX"), 2},
      {{"-C", "sub", "-CX"}, kBanner, Unknown("-CX"), 2},
      {{"-MBI"}, kBanner + kNoSystemFile, no_system_file, 1},
      {{"-MMU", "-C", "sub"},
       "",
       "tavorin: '-C' after -MMU: the tool's own options go before the command, as in "
       "'tavorin -C sub -MMU'\n",
       2},
      {{"-MBI", "x", "-C"},
       "",
       "tavorin: '-C' after -MBI: the tool's own options go before the command, as in "
       "'tavorin -C ... -MBI'\n",
       2},
      {{"-mbi"}, kBanner, Unknown("-mbi", " (options are upper case: '-MBI')"), 2},
      {{"-chk"}, kBanner, Unknown("-chk", " (options are upper case: '-CHK')"), 2},
      {{"-Cl5"}, kBanner, Unknown("-Cl5", " (options are upper case: '-CL')"), 2},
      {{"-q"}, kBanner + kUsage, "", 0},
      {{"-q", "-v", "--lang", "ja", "-C", "sub", "-mmu"}, kBanner, Unknown("-mmu", " (options are upper case: '-MMU')"), 2},
      {{"--lang", "fr", "-MBI"}, "", "tavorin: unknown language 'fr' for --lang: en or ja\n", 2},
      {{"--lang"}, kBanner, Unknown("--lang"), 2},
  };
  // Each row gets a fresh host, so nothing one run leaves behind can hide or cause a failure in
  // the next.
  for (const Case& c : cases) {
    Host host;
    // A regular file as the target of -C makes the change fail with "Not a directory" instead of
    // "No such file or directory".
    WriteFile(host.dir() / "plain", Bytes{'x'});
    fs::create_directories(host.dir() / "sub" / "sysdat");
    SplitRunResult run = RunBinaryApart(host.dir(), c.args);
    EXPECT_EQ(run.out, c.out) << Joined(c.args);
    EXPECT_EQ(run.err, c.err) << Joined(c.args);
    EXPECT_EQ(run.status, c.status) << Joined(c.args);
    EXPECT_TRUE(host.Snapshot().empty()) << Joined(c.args);
    // The sysdat under "sub" needs its own check, because it is the one a run after "-C sub" would
    // write to.
    EXPECT_TRUE(fs::is_empty(host.dir() / "sub" / "sysdat")) << Joined(c.args);
  }
}

// Declared ahead of its definition further down, since the tests in between call it. Both must
// stay in the same unnamed namespace to be one function.
void Generate(const fs::path& dir);

// A typo never costs data: a count that would wrap is refused as no count is,
// a modern option after the command is refused before anything is opened,
// and the options' other spellings work. The host has 80 log lines and a
// second host in "other"; both must change exactly when a case says so.
TEST(FrontEnd, MistypedArgumentsAreRefusedAndChangeNothing) {
  // `env` holds NAME=value strings for the run's environment, and `changes` says whether the
  // host's sysdat must differ afterwards.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
    std::string err;
    int status;
    bool changes;
  };
  const std::string no_count = kBanner + Sjis("(Tavorin)Error > 削除行数が指定されていません。\n");
  const std::string no_count_en = kBanner + "(Tavorin)Error > No number of lines to delete was given.\n";
  // The first number is the count as asked for, not the lines really removed: -CL500 on the 80
  // lines reports 500 deleted and 0 kept, -CL20 reports 20 and 60.
  const auto trimmed = [](const std::string& lines, const std::string& kept) {
    return kBanner + Sjis("(Tavorin) " + lines + "行分、LOGの末尾から削除しました。(" + kept + ")\n");
  };
  const std::string negative =
      "tavorin: -CL-3: the count of lines to delete cannot be negative; nothing was deleted\n";
  // 4294967295 is the largest 32-bit unsigned value. The rows test both sides of it: 4294967295 is
  // accepted and empties the log, while 4294967296, which would wrap to 0 in 32 bits, is refused.
  const auto too_large = [](const std::string& argument) {
    return "tavorin: " + argument +
           ": the count is more than 4294967295, the most -CL takes; nothing was deleted\n";
  };
  // `option` is the argument as the message quotes it, `written` the same option with its value as
  // it should be typed. For "-RBC -C other" they are "-C" and "-C other"; for "--lang=en" they are
  // equal.
  const auto before_command = [](const std::string& option, const std::string& command,
                                 const std::string& written) {
    return "tavorin: '" + option + "' after " + command +
           ": the tool's own options go before the command, as in 'tavorin " + written + " " +
           command + "'\n";
  };
  // A refused count keeps the host's own error on stdout and adds the precise reason on stderr,
  // with status 1. An accepted count may carry a plus sign or trailing letters: -CL20abc deletes
  // 20. An unknown language in TAVORIN_LANG only earns a notice and the run goes on, even when
  // --lang decides the language, whereas the same value given to --lang is refused with status 2.
  // The --charset option wins over TAVORIN_CHARSET.
  const Case cases[] = {
      {{"--lang", "en", "-v", "-CL-3"}, {}, no_count_en, negative, 1, false},
      {{"-CL-3"}, {}, no_count, negative, 1, false},
      {{"-CL99999999999999999999"}, {}, no_count, too_large("-CL99999999999999999999"), 1, false},
      {{"-CL4294967296"}, {}, no_count, too_large("-CL4294967296"), 1, false},
      {{"-CL0"}, {}, no_count,
       "tavorin: -CL0: the count of lines to delete must be 1 or more; nothing was deleted\n", 1,
       false},
      {{"-CL4294967295"}, {}, trimmed("4294967295", "0"), "", 0, true},
      {{"-CL20abc"}, {}, trimmed("20", "60"), "", 0, true},
      {{"-CL+5"}, {}, trimmed("5", "75"), "", 0, true},
      {{"-CL500"}, {}, trimmed("500", "0"), "", 0, true},
      {{"-q", "-v", "-RBC", "-C", "other"}, {}, "", before_command("-C", "-RBC", "-C other"), 2,
       false},
      {{"-CHK", "--lang", "en"}, {}, "", before_command("--lang", "-CHK", "--lang en"), 2, false},
      {{"-CL5", "--lang=en"}, {}, "", before_command("--lang=en", "-CL5", "--lang=en"), 2, false},
      {{"-RBC", "-q"}, {}, "", before_command("-q", "-RBC", "-q"), 2, false},
      {{"-RBC", "-qq"}, {}, "", before_command("-qq", "-RBC", "-qq"), 2, false},
      {{"-MBI", "x", "--image", "a.hdi"}, {}, "", before_command("--image", "-MBI", "--image a.hdi"),
       2, false},
      {{"-MBI", "--partition=2"}, {}, "", before_command("--partition=2", "-MBI", "--partition=2"),
       2, false},
      {{"-MMU", "--charset", "utf-8"}, {}, "",
       before_command("--charset", "-MMU", "--charset utf-8"), 2, false},
      {{"-CL5", "--help"}, {}, trimmed("5", "75"),
       "tavorin: ignored after -CL5: '--help' (one run does one command)\n", 0, true},
      {{"--lang=en", "-CL5"}, {}, kBanner + "(Tavorin) 5 lines deleted from the end of the LOG. (75)\n",
       "", 0, true},
      {{"-CL5"}, {"TAVORIN_LANG=EN"},
       kBanner + "(Tavorin) 5 lines deleted from the end of the LOG. (75)\n", "", 0, true},
      {{"-CL5"}, {"TAVORIN_LANG=fr"}, trimmed("5", "75"),
       "tavorin: TAVORIN_LANG=fr is no language the tool speaks (en or ja); it is ignored\n", 0,
       true},
      {{"--lang", "ja", "-CL5"}, {"TAVORIN_LANG=fr"}, trimmed("5", "75"),
       "tavorin: TAVORIN_LANG=fr is no language the tool speaks (en or ja); it is ignored\n", 0,
       true},
      {{"--charset", "utf-8", "-CL5"}, {},
       kBanner + "(Tavorin) 5行分、LOGの末尾から削除しました。(75)\n", "", 0, true},
      {{"--charset=UTF-8", "-CL0"}, {},
       kBanner + "(Tavorin)Error > 削除行数が指定されていません。\n",
       "tavorin: -CL0: the count of lines to delete must be 1 or more; nothing was deleted\n", 1,
       false},
      {{"--charset", "cp932", "-CL5"}, {"TAVORIN_CHARSET=UTF-8"}, trimmed("5", "75"), "", 0, true},
      {{"--charset", "latin1", "-CL5"}, {}, "",
       "tavorin: unknown character set 'latin1' for --charset: utf-8 or cp932\n", 2, false},
      {{"--charset"}, {}, kBanner, Unknown("--charset"), 2, false},
      {{"--lang=fr", "-CL5"}, {}, "", "tavorin: unknown language 'fr' for --lang: en or ja\n", 2,
       false},
      {{"--partition=1", "-CL5"}, {}, "", "tavorin: --partition needs --image FILE\n", 2, false},
#if !defined(_WIN32)
      {{"--image=missing.hdi", "-CL5"}, {}, "",
       "tavorin: cannot open the image missing.hdi for reading and writing: No such file or "
       "directory\n",
       1, false},
#endif
  };
  for (const Case& c : cases) {
    Host host;
    const fs::path dir = host.dir() / "host";
    Generate(dir);
    // The second host is complete, so a run that wrongly obeyed a late "-C other" would find files
    // to work on and the damage would show in its snapshot.
    Generate(dir / "other");
    // Both snapshots have to be taken after the two hosts are generated and before the run, or
    // they would not show what the run alone did.
    const auto before = SnapshotOf(dir / "sysdat");
    const auto other = SnapshotOf(dir / "other" / "sysdat");
    SplitRunResult run = RunBinaryApart(dir, c.args, c.env);
    EXPECT_EQ(run.out, c.out) << Joined(c.args);
    EXPECT_EQ(run.err, c.err) << Joined(c.args);
    EXPECT_EQ(run.status, c.status) << Joined(c.args);
    // Compared with the expected flag in both directions, so a command that should trim the log
    // but leaves it alone fails as surely as a refused one that writes.
    EXPECT_EQ(SnapshotOf(dir / "sysdat") != before, c.changes) << Joined(c.args);
    EXPECT_EQ(SnapshotOf(dir / "other" / "sysdat"), other) << Joined(c.args);
  }
}

// A host made by the generator, damaged one way per case; the run gives the
// host's own lines on standard output as ever, and one English line on
// standard error naming the file and the system's reason.
TEST(FrontEnd, EveryFailureNamesTheFileAndTheCause) {
  // `damage` is a plain function pointer, so the lambdas in the table cannot capture anything and
  // get the host's directory as their argument.
  struct Case {
    const char* state;
    void (*damage)(const fs::path& host);
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const std::string no_target = Sjis("(Tavorin)Error > 対象ファイルが存在しません。\n");
  // Also expected when the run starts inside sysdat: the tool looks for "sysdat" relative to its
  // current directory, and there is none within sysdat itself.
  const std::string no_sysdat =
      "tavorin: sysdat: No such file or directory (run tavorin in the directory that holds "
      "sysdat, or give -C DIR)\n";
  // stdout may repeat an error for each step while stderr names the cause once: -CHK on an
  // unreadable system file gives five host lines and a summary, but one line on stderr. In the
  // "-RBC x" row the notice about the ignored argument comes before the file error. The cut system
  // file is left at 450 bytes, the size its message repeats.
  const Case cases[] = {
      {"no sysdat", [](const fs::path& host) { fs::remove_all(host / "sysdat"); }, {"-RBC"},
       kBanner + no_target + no_target + no_target, no_sysdat, 1},
      {"run inside sysdat", [](const fs::path&) {}, {"-C", "sysdat", "-MBI"}, kBanner + no_target,
       no_sysdat, 1},
      {"no system file", [](const fs::path& host) { fs::remove(host / "sysdat" / "(tw)sysd"); },
       {"-CL5"}, kBanner + no_target,
       "tavorin: " + DataText("(tw)sysd") + ": No such file or directory\n", 1},
      {"no board headers", [](const fs::path& host) { fs::remove(host / "sysdat" / "(tw)bbst"); },
       {"-RBC", "x"}, kBanner + Sjis("(error:) (tw)bbst ファイルが 存在しません\n"),
       "tavorin: ignored after -RBC: 'x' (one run does one command)\ntavorin: " +
           DataText("(tw)bbst") + ": No such file or directory\n", 1},
      {"user file a directory",
       [](const fs::path& host) {
         // The regular file has to go first, since a directory cannot be created under a name
         // already taken.
         fs::remove(host / "sysdat" / "(tw)user");
         fs::create_directory(host / "sysdat" / "(tw)user");
       },
       {"-RMC"}, kBanner + Sjis("(Tavorin)Error > (tw)user ファイルが開けません。\n"),
       "tavorin: " + DataText("(tw)user") + ": Is a directory\n", 1},
      {"system file a directory",
       [](const fs::path& host) {
         fs::remove(host / "sysdat" / "(tw)sysd");
         fs::create_directory(host / "sysdat" / "(tw)sysd");
       },
       {"-CHK"},
       kBanner + no_target + no_target + no_target + no_target + no_target +
           Sjis("(Tavorin)Error > -RBC -RFC -RMC を完了できません。\n"),
       "tavorin: " + DataText("(tw)sysd") + ": Is a directory\n", 1},
      {"system file cut", [](const fs::path& host) { fs::resize_file(host / "sysdat" / "(tw)sysd", 450); },
       {"-CL5"}, kBanner + Sjis("(Tavorin)Error > システムファイルが壊れています。\n"),
       "tavorin: " + DataText("(tw)sysd") + ": too short for the records this command needs "
       "(450 bytes): the file is cut or damaged, and no repair rebuilds it\n", 1},
#if !defined(_WIN32)
      {"mail file a FIFO",
       [](const fs::path& host) {
         // Opening a FIFO for reading normally waits for a writer, so a tool that simply opened
         // the file could hang here; the expected message has it turned down as not a regular
         // file.
         fs::remove(host / "sysdat" / "(tw)mail");
         ASSERT_EQ(mkfifo((host / "sysdat" / "(tw)mail").c_str(), 0644), 0);
       },
       {"-RMC"}, kBanner + Sjis("(Tavorin)Error > (tw)mail ファイルが開けません。\n"),
       "tavorin: " + DataText("(tw)mail") + ": Not a regular file\n", 1},
#endif
      {"no count", [](const fs::path&) {}, {"-CL"}, kBanner + Sjis("(Tavorin)Error > 削除行数が指定されていません。\n"),
       "tavorin: -CL needs the number of log lines to delete right after it, as in -CL20\n", 1},
  };
  for (const Case& c : cases) {
    Host host;
    Generate(host.dir() / "host");
    const fs::path dir = host.dir() / "host";
    // The damage is done after the host is generated and before the only run, so each row shows
    // the effect of one fault on an otherwise complete host.
    c.damage(dir);
    SplitRunResult run = RunBinaryApart(dir, c.args);
    EXPECT_EQ(run.out, c.out) << c.state;
    // Rows are labelled by state because several share the same arguments, such as the two with
    // -CL5.
    EXPECT_EQ(run.err, c.err) << c.state;
    EXPECT_EQ(run.status, c.status) << c.state;
  }
}

// An index file that cannot be opened is named with its number and the
// reason: the build stops at the first board it writes.
TEST(FrontEnd, IndexFileThatCannotOpenIsNamed) {
  Host host;
  const fs::path dir = host.dir() / "host";
  Generate(dir);
  // A first run on the intact host supplies the output rows, from which the test learns which
  // board is written first.
  const std::string rows = RunBinaryApart(dir, {"-MBI"}).out;
  // Cuts out the first row with its line feed. The banner is 22 characters long, so the row starts
  // at offset 22; with its line feed at offset e, its length is e + 1 - 22.
  const std::string first_row = rows.substr(kBanner.size(), rows.find('\n', kBanner.size()) + 1 - kBanner.size());
  // The board number stands in columns 16 to 18 of the row. std::stoul skips leading blanks, so a
  // padded number is read too, and it throws if there is no digit.
  const unsigned board = static_cast<unsigned>(std::stoul(first_row.substr(16, 3)));
  // Every index name from 000 to 150 becomes a directory, so the first board cannot be opened
  // whichever it is. fs::remove merely returns false for a name that does not exist, so gaps in
  // the numbering do no harm.
  for (unsigned b = 0; b <= 150; ++b) {
    char name[16];
    std::snprintf(name, sizeof name, "(ix)b%03u", b);
    fs::remove(dir / "sysdat" / name);
    fs::create_directory(dir / "sysdat" / name);
  }
  char name[16];
  std::snprintf(name, sizeof name, "(ix)b%03u", board);
  SplitRunResult run = RunBinaryApart(dir, {"-MBI"});
  // The first board's row still appears, followed directly by the error: the row is printed before
  // its index file fails, and no later board is reached.
  EXPECT_EQ(run.out, kBanner + first_row + Sjis("(Vorn)Error > BBS Index ファイルが 開けません\n"));
  EXPECT_EQ(run.err, "tavorin: " + DataText(name) + ": Is a directory\n");
  EXPECT_EQ(run.status, 1);
}

// The usage without an argument, the same after "-C DIR" (a run in DIR).
TEST(FrontEnd, UsageIsTheSameInDirAndThroughMinusC) {
  Host host;
  fs::create_directories(host.dir() / "sub" / "sysdat");
  // One run starts in the directory and the other reaches it through -C; the second is then held
  // against the first rather than against a fixed text.
  SplitRunResult here = RunBinaryApart(host.dir() / "sub", {});
  SplitRunResult there = RunBinaryApart(host.dir(), {"-C", "sub"});
  EXPECT_EQ(here.status, 0);
  // The 7 is the length of "Usage:\n", so only the banner and the heading are compared here.
  EXPECT_EQ(here.out.substr(0, kBanner.size() + 7), kBanner + "Usage:\n");
  EXPECT_EQ(there.out, here.out);
  EXPECT_EQ(there.err, "");
  EXPECT_EQ(there.status, 0);
}

// The three command lines show that --help wins over a command that follows it and still works
// after -C.
TEST(FrontEnd, HelpNamesEveryOptionStatusFileAndTheEnvironment) {
  Host host;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--help", "-MBI"}, {"-C", ".", "--help"}}) {
    SplitRunResult run = RunBinaryApart(host.dir(), args);
    EXPECT_EQ(run.status, 0) << Joined(args);
    EXPECT_EQ(run.err, "") << Joined(args);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the help begins with this line.
    EXPECT_EQ(run.out.rfind(
                  "Usage: tavorin [-C DIR] [-q|-qq] [-v] [--lang en|ja] [--charset CHARSET] "
                  "OPTION\n",
                  0),
              0u)
        << Joined(args);
    // The status codes are searched with two blanks on each side, so a digit inside another word
    // or number does not count as a match.
    for (const char* needle :
         {"-MBI", "-RBC", "-RFC", "-RMC", "-CL<n>", "-MMU", "-CHK", "-C DIR", "--help",
          "--version", "  0  ", "  1  ", "  2  ", "  4  ", "(tw)sysd", "(tw)bbst", "(tw)fswt",
          "(tw)mail", "(tw)user", "(tw)urec", "(ix)b000", "(tv)undo", "TAVORIN_CHARSET",
          "(tv)jrnl", "tavorin-journal", "--undo FILE", "--apply-undo FILE", "--journal FILE",
          "all or nothing", "Examples:", "-q ", "-qq ", "-v ", "--lang en", "TAVORIN_LANG",
          "--charset utf-8", "tavorin-make-host"}) {
      EXPECT_NE(run.out.find(needle), std::string::npos) << needle;
    }
    // Walks the text line by line; end - start is a line's length without its line feed, at most
    // 79. After the loop `start` is just past the last line feed, so it equals the size only if
    // the text ends with one: for "ab\n" both are 3.
    std::size_t start = 0;
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
      EXPECT_LE(end - start, 79u) << run.out.substr(start, end - start);
    }
    EXPECT_EQ(start, run.out.size()) << "the help ends with a line feed";
    // Only line feeds and printable ASCII are allowed, so the help reads the same in either
    // character set. The cast prints an offending character as a number.
    for (char c : run.out) EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << int(c);
    EXPECT_TRUE(host.Snapshot().empty());
  }
}

// Generates the same host twice from one seed.
void Generate(const fs::path& dir) {
  // The expected texts above depend on these values: --log 80 is why -CL20 leaves 60 lines and
  // -CL5 leaves 75. The fixed seed lets tests compare separately generated hosts byte for byte.
  SplitRunResult run = RunMakeHost({dir.string(), "--headers", "60", "--files", "20", "--mails",
                                    "20", "--users", "6", "--log", "80", "--seed", "11"});
  // A fatal assertion needs a function returning void, and it leaves only this function; the
  // calling test goes on.
  ASSERT_EQ(run.status, 0) << run.err;
}

// "-C DIR" runs exactly what a run in DIR would: the same stdout, status and
// every byte of the files, whether DIR is relative or absolute, and the
// directory it was started in gets nothing.
TEST(FrontEnd, MinusCWorksOnDirExactlyAsARunInDir) {
  struct Case {
    const char* option;
    bool changes;  // whether the generated host has work for it
  };
  for (auto [option, changes] : {Case{"-RBC", true}, Case{"-MBI", true}, Case{"-CL3", true},
                                 Case{"-RFC", false}, Case{"-RMC", false}}) {
    // Three identical hosts, one for each way of reaching the directory, because a run changes its
    // files and a second run on the same host would start from other data.
    Host in_dir, relative, absolute;
    Generate(in_dir.dir());
    Generate(relative.dir());
    Generate(absolute.dir());
    const auto before = in_dir.Snapshot();
    SplitRunResult expected = RunBinaryApart(in_dir.dir(), {option});
    // Started in the parent directory, so the host's bare directory name is a valid relative path.
    SplitRunResult by_relative = RunBinaryApart(relative.dir().parent_path(),
                                                {"-C", relative.dir().filename().string(), option});
    // An empty host serves as the starting directory for the absolute path, so any file written to
    // the sysdat there instead of to DIR shows up in its snapshot.
    Host elsewhere;
    SplitRunResult by_absolute =
        RunBinaryApart(elsewhere.dir(), {"-C", absolute.dir().string(), option});
    EXPECT_EQ(expected.status, 0) << option;
    // Guards the comparisons below: if -RBC, -MBI or -CL3 did nothing, equal snapshots would prove
    // little about where the work was done.
    EXPECT_EQ(in_dir.Snapshot() != before, changes) << option;
    for (const SplitRunResult* run : {&by_relative, &by_absolute}) {
      EXPECT_EQ(run->out, expected.out) << option;
      EXPECT_EQ(run->err, "") << option;
      EXPECT_EQ(run->status, expected.status) << option;
    }
    // Compared inside EXPECT_TRUE, so a mismatch reports the option without printing the contents
    // of whole files.
    EXPECT_TRUE(relative.Snapshot() == in_dir.Snapshot()) << option;
    EXPECT_TRUE(absolute.Snapshot() == in_dir.Snapshot()) << option;
    EXPECT_TRUE(elsewhere.Snapshot().empty()) << option;
  }
}

}  // namespace
}  // namespace tavorin::test

namespace tavorin::test {
namespace {

// Makes every file of a host read-only for the length of a scope: immutable
// where the system allows it, since permission bits do not stop root, and the
// read-only attribute on Windows. `held()` says whether a writer is refused.
class WriteProtected {
 public:
  // Protects first and then tries the result out. Mode "rb+" opens for writing without creating or
  // truncating, so the probe leaves the data alone. "(tw)sysd" must exist in the directory,
  // because a missing file would also give a null pointer and count as protected.
  explicit WriteProtected(const fs::path& dir) : dir_(dir) {
    Set(fs::perm_options::remove);
#if !defined(_WIN32)
    Run("chattr +i '" + dir_.string() + "'/*");
#endif
    std::FILE* probe = std::fopen((dir_ / "(tw)sysd").string().c_str(), "rb+");
    held_ = probe == nullptr;
    if (probe != nullptr) std::fclose(probe);
  }
  // Undoes the steps in reverse: the permissions of an immutable file cannot be changed, so the
  // flag must be cleared before the write bit can be given back.
  ~WriteProtected() {
#if !defined(_WIN32)
    Run("chattr -i '" + dir_.string() + "'/*");
#endif
    Set(fs::perm_options::add);
  }
  bool held() const { return held_; }

 private:
  // Touches only the owner's write bit and leaves the other bits alone. A failure on one file is
  // ignored, since the probe in the constructor decides whether protection holds.
  void Set(fs::perm_options how) const {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      fs::permissions(entry.path(), fs::perms::owner_write, how, ignored);
    }
  }
  // chattr may be absent or not permitted for this user, so its status is dropped and its
  // complaints are hidden; `held()` reports the effect that counts.
  static void Run(const std::string& command) {
    [[maybe_unused]] int status = std::system((command + " 2>/dev/null").c_str());
  }
  fs::path dir_;
  bool held_ = false;
};

// A command that writes says that the host's files may only be read, not that
// they are missing; the check, which writes nothing, works as on any host.
TEST(FrontEnd, ReadOnlyFilesAreNamedAsReadOnly) {
  Host host;
  const fs::path dir = host.dir() / "host";
  Generate(dir);
  // The reference result has to be taken while the files are still writable, for comparison with
  // the same check on the protected host.
  const SplitRunResult writable_check = RunBinaryApart(dir, {"-CHK"});
  // Declared after `host` and so destroyed before it: the files are writable again by the time the
  // host goes away, also when the test is skipped or fails.
  WriteProtected lock(dir / "sysdat");
  if (!lock.held()) GTEST_SKIP() << "files cannot be made read-only for this user here";
  std::map<std::string, Bytes> before;
  for (const auto& entry : fs::directory_iterator(dir / "sysdat")) {
    before[entry.path().filename().string()] = ReadFile(entry.path());
  }
  SplitRunResult run = RunBinaryApart(dir, {"-RBC"});
  // stdout keeps the host's old wording, the same as for a missing file; only stderr tells the two
  // causes apart.
  EXPECT_EQ(run.out, kBanner + kNoSystemFile + kNoSystemFile + kNoSystemFile);
  EXPECT_EQ(run.status, 1);
  // The start and the end of the line are checked separately, because the system's reason between
  // them depends on the protection: an immutable file and a missing write permission give
  // different errors.
  EXPECT_EQ(run.err.rfind("tavorin: " + DataText("(tw)sysd") + ": ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(": the file may only be read, and this command writes it (work on a copy "
                         "you may write; -CHK checks without writing)\n"),
            std::string::npos)
      << run.err;
  SplitRunResult check = RunBinaryApart(dir, {"-CHK"});
  EXPECT_EQ(check.out, writable_check.out);
  EXPECT_EQ(check.status, writable_check.status);
  EXPECT_EQ(check.err, "");
  // Rereads each file recorded before the two runs, so neither the refused repair nor the check
  // may have altered its bytes.
  for (const auto& [name, bytes] : before) EXPECT_EQ(ReadFile(dir / "sysdat" / name), bytes) << name;
}

}  // namespace
}  // namespace tavorin::test
