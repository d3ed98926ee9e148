/*
 * Checks the store's catalogue of record kinds and files against literal tables, then checks how
 * file access behaves when it follows that catalogue. The first tests touch no file: they compare
 * each record kind's placement, look for overlaps in the system file, and compare file policies
 * and computed offsets. The CatalogueFiles tests then build small host directories and run the
 * store's calls there through the fixture's session, covering record counts, the 4 GiB limit and
 * what each open policy does when the file is missing or cannot be opened. That session lives
 * through a whole test, so each loop pass closes what it opened before the next host directory
 * takes over.
 */
#include "store/catalogue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/log_file.h"
#include "store/other_files.h"
#include "store/system_file.h"
#include "store/title_files.h"
#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

// One expected row of the catalogue, set beside the record kind it describes. The numbers are
// written out instead of being taken from the kind, so a changed constant shows up as a mismatch.
// The reference member means a row can be copied into the vector but not assigned afterwards.
struct Placement {
  const char* name;
  const RecordKind& kind;
  FileId file;
  // Offset of the first record, which is number 0 or, for a one-based kind, number 1: mail title 1
  // lies at offset 0.
  std::uint32_t base;
  // Distance between neighbouring slots. Zero marks a section that exists once, whose offset
  // ignores the record number.
  std::uint32_t stride;
  // Bytes of the record itself, which may be fewer than the stride: a BbsTitle fills 115 of its
  // 200 bytes and leaves a tail of 85.
  std::uint32_t size;
  // Width to which a record number is cut before the offset is computed; the sections have 0, as
  // they take no number.
  std::uint8_t bits;
  bool one_based;
  const char* read_guard;  // UTF-8, or nullptr for no guard
  const char* write_guard;
};

// The table is built on the first call and shared by the tests that walk it. A new record kind
// needs a row here, because nothing in these tests notices a kind that is absent from the table.
const std::vector<Placement>& Placements() {
  static const std::vector<Placement> placements = {
      {"UserInfo", kinds::kUserInfo, FileId::kSystem, 200, 0, 28, 0, false, nullptr, nullptr},
      {"StampInfo", kinds::kStampInfo, FileId::kSystem, 400, 0, 57, 0, false, nullptr, nullptr},
      {"LogInfo", kinds::kLogInfo, FileId::kSystem, 500, 0, 83, 0, false, nullptr, nullptr},
      {"MailInfo", kinds::kMailInfo, FileId::kSystem, 700, 0, 16, 0, false, nullptr, nullptr},
      {"BbsInfo", kinds::kBbsInfo, FileId::kSystem, 900, 0, 38, 0, false, nullptr, nullptr},
      {"FswInfo", kinds::kFswInfo, FileId::kSystem, 31300, 0, 38, 0, false, nullptr, nullptr},
      {"Section41500", kinds::kSection41500, FileId::kSystem, 41500, 0, 328, 0, false, nullptr,
       nullptr},
      {"Section42000", kinds::kSection42000, FileId::kSystem, 42000, 0, 100, 0, false, nullptr,
       nullptr},
      {"Section42100", kinds::kSection42100, FileId::kSystem, 42100, 0, 4, 0, false, nullptr,
       nullptr},
      {"MonthlyInfo", kinds::kMonthlyInfo, FileId::kSystem, 42200, 0, 46, 0, false, nullptr,
       nullptr},
      {"Section42300", kinds::kSection42300, FileId::kSystem, 42300, 0, 100, 0, false, nullptr,
       nullptr},
      {"BoardRecord", kinds::kBoardRecord, FileId::kSystem, 1100, 200, 141, 16, false, nullptr,
       nullptr},
      {"FileAreaRecord", kinds::kFileAreaRecord, FileId::kSystem, 31500, 200, 135, 16, false,
       nullptr, nullptr},
      {"UserRecord", kinds::kUserRecord, FileId::kUser, 0, 2000, 2000, 16, false, nullptr, nullptr},
      {"LogEntry", kinds::kLogEntry, FileId::kLog, 0, 100, 65, 32, false, nullptr, nullptr},
      {"MailTitle", kinds::kMailTitle, FileId::kMail, 0, 256, 256, 32, true,
       "[ Vorn ] コーディングError > VornTitleRead TitleNo = 0",
       "[ Vorn ] コーディングError > VornTitleWrite TitleNo = 0"},
      {"BbsTitle", kinds::kBbsTitle, FileId::kBbs, 0, 200, 115, 32, true,
       "[ Vorn ] コーディングError > BbsTitleRead TitleNo = 0",
       "[ Vorn ] コーディングError > BbsTitleWrite TitleNo = 0"},
      {"FswTitle", kinds::kFswTitle, FileId::kFsw, 0, 256, 256, 32, true,
       "[ Vorn ] コーディングError > FswTitleRead TitleNo = 0",
       "[ Vorn ] コーディングError > FswTitleWrite TitleNo = 0"},
      {"GmrsId", kinds::kGmrsId, FileId::kGmrs, 0, 50, 50, 32, true,
       "(Vorn)コーディングError > (tw)gmrs IdNo = 0",
       "(Vorn)コーディングError > (tw)gmrs IdNo = 0"},
      {"GmrsRec", kinds::kGmrsRec, FileId::kGmrs, 50000, 2000, 1519, 32, true,
       "(Vorn)コーディングError > (tw)gmrs RecNo = 0",
       "(Vorn)コーディングError > (tw)gmrs RecNo = 0"},
      {"GmtkRec", kinds::kGmtkRec, FileId::kGmtk, 0, 64, 64, 32, true,
       "(Vorn)コーディングError > (tw)gmtk RecNo = 0",
       "(Vorn)コーディングError > (tw)gmtk RecNo = 0"},
      {"ChatMsg", kinds::kChatMsg, FileId::kLoop, 0, 100, 100, 16, true,
       "(Vorn)コーディングError > (tw)loop ChatMsgNo = 0",
       "(Vorn)コーディングError > (tw)loop ChatMsgNo = 0"},
      {"SysMsg", kinds::kSysMsg, FileId::kLoop, 20000, 100, 100, 16, true,
       "(Vorn)コーディングError > (tw)loop SysMsgNo = 0",
       "(Vorn)コーディングError > (tw)loop SysMsgNo = 0"},
      {"AiMsg", kinds::kAiMsg, FileId::kLoop, 1020000, 100, 100, 16, true,
       "(Vorn)コーディングError > (tw)loop AiMsgNo = 0",
       "(Vorn)コーディングError > (tw)loop AiMsgNo = 0"},
      {"BoardIndexEntry", kinds::kBoardIndexEntry, FileId::kIndex, 0, 16, 16, 16, true,
       "(Vorn)コーディングError > 150 < BdNo || !TitleListNo",
       "(Vorn)コーディングError > 150 < BdNo || !TitleListNo"},
  };
  return placements;
}

// Text and Expected both turn an absent message into "(none)", so a missing guard and a present
// one can be compared as plain strings and a mismatch prints readably. Expected goes through Sjis
// because the tables hold UTF-8 while Host() yields the host's own bytes.
std::string Text(std::optional<HostText> text) { return text ? text->Host() : "(none)"; }
std::string Expected(const char* utf8) { return utf8 == nullptr ? "(none)" : Sjis(utf8); }

// The checks are EXPECTs labelled with the row's name, so one run reports each differing field of
// each kind and does not stop at the first.
TEST(Catalogue, EveryRecordKindLiesWhereTheHostKeepsIt) {
  for (const Placement& p : Placements()) {
    EXPECT_EQ(p.kind.file, p.file) << p.name;
    EXPECT_EQ(p.kind.base, p.base) << p.name;
    EXPECT_EQ(p.kind.stride, p.stride) << p.name;
    EXPECT_EQ(p.kind.size, p.size) << p.name;
    EXPECT_EQ(p.kind.number_bits, p.bits) << p.name;
    EXPECT_EQ(p.kind.one_based, p.one_based) << p.name;
    EXPECT_EQ(Text(p.kind.read_guard), Expected(p.read_guard)) << p.name;
    EXPECT_EQ(Text(p.kind.write_guard), Expected(p.write_guard)) << p.name;
  }
}

// The spans are half-open, so neighbours may touch: the boards end at 31300, exactly where FswInfo
// begins. Section bounds come from the table above, which the previous test ties to the catalogue.
TEST(Catalogue, SectionsAndSlotsDoNotOverlapInTheSystemFile) {
  struct Span {
    const char* name;
    std::uint64_t begin;
    std::uint64_t end;
  };
  std::vector<Span> spans;
  for (const Placement& p : Placements()) {
    if (p.kind.file != FileId::kSystem) continue;
    // Only single sections are added here. The two slotted kinds follow below as one span each,
    // since their extent depends on how many slots the system file has.
    if (p.kind.stride == 0) spans.push_back({p.name, p.base, p.base + p.size});
  }
  // The end is the whole last slot, not just its record: board 150 starts at 1100 + 150 * 200 =
  // 31100, and its slot ends at 31300.
  spans.push_back({"boards 0-150", 1100, RecordOffset(kinds::kBoardRecord, 150) + 200});
  spans.push_back({"areas 0-49", 31500, RecordOffset(kinds::kFileAreaRecord, 49) + 200});
  for (const Span& a : spans) {
    for (const Span& b : spans) {
      // Compares addresses, so a span is skipped only against itself; two distinct entries with
      // equal bounds would still be reported. Each pair is met in both orders, so an overlap is
      // printed twice.
      if (&a == &b) continue;
      EXPECT_FALSE(a.begin < b.end && b.begin < a.end) << a.name << " overlaps " << b.name;
    }
  }
  // The boards must fill the space up to FswInfo exactly, while the areas need only stay below
  // Section41500. At present they also end right on it: 31500 + 49 * 200 + 200 = 41500.
  EXPECT_EQ(RecordOffset(kinds::kBoardRecord, 150) + 200, kinds::kFswInfo.base);
  EXPECT_LE(RecordOffset(kinds::kFileAreaRecord, 49) + 200, kinds::kSection41500.base);
}

// The kSilentFlag files carry no failure text, which the nullptr rows assert; each of the others
// has the message that a failed open prints.
TEST(Catalogue, FilesHaveTheHostNamesAndPolicies) {
  struct Case {
    FileId id;
    const char* name;
    OpenPolicy policy;
    const char* failure;  // UTF-8
  };
  const Case cases[] = {
      {FileId::kSystem, "(tw)sysd", OpenPolicy::kSilentFlag, nullptr},
      {FileId::kUser, "(tw)user", OpenPolicy::kSilentFlag, nullptr},
      {FileId::kMail, "(tw)mail", OpenPolicy::kSilentFlag, nullptr},
      {FileId::kBbs, "(tw)bbst", OpenPolicy::kMustExist,
       "(error:) (tw)bbst ファイルが 存在しません"},
      {FileId::kFsw, "(tw)fswt", OpenPolicy::kMustExist,
       "(error:) (tw)fswt ファイルが 存在しません"},
      {FileId::kLog, "(tw)urec", OpenPolicy::kMustExist,
       "(error:) (tw)urec ファイルが 存在しません"},
      {FileId::kGmrs, "(tw)gmrs", OpenPolicy::kOpenOrCreate,
       "(Vorn)Error > (tw)gmrs ファイルが 開けません"},
      {FileId::kGmtk, "(tw)gmtk", OpenPolicy::kOpenOrCreate,
       "(Vorn)Error > (tw)gmtk ファイルが 開けません"},
      {FileId::kLoop, "(tw)loop", OpenPolicy::kOpenOrCreate,
       "(Vorn)Error > (tw)loop ファイルが 開けません"},
      {FileId::kIndex, "(ix)b000", OpenPolicy::kPerCall,
       "(Vorn)Error > BBS Index ファイルが 開けません"},
  };
  for (const Case& c : cases) {
    const FileEntry& entry = CatalogueEntry(c.id);
    EXPECT_STREQ(entry.name, c.name);
    EXPECT_EQ(entry.policy, c.policy) << c.name;
    EXPECT_EQ(Text(entry.open_failure), Expected(c.failure)) << c.name;
  }
}

// The offset is base + (number - 1 if one-based) * stride, computed in 64 bits after the number is
// cut to the kind's width. AiMsg 0x10001 is cut to 1 and lands on 1020000, while log entry 2^32-1
// keeps all 32 bits and gives 429496729500. Some rows sit at the edge of a neighbouring region:
// chat 200 starts at 19900 and ends at 20000, where sys 1 begins.
TEST(Catalogue, OffsetsAreExactAndNeverWrap) {
  struct Case {
    const char* what;
    const RecordKind& kind;
    std::uint32_t number;
    std::uint64_t offset;
  };
  const Case cases[] = {
      {"board 0", kinds::kBoardRecord, 0, 1100},
      {"board 150", kinds::kBoardRecord, 150, 31100},
      {"area 0", kinds::kFileAreaRecord, 0, 31500},
      {"area 30", kinds::kFileAreaRecord, 30, 37500},
      {"user 0", kinds::kUserRecord, 0, 0},
      {"user 33, past 16 bits", kinds::kUserRecord, 33, 66000},
      {"user 65535", kinds::kUserRecord, 65535, 131070000},
      {"log entry 7", kinds::kLogEntry, 7, 700},
      {"log entry 2^32-1", kinds::kLogEntry, 0xFFFFFFFF, 429496729500},
      {"mail 1", kinds::kMailTitle, 1, 0},
      {"mail 257", kinds::kMailTitle, 257, 65536},
      {"bbs title 2^32-1", kinds::kBbsTitle, 0xFFFFFFFF, 858993458800},
      {"fsw title 1", kinds::kFswTitle, 1, 0},
      {"gmrs id 1000", kinds::kGmrsId, 1000, 49950},
      {"gmrs rec 1", kinds::kGmrsRec, 1, 50000},
      {"gmtk rec 2", kinds::kGmtkRec, 2, 64},
      {"chat 200", kinds::kChatMsg, 200, 19900},
      {"sys 1", kinds::kSysMsg, 1, 20000},
      {"ai 1", kinds::kAiMsg, 1, 1020000},
      {"ai 65535", kinds::kAiMsg, 65535, 7573400},
      {"ai cut to 16 bits", kinds::kAiMsg, 0x10001, 1020000},
      {"index 1", kinds::kBoardIndexEntry, 1, 0},
      {"index 4096", kinds::kBoardIndexEntry, 4096, 65520},
      {"index 4097", kinds::kBoardIndexEntry, 4097, 65536},
      {"index 65535", kinds::kBoardIndexEntry, 65535, 1048544},
      {"a section ignores the number", kinds::kLogInfo, 12345, 500},
  };
  for (const Case& c : cases) EXPECT_EQ(RecordOffset(c.kind, c.number), c.offset) << c.what;
}

class CatalogueFiles : public StoreTest {};

// A record counts once its own bytes fit, even if the rest of its slot is absent. With 515 bytes
// the third BbsTitle, at 400, just ends at 400 + 115, so three count; with 514 only two do. For
// kinds with a base, the bytes before it hold no records: board 0 needs 1100 + 141 = 1241 bytes.
TEST_F(CatalogueFiles, WholeRecordsCountsOnlySlotsThatHoldTheWholeRecord) {
  struct Case {
    const char* what;
    const RecordKind& kind;
    std::size_t file_size;
    std::uint64_t whole;
  };
  const Case cases[] = {
      {"empty header file", kinds::kBbsTitle, 0, 0},
      {"one header less a byte", kinds::kBbsTitle, 114, 0},
      {"one header without its slot tail", kinds::kBbsTitle, 115, 1},
      {"three full slots", kinds::kBbsTitle, 600, 3},
      {"last slot holds its header only", kinds::kBbsTitle, 515, 3},
      {"last header cut short", kinds::kBbsTitle, 514, 2},
      {"system file ends inside LogInfo", kinds::kLogInfo, 582, 0},
      {"system file ends with LogInfo", kinds::kLogInfo, 583, 1},
      {"system file ends inside board 0", kinds::kBoardRecord, 1240, 0},
      {"board 0 from slot 0", kinds::kBoardRecord, 1241, 1},
      {"all 151 boards", kinds::kBoardRecord, 31241, 151},
  };
  for (const Case& c : cases) {
    Host host;
    const char* name = CatalogueEntry(c.kind.file).name;
    host.Write(name, Filled(c.file_size));
    std::uint64_t whole = 0;
    Captured(host.dir(), [&] {
      // A failed ASSERT leaves only the lambda, so whole stays 0 and the comparison below still
      // runs for this case.
      ASSERT_EQ(OpenFile(session, c.kind.file), 0);
      whole = WholeRecords(session, c.kind);
      CloseFile(session, c.kind.file);
    });
    EXPECT_EQ(whole, c.whole) << c.what;
  }
}

// Sparse files: the counts stop at 4 GiB and at the width of the number.
TEST_F(CatalogueFiles, WholeRecordsStopsAtFourGiBAndAtTheNumberWidth) {
  Host host;
  host.Write("(tw)bbst", {});
  // 8 GiB would hold about 42.9 million title slots, so the file's size is not what limits the
  // count; the 4 GiB bound is.
  host.Truncate("(tw)bbst", std::size_t{1} << 33);
  host.Write("(tw)loop", {});
  host.Truncate("(tw)loop", std::size_t{1} << 33);
  std::uint64_t titles = 0;
  std::uint64_t ai = 0;
  std::uint64_t chat = 0;
  Captured(host.dir(), [&] {
    BbsFileOpen(session);
    titles = WholeRecords(session, kinds::kBbsTitle);
    OpenFile(session, FileId::kLoop);
    ai = WholeRecords(session, kinds::kAiMsg);
    chat = WholeRecords(session, kinds::kChatMsg);
    CloseFile(session, FileId::kLoop);
    BbsFileClose(session);
  });
  // Header 21474836 ends at 4294967115; header 21474837 would cross 4 GiB.
  EXPECT_EQ(titles, 21474836u);
  // Message numbers are 16 bits wide and start at 1, which leaves 65535 of them. The last AiMsg
  // ends near 7.6 MB, far below 4 GiB, so here the number width decides.
  EXPECT_EQ(ai, 65535u);
  // The count knows nothing of the next region in the same file: chat numbers above 200 fall at
  // offset 20000 and beyond, where the SysMsg records start, and are still counted.
  EXPECT_EQ(chat, 65535u);
}

// The fixture's session has nothing open at this point, and the count answers 0 instead of
// stopping the run.
TEST_F(CatalogueFiles, WholeRecordsOfAClosedFileIsZero) {
  EXPECT_EQ(WholeRecords(session, kinds::kBbsTitle), 0u);
}

// A record that does not lie wholly below 4 GiB does not exist: a 32-bit wrap
// would move header 0xFFFFFFFF onto a real header.
TEST_F(CatalogueFiles, RecordsPastFourGiBMoveNothing) {
  Host host;
  const Bytes titles = Ramp(1000);
  host.Write("(tw)bbst", titles);
  struct Case {
    std::uint32_t title_no;
    const char* what;
  };
  // The second number is the first one refused: its header starts below the limit, at 4294967200,
  // but would end at 4294967315, past 4294967296.
  const Case cases[] = {{0xFFFFFFFF, "offset 858 GB"}, {21474837, "crosses 4 GiB"}};
  for (const Case& c : cases) {
    // Both results start at 9, a value neither call should return, so the zeros checked below must
    // come from the calls.
    std::size_t read = 9;
    std::size_t written = 9;
    // The fill 0x11 shows whether a refused read touched the caller's buffer; the write uses 0x22
    // so that stray bytes would differ from the file's ramp.
    BbsTitleImage image = FilledImage<bbs_title::kSize>(0x11);
    Captured(host.dir(), [&] {
      BbsFileOpen(session);
      read = BbsTitleRead(session, c.title_no, image);
      written = BbsTitleWrite(session, c.title_no, FilledImage<bbs_title::kSize>(0x22));
      BbsFileClose(session);
    });
    EXPECT_EQ(read, 0u) << c.what;
    EXPECT_EQ(written, 0u) << c.what;
    EXPECT_EQ(image, FilledImage<bbs_title::kSize>(0x11)) << c.what;
    EXPECT_EQ(host.Read("(tw)bbst"), titles) << c.what;
  }
}

// These files leave the decision to the caller: the open returns 1, prints nothing, leaves the
// file closed and does not create it, as the empty snapshot confirms.
TEST_F(CatalogueFiles, SilentPolicyReportsAMissingFileByItsResultOnly) {
  Host host;
  for (FileId id : {FileId::kSystem, FileId::kUser, FileId::kMail}) {
    int result = 0;
    std::string out = Captured(host.dir(), [&] { result = OpenFile(session, id); });
    EXPECT_EQ(result, 1) << CatalogueEntry(id).name;
    EXPECT_EQ(out, "") << CatalogueEntry(id).name;
    EXPECT_FALSE(IsOpen(session, id));
  }
  EXPECT_TRUE(host.Snapshot().empty());
}

// Opening must keep the existing contents. User numbers start at 0, so record 1 covers bytes 2000
// to 3999 and the first 2000 bytes have to survive unchanged.
TEST_F(CatalogueFiles, SilentPolicyOpensAnExistingFileForUpdate) {
  Host host;
  host.Write("(tw)user", Filled(4000));
  int result = 1;
  std::size_t written = 0;
  Captured(host.dir(), [&] {
    result = OpenFile(session, FileId::kUser);
    written = WriteRecord(session, kinds::kUserRecord, 1, FilledImage<2000>(0x01).data());
    CloseFile(session, FileId::kUser);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(host.Read("(tw)user"), Spliced(Filled(4000), 2000, Filled(2000, 0x01)));
}

// The open functions do not return on a missing file, so RunToStop is used to catch the exit
// status and output. The expected text is the catalogue's message followed by a newline.
TEST_F(CatalogueFiles, MustExistPolicyStopsWithTheFilesMessage) {
  struct Case {
    int (*open)(Session&);
    const char* message;
  };
  const Case cases[] = {
      {BbsFileOpen, "(error:) (tw)bbst ファイルが 存在しません\n"},
      {FswFileOpen, "(error:) (tw)fswt ファイルが 存在しません\n"},
      {LogFileOpen, "(error:) (tw)urec ファイルが 存在しません\n"},
  };
  for (const Case& c : cases) {
    Host host;
    RunResult run = RunToStop(session, host.dir(), [&] { c.open(session); });
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.out, Sjis(c.message));
    EXPECT_TRUE(host.Snapshot().empty()) << "a must-exist file was created";
  }
}

// Under this policy a file that is merely missing would be created, so the test has to make
// creation itself fail to reach the message.
TEST_F(CatalogueFiles, OpenOrCreatePolicyStopsWhenTheFileCannotBeCreated) {
  struct Case {
    int (*open)(Session&);
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {GmrsFileOpen, "(tw)gmrs", "(Vorn)Error > (tw)gmrs ファイルが 開けません\n"},
      {GmtkFileOpen, "(tw)gmtk", "(Vorn)Error > (tw)gmtk ファイルが 開けません\n"},
      {LoopFileOpen, "(tw)loop", "(Vorn)Error > (tw)loop ファイルが 開けません\n"},
  };
  for (const Case& c : cases) {
    // A directory in the file's place can be neither opened nor created.
    Host host;
    // A directory blocks the open even for a superuser, whom permission bits would not hold back.
    fs::create_directory(host.Path(c.name));
    RunResult run = RunToStop(session, host.dir(), [&] { c.open(session); });
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, Sjis(c.message));
  }
}

}  // namespace
}  // namespace tavorin::test
