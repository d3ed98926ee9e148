#include "store/handle_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/dispatch.h"
#include "store/catalogue.h"
#include "store/console.h"
#include "store/system_file.h"
#include "store/title_files.h"
#include "store/user_file.h"
#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

class HandleTable : public StoreTest {};

TEST_F(HandleTable, DataPathJoinsTheDataDirectoryWithThePlatformSeparator) {
  EXPECT_EQ(DataPath(session, "(tw)sysd"), (fs::path("sysdat") / "(tw)sysd").string());
  EXPECT_EQ(DataPath(session, "(ix)b150"), (fs::path("sysdat") / "(ix)b150").string());
}

TEST_F(HandleTable, ReadPastTheEndMovesWhatExistsAndKeepsTheRestOfTheBuffer) {
  Host host;
  const Bytes titles = Ramp(250);  // header 2 has 50 of its 115 bytes
  host.Write("(tw)bbst", titles);
  BbsTitleImage partial = FilledImage<bbs_title::kSize>(0x11);
  BbsTitleImage beyond = FilledImage<bbs_title::kSize>(0x22);
  std::size_t partial_read = 9;
  std::size_t beyond_read = 9;
  Captured(host.dir(), [&] {
    BbsFileOpen(session);
    partial_read = BbsTitleRead(session, 2, partial);
    beyond_read = BbsTitleRead(session, 3, beyond);
    BbsFileClose(session);
  });
  EXPECT_EQ(partial_read, 0u);
  EXPECT_EQ(beyond_read, 0u);
  Bytes expected = Spliced(Filled(bbs_title::kSize, 0x11), 0, Slice(titles, 200, 50));
  EXPECT_EQ(Bytes(partial.begin(), partial.end()), expected);
  EXPECT_EQ(beyond, FilledImage<bbs_title::kSize>(0x22));
  EXPECT_EQ(host.Read("(tw)bbst"), titles);
}

TEST_F(HandleTable, TransferOnAnEmptySlotMovesNothing) {
  std::uint8_t buffer[16] = {};
  EXPECT_EQ(TransferRecord(session, FileId::kGmtk, 0, buffer, sizeof buffer, Direction::kRead), 0u);
  EXPECT_EQ(TransferRecord(session, FileId::kGmtk, 0, buffer, sizeof buffer, Direction::kWrite),
            0u);
  EXPECT_EQ(StreamSize(session, FileId::kGmtk), 0u);
}

struct Seen {
  FileId slot;
  std::uint64_t offset;
  std::size_t size;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> seen;

TEST_F(HandleTable, WriteObserverSeesEveryRecordWriteAndNoRead) {
  Host host;
  host.Write("(tw)sysd", Filled(kSystemFileSize));
  seen.clear();
  SetWriteObserver(session, [](FileId slot, std::uint64_t offset, std::size_t size) {
    seen.push_back({slot, offset, size});
  });
  Captured(host.dir(), [&] {
    SystemFileOpen(session);
    BoardRecordImage board{};
    BoardRecordRead(session, 3, board);
    BoardRecordWrite(session, 3, board);
    LogInfoImage log{};
    LogInfoRead(session, log);
    LogInfoWrite(session, log);
    SystemFileClose(session);
  });
  EXPECT_EQ(seen, (std::vector<Seen>{{FileId::kSystem, 1700, 141}, {FileId::kSystem, 500, 83}}));
}

TEST_F(HandleTable, ReopeningASlotKeepsWhatTheOldStreamWrote) {
  Host host;
  host.Write("(tw)user", Filled(6000));
  Captured(host.dir(), [&] {
    UserFileOpen(session);
    UserRecordWrite(session, 2, FilledImage<2000>(0x02));
    UserFileOpen(session);
    UserRecordWrite(session, 1, FilledImage<2000>(0x01));
    UserFileClose(session);
  });
  Bytes expected = Spliced(Filled(6000), 2000, Filled(2000, 0x01));
  expected = Spliced(expected, 4000, Filled(2000, 0x02));
  EXPECT_EQ(host.Read("(tw)user"), expected);
}

// Sessions side by side share no table: each has its own slots, its own
// cached lines and its own count of writes, and the test's session sees none
// of theirs.
TEST_F(HandleTable, TablesSideBySideShareNothing) {
  Host host;
  host.Write("(tw)user", Filled(6000));
  host.Write("(tw)urec", Filled(6000));
  const Bytes first_bytes = Filled(100, 0x5A);
  const Bytes second_bytes = Filled(100, 0xC3);
  Captured(host.dir(), [&] {
    Session first_run;
    Session second_run;
    tavorin::HandleTable& first = first_run.Handles();
    tavorin::HandleTable& second = second_run.Handles();
    ASSERT_TRUE(first.Open(FileId::kUser, "(tw)user", io::Mode::kUpdate));
    ASSERT_TRUE(second.Open(FileId::kUser, "(tw)urec", io::Mode::kUpdate));
    Bytes record = first_bytes;
    first.Transfer(FileId::kUser, 100, record.data(), record.size(), Direction::kWrite);
    record = second_bytes;
    second.Transfer(FileId::kUser, 100, record.data(), record.size(), Direction::kWrite);
    EXPECT_EQ(first.Transfer(FileId::kUser, 100, record.data(), record.size(), Direction::kRead), 1u);
    EXPECT_EQ(record, first_bytes);
    EXPECT_EQ(second.Transfer(FileId::kUser, 100, record.data(), record.size(), Direction::kRead), 1u);
    EXPECT_EQ(record, second_bytes);
    EXPECT_FALSE(IsOpen(session, FileId::kUser));
    first.Close(FileId::kUser);
    EXPECT_EQ(first.WritesStored(), 1u);
    EXPECT_EQ(second.WritesStored(), 0u);
    EXPECT_TRUE(second.IsOpen(FileId::kUser));
    second.Close(FileId::kUser);
  });
  EXPECT_EQ(host.Read("(tw)user"), Spliced(Filled(6000), 100, first_bytes));
  EXPECT_EQ(host.Read("(tw)urec"), Spliced(Filled(6000), 100, second_bytes));
}

// The transfers go through a cache of file blocks; a long run of reads and
// writes at scattered places, over a file larger than the cache holds and past
// its end, must leave exactly what plain reads and writes in place would.
TEST_F(HandleTable, ScatteredTransfersOverALargeFileMatchPlainFileSemantics) {
  Host host;
  Bytes model = Ramp(std::size_t{20} << 20);  // more than the cache of one file
  host.Write("(tw)user", model);
  ScatterSequence next(12345);
  std::size_t mismatches = 0;
  Captured(host.dir(), [&] {
    ASSERT_EQ(UserFileOpen(session), 0);
    std::vector<std::uint8_t> buffer;
    for (int step = 0; step < 20000; ++step) {
      std::uint64_t offset = next(model.size() + 10000);
      std::size_t size = 1 + next(step % 10 == 0 ? 20000 : 300);
      buffer.assign(size, 0x5A);
      if (next(2) == 0) {
        for (std::uint8_t& byte : buffer) byte = static_cast<std::uint8_t>(next(256));
        TransferRecord(session, FileId::kUser, offset, buffer.data(), size, Direction::kWrite);
        if (model.size() < offset + size) model.resize(offset + size, 0);
        std::copy(buffer.begin(), buffer.end(), model.begin() + static_cast<std::ptrdiff_t>(offset));
        continue;
      }
      std::size_t moved =
          TransferRecord(session, FileId::kUser, offset, buffer.data(), size, Direction::kRead);
      std::size_t present = offset >= model.size() ? 0 : std::min<std::uint64_t>(size, model.size() - offset);
      Bytes expected(size, 0x5A);
      std::copy_n(model.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset, model.size())),
                  present, expected.begin());
      if (moved != (present == size ? 1u : 0u) || Bytes(buffer.begin(), buffer.end()) != expected) {
        ++mismatches;
      }
    }
    EXPECT_EQ(StreamSize(session, FileId::kUser), model.size());
    UserFileClose(session);
  });
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(host.Read("(tw)user") == model);
}

// A data file whose writes fail: the device accepts the bytes into the stream
// buffer and refuses them when the buffer goes out.
class FailingWrite : public HandleTable {
 protected:
  void SetUp() override { MakeFullDevice(session, host.Path("(tw)sysd")); }
  Host host;
  const std::string stop = Sjis("(Vorn)Error > (tw)sysd ファイルに書き込めません\n");
};

TEST_F(FailingWrite, AFlushStopsTheProgram) {
  RunResult run = RunToStop(session, host.dir(), [&] {
    SystemFileOpen(session);
    LogInfoImage info{};
    LogInfoWrite(session, info);
    FlushStream(session, FileId::kSystem);
    PrintLine(session, "still running");
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, stop);
}

TEST_F(FailingWrite, TheCloseStopsTheProgram) {
  RunResult run = RunToStop(session, host.dir(), [&] {
    SystemFileOpen(session);
    LogInfoImage info{};
    LogInfoWrite(session, info);
    SystemFileClose(session);
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, stop);
}

TEST_F(FailingWrite, MeasuringTheFileStopsTheProgram) {
  RunResult run = RunToStop(session, host.dir(), [&] {
    SystemFileOpen(session);
    LogInfoImage info{};
    LogInfoWrite(session, info);
    WholeRecords(session, kinds::kBoardRecord);
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, stop);
}

// Writes that no longer fit the cache go out at once, and so fail at once.
TEST_F(FailingWrite, WritesBeyondWhatTheCacheHoldsStopAtOnce) {
  MakeFullDevice(session, host.Path("(tw)gmrs"));
  RunResult run = RunToStop(session, host.dir(), [&] {
    ASSERT_EQ(OpenFile(session, FileId::kGmrs), 0);
    std::vector<std::uint8_t> big(std::size_t{17} << 20);
    TransferRecord(session, FileId::kGmrs, 0, big.data(), big.size(), Direction::kWrite);
    PrintLine(session, "still running");
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, Sjis("(Vorn)Error > (tw)gmrs ファイルに書き込めません\n"));
}

// Reads from the device succeed (it reads as zeros), so only the write fails.
// The trim is never reported as done when its count could not be stored.
TEST_F(FailingWrite, LogTrimEndsWithStatusOneAndNamesTheFile) {
  // The program's own entry runs behind the opener that stands in for the
  // device.
  NextRuns().files = &session.Files();
  RunResult run = RunInProcess(host.dir(), {"-CL5"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Tavorin Version 0.70\n\n" + stop);
}

}  // namespace
}  // namespace tavorin::test
