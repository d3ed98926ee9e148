// What the operator reads beside the host's console text: the summary and the
// progress bar on a terminal and not through a pipe, a run whose output goes
// away half-way, and the English words of every text.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/console.h"
#include "store/session.h"
#include "store/texts.h"
#include "support/host.h"
#include "support/run.h"
#include "support/terminal_run.h"

#include <cstdlib>

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

const std::string kBanner = "Tavorin Version 0.70\n\n";

// A generated host with enough headers that its rows fill many pipe buffers.
fs::path MadeHost(const fs::path& dir, int headers) {
  fs::path host = dir / "host";
  SplitRunResult made = RunMakeHost({host.string(), "--headers", std::to_string(headers),
                                     "--users", "40", "--mails", "300", "--seed", "7"});
  EXPECT_EQ(made.status, 0) << made.err;
  return host;
}

using Files = std::map<std::string, Bytes>;

Files FilesOf(const fs::path& host) {
  Files files;
  for (const auto& entry : fs::directory_iterator(host / "sysdat")) {
    files[entry.path().filename().string()] = ReadFile(entry.path());
  }
  return files;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The number a pattern's first group finds in a text; -1 when it finds none.
long Found(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return -1;
  return std::stol(match[1].str());
}

// What the summaries say the repairs changed is what the check, which
// compares the bytes, finds that they would change.
TEST(Operator, SummariesCountWhatTheCheckFinds) {
  Host host;
  const fs::path dir = MadeHost(host.dir(), 5000);
  const std::string found = RunBinaryApart(dir, {"--lang", "en", "-CHK"}).out;
  const std::string boards = RunBinaryApart(dir, {"-v", "-q", "-RBC"}).err;
  const std::string areas = RunBinaryApart(dir, {"-v", "-q", "-RFC"}).err;
  const std::string mail = RunBinaryApart(dir, {"-v", "-q", "-RMC"}).err;
  const long relinked = Found(boards, "; ([0-9]+) relinked") + Found(areas, "; ([0-9]+) relinked");
  const long deleted = Found(boards, "([0-9]+) duplicates deleted") +
                       Found(areas, "([0-9]+) duplicates deleted");
  EXPECT_GT(relinked, 0);
  EXPECT_EQ(relinked, Found(found, "\n\\(Tavorin\\)headers whose links would change: ([0-9]+)"));
  EXPECT_EQ(deleted, Found(found, "\n\\(Tavorin\\)headers deleted as duplicates: ([0-9]+)"));
  EXPECT_GT(Found(mail, "mail fields corrected for ([0-9]+) user"), 0);
  EXPECT_EQ(Found(mail, "; ([0-9]+) relinked"),
            Found(found, "\n\\(Tavorin\\)mails whose links would change: ([0-9]+)"));
  EXPECT_EQ(RunBinaryApart(dir, {"-CHK"}).status, 0);
}

#if !defined(_WIN32)

// The host as one complete run of the arguments leaves it, its output read
// in full.
Files AfterOneRun(const fs::path& from, const fs::path& copy, const std::vector<std::string>& args) {
  fs::copy(from, copy, fs::copy_options::recursive);
  EXPECT_EQ(RunBinaryApart(copy, args).status, 0);
  return FilesOf(copy);
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string ReadText(const fs::path& path) {
  Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Standard error on a pseudo-terminal, and standard output too when `both`
// is set, else in a file; the locale plain, so nothing is converted.
SplitRunResult RunOnTerminal(const fs::path& dir, const std::vector<std::string>& args, bool both) {
  TerminalRun run = test::RunOnTerminal(dir, args, {"LC_ALL=C"}, {both, true});
  return {run.status, both ? run.terminal : run.out, run.terminal};
}

// On a terminal: the summary, and with -q the bar in place of the rows and
// the summary after it; -qq leaves the summary out. Through a pipe: the rows
// unless -q, and the summary only with -v.
TEST(Operator, SummaryAndProgressBarOnATerminalOnly) {
  Host host;
  const fs::path dir = MadeHost(host.dir(), 9000);
  ASSERT_EQ(RunBinaryApart(dir, {"-RBC"}).status, 0);  // the runs below change nothing
  const std::string rows = RunBinaryApart(dir, {"-RBC"}).out;
  ASSERT_GT(rows.size(), 100000u);
  const std::regex summary(
      "tavorin: -RBC: [0-9]+ headers in [0-9]+ boards; 0 relinked, 0 duplicates deleted, "
      "[0-9]+ index files rewritten, all as they were; nothing changed \\([0-9.]+ s\\)\n$");

  SplitRunResult quiet = RunOnTerminal(dir, {"-q", "-RBC"}, false);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, kBanner);
  for (const char* pass : {"pass 1, (tw)bbst: ", "pass 2, (tw)bbst: ", "pass 3, (tw)bbst: "}) {
    EXPECT_TRUE(Contains(quiet.err, std::string("\rtavorin: -RBC ") + pass)) << pass;
  }
  EXPECT_TRUE(std::regex_search(quiet.err, std::regex(" +[0-9]+%, [0-9]+ records/s, .* left")));
  const std::size_t cleared = quiet.err.rfind('\r');
  ASSERT_NE(cleared, std::string::npos);
  EXPECT_TRUE(std::regex_search(quiet.err.substr(0, cleared + 1), std::regex("\r +\r$")))
      << "the bar is cleared at the end";
  EXPECT_TRUE(std::regex_match(quiet.err.substr(cleared + 1), summary)) << quiet.err;

  SplitRunResult quieter = RunOnTerminal(dir, {"-qq", "-RBC"}, false);
  EXPECT_EQ(quieter.out, kBanner);
  EXPECT_FALSE(Contains(quieter.err, "tavorin: -RBC: "));
  EXPECT_EQ(RunOnTerminal(dir, {"-q", "-q", "-RBC"}, false).err.find("tavorin: -RBC: "),
            std::string::npos);

  SplitRunResult loud = RunOnTerminal(dir, {"-RBC"}, false);
  EXPECT_EQ(loud.out, rows);
  EXPECT_FALSE(Contains(loud.err, "pass 1")) << loud.err;
  EXPECT_TRUE(std::regex_match(loud.err, summary)) << loud.err;

  SplitRunResult piped = RunBinaryApart(dir, {"-q", "-RBC"});
  EXPECT_EQ(piped.out, kBanner);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(RunBinaryApart(dir, {"-RBC"}).err, "");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-v", "-RBC"}, {"-q", "-v", "-RBC"}}) {
    SplitRunResult told = RunBinaryApart(dir, args);
    EXPECT_EQ(told.out, args[0] == "-q" ? kBanner : rows);
    EXPECT_TRUE(std::regex_match(told.err, summary)) << told.err;
  }
}

// The check's report on a terminal: every finding, with -q only the count per
// kind and the last line, with -qq the last line alone; the status is the same.
TEST(Operator, QuietChecksPrintTheirClosingLines) {
  Host host;
  const fs::path dir = MadeHost(host.dir(), 3000);
  // What the terminal keeps once each progress bar is drawn and cleared.
  const auto terminal = [&](const std::vector<std::string>& args) {
    TerminalRun run = test::RunOnTerminal(dir, args, {"LC_ALL=C"}, {true, true});
    run.terminal = std::regex_replace(run.terminal, std::regex("\r[^\r\n]*\r +\r"), "");
    return run;
  };
  const TerminalRun full = terminal({"--lang", "en", "-CHK"});
  const TerminalRun closing = terminal({"-q", "--lang", "en", "-CHK"});
  const TerminalRun last = terminal({"-qq", "--lang", "en", "-CHK"});
  const std::string report = full.terminal.substr(0, full.terminal.find("tavorin: -CHK: "));
  ASSERT_GT(std::count(report.begin(), report.end(), '\n'), 20);
  const std::size_t last_line = report.rfind('\n', report.size() - 2) + 1;
  const std::regex count_line("\\(Tavorin\\)[a-z ]+: [0-9]+\n");
  std::size_t counts = last_line;
  while (std::regex_match(report.substr(report.rfind('\n', counts - 2) + 1,
                                        counts - report.rfind('\n', counts - 2) - 1),
                          count_line)) {
    counts = report.rfind('\n', counts - 2) + 1;
  }
  ASSERT_LT(counts, last_line) << "the report has counts per kind";
  const std::regex summary("tavorin: -CHK: [0-9]+ findings, repaired by -RBC -RFC -RMC; nothing changed \\([0-9.]+ s\\)\n");
  EXPECT_TRUE(std::regex_match(full.terminal.substr(report.size()), summary)) << full.terminal;
  EXPECT_EQ(closing.terminal.substr(0, closing.terminal.find("tavorin: -CHK: ")),
            kBanner + report.substr(counts));
  EXPECT_TRUE(Contains(closing.terminal, "tavorin: -CHK: ")) << closing.terminal;
  EXPECT_EQ(last.terminal, kBanner + report.substr(last_line));
  for (const TerminalRun* run : {&full, &closing, &last}) EXPECT_EQ(run->status, 4);
}

// Rows beyond ten thousand on the terminal: the summary points at -q.
TEST(Operator, ManyRowsOnATerminalPointAtQuiet) {
  Host host;
  const fs::path dir = MadeHost(host.dir(), 6000);
  SplitRunResult run = RunOnTerminal(dir, {"-RBC"}, true);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Contains(run.err, "; -q leaves the rows out")) << run.err.substr(run.err.size() - 300);
  SplitRunResult few = RunOnTerminal(dir, {"-MBI"}, true);
  EXPECT_FALSE(Contains(few.err, "-q leaves")) << few.err.substr(few.err.size() - 300);
}

// A reader that quits early, and a full disk: the command still completes
// its work on the files, says how far its output got, and fails the run.
TEST(Operator, OutputThatGoesAwayLeavesTheHostAsOneCompleteRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string redirect;  // where standard output goes, in the shell
    std::string lines;     // how many arrived, as a pattern
    std::string cause;
  };
  const Case cases[] = {
      {"head", {"-RBC"}, "| head -n 5 > %out", "[0-9]+", "Broken pipe"},
      {"full", {"-RBC"}, "> /dev/full", "0", "No space left on device"},
      {"full", {"-RMC"}, "> /dev/full", "0", "No space left on device"},
      {"full", {"--lang", "en", "-RBC"}, "> /dev/full", "0", "No space left on device"},
  };
  for (const Case& c : cases) {
    Host host;
    const fs::path dir = MadeHost(host.dir(), 5000);
    const Files expected = AfterOneRun(dir, host.dir() / "complete", c.args);
    const fs::path err = host.dir() / "err", status = host.dir() / "status";
    const fs::path out = host.dir() / "out";
    std::string command = "cd " + Quoted(dir.string()) + " && { " + Quoted(TAVORIN_BINARY);
    for (const std::string& arg : c.args) command += " " + Quoted(arg);
    command += " 2> " + Quoted(err.string()) + "; echo $? > " + Quoted(status.string()) + "; } ";
    std::string redirect = c.redirect;
    if (auto at = redirect.find("%out"); at != std::string::npos) {
      redirect.replace(at, 4, Quoted(out.string()));
    }
    ASSERT_EQ(std::system((command + redirect).c_str()), 0) << c.name;
    const std::string label = std::string(c.name) + " " + c.args.back();
    EXPECT_EQ(ReadText(status), "1\n") << label;
    EXPECT_EQ(FilesOf(dir), expected) << label;
    const std::string said = ReadText(err);
    EXPECT_TRUE(std::regex_match(said, std::regex("tavorin: standard output was cut after " + c.lines + " lines: " +
                                                  c.cause + "\ntavorin: " + c.args.back() +
                                                  " completed its work on the files; only its output "
                                                  "is incomplete\n")))
        << label << ": " << said;
  }
}

#endif  // !_WIN32

// --- The English words ---------------------------------------------------------

std::string SourceFile(const char* name) {
  std::ifstream in(fs::path(TAVORIN_SOURCE_DIR) / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The conversions of a printf format, in order.
std::vector<std::string> Conversions(const std::string& format) {
  std::vector<std::string> found;
  static const std::regex conversion("%[0-9]*l?[us%]");
  for (auto it = std::sregex_iterator(format.begin(), format.end(), conversion);
       it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  return found;
}

// Every host text has English words: ASCII, the same conversions in the same
// order, the same line end; every host text is Shift-JIS, and none is there
// twice.
TEST(Operator, EveryHostTextHasEnglishWithTheSameConversions) {
  std::set<std::string> hosts;
  for (HostText text : kAllTexts) {
    const std::string host = text.Host(), english = text.English();
    EXPECT_TRUE(hosts.insert(host).second) << english;
    EXPECT_NO_THROW(Utf8(host)) << english;
    for (char c : english) EXPECT_TRUE((c >= 0x20 && c < 0x7F) || c == '\n') << english;
    EXPECT_EQ(Conversions(host), Conversions(english)) << english;
    EXPECT_EQ(host.back() == '\n', english.back() == '\n') << english;
  }
}

// The same rules hold when the table is compiled: a row without English, or
// with other conversions or another line end, does not build; nor does a text
// printed with arguments its conversions do not take.
static_assert(text_format::Agrees({"%s %3u: %lu\n", "%s %3u: %lu\n"}));
static_assert(!text_format::Agrees({"%s %3u", ""}));
static_assert(!text_format::Agrees({"%s %3u", "%3u %s"}));
static_assert(!text_format::Agrees({"%s %3u", "%s %4u"}));
static_assert(!text_format::Agrees({"%s %3u", "%s"}));
static_assert(!text_format::Agrees({"%s\n", "%s"}));
static_assert(!text_format::Agrees({"\x82\xA0", "\x82\xA0"}));
static_assert(text_format::Agrees({"100%% %s", "all %s"}));
static_assert(text_format::Takes<unsigned long, unsigned>(texts::kTrimmedLine.Host()));
static_assert(!text_format::Takes<unsigned, unsigned>(texts::kTrimmedLine.Host()));
static_assert(!text_format::Takes<unsigned long, const char*>(texts::kTrimmedLine.Host()));
static_assert(!text_format::Takes<unsigned long>(texts::kTrimmedLine.Host()));
static_assert(!text_format::Takes<unsigned long, unsigned, unsigned>(texts::kTrimmedLine.Host()));
static_assert(text_format::Takes<>(texts::kNoDamage.Host()));

// Through the console's own path: each host text prints as itself in the
// host's words and as its English in English, and a text of the program's own
// (the banner) as itself in both.
TEST(Operator, EveryTextPrintsThroughBothTables) {
  Host host;
  for (HostText text : kAllTexts) {
    const std::string host_text = text.Host();
    EXPECT_EQ(Captured(host.dir(), [&](Session& host_words) { PrintLine(host_words, text); }),
              host_text + "\n");
    const std::string said = Captured(host.dir(), [&](Session& english) {
      english.Speech().english = true;
      PrintLine(english, text);
    });
    EXPECT_EQ(said, std::string(text.English()) + "\n") << text.English();
  }
  const std::string banner = Captured(
      host.dir(), [&](Session& session) { PrintLine(session, "Tavorin Version 0.70"); });
  EXPECT_EQ(banner, "Tavorin Version 0.70\n");
}

// English runs print the same lines in the same order as the host's, with
// nothing of the host's Japanese left.
TEST(Operator, EnglishRunsPrintEveryLineInEnglish) {
  Host host;
  const fs::path dir = MadeHost(host.dir(), 300);
  fs::remove(dir / "sysdat" / "(tw)fswt");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-CHK"}, {"-RFC"}, {"-RMC"}, {}, {"-CL"}, {"-CL2"}, {"-MMU"}, {"-MMU"}}) {
    const fs::path ja = host.dir() / "ja", en = host.dir() / "en";
    fs::remove_all(ja);
    fs::remove_all(en);
    fs::copy(dir, ja, fs::copy_options::recursive);
    fs::copy(dir, en, fs::copy_options::recursive);
    std::vector<std::string> english = {"--lang", "en"};
    english.insert(english.end(), args.begin(), args.end());
    SplitRunResult ja_run = RunBinaryApart(ja, args);
    SplitRunResult en_run = RunBinaryApart(en, english);
    const std::string label = args.empty() ? "usage" : args[0];
    EXPECT_EQ(en_run.status, ja_run.status) << label;
    EXPECT_EQ(FilesOf(en), FilesOf(ja)) << label;
    EXPECT_EQ(std::count(en_run.out.begin(), en_run.out.end(), '\n'),
              std::count(ja_run.out.begin(), ja_run.out.end(), '\n'))
        << label;
    for (unsigned char c : en_run.out) EXPECT_LT(c, 0x80) << label << ": " << en_run.out;
    if (label == "-CHK") {
      EXPECT_TRUE(Contains(en_run.out, "(Tavorin)Error > -RFC cannot complete."));
    }
    if (label == "usage") {
      EXPECT_TRUE(Contains(en_run.out, " -MMU      monthly maintenance\n"));
    }
  }
  // The rows of a board repair, and a caption in UTF-8 beside the English.
  SplitRunResult rows = RunBinaryApart(dir, {"--lang", "en", "-RBC"}, {"TAVORIN_LANG=ja"});
  EXPECT_TRUE(std::regex_search(rows.out, std::regex("\n +[0-9]+/ +[0-9]+: *[0-9]+: *[0-9]+:\\( *[0-9]+\\)<-\\( *[0-9]+\\)->\\( *[0-9]+\\)\n")));
  EXPECT_EQ(RunBinaryApart(dir, {"-MBI"}, {"TAVORIN_LANG=en"}).out,
            RunBinaryApart(dir, {"-MBI"}, {"TAVORIN_LANG=en", "TAVORIN_CHARSET=UTF-8"}).out);
  EXPECT_EQ(Utf8(RunBinaryApart(dir, {"-MBI"}).out),
            RunBinaryApart(dir, {"--lang", "ja", "-MBI"}, {"TAVORIN_LANG=en", "TAVORIN_CHARSET=UTF-8"}).out);
}

// --- The glossary ----------------------------------------------------------------

std::string WithoutLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string GlossaryTable() {
  std::string table = "| host's text | English (`--lang en`) |\n|---|---|\n";
  for (HostText text : kAllTexts) {
    table += "| `" + Replaced(WithoutLineEnd(Utf8(text.Host())), "|", "\\|") + "` | `" +
             Replaced(WithoutLineEnd(text.English()), "|", "\\|") + "` |\n";
  }
  return table;
}

std::string ManPageList() {
  std::string list;
  for (HostText text : kAllTexts) {
    list += ".IP\n\\&" + Replaced(Replaced(WithoutLineEnd(text.English()), "\\", "\\e"), "-", "\\-") + "\n";
  }
  return list;
}

// The part of `text` between the marker lines; npos when they are missing.
std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
  std::size_t from = text.find(begin + "\n");
  std::size_t to = text.find(end + "\n");
  if (from == std::string::npos || to == std::string::npos || to < from) return "(no markers)";
  return text.substr(from + begin.size() + 1, to - from - begin.size() - 1);
}

// The glossary and the manual page's list of messages are made from
// the English words: a text added or changed there fails here, and the
// message shows what the documents must say (TAVORIN_WRITE_GLOSSARY=1 writes it).
TEST(Operator, GlossaryAndManualPageListEveryTextAsTheTableHasIt) {
  if (!fs::exists(fs::path(TAVORIN_SOURCE_DIR) / "README.md")) GTEST_SKIP() << "no source tree here";
  struct Document {
    const char* name;
    std::string begin, end, expected;
  };
  const Document documents[] = {
      {"doc/glossary.md", "<!-- glossary begin -->", "<!-- glossary end -->", GlossaryTable()},
      {"doc/tavorin.1", ".\\\" messages begin", ".\\\" messages end", ManPageList()},
  };
  for (const Document& document : documents) {
    std::string text = SourceFile(document.name);
    const std::string found = Between(text, document.begin, document.end);
    if (found != document.expected && std::getenv("TAVORIN_WRITE_GLOSSARY") != nullptr) {
      text = Replaced(text, document.begin + "\n" + found, document.begin + "\n" + document.expected);
      std::ofstream(fs::path(TAVORIN_SOURCE_DIR) / document.name, std::ios::binary) << text;
      continue;
    }
    EXPECT_EQ(found, document.expected) << document.name;
  }
}

}  // namespace
}  // namespace tavorin::test
