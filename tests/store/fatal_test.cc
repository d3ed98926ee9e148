/*
 * Checks what a stop does to the output, the open files and the records already written. The
 * stopping functions throw a Stop, which unwinds the store call; whoever catches it passes it to
 * EndAtStop, which prints the message, closes the session's files and gives the exit status. Most
 * tests hand a lambda to RunToStop and look at the status and output of the run, while those that
 * need the Stop itself or a session of their own language catch it inside Captured. Files are then
 * compared byte for byte with filler images, patched where a record should have landed.
 */
#include "store/fatal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "store/console.h"
#include "store/index_files.h"
#include "store/mail_file.h"
#include "store/other_files.h"
#include "store/session.h"
#include "store/system_file.h"
#include "store/title_files.h"
#include "support/function_opener.h"
#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

class Fatal : public StoreTest {};

TEST_F(Fatal, StopPrintsOneLineAfterWhatWasPrintedAndEndsWithStatusOne) {
  Host host;
  RunResult run = RunToStop(session, host.dir(), [&] {
    PrintOwn(session, "progress %d\n", 1);
    // The progress line printed just before may still be held in the output buffer, so the
    // expected text also shows that it comes out ahead of the stop's message.
    FatalStop("(Vorn)Error > stop");
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "progress 1\n(Vorn)Error > stop\n");
}

// A stop carries its text, not its words: the line is said in the language
// of the session that catches it, with the file it names.
TEST_F(Fatal, StopIsSaidInTheLanguageOfTheSessionThatCatchesIt) {
  struct Case {
    bool english;
    std::function<void(Session&)> stop;
    std::string line;
  };
  // Two kinds of stop, each in both languages: one built with a file name at run time, one from a
  // fixed text. The Japanese lines are expected in Shift-JIS; the English ones are plain ASCII and
  // need no conversion.
  const Case cases[] = {
      {false, [](Session& session) { StopCannotRead(session, "(tw)bbst"); },
       Sjis("(Vorn)Error > (tw)bbst ファイルを読み込めません")},
      {true, [](Session& session) { StopCannotRead(session, "(tw)bbst"); },
       "(Vorn)Error > (tw)bbst The file cannot be read"},
      {false, [](Session&) { FatalStop(texts::kBbsMissing); },
       Sjis("(error:) (tw)bbst ファイルが 存在しません")},
      {true, [](Session&) { FatalStop(texts::kBbsMissing); },
       "(error:) (tw)bbst The file does not exist"},
  };
  Host host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int status = 0;
    const std::string out = Captured(host.dir(), [&](Session& session) {
      // Has to be set before EndAtStop, which takes the language from this session. The
      // kBbsMissing cases call FatalStop without any session, so the stop itself cannot know the
      // language.
      session.Speech().english = c.english;
      try {
        c.stop(session);
      } catch (const Stop& stop) {
        status = EndAtStop(session, stop);
      }
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, c.line + "\n");
  }
}

// One call with a number out of range. The file, if named, is put on the host first, and the
// opener, if given, runs before the call.
struct GuardCase {
  const char* what;
  const char* file;  // prepared with filler, or nullptr
  int (*open)(Session&);  // or nullptr
  std::function<void(Session&)> call;
  const char* message;  // UTF-8, without the line feed
};

// Not zeros but 0x01 in each byte, so a write that got past its check would leave visible bytes in
// the file.
template <std::size_t N>
Image<N> Blank() {
  return FilledImage<N>(0x01);
}

std::vector<GuardCase> GuardCases() {
  // Static because the lambdas run after this function has returned and use the buffers without
  // capturing them. The cases share them, which does no harm as their contents are not checked.
  static Image<256> mail;
  static Image<115> bbs;
  static Image<256> fsw;
  static Image<50> id;
  static Image<1519> rec;
  static Image<64> tk;
  static Image<100> loop;
  static Image<16> entry;
  // Most cases pass 0, as records count from 1. The board index has an upper limit too: 151 is the
  // first board refused and 65535 the largest 16-bit number, while boards 0 and 150 with entry 0
  // are refused for the entry alone.
  return {
      {"VornTitleRead", "(tw)mail", MailFileOpen,
       [](Session& session) { VornTitleRead(session, 0, mail); },
       "[ Vorn ] コーディングError > VornTitleRead TitleNo = 0"},
      {"VornTitleWrite", "(tw)mail", MailFileOpen,
       [](Session& session) { VornTitleWrite(session, 0, Blank<256>()); },
       "[ Vorn ] コーディングError > VornTitleWrite TitleNo = 0"},
      {"BbsTitleRead", "(tw)bbst", BbsFileOpen,
       [](Session& session) { BbsTitleRead(session, 0, bbs); },
       "[ Vorn ] コーディングError > BbsTitleRead TitleNo = 0"},
      {"BbsTitleWrite", "(tw)bbst", BbsFileOpen,
       [](Session& session) { BbsTitleWrite(session, 0, Blank<115>()); },
       "[ Vorn ] コーディングError > BbsTitleWrite TitleNo = 0"},
      {"FswTitleRead", "(tw)fswt", FswFileOpen,
       [](Session& session) { FswTitleRead(session, 0, fsw); },
       "[ Vorn ] コーディングError > FswTitleRead TitleNo = 0"},
      {"FswTitleWrite", "(tw)fswt", FswFileOpen,
       [](Session& session) { FswTitleWrite(session, 0, Blank<256>()); },
       "[ Vorn ] コーディングError > FswTitleWrite TitleNo = 0"},
      {"GmrsIdRead", "(tw)gmrs", GmrsFileOpen, [](Session& session) { GmrsIdRead(session, 0, id); },
       "(Vorn)コーディングError > (tw)gmrs IdNo = 0"},
      {"GmrsIdWrite", "(tw)gmrs", GmrsFileOpen,
       [](Session& session) { GmrsIdWrite(session, 0, Blank<50>()); },
       "(Vorn)コーディングError > (tw)gmrs IdNo = 0"},
      {"GmrsRecRead", "(tw)gmrs", GmrsFileOpen,
       [](Session& session) { GmrsRecRead(session, 0, rec); },
       "(Vorn)コーディングError > (tw)gmrs RecNo = 0"},
      {"GmrsRecWrite", "(tw)gmrs", GmrsFileOpen,
       [](Session& session) { GmrsRecWrite(session, 0, Blank<1519>()); },
       "(Vorn)コーディングError > (tw)gmrs RecNo = 0"},
      {"GmtkRecRead", "(tw)gmtk", GmtkFileOpen,
       [](Session& session) { GmtkRecRead(session, 0, tk); },
       "(Vorn)コーディングError > (tw)gmtk RecNo = 0"},
      {"GmtkRecWrite", "(tw)gmtk", GmtkFileOpen,
       [](Session& session) { GmtkRecWrite(session, 0, Blank<64>()); },
       "(Vorn)コーディングError > (tw)gmtk RecNo = 0"},
      {"ChatMsgRead", "(tw)loop", LoopFileOpen,
       [](Session& session) { ChatMsgRead(session, 0, loop); },
       "(Vorn)コーディングError > (tw)loop ChatMsgNo = 0"},
      {"ChatMsgWrite", "(tw)loop", LoopFileOpen,
       [](Session& session) { ChatMsgWrite(session, 0, Blank<100>()); },
       "(Vorn)コーディングError > (tw)loop ChatMsgNo = 0"},
      {"SysMsgRead", "(tw)loop", LoopFileOpen,
       [](Session& session) { SysMsgRead(session, 0, loop); },
       "(Vorn)コーディングError > (tw)loop SysMsgNo = 0"},
      {"SysMsgWrite", "(tw)loop", LoopFileOpen,
       [](Session& session) { SysMsgWrite(session, 0, Blank<100>()); },
       "(Vorn)コーディングError > (tw)loop SysMsgNo = 0"},
      {"AiMsgRead", "(tw)loop", LoopFileOpen, [](Session& session) { AiMsgRead(session, 0, loop); },
       "(Vorn)コーディングError > (tw)loop AiMsgNo = 0"},
      {"AiMsgWrite", "(tw)loop", LoopFileOpen,
       [](Session& session) { AiMsgWrite(session, 0, Blank<100>()); },
       "(Vorn)コーディングError > (tw)loop AiMsgNo = 0"},
      {"BoardIndexRead board 151", "(ix)b000", nullptr,
       [](Session& session) { BoardIndexRead(session, 151, 1, entry); },
       "(Vorn)コーディングError > 150 < BdNo || !TitleListNo"},
      {"BoardIndexRead entry 0", "(ix)b000", nullptr,
       [](Session& session) { BoardIndexRead(session, 0, 0, entry); },
       "(Vorn)コーディングError > 150 < BdNo || !TitleListNo"},
      {"BoardIndexWrite board 151", nullptr, nullptr,
       [](Session& session) { BoardIndexWrite(session, 151, 1, Blank<16>()); },
       "(Vorn)コーディングError > 150 < BdNo || !TitleListNo"},
      {"BoardIndexWrite board 65535", nullptr, nullptr,
       [](Session& session) { BoardIndexWrite(session, 65535, 1, Blank<16>()); },
       "(Vorn)コーディングError > 150 < BdNo || !TitleListNo"},
      {"BoardIndexWrite entry 0", nullptr, nullptr,
       [](Session& session) { BoardIndexWrite(session, 150, 0, Blank<16>()); },
       "(Vorn)コーディングError > 150 < BdNo || !TitleListNo"},
  };
}

TEST_F(Fatal, EveryRefusedNumberStopsWithItsMessageBeforeTouchingTheFile) {
  for (const GuardCase& c : GuardCases()) {
    Host host;
    // Where no file is named the host gets none, so the comparison of snapshots also shows that a
    // refused write creates no index file.
    if (c.file != nullptr) host.Write(c.file, Filled(600));
    // Taken before the opener runs, so opening the file must leave its bytes alone as well as the
    // refused call.
    const auto before = host.Snapshot();
    RunResult run = RunToStop(session, host.dir(), [&] {
      if (c.open != nullptr) c.open(session);
      c.call(session);
    });
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.out, Sjis(std::string(c.message) + "\n")) << c.what;
    EXPECT_EQ(host.Snapshot(), before) << c.what;
  }
}

// A host with the system file and the board titles, for a stop among writes
// to both.
class FatalAmongWrites : public Fatal {
 protected:
  void SetUp() override {
    host.Write("(tw)sysd", system);
    host.Write("(tw)bbst", titles);
  }
  // Members are built before SetUp runs, so both images are ready when it writes them. They stay
  // constant and serve as the base for the expected bytes.
  Host host;
  const Bytes system = Filled(kSystemFileSize);
  const Bytes titles = Filled(1000);
};

// Nothing is rolled back: every record written before a stop is in its file.
TEST_F(FatalAmongWrites, RecordsWrittenBeforeAStopAreInTheFiles) {
  RunResult run = RunToStop(session, host.dir(), [&] {
    SystemFileOpen(session);
    BbsFileOpen(session);
    LogInfoWrite(session, FilledImage<log_info::kSize>(0x01));
    BbsTitleWrite(session, 2, FilledImage<bbs_title::kSize>(0x02));
    LoopFileOpen(session);
    SysMsgWrite(session, 1, FilledImage<100>(0x03));
    // Number 0 is refused, which stops the run after three good writes to three different files.
    BbsTitleWrite(session, 0, FilledImage<bbs_title::kSize>(0x04));
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, Sjis("[ Vorn ] コーディングError > BbsTitleWrite TitleNo = 0\n"));
  EXPECT_EQ(host.Read("(tw)sysd"), Spliced(system, 500, Filled(83, 0x01)));
  // Title 2 starts at byte 200 and is 115 bytes long, so bytes 200 to 314 change and the other 885
  // of the 1000 keep their filler.
  EXPECT_EQ(host.Read("(tw)bbst"), Spliced(titles, 200, Filled(115, 0x02)));
  Bytes loop = host.Read("(tw)loop");
  // System message 1 lies at byte 20000 and takes 100 bytes, so the file ends at 20100. An
  // assertion, because the slice below needs that length.
  ASSERT_EQ(loop.size(), 20100u);
  EXPECT_EQ(Slice(loop, 20000, 100), Filled(100, 0x03));
}

// The system file's writes stop the run as the check's own files do when the
// disk's bytes under a write cannot be read.
class StoppingWrites final : public io::ForwardingFile {
 public:
  StoppingWrites(Session& run, std::unique_ptr<io::File> file)
      : ForwardingFile(std::move(file)), run_(run) {}
  // Returns no status: StopCannotRead throws, so the Stop comes up through whatever code was
  // storing the record.
  io::Status WriteAt(std::uint64_t, const std::uint8_t*, std::size_t) override {
    StopCannotRead(run_, "(tw)sysd");
  }

 private:
  Session& run_;
};

// The platform's files, the system file's writes stopping the run `run`.
class StoppingOpener final : public io::Opener {
 public:
  // Compares the last part of the path only, so the data directory does not matter. A failed open
  // is passed on as null, not wrapped, and the caller sees it as it would from the platform.
  std::unique_ptr<io::File> Open(const std::string& path, io::Mode mode) override {
    std::unique_ptr<io::File> file = io::PlatformOpener().Open(path, mode);
    if (file == nullptr || std::filesystem::path(path).filename() != "(tw)sysd") return file;
    return std::make_unique<StoppingWrites>(*run, std::move(file));
  }
  bool Remove(const std::string& path) override { return RemovePlatform(path); }
  void SyncDirectory(const std::string& path) override { SyncPlatform(path); }

  // Must be set before the system file is opened, since Open dereferences it there.
  Session* run = nullptr;
};

// Closing the files at a stop stops nothing again: a file whose cached
// records cannot be stored keeps its bytes, the next file is stored all the
// same, and the run ends with the one line of its stop.
TEST_F(FatalAmongWrites, ClosingTheFilesAtAStopStopsNothingAgain) {
  // The session needs the opener when it is built and the opener needs the session, so the pointer
  // is filled in afterwards. Declared first, the opener also outlives the session that uses it.
  StoppingOpener stopping;
  Session session(stopping);
  stopping.run = &session;
  RunResult run = RunToStop(session, host.dir(), [&] {
    SystemFileOpen(session);
    BbsFileOpen(session);
    // Only reaches the cache. Had it gone to the file at once, StoppingWrites would have stopped
    // the run here and the output would be the line about (tw)sysd instead of the one expected
    // below.
    LogInfoWrite(session, FilledImage<log_info::kSize>(0x01));
    BbsTitleWrite(session, 2, FilledImage<bbs_title::kSize>(0x02));
    FatalStop("(Vorn)Error > stop");
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "(Vorn)Error > stop\n");
  EXPECT_FALSE(IsOpen(session, FileId::kSystem));
  EXPECT_FALSE(IsOpen(session, FileId::kBbs));
  // The log record is lost, as its write failed during closing, yet the title cached for the other
  // file is stored.
  EXPECT_EQ(host.Read("(tw)sysd"), system);
  EXPECT_EQ(host.Read("(tw)bbst"), Spliced(titles, 200, Filled(115, 0x02)));
}

// A stop caught ends only the stopped call: the message is printed and every
// file closed where it is caught, and the program goes on.
TEST_F(Fatal, StopCaughtEndsOnlyTheStoppedCallWithEveryFileClosed) {
  Host host;
  // The board title file is left out on purpose, so that BbsFileOpen stops while the system file
  // is already open.
  host.Write("(tw)sysd", Filled(kSystemFileSize));
  bool stopped = false;
  std::string out = Captured(session, host.dir(), [&] {
    SystemFileOpen(session);
    try {
      BbsFileOpen(session);
    } catch (const Stop& stop) {
      stopped = true;
      EXPECT_EQ(stop.failure.cause, io::Cause::kNotFound);
      // The status is ignored because the program goes on; the call is needed here to print the
      // message and close the system file.
      EndAtStop(session, stop);
    }
  });
  // Without this flag the test could not tell a caught stop from a call that simply returned, as
  // the check of the cause runs only inside the handler.
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(IsOpen(session, FileId::kSystem));
  EXPECT_EQ(out, Sjis("(error:) (tw)bbst ファイルが 存在しません\n"));
}

}  // namespace
}  // namespace tavorin::test
