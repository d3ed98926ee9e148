/*
 * Runs the program in fresh host directories and compares its exit status and whole output for no
 * argument, unknown options and commands without a system file, then checks ParseTrimCount
 * directly. The statuses told apart are 0 for usage, 2 for an unknown option and 1 for a missing
 * file.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include "support/host.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

const std::string kBanner = "Tavorin Version 0.70\n\n";

TEST(Dispatch, NoArgumentPrintsUsageAndSucceeds) {
  Host host;
  RunResult run = RunBinary(host.dir(), {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + Sjis("Usage:\n"
                                    " -MBI      BBS検索用情報の作成\n"
                                    " -RBC      BBS管理情報の修復\n"
                                    " -RMC      MAIL管理情報の修復\n"
                                    " -RFC      FSW管理情報の修復\n"
                                    " -CL行数   LOG指定行数の削除(最新から削除)\n"
                                    " -MMU      月次ﾒﾝﾃﾅﾝｽ\n"));
  // The directory began empty, so this shows that printing the usage creates no file.
  EXPECT_TRUE(host.Snapshot().empty());
}

TEST(Dispatch, UnknownOptionPrintsBannerOnly) {
  // Near misses: lower case, no dash, nothing after the dash, an empty argument, a wrong second
  // letter and a command cut short.
  for (const char* argument : {"-mbi", "MBI", "-", "", "-CX", "-MM"}) {
    Host host;
    RunResult run = RunBinary(host.dir(), {argument});
    EXPECT_EQ(run.status, 2) << argument;
    EXPECT_EQ(run.out, kBanner) << argument;
  }
}

TEST(Dispatch, EveryCommandWithoutSystemFileSaysSo) {
  const std::string missing = Sjis("(Tavorin)Error > 対象ファイルが存在しません。\n");
  struct Case {
    std::vector<std::string> args;
    int times;
  };
  // Letters after a command's name and further arguments do not matter: "-MBIfoo" acts as "-MBI".
  // The -RBC run prints the error line three times, so its expected output is the banner and three
  // copies.
  const Case cases[] = {{{"-MBI"}, 1},      {{"-MBIfoo", "x", "y"}, 1}, {{"-RBC"}, 3},
                        {{"-RBCX"}, 3},     {{"-RFC"}, 1},              {{"-RMC"}, 1},
                        {{"-CL5"}, 1},      {{"-MMU"}, 1}};
  for (const Case& c : cases) {
    Host host;
    RunResult run = RunBinary(host.dir(), c.args);
    std::string expected = kBanner;
    for (int i = 0; i < c.times; ++i) expected += missing;
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_EQ(run.out, expected) << c.args[0];
  }
}

// Read as the decimal conversion reads it, except that a count which would
// wrap is refused: a sign "-", 0 written out, or more than 32 bits.
TEST(Dispatch, TrimCountParsesLikeTheDecimalConversionAndRefusesWhatWouldWrap) {
  const char* const kNegative = "the count of lines to delete cannot be negative";
  const char* const kZero = "the count of lines to delete must be 1 or more";
  const char* const kTooLarge = "the count is more than 4294967295, the most -CL takes";
  struct Case {
    const char* text;
    unsigned count;
    const char* refusal;
  };
  // Without a digit the count is 0 and not refused, unlike a written 0. Once digits follow, "-" is
  // refused even for "-0", but size is judged before sign, as the last row shows. 4294967301 would
  // wrap to 5 in 32 bits, and twenty nines overflow 64 bits too, so the parser must notice the
  // excess while it reads. Leading zeros do not count towards the size.
  const Case cases[] = {{"", 0, nullptr},
                        {"5", 5, nullptr},
                        {"10x", 10, nullptr},
                        {"+7", 7, nullptr},
                        {" \t12", 12, nullptr},
                        {"x5", 0, nullptr},
                        {"-", 0, nullptr},
                        {"+-3", 0, nullptr},
                        {"4294967295", 4294967295u, nullptr},
                        {"0004294967295", 4294967295u, nullptr},
                        {"0", 0, kZero},
                        {"+0x", 0, kZero},
                        {"-1", 0, kNegative},
                        {"-0", 0, kNegative},
                        {" -3", 0, kNegative},
                        {"4294967296", 0, kTooLarge},
                        {"4294967301", 0, kTooLarge},
                        {"99999999999999999999", 0, kTooLarge},
                        {"-99999999999999999999", 0, kTooLarge}};
  for (const Case& c : cases) {
    const TrimCount count = ParseTrimCount(c.text);
    EXPECT_EQ(count.lines, c.count) << c.text;
    // EXPECT_STREQ matches a null only with a null, so an accepted count must carry no refusal at
    // all, not an empty one.
    EXPECT_STREQ(count.refusal, c.refusal) << c.text;
  }
}

}  // namespace
}  // namespace tavorin::test
