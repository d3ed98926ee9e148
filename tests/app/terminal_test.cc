// Output on the sysop's terminal: the CP932 to UTF-8 converter on its own,
// then the real binary on a pseudo-terminal, against the same run through a
// pipe, whose bytes must stay exactly the host's.

#include "app/terminal.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "support/host.h"
#include "support/run.h"
#include "support/terminal_run.h"
#include "support/title_fixture.h"


namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

const std::string kFffd = "\xEF\xBF\xBD";

std::string Converted(const std::vector<std::string>& pieces) {
  Utf8Converter converter;
  std::string out;
  for (const std::string& piece : pieces) converter.Convert(piece.data(), piece.size(), out);
  converter.Finish(out);
  return out;
}

// Single-byte ASCII and half-width katakana, double-byte kanji, kana, symbols
// and the NEC row: every split of the text between two writes converts whole.
TEST(Terminal, ConverterGivesIconvsTextForEverySplit) {
  const std::string utf8 = " -CL行数   LOG指定行数の削除(最新から削除)\n月次ﾒﾝﾃﾅﾝｽ←→①Ⅹ ok\n";
  const std::string sjis = Sjis(utf8);
  ASSERT_TRUE(Utf8Converter().usable());
  EXPECT_EQ(Converted({sjis}), utf8);
  for (std::size_t cut = 0; cut <= sjis.size(); ++cut) {
    EXPECT_EQ(Converted({sjis.substr(0, cut), sjis.substr(cut)}), utf8) << cut;
  }
  std::vector<std::string> bytes;
  for (char c : sjis) bytes.emplace_back(1, c);
  EXPECT_EQ(Converted(bytes), utf8);
}

// A broken character costs one U+FFFD and the text goes on: a lead byte with
// an ASCII byte after it loses only itself, with a byte above 0x7F both go.
TEST(Terminal, ConverterReplacesInvalidSequencesAndGoesOn) {
  struct Case {
    std::vector<std::string> pieces;
    std::string out;
  };
  const Case cases[] = {
      {{"\x80"}, kFffd},
      {{"a\xA0" "b"}, "a" + kFffd + "b"},
      {{"\xFD\xFE\xFF"}, kFffd + kFffd + kFffd},
      {{"\x82\n"}, kFffd + "\n"},
      {{"\x82", "\n"}, kFffd + "\n"},
      {{"\x85\x40z"}, kFffd + "@z"},
      {{"\x85\x9F" "z"}, kFffd + "z"},
      {{"\x85", "\x9F", "z"}, kFffd + "z"},
      {{"\x81\x7F\x82\xA0"}, kFffd + "\x7F" + "\xE3\x81\x82"},
      {{"end\x82"}, "end" + kFffd},
      {{"\x82\xA0", "\x82"}, "\xE3\x81\x82" + kFffd},
      {{"", "", "x"}, "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Converted(c.pieces), c.out) << c.pieces[0];
}

#if !defined(_WIN32)

RunResult RunOnTerminal(const fs::path& dir, const std::vector<std::string>& args,
                        const std::vector<std::string>& env) {
  TerminalRun run = test::RunOnTerminal(dir, args, env, {true, false});
  return {run.status, run.terminal};
}

bool HasUtf8Locale() {
  bool found = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  std::setlocale(LC_CTYPE, "C");
  return found;
}

const std::string kUtf8Locale = "LC_ALL=C.UTF-8";
const std::string kPlainLocale = "LC_ALL=C";

// Who converts: the locale for a terminal, TAVORIN_CHARSET over both, and
// never a pipe on its own. The usage holds every kind of character there is.
TEST(Terminal, LocaleAndTavorinCharsetDecideWhetherUsageIsConverted) {
  if (!HasUtf8Locale()) GTEST_SKIP() << "no C.UTF-8 locale";
  struct Case {
    std::vector<std::string> env;
    bool terminal;
    bool converted;
  };
  const Case cases[] = {
      {{kUtf8Locale}, true, true},
      {{"LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"}, true, true},
      {{kPlainLocale}, true, false},
      {{kUtf8Locale, "TAVORIN_CHARSET=CP932"}, true, false},
      {{kPlainLocale, "TAVORIN_CHARSET=UTF-8"}, true, true},
      {{kUtf8Locale, "TAVORIN_CHARSET=latin1"}, true, true},
      {{kUtf8Locale}, false, false},
      {{kPlainLocale, "TAVORIN_CHARSET=utf8"}, false, true},
      {{kUtf8Locale, "TAVORIN_CHARSET=cp932"}, false, false},
  };
  Host host;
  const std::string sjis = RunBinary(host.dir(), {}).out;
  for (const Case& c : cases) {
    std::string label = (c.terminal ? "terminal" : "pipe");
    for (const std::string& setting : c.env) label += " " + setting;
    RunResult run{};
    if (c.terminal) {
      run = RunOnTerminal(host.dir(), {}, c.env);
    } else {
      SplitRunResult piped = RunBinaryApart(host.dir(), {}, c.env);
      run = {piped.status, piped.out};
    }
    EXPECT_EQ(run.status, 0) << label;
    EXPECT_EQ(run.out, c.converted ? Utf8(sjis) : sjis) << label;
  }
}

// A repair, a fatal stop inside the data store and the help on a UTF-8
// terminal print iconv's conversion of exactly the bytes they give a pipe,
// with the same status and the same files.
TEST(Terminal, CommandsOnAUtf8TerminalPrintTheirPipedBytesConverted) {
  if (!HasUtf8Locale()) GTEST_SKIP() << "no C.UTF-8 locale";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    void (*prepare)(const Host&);
  };
  const Case cases[] = {
      {"repair", {"-RBC"}, [](const Host& host) {
         SplitRunResult run = RunMakeHost({host.dir().string(), "--headers", "80", "--seed", "5"});
         ASSERT_EQ(run.status, 0) << run.err;
       }},
      {"fatal stop", {"-MBI"}, [](const Host& host) { host.Write("(tw)sysd", SystemFile(3, 0)); }},
      {"help", {"--help"}, [](const Host&) {}},
  };
  for (const Case& c : cases) {
    Host piped, shown;
    c.prepare(piped);
    c.prepare(shown);
    SplitRunResult pipe = RunBinaryApart(piped.dir(), c.args, {kUtf8Locale});
    RunResult terminal = RunOnTerminal(shown.dir(), c.args, {kUtf8Locale});
    EXPECT_EQ(terminal.out, Utf8(pipe.out)) << c.name;
    EXPECT_EQ(terminal.status, pipe.status) << c.name;
    EXPECT_TRUE(shown.Snapshot() == piped.Snapshot()) << c.name;
  }
}

// Captions hold whatever bytes the host stored: on the terminal a byte that is
// no CP932 character is U+FFFD and the line goes on; through a pipe the bytes
// are as stored.
TEST(Terminal, InvalidCaptionBytesShowAsReplacementOnATerminalOnly) {
  if (!HasUtf8Locale()) GTEST_SKIP() << "no C.UTF-8 locale";
  struct Caption {
    std::string stored;
    std::string shown;
  };
  const std::string cut(75, 'W');
  const std::vector<Caption> captions{
      {"\x80ok", kFffd + "ok"},
      {"A\xFF\x82\xA0" "B", "A" + kFffd + "\xE3\x81\x82" "B"},
      {cut + "\x82", cut + kFffd},
      {"\x85\x9Fz", kFffd + "z"},
  };
  std::vector<Header> headers;
  for (std::uint32_t n = 0; n < captions.size(); ++n) headers.push_back({1, 1, n, 0, 0});
  Bytes bbst = TitleFile(kBoardLayout, headers);
  std::string stored_lines, shown_lines;
  const auto total = static_cast<std::uint32_t>(captions.size());
  for (std::uint32_t n = 1; n <= total; ++n) {
    PutStamp(bbst, n, "96/ 1/ 1", " 0:00", "am.");
    PutText(bbst, n, bbs_title::Caption, captions[n - 1].stored);
    stored_lines += IndexLine(n, total, 1, n, captions[n - 1].stored);
    shown_lines += IndexLine(n, total, 1, n, captions[n - 1].shown);
  }
  const std::string banner = "Tavorin Version 0.70\n\n";
  Host host;
  host.Write("(tw)sysd", SystemFile(total, 0));
  host.Write("(tw)bbst", bbst);
  RunResult terminal = RunOnTerminal(host.dir(), {"-MBI"}, {kUtf8Locale});
  EXPECT_EQ(terminal.status, 0);
  EXPECT_EQ(terminal.out, banner + shown_lines);
  SplitRunResult pipe = RunBinaryApart(host.dir(), {"-MBI"}, {kUtf8Locale});
  EXPECT_EQ(pipe.status, 0);
  EXPECT_EQ(pipe.out, banner + stored_lines);
}

#endif  // !_WIN32

}  // namespace
}  // namespace tavorin::test
