// The store's cache as the files see it: which bytes reach a file, and that
// the transfers mean the same with and without a mapping of the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/file_io.h"
#include "store/catalogue.h"
#include "store/handle_table.h"
#include "store/user_file.h"
#include "support/function_opener.h"
#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

struct PhysicalWrite {
  std::uint64_t offset;
  std::size_t size;
  bool operator==(const PhysicalWrite&) const = default;
};
std::vector<PhysicalWrite> physical_writes;
bool hide_mapping = false;

// The platform's file, with every write it makes noted, and its mapping
// hidden when a test asks, as a File of another kind would have none.
class WatchedFile final : public io::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  io::Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    physical_writes.push_back({offset, size});
    return Inner().WriteAt(offset, buffer, size);
  }
  std::span<const std::uint8_t> MappedBytes(std::uint64_t offset, std::size_t size) override {
    return hide_mapping ? std::span<const std::uint8_t>() : Inner().MappedBytes(offset, size);
  }
};

std::unique_ptr<io::File> OpenWatched(const std::string& path, io::Mode mode) {
  std::unique_ptr<io::File> file = io::OpenPlatformFile(path, mode);
  if (file == nullptr) return nullptr;
  return std::make_unique<WatchedFile>(std::move(file));
}

FunctionOpener kWatched{OpenWatched, io::RemovePlatformFile, io::SyncPlatformDirectory};

int records_seen = 0;

class LineCacheTest : public StoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    physical_writes.clear();
    records_seen = 0;
    hide_mapping = GetParam();
  }
  void TearDown() override {
    CloseAllStreams(session);
    StoreTest::TearDown();
    hide_mapping = false;
  }

  // The test's files go through the opener that watches them.
  Session session{kWatched};
};

constexpr std::size_t kRecord = 2000;  // a user record fills its slot

TEST_P(LineCacheTest, ARecordWrittenWithTheBytesItHoldsIsNoWriteButIsStillSeen) {
  Host host;
  const Bytes users = Ramp(100 * kRecord);
  host.Write("(tw)user", users);
  SetWriteObserver(session, [](FileId, std::uint64_t, std::size_t) { ++records_seen; });
  Captured(host.dir(), [&] {
    ASSERT_EQ(UserFileOpen(session), 0);
    UserRecordImage image{};
    for (std::uint16_t user = 0; user < 100; ++user) {
      ASSERT_EQ(UserRecordRead(session, user, image), 1u);
      UserRecordWrite(session, user, image);
    }
    UserFileClose(session);
  });
  EXPECT_EQ(records_seen, 100);
  EXPECT_EQ(physical_writes, std::vector<PhysicalWrite>{});
  EXPECT_EQ(host.Read("(tw)user"), users);
}

// Pages 1 and 2 change through one record across them, page 40 through a
// byte of another; each run of changed pages goes out in one write, in file
// order, and the last page only up to the end of the file.
TEST_P(LineCacheTest, OnlyThePagesWhoseBytesChangedReachTheFile) {
  Host host;
  Bytes users = Ramp(90 * kRecord + 123);
  host.Write("(tw)user", users);
  Captured(host.dir(), [&] {
    ASSERT_EQ(UserFileOpen(session), 0);
    UserRecordImage image{};
    ASSERT_EQ(UserRecordRead(session, 4, image), 1u);  // bytes 8000 to 9999: pages 1 and 2
    image[0] ^= 1;
    image[kRecord - 1] ^= 1;
    UserRecordWrite(session, 4, image);
    ASSERT_EQ(UserRecordRead(session, 82, image), 1u);  // bytes 164000 to 165999: page 40
    image[100] ^= 1;
    UserRecordWrite(session, 82, image);
    std::uint8_t tail[100];
    ASSERT_EQ(
        TransferRecord(session, FileId::kUser, users.size() - 100, tail, 100, Direction::kRead),
        1u);
    tail[99] ^= 1;
    TransferRecord(session, FileId::kUser, users.size() - 100, tail, 100, Direction::kWrite);
    UserFileClose(session);
  });
  const std::uint64_t last_page = users.size() / 4096 * 4096;
  EXPECT_EQ(physical_writes,
            (std::vector<PhysicalWrite>{{4096, 8192}, {163840, 4096}, {last_page, users.size() - last_page}}));
  users[8000] ^= 1;
  users[9999] ^= 1;
  users[164100] ^= 1;
  users.back() ^= 1;
  EXPECT_EQ(host.Read("(tw)user"), users);
}

// Zeros are what a line past the end holds, yet writing them must still
// lengthen the file, also across a gap.
TEST_P(LineCacheTest, ZerosWrittenPastTheEndLengthenTheFile) {
  Host host;
  host.Write("(tw)user", Bytes(10, 7));
  Captured(host.dir(), [&] {
    ASSERT_EQ(UserFileOpen(session), 0);
    std::uint8_t zeros[50] = {};
    TransferRecord(session, FileId::kUser, 10, zeros, 20, Direction::kWrite);
    TransferRecord(session, FileId::kUser, 100000, zeros, 50, Direction::kWrite);
    EXPECT_EQ(StreamSize(session, FileId::kUser), 100050u);
    UserFileClose(session);
  });
  Bytes expected(100050, 0);
  std::fill_n(expected.begin(), 10, 7);
  EXPECT_EQ(host.Read("(tw)user"), expected);
}

// Reads and writes at scattered places over a file larger than the cache, so
// that lines are written back and read again, through the mapping or not.
TEST_P(LineCacheTest, ScatteredTransfersMatchAPlainFile) {
  Host host;
  Bytes model = Ramp(std::size_t{12} << 20, 3);
  host.Write("(tw)user", model);
  std::size_t mismatches = 0;
  Captured(host.dir(), [&] {
    ASSERT_EQ(UserFileOpen(session), 0);
    mismatches = ScatterTransfers(session, FileId::kUser, model, 777);
    UserFileClose(session);
  });
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(host.Read("(tw)user") == model);
}

INSTANTIATE_TEST_SUITE_P(MappedOrNot, LineCacheTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithoutMapping" : "WithMapping";
                         });

}  // namespace
}  // namespace tavorin::test
