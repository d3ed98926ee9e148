/*
 * Checks the log against raw file bytes: lines of 65 bytes lie in slots 100 bytes apart, while
 * their count is kept in the system file's LogInfo record. The tests write files into the host
 * directory, run the store calls inside Captured, then compare results and bytes. A read goes by
 * its index whatever the count, but an append takes its slot from the count and raises it, so
 * appends run with the system file open as well.
 */
#include "store/log_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/catalogue.h"
#include "store/system_file.h"
#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

class LogFile : public StoreTest {
 protected:
  Host host;
};

Bytes SystemFileWithLogCount(std::uint16_t count) {
  Bytes file = Filled(kSystemFileSize);
  LogInfoImage info = FilledImage<log_info::kSize>();
  Set(info, log_info::LogCount, count);
  PutRecord(file, kinds::kLogInfo, 0, info);
  return file;
}

TEST_F(LogFile, EntryReadTakesTheFirst65BytesOfTheSlotWhateverTheCount) {
  const Bytes log = Ramp(1000);
  host.Write("(tw)urec", log);
  host.Write("(tw)sysd", SystemFileWithLogCount(0));
  // Index 0 is the first slot; index 9 takes bytes 900 to 964 of the 1000, although the count says
  // the log is empty.
  for (std::uint32_t index : {0u, 3u, 9u}) {
    LogEntryImage entry{};
    std::size_t read = 0;
    Captured(host.dir(), [&] {
      LogFileOpen(session);
      read = LogEntryRead(session, index, entry);
      LogFileClose(session);
    });
    EXPECT_EQ(read, 1u) << index;
    EXPECT_EQ(Bytes(entry.begin(), entry.end()), Slice(log, index * 100, 65)) << index;
  }
}

TEST_F(LogFile, EntryReadPastTheEndKeepsTheBuffer) {
  host.Write("(tw)urec", Ramp(1030));
  LogEntryImage partial = FilledImage<65>(0x11);
  LogEntryImage beyond = FilledImage<65>(0x22);
  std::size_t partial_read = 9;
  std::size_t beyond_read = 9;
  Captured(host.dir(), [&] {
    LogFileOpen(session);
    // Slot 10 starts at 1000 and has 30 bytes left in the file; slot 11 would start at 1100, past
    // the end.
    partial_read = LogEntryRead(session, 10, partial);
    beyond_read = LogEntryRead(session, 11, beyond);
    LogFileClose(session);
  });
  EXPECT_EQ(partial_read, 0u);
  // The 30 bytes found do reach the buffer and the other 35 keep 0x11, so a result of 0 does not
  // mean an untouched buffer.
  EXPECT_EQ(Bytes(partial.begin(), partial.end()),
            Spliced(Filled(65, 0x11), 0, Slice(Ramp(1030), 1000, 30)));
  EXPECT_EQ(beyond_read, 0u);
  EXPECT_EQ(beyond, FilledImage<65>(0x22));
}

// After a trim from 10 lines to 7 the next line goes over the old eighth.
TEST_F(LogFile, AppendWritesAtTheCountAndRaisesIt) {
  struct Case {
    std::uint16_t count;
    std::size_t log_size;
  };
  // In order: an empty log, a first slot overwritten, a slot overwritten in the middle, a line
  // added right at the end, and the highest count that still has room, whose line starts at
  // 6553400.
  const Case cases[] = {{0, 0}, {0, 300}, {7, 1000}, {2, 200}, {65534, 200}};
  for (const Case& c : cases) {
    const Bytes system = SystemFileWithLogCount(c.count);
    const Bytes log = Filled(c.log_size);
    host.Write("(tw)sysd", system);
    host.Write("(tw)urec", log);
    const Bytes entry = Ramp(65, 9);
    std::size_t result = 0;
    std::string out = Captured(host.dir(), [&] {
      SystemFileOpen(session);
      LogFileOpen(session);
      LogEntryImage image;
      std::copy(entry.begin(), entry.end(), image.begin());
      result = LogEntryAppend(session, image);
      LogFileClose(session);
      SystemFileClose(session);
    });
    EXPECT_EQ(result, 1u) << c.count;
    EXPECT_EQ(out, "");
    EXPECT_EQ(host.Read("(tw)sysd"), SystemFileWithLogCount(c.count + 1)) << c.count;
    Bytes after = host.Read("(tw)urec");
    Bytes expected = Spliced(log, c.count * 100u, entry);
    ASSERT_EQ(after.size(), expected.size()) << c.count;
    // What lies between an old end and a record past it is left open.
    const std::size_t entry_at = c.count * std::size_t{100};
    // For count 7 and 1000 bytes the first 700 are compared here; for count 65534 and 200 bytes
    // just those 200, as the gap behind them may hold anything.
    const std::size_t kept = std::min(c.log_size, entry_at);
    EXPECT_EQ(Slice(after, 0, kept), Slice(expected, 0, kept)) << c.count;
    EXPECT_EQ(Slice(after, entry_at, expected.size() - entry_at),
              Slice(expected, entry_at, expected.size() - entry_at))
        << c.count;
  }
}

TEST_F(LogFile, AppendToALogThatEndsAfterTheLastEntryGrowsItTo565) {
  host.Write("(tw)sysd", SystemFileWithLogCount(5));
  // 465 is 4 * 100 + 65: the fifth line without the rest of its slot. The next still starts at
  // 500, and bytes 465 to 499 go unchecked.
  host.Write("(tw)urec", Filled(465));
  Captured(host.dir(), [&] {
    SystemFileOpen(session);
    LogFileOpen(session);
    LogEntryAppend(session, FilledImage<65>(0x01));
    LogFileClose(session);
    SystemFileClose(session);
  });
  Bytes log = host.Read("(tw)urec");
  ASSERT_EQ(log.size(), 565u);
  EXPECT_EQ(Slice(log, 0, 465), Filled(465));
  EXPECT_EQ(Slice(log, 500, 65), Filled(65, 0x01));
  EXPECT_EQ(host.Read("(tw)sysd"), SystemFileWithLogCount(6));
}

// A full count has no room: wrapping it to 0 would hide every line.
TEST_F(LogFile, AppendToAFullLogWritesNothing) {
  const Bytes system = SystemFileWithLogCount(65535);
  const Bytes log = Filled(1000);
  host.Write("(tw)sysd", system);
  host.Write("(tw)urec", log);
  std::size_t result = 9;
  Captured(host.dir(), [&] {
    SystemFileOpen(session);
    LogFileOpen(session);
    result = LogEntryAppend(session, FilledImage<65>(0x01));
    LogFileClose(session);
    SystemFileClose(session);
  });
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(host.Read("(tw)sysd"), system);
  EXPECT_EQ(host.Read("(tw)urec"), log);
}

// Without the whole LogInfo the count is unknown: appending at a made-up count
// would overwrite a line and write bytes into the system file it never held.
TEST_F(LogFile, AppendWithASystemFileTooShortForLogInfoWritesNothing) {
  for (std::size_t size : {0, 500, 548, 582}) {
    // The cut comes from a file whose count is 7, and size 0 leaves a system file that exists but
    // is empty.
    const Bytes system = Slice(SystemFileWithLogCount(7), 0, size);
    const Bytes log = Ramp(1000);
    host.Write("(tw)sysd", system);
    host.Write("(tw)urec", log);
    std::size_t result = 9;
    Captured(host.dir(), [&] {
      SystemFileOpen(session);
      LogFileOpen(session);
      result = LogEntryAppend(session, FilledImage<65>(0x01));
      LogFileClose(session);
      SystemFileClose(session);
    });
    EXPECT_EQ(result, 0u) << size;
    EXPECT_EQ(host.Read("(tw)sysd"), system) << size;
    EXPECT_EQ(host.Read("(tw)urec"), log) << size;
  }
}

}  // namespace
}  // namespace tavorin::test
