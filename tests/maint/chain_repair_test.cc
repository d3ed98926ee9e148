/*
 * Runs the board and file-area chain repairs over small hand-built hosts and compares the status,
 * the printed lines and the bytes of the files with what each test works out for itself. A test
 * installs an input Fixture in a fresh Host, then derives the expected fixture from a copy of that
 * input by clearing the summaries and setting links, deletions and summaries one at a time. Tests
 * that loop over kRepairs call both repairs in this process and take every difference between them
 * from the layout. The last three tests run the program itself with -RBC or -RFC.
 */
#include "maint/chain_repair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "store/handle_table.h"
#include "store/session.h"
#include "support/host.h"
#include "support/run.h"
#include "support/title_fixture.h"

namespace tavorin::test {
namespace {

// The program prints this before its own lines, so it is expected from RunBinary. RunRepair calls
// the repair function directly, and its output is compared without the banner.
const std::string kBanner = "Tavorin Version 0.70\n\n";

// Sjis turns the text into the bytes the program prints, so expected and captured output can be
// compared byte for byte.
std::string Damaged() { return Sjis("(Tavorin)Error > システムファイルが壊れています。\n"); }
std::string DeletionMark() { return Sjis(" << 削除"); }

struct RepairKind {
  const TitleLayout* layout;
  // The status is 0 when the repair went through and 1 when the system file is too short for it.
  std::int16_t (*run)(Session& session);
};

const RepairKind kRepairs[] = {{&kBoardLayout, RepairBoardChains},
                               {&kFileAreaLayout, RepairFileAreaChains}};

// The two files a repair works on.
struct Fixture {
  // Stored as (tw)sysd, which holds the title totals as well as the summary of each area. The name
  // of the title file depends on the layout, so FilesOf supplies it.
  Bytes system;
  Bytes titles;
};

using Files = std::map<std::string, Bytes>;

// The map has the same form as a host snapshot, so one comparison covers both files and also fails
// if a repair leaves an additional file behind.
Files FilesOf(const TitleLayout& layout, const Fixture& fixture) {
  return {{"(tw)sysd", fixture.system}, {layout.title_file, fixture.titles}};
}

void Install(const Host& host, const TitleLayout& layout, const Fixture& fixture) {
  for (const auto& [name, bytes] : FilesOf(layout, fixture)) host.Write(name, bytes);
}

// The status starts at -1 so that a repair that was not run cannot pass for one that returned 0.
// The observer is taken from NextRuns, which lets a test watch the writes without a parameter
// here; it is null unless a test has set it.
RunResult RunRepair(const Host& host, const RepairKind& kind) {
  int status = -1;
  std::string out = Captured(host.dir(), [&](Session& session) {
    SetWriteObserver(session, NextRuns().observer);
    status = kind.run(session);
  });
  return {status, out};
}

// Board numbers are stored from 0 and shown from 1, while file-area numbers are shown as stored.
// The mask keeps the sum in 16 bits: a stored 65535 on a board gives 65536, which is shown as 0.
std::uint32_t Shown(const TitleLayout& layout, std::uint32_t number) {
  return (number + layout.shown_offset) & 0xFFFF;
}

// Area numbers in a case that stand for the highest live area of the layout,
// and for the first one past it.
constexpr std::uint32_t kLimit = 0xFFFD;
constexpr std::uint32_t kPastLimit = 0xFFFE;

// A case of the shared repair behaviour: the headers, and the expected output
// and edits for a layout. The expected fixture starts as the input with every
// stored summary emptied.
struct ChainCase {
  const char* name;
  // The TitleTotal of the system file. It may be smaller than the number of headers, and then the
  // repair must leave the headers beyond it alone.
  std::uint32_t total;
  std::vector<Header> headers;
  // Receives the layout, the total, the expected fixture to edit and the expected output to fill.
  // It runs once per layout, so it must derive shown numbers and area limits from the layout.
  void (*expect)(const TitleLayout& l, std::uint32_t t, Fixture& e, std::string& out);
};

// Each header lists its state, area, number, previous link and next link, and headers are numbered
// from 1 by their position. State 1 is live. The links given here are deliberately stale, so a
// repair that kept one would be noticed.
const ChainCase kChainCases[] = {
    {"interleaved areas form one chain each, stale links replaced",
     5,
     {{1, 3, 10, 55, 66}, {1, 7, 20, 0, 0}, {1, 3, 11, 9, 9}, {1, 7, 21, 4, 4}, {1, 3, 12, 1, 2}},
     [](const TitleLayout& l, std::uint32_t t, Fixture& e, std::string& out) {
       // A printed line shows the links as they were stored before the run, so 55 and 66 appear
       // here although header 1 ends up with links 0 and 3.
       out = ChainLine(1, t, 3, Shown(l, 10), 55, 66) + ChainLine(2, t, 7, Shown(l, 20), 0, 0) +
             ChainLine(3, t, 3, Shown(l, 11), 9, 9) + ChainLine(4, t, 7, Shown(l, 21), 4, 4) +
             ChainLine(5, t, 3, Shown(l, 12), 1, 2);
       // Area 3 owns headers 1, 3 and 5, so its chain skips the headers of area 7 between them. A
       // link of 0 marks either end of a chain.
       SetLinks(e.titles, l, 1, 0, 3);
       SetLinks(e.titles, l, 3, 1, 5);
       SetLinks(e.titles, l, 5, 3, 0);
       SetLinks(e.titles, l, 2, 0, 4);
       SetLinks(e.titles, l, 4, 2, 0);
       // The summary arguments after the area are the count, the first header and the last: three
       // headers, from 1 to 5.
       SetSummary(e.system, l, 3, 3, 1, 5);
       SetSummary(e.system, l, 7, 2, 2, 4);
     }},
    {"only a repeat of the area's previous kept number is deleted: 5,5,5 / 5,6,5 / 0,0",
     8,
     {{1, 3, 5, 101, 201},
      {1, 4, 5, 102, 202},
      {1, 3, 5, 103, 203},
      {1, 5, 0, 104, 204},
      {1, 4, 6, 105, 205},
      {1, 3, 5, 106, 206},
      {1, 5, 0, 107, 207},
      {1, 4, 5, 108, 208}},
     [](const TitleLayout& l, std::uint32_t t, Fixture& e, std::string& out) {
       out = ChainLine(1, t, 3, Shown(l, 5), 101, 201) + ChainLine(2, t, 4, Shown(l, 5), 102, 202) +
             ChainDeletedLine(3, t, 3, Shown(l, 5), 103, 203) +
             ChainLine(4, t, 5, Shown(l, 0), 104, 204) + ChainLine(5, t, 4, Shown(l, 6), 105, 205) +
             ChainDeletedLine(6, t, 3, Shown(l, 5), 106, 206) +
             ChainLine(7, t, 5, Shown(l, 0), 107, 207) + ChainLine(8, t, 4, Shown(l, 5), 108, 208);
       // Headers 3 and 6 both repeat number 5 of header 1 and are deleted, which leaves header 1
       // alone in its chain. Header 6 is compared with header 1, not with the deleted header 3.
       SetLinks(e.titles, l, 1, 0, 0);
       MarkDeleted(e.titles, l, 3);
       MarkDeleted(e.titles, l, 6);
       // Area 4 holds 5, 6, 5. Header 8 is kept because the number kept just before it is 6; an
       // earlier 5 further back does not count.
       SetLinks(e.titles, l, 2, 0, 5);
       SetLinks(e.titles, l, 5, 2, 8);
       SetLinks(e.titles, l, 8, 5, 0);
       // Number 0 is exempt from the duplicate rule, so header 7 is kept although header 4 has the
       // same number.
       SetLinks(e.titles, l, 4, 0, 7);
       SetLinks(e.titles, l, 7, 4, 0);
       SetSummary(e.system, l, 3, 1, 1, 1);
       SetSummary(e.system, l, 4, 3, 2, 8);
       SetSummary(e.system, l, 5, 2, 4, 7);
     }},
    {"dead, out-of-range and later headers are neither printed nor written",
     9,
     {{1, 3, 1, 7, 7},
      {0, 3, 2, 7, 7},
      {2, 3, 3, 7, 7},
      {255, 3, 4, 7, 7},
      {1, 999, 5, 7, 7},
      {1, 65535, 6, 7, 7},
      {0, 999, 7, 7, 7},
      {1, kPastLimit, 8, 7, 7},
      {1, 3, 9, 7, 7},
      {1, 3, 10, 7, 7}},
     [](const TitleLayout& l, std::uint32_t t, Fixture& e, std::string& out) {
       // Only headers 1 and 9 remain. States 0, 2 and 255 are not live, areas 999, 65535 and the
       // first past the limit are out of range, and header 10 lies beyond the total of 9.
       out = ChainLine(1, t, 3, Shown(l, 1), 7, 7) + ChainLine(9, t, 3, Shown(l, 9), 7, 7);
       SetLinks(e.titles, l, 1, 0, 9);
       SetLinks(e.titles, l, 9, 1, 0);
       SetSummary(e.system, l, 3, 2, 1, 9);
     }},
    {"the highest area is live",
     3,
     {{1, kLimit, 4, 8, 8}, {1, 3, 2, 8, 8}, {1, kLimit, 5, 8, 8}},
     [](const TitleLayout& l, std::uint32_t t, Fixture& e, std::string& out) {
       out = ChainLine(1, t, l.area_limit, Shown(l, 4), 8, 8) +
             ChainLine(2, t, 3, Shown(l, 2), 8, 8) +
             ChainLine(3, t, l.area_limit, Shown(l, 5), 8, 8);
       // Guards the inclusive upper bound: with an exclusive comparison headers 1 and 3 would be
       // skipped and keep their stale links of 8.
       SetLinks(e.titles, l, 1, 0, 3);
       SetLinks(e.titles, l, 3, 1, 0);
       SetLinks(e.titles, l, 2, 0, 0);
       SetSummary(e.system, l, l.area_limit, 2, 1, 3);
       SetSummary(e.system, l, 3, 1, 2, 2);
     }},
    {"area 0 is chained; its summary is kept only where it has a record",
     3,
     {{1, 0, 4, 9, 9}, {1, 2, 1, 9, 9}, {1, 0, 5, 9, 9}},
     [](const TitleLayout& l, std::uint32_t t, Fixture& e, std::string& out) {
       out = ChainLine(1, t, 0, Shown(l, 4), 9, 9) + ChainLine(2, t, 2, Shown(l, 1), 9, 9) +
             ChainLine(3, t, 0, Shown(l, 5), 9, 9);
       SetLinks(e.titles, l, 1, 0, 3);
       SetLinks(e.titles, l, 3, 1, 0);
       SetLinks(e.titles, l, 2, 0, 0);
       SetSummary(e.system, l, 2, 1, 2, 2);
       // The headers of area 0 are linked for both layouts, but a summary is expected only where
       // the layout stores one for area 0. For the other layout the system file must show no trace
       // of it.
       if (l.first_stored_area == 0) SetSummary(e.system, l, 0, 2, 1, 3);
     }},
    {"numbers are shown in 16 bits, and 65535, 0, 65535 keeps all three",
     3,
     {{1, 6, 65535, 0, 0}, {1, 6, 0, 0, 0}, {1, 6, 65535, 0, 0}},
     [](const TitleLayout& l, std::uint32_t t, Fixture& e, std::string& out) {
       out = ChainLine(1, t, 6, Shown(l, 65535), 0, 0) + ChainLine(2, t, 6, Shown(l, 0), 0, 0) +
             ChainLine(3, t, 6, Shown(l, 65535), 0, 0);
       // The number before the third header is 0, so its 65535 is not a repeat. A comparison with
       // any earlier number of the area would delete it.
       SetLinks(e.titles, l, 1, 0, 2);
       SetLinks(e.titles, l, 2, 1, 3);
       SetLinks(e.titles, l, 3, 2, 0);
       SetSummary(e.system, l, 6, 3, 1, 3);
     }},
    {"TitleTotal 0 reads no header and empties every summary",
     0,
     {{1, 3, 1, 5, 5}, {1, 3, 2, 5, 5}},
     [](const TitleLayout&, std::uint32_t, Fixture&, std::string& out) { out.clear(); }},
};

// Works on a copy, since the same case is used again for the other layout with a different area
// limit.
std::vector<Header> ForLayout(const ChainCase& c, const TitleLayout& layout) {
  std::vector<Header> headers = c.headers;
  for (Header& h : headers) {
    if (h.area == kLimit) h.area = layout.area_limit;
    if (h.area == kPastLimit) h.area = layout.area_limit + 1;
  }
  return headers;
}

TEST(ChainRepair, RebuildsChainsAndSummariesOfBothKinds) {
  for (const RepairKind& kind : kRepairs) {
    const TitleLayout& layout = *kind.layout;
    for (const ChainCase& c : kChainCases) {
      SCOPED_TRACE(std::string(layout.name) + ": " + c.name);
      Host host;
      Fixture input{SystemFile(c.total, c.total), TitleFile(layout, ForLayout(c, layout))};
      Install(host, layout, input);
      // Starting from the input means that any byte the repair should leave alone is checked too,
      // not just the fields edited below.
      Fixture expected = input;
      ClearSummaries(expected.system, layout);
      std::string out;
      c.expect(layout, c.total, expected, out);

      RunResult first = RunRepair(host, kind);
      EXPECT_EQ(first.status, 0);
      EXPECT_EQ(first.out, out);
      EXPECT_EQ(host.Snapshot(), FilesOf(layout, expected));

      // A second pass over its own result deletes nothing and changes nothing.
      RunResult second = RunRepair(host, kind);
      // The output of the second pass is not compared whole, because its lines now show the links
      // the first pass wrote.
      EXPECT_EQ(second.status, 0);
      EXPECT_EQ(second.out.find(DeletionMark()), std::string::npos);
      EXPECT_EQ(host.Snapshot(), FilesOf(layout, expected));
    }
  }
}

// Offsets in the order of writing. Each run adds to the list, so it must be cleared before a run
// is observed.
std::vector<std::uint64_t> title_writes;

void WatchTitleWrites(FileId file, std::uint64_t offset, std::size_t) {
  // Writes to the system file are left out, since the order under test is that of the headers
  // within the title file.
  if (file == FileId::kBbs || file == FileId::kFsw) title_writes.push_back(offset);
}

// A header joins its chain after its area's previous tail points at it, and a
// deleted duplicate is written alone.
TEST(ChainRepair, PreviousTailIsWrittenBeforeTheHeaderJoiningIt) {
  for (const RepairKind& kind : kRepairs) {
    const TitleLayout& layout = *kind.layout;
    SCOPED_TRACE(layout.name);
    Host host;
    Install(host, layout,
            {SystemFile(4, 4),
             TitleFile(layout, {{1, 3, 1, 0, 0}, {1, 4, 1, 0, 0}, {1, 3, 1, 0, 0}, {1, 3, 2, 0, 0}})});
    title_writes.clear();
    NextRuns().observer = WatchTitleWrites;
    RunResult run = RunRepair(host, kind);
    // RunRepair hands this observer to each session it starts, so leaving it set would go on
    // recording writes in later runs.
    NextRuns().observer = nullptr;
    EXPECT_EQ(run.status, 0);
    auto slot = [&](std::uint32_t n) { return RecordOffset(layout.title, n); };
    // Headers 1 and 2 each start a chain and header 3 repeats number 1, so each is written once.
    // Header 4 joins area 3: its tail, header 1, is written again with the link to 4 before header
    // 4 itself. A run that stops between the two leaves the first chain pointing at a header that
    // exists.
    EXPECT_EQ(title_writes,
              (std::vector<std::uint64_t>{slot(1), slot(2), slot(3), slot(1), slot(4)}));
  }
}

// A slot the title file does not hold whole is not a header: reusing the
// previous slot's buffer would copy that header over it and grow the file.
TEST(ChainRepair, SlotThatCannotBeReadWholeIsNotLive) {
  for (const RepairKind& kind : kRepairs) {
    const TitleLayout& layout = *kind.layout;
    const std::size_t slot4 = 3 * layout.title.stride;
    struct Cut {
      std::size_t size;
      bool slot4_read;
    };
    // The fourth header is one byte short, exactly whole, or absent. The middle case shows that a
    // file ending with the last byte of a header still counts it.
    for (Cut cut : {Cut{slot4 + layout.title.size - 1, false}, Cut{slot4 + layout.title.size, true},
                    Cut{slot4, false}}) {
      SCOPED_TRACE(std::string(layout.name) + ", file of " + std::to_string(cut.size));
      Host host;
      // The total of 6 exceeds the four headers built here, so the repair also meets slots that
      // lie wholly past the end of the file.
      Fixture input{SystemFile(6, 6),
                    TitleFile(layout, {{1, 3, 1, 0, 0}, {1, 3, 2, 0, 0}, {1, 3, 3, 0, 0},
                                       {1, 3, 4, 0, 0}})};
      input.titles.resize(cut.size);
      Install(host, layout, input);
      Fixture expected = input;
      ClearSummaries(expected.system, layout);
      std::string out = ChainLine(1, 6, 3, Shown(layout, 1), 0, 0) +
                        ChainLine(2, 6, 3, Shown(layout, 2), 0, 0) +
                        ChainLine(3, 6, 3, Shown(layout, 3), 0, 0);
      SetLinks(expected.titles, layout, 1, 0, 2);
      SetLinks(expected.titles, layout, 2, 1, 3);
      if (cut.slot4_read) {
        out += ChainLine(4, 6, 3, Shown(layout, 4), 0, 0);
        SetLinks(expected.titles, layout, 3, 2, 4);
        SetLinks(expected.titles, layout, 4, 3, 0);
        SetSummary(expected.system, layout, 3, 4, 1, 4);
      } else {
        // Without header 4, header 3 becomes the tail: its next link is 0 and the summary counts
        // three headers.
        SetLinks(expected.titles, layout, 3, 2, 0);
        SetSummary(expected.system, layout, 3, 3, 1, 3);
      }
      RunResult run = RunRepair(host, kind);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, out);
      EXPECT_EQ(host.Snapshot(), FilesOf(layout, expected));
    }
  }
}

// A 32-bit counter would wrap to 0 and never end; reading every slot up to the
// total would take hours.
TEST(ChainRepair, LargestTitleTotalOverSmallFileFinishesAtOnce) {
  // The largest value a 32-bit total can hold. Only two headers exist, so the end of the file has
  // to end the loop.
  const std::uint32_t total = 4294967295u;
  for (const RepairKind& kind : kRepairs) {
    const TitleLayout& layout = *kind.layout;
    SCOPED_TRACE(layout.name);
    Host host;
    Fixture input{SystemFile(total, total), TitleFile(layout, {{1, 3, 1, 0, 0}, {1, 3, 2, 0, 0}})};
    Install(host, layout, input);
    Fixture expected = input;
    ClearSummaries(expected.system, layout);
    SetLinks(expected.titles, layout, 1, 0, 2);
    SetLinks(expected.titles, layout, 2, 1, 0);
    SetSummary(expected.system, layout, 3, 2, 1, 2);

    auto start = std::chrono::steady_clock::now();
    RunResult run = RunRepair(host, kind);
    // The bound is generous so that a slow machine passes, yet far below what a walk over four
    // thousand million slots would need.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ChainLine(1, total, 3, Shown(layout, 1), 0, 0) +
                           ChainLine(2, total, 3, Shown(layout, 2), 0, 0));
    EXPECT_EQ(host.Snapshot(), FilesOf(layout, expected));
  }
}

// Beyond 65535 kept headers the count cannot grow; a count that wrapped to 1
// would start the chain again and cut every earlier header off.
TEST(ChainRepair, AreaWithMoreThan65535HeadersStaysOneChain) {
  const std::uint32_t headers = 65537;
  for (const RepairKind& kind : kRepairs) {
    const TitleLayout& layout = *kind.layout;
    SCOPED_TRACE(layout.name);
    std::vector<Header> list;
    // Numbers run from 1 to 65535 and start again at 1 for header 65536. Neighbours therefore
    // always differ and no header is deleted as a duplicate; number 0 does not occur.
    for (std::uint32_t i = 0; i < headers; ++i) list.push_back({1, 3, i % 65535 + 1, 0, 0});
    Host host;
    Fixture input{SystemFile(headers, headers), TitleFile(layout, list)};
    Install(host, layout, input);
    Fixture expected = input;
    ClearSummaries(expected.system, layout);
    for (std::uint32_t n = 1; n <= headers; ++n) {
      // Header 1 gets the previous link 0 from n - 1, and the last header gets the next link 0.
      SetLinks(expected.titles, layout, n, n - 1, n == headers ? 0 : n + 1);
    }
    // The count stays at 65535 while the last header is 65537, so the links must hold values
    // beyond 16 bits.
    SetSummary(expected.system, layout, 3, 65535, 1, headers);

    RunResult run = RunRepair(host, kind);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find(DeletionMark()), std::string::npos);
    // Each header prints one line, so counting line feeds shows that none was skipped without
    // building the whole expected text.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), headers);
    Files after = host.Snapshot();
    EXPECT_EQ(GetField(after[layout.title_file], layout.title, headers, layout.prev), headers - 1);
    // EXPECT_TRUE keeps a failure from printing the contents of both maps; the link checked above
    // gives a readable hint first.
    EXPECT_TRUE(after == FilesOf(layout, expected));
  }
}

// The run reads everything it will write back before it changes a header, so a
// system file too short for its section or for any area record it reads is
// reported and left, with every other file, exactly as it was.
TEST(ChainRepair, ShortSystemFileIsReportedAndNothingWritten) {
  for (const RepairKind& kind : kRepairs) {
    const TitleLayout& layout = *kind.layout;
    const std::size_t info_end = layout.info.base + layout.info.size;
    const std::size_t areas_end =
        RecordOffset(layout.area, layout.area_limit) + layout.area.size;
    // The sizes are an empty file, one byte short of the section with the total, that section
    // without the area records, and one byte short of the last area record.
    for (std::size_t size : {std::size_t{0}, info_end - 1, info_end, areas_end - 1}) {
      SCOPED_TRACE(std::string(layout.name) + ", system file of " + std::to_string(size));
      Host host;
      Fixture input{SystemFile(1, 1), TitleFile(layout, {{1, 3, 1, 4, 4}})};
      input.system.resize(size);
      Install(host, layout, input);
      RunResult run = RunRepair(host, kind);
      EXPECT_EQ(run.status, 1);
      // The message stands alone: a chain line before it would show that the repair had begun on
      // the headers before it had read the system file.
      EXPECT_EQ(run.out, Damaged());
      EXPECT_EQ(host.Snapshot(), FilesOf(layout, input));
    }
    SCOPED_TRACE(std::string(layout.name) + ", system file ending with the last area record");
    Host host;
    Fixture input{SystemFile(1, 1), TitleFile(layout, {{1, 3, 1, 4, 4}})};
    // The exact boundary: with the last area record whole, the repair must succeed although the
    // file ends there.
    input.system.resize(areas_end);
    Install(host, layout, input);
    Fixture expected = input;
    ClearSummaries(expected.system, layout);
    SetLinks(expected.titles, layout, 1, 0, 0);
    SetSummary(expected.system, layout, 3, 1, 1, 1);
    RunResult run = RunRepair(host, kind);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ChainLine(1, 1, 3, Shown(layout, 1), 4, 4));
    EXPECT_EQ(host.Snapshot(), FilesOf(layout, expected));
  }
}

// The board repair runs twice and the index build follows; the second pass
// shows the links the first one wrote.
TEST(ChainRepair, RbcRepairsTwiceThenBuildsTheIndex) {
  const TitleLayout& l = kBoardLayout;
  Host host;
  // The total is 6, so the seventh header stays out of the chains, the printed lines and the
  // index.
  Fixture input{SystemFile(6, 0), TitleFile(l, {{1, 3, 0, 9, 9},
                                                {1, 4, 0, 7, 7},
                                                {1, 3, 1, 1, 1},
                                                {1, 3, 1, 2, 2},
                                                {1, 3, 3, 0, 0},
                                                {1, 4, 2, 0, 0},
                                                {1, 3, 5, 0, 0}})};
  const char* stamps[][3] = {{"96/ 1/ 1", " 0:00", "am."}, {"96/ 5/ 7", " 3:07", "pm."},
                             {"96/12/31", "11:59", "pm."}, {"97/ 1/ 1", " 0:00", "am."},
                             {"80/ 1/ 1", " 0:00", "am."}, {"79/12/31", "11:59", "pm."},
                             {"96/ 1/ 1", " 0:00", "am."}};
  for (std::uint32_t n = 1; n <= 7; ++n) {
    PutStamp(input.titles, n, stamps[n - 1][0], stamps[n - 1][1], stamps[n - 1][2]);
  }
  const std::string board_text = Sjis("掲示板");
  // Header 5 gets no caption and keeps its filler bytes, while header 3 gets an empty one. The
  // index lines must show these two differently.
  PutText(input.titles, 1, bbs_title::Caption, board_text);
  PutText(input.titles, 2, bbs_title::Caption, "hello");
  PutText(input.titles, 3, bbs_title::Caption, "");
  PutText(input.titles, 6, bbs_title::Caption, "x");
  const std::string filler_caption(76, static_cast<char>(kFiller));
  Install(host, l, input);

  Fixture expected = input;
  ClearSummaries(expected.system, l);
  SetLinks(expected.titles, l, 1, 0, 3);
  SetLinks(expected.titles, l, 3, 1, 5);
  SetLinks(expected.titles, l, 5, 3, 0);
  MarkDeleted(expected.titles, l, 4);
  SetLinks(expected.titles, l, 2, 0, 6);
  SetLinks(expected.titles, l, 6, 2, 0);
  SetSummary(expected.system, l, 3, 3, 1, 5);
  SetSummary(expected.system, l, 4, 2, 2, 6);
  Files files = FilesOf(l, expected);
  // An entry's position is the message number, and its last value is ((year * 12 + month) * 31 +
  // day) * 1440 + minutes. For 96/5/7 3:07 pm that is 51659467. Years below 80 count from 100, so
  // 79 is taken as 179. A number without a header gets a zero entry with the time of the last
  // header indexed before it, on whichever board: the gap in board 4 carries 42900480 from header
  // 5 of board 3.
  files["(ix)b003"] =
      IndexFile({{1, 1, 51471360}, {3, 1, 52007039}, {0, 0, 52007039}, {5, 1, 42900480}});
  files["(ix)b004"] = IndexFile({{2, 1, 51659467}, {0, 0, 42900480}, {6, 1, 96468479}});

  const std::string first = ChainLine(1, 6, 3, 1, 9, 9) + ChainLine(2, 6, 4, 1, 7, 7) +
                            ChainLine(3, 6, 3, 2, 1, 1) + ChainDeletedLine(4, 6, 3, 2, 2, 2) +
                            ChainLine(5, 6, 3, 4, 0, 0) + ChainLine(6, 6, 4, 3, 0, 0);
  // Header 4 has no line here because the first pass deleted it, and the links shown are those the
  // first pass stored.
  const std::string second = ChainLine(1, 6, 3, 1, 0, 3) + ChainLine(2, 6, 4, 1, 0, 6) +
                             ChainLine(3, 6, 3, 2, 1, 5) + ChainLine(5, 6, 3, 4, 3, 0) +
                             ChainLine(6, 6, 4, 3, 2, 0);
  const std::string index = IndexLine(1, 6, 3, 1, board_text) + IndexLine(2, 6, 4, 1, "hello") +
                            IndexLine(3, 6, 3, 2, "") + IndexLine(5, 6, 3, 4, filler_caption) +
                            IndexLine(6, 6, 4, 3, "x");
  RunResult run = RunBinary(host.dir(), {"-RBC"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + first + second + index);
  EXPECT_EQ(host.Snapshot(), files);
}

// Each step of -RBC meets the damage by itself: the repairs need every board
// record, the index build only BbsInfo.
TEST(ChainRepair, RbcOverShortSystemFileFailsInEachStepThatNeedsTheMissingPart) {
  // Board 150 is the last one. The section with the total lies before the board records, so a file
  // cut just short of that board still has the total.
  const std::size_t boards_end = RecordOffset(kinds::kBoardRecord, 150) + kinds::kBoardRecord.size;
  const std::size_t info_end = kinds::kBbsInfo.base + kinds::kBbsInfo.size;
  for (std::size_t size : {boards_end - 1, info_end - 1}) {
    SCOPED_TRACE("system file of " + std::to_string(size));
    Host host;
    Fixture input{SystemFile(1, 0), TitleFile(kBoardLayout, {{1, 3, 1, 4, 4}})};
    input.system.resize(size);
    Install(host, kBoardLayout, input);
    Files files = FilesOf(kBoardLayout, input);
    // Two messages, one for each pass of the board repair.
    std::string out = kBanner + Damaged() + Damaged();
    if (size >= info_end) {
      out += IndexLine(1, 1, 3, 2, std::string(76, static_cast<char>(kFiller)));
      // The header has number 1, so position 0 is a gap. No header was indexed before it, hence
      // its time of 0.
      files["(ix)b003"] = IndexFile({{0, 0, 0}, {1, 1, 53568000}});
    } else {
      out += Damaged();
    }
    RunResult run = RunBinary(host.dir(), {"-RBC"});
    // One failed step is enough for status 1, even where the index build succeeded and wrote its
    // file.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(host.Snapshot(), files);
  }
}

// File areas: area 0 is chained but file-area slot 0 of the system file is
// never touched; an area past 30 is not live; EntryNo is shown as stored.
TEST(ChainRepair, RfcRepairsFileAreasOnce) {
  const TitleLayout& l = kFileAreaLayout;
  Host host;
  Fixture input{SystemFile(0, 8), TitleFile(l, {{1, 0, 7, 5, 5},
                                                {1, 1, 0, 3, 3},
                                                {1, 30, 65535, 1, 1},
                                                {1, 31, 1, 2, 2},
                                                {1, 0, 8, 0, 0},
                                                {1, 1, 0, 6, 6},
                                                {1, 1, 0, 0, 0},
                                                {1, 30, 65535, 8, 8}})};
  Install(host, l, input);
  Fixture expected = input;
  ClearSummaries(expected.system, l);
  // Headers 1 and 5 are linked as area 0, and no summary for area 0 is set further down.
  SetLinks(expected.titles, l, 1, 0, 5);
  SetLinks(expected.titles, l, 5, 1, 0);
  // All three headers of area 1 have number 0 and are kept, since a repeated 0 is not a duplicate.
  SetLinks(expected.titles, l, 2, 0, 6);
  SetLinks(expected.titles, l, 6, 2, 7);
  SetLinks(expected.titles, l, 7, 6, 0);
  SetLinks(expected.titles, l, 3, 0, 0);
  // Header 8 repeats 65535 of header 3 in area 30. Header 3 therefore stays alone with both links
  // 0.
  MarkDeleted(expected.titles, l, 8);
  SetSummary(expected.system, l, 1, 3, 2, 7);
  SetSummary(expected.system, l, 30, 1, 3, 3);

  RunResult run = RunBinary(host.dir(), {"-RFC"});
  EXPECT_EQ(run.status, 0);
  // Header 4 has no line because area 31 is past the limit, and its stale links of 2 stay in the
  // file.
  EXPECT_EQ(run.out, kBanner + ChainLine(1, 8, 0, 7, 5, 5) + ChainLine(2, 8, 1, 0, 3, 3) +
                         ChainLine(3, 8, 30, 65535, 1, 1) + ChainLine(5, 8, 0, 8, 0, 0) +
                         ChainLine(6, 8, 1, 0, 6, 6) + ChainLine(7, 8, 1, 0, 0, 0) +
                         ChainDeletedLine(8, 8, 30, 65535, 8, 8));
  EXPECT_EQ(host.Snapshot(), FilesOf(l, expected));
}

}  // namespace
}  // namespace tavorin::test
