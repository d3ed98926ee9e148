/*
 * Gives store tests a full device, a run that may end in a stop, and byte vectors to compare files
 * with. MakeFullDevice puts an opener in front of the session's own, which wraps the files of the
 * chosen names as they are opened; everything else passes through to the opener below.
 * ScatterTransfers makes each write both in the store and in a plain vector, then holds each read
 * against that vector.
 */
#include "support/store_fixture.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "platform/file_io.h"
#include "store/console.h"
#include "store/fatal.h"
#include "store/handle_table.h"
#include "store/session.h"
#include "support/function_opener.h"

namespace tavorin::test {

namespace fs = std::filesystem;

namespace {

class FullDevice final : public io::File {
 public:
  explicit FullDevice(std::unique_ptr<io::File> file) : file_(std::move(file)) {}
  // Gives the full count at any offset, although Size says 0. Only Lock and Close reach the real
  // file, so locks between handles still work as on the platform.
  io::ReadResult ReadAt(std::uint64_t, std::uint8_t* buffer, std::size_t size) override {
    std::fill_n(buffer, size, std::uint8_t{0});
    return {size, false};
  }
  io::Status WriteAt(std::uint64_t, const std::uint8_t*, std::size_t) override { return false; }
  io::SizeResult Size() override { return {0, false}; }
  io::Status Sync() override { return false; }
  io::LockResult Lock(bool exclusive) override { return file_->Lock(exclusive); }
  io::Status Close() override { return file_->Close(); }

 private:
  std::unique_ptr<io::File> file_;
};

// The files named as full devices, in front of the session's files. A child
// process runs the body in its caller's host, so the name, not the whole
// path, is matched.
class FullDevices final : public io::Opener {
 public:
  explicit FullDevices(io::Opener& below) : below_(below) {}
  void Add(const std::string& name) { names_.insert(name); }

  // The real open comes first, so a file that cannot be opened stays null. Wrapping happens only
  // here: a file opened before its name was added keeps its normal writes.
  std::unique_ptr<io::File> Open(const std::string& path, io::Mode mode) override {
    std::unique_ptr<io::File> file = below_.Open(path, mode);
    if (file == nullptr || names_.count(fs::path(path).filename().string()) == 0) return file;
    return std::make_unique<FullDevice>(std::move(file));
  }
  bool Remove(const std::string& path) override { return below_.Remove(path); }
  void SyncDirectory(const std::string& path) override { below_.SyncDirectory(path); }
  io::Opener* Below() override { return &below_; }

 private:
  io::Opener& below_;
  std::set<std::string> names_;
};

}  // namespace

void MakeFullDevice(Session& session, const fs::path& path) {
  WriteFile(path, {});
  // One FullDevices serves the whole session; a second call finds it and only adds a name.
  FullDevices* devices = io::FindOpener<FullDevices>(session.Files());
  if (devices == nullptr) {
    auto stacked = std::make_unique<FullDevices>(session.Files());
    // The pointer is taken before the move and stays good after it, since moving a unique_ptr
    // leaves the object where it is.
    devices = stacked.get();
    session.StackOpener(std::move(stacked));
  }
  devices->Add(path.filename().string());
}

RunResult RunToStop(Session& session, const fs::path& dir, const std::function<void()>& body) {
  int status = kBodyReturned;
  std::string out = Captured(session, dir, [&] {
    // The stop is caught inside the captured body, so its closing line is captured too and
    // Captured goes on to release the console. Other exceptions pass through.
    try {
      body();
    } catch (const Stop& stop) {
      status = EndAtStop(session, stop);
    }
  });
  return RunResult{status, out};
}

void StoreTest::TearDown() {
  CloseAllStreams(session);
  NextRuns() = {};
}

Bytes Ramp(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  // The sum wraps at 256: with seed 10, byte 245 is 255, byte 246 is 0, and byte 251 starts again
  // at 10.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251 + seed);
  return bytes;
}

Bytes Spliced(Bytes file, std::uint64_t offset, std::span<const std::uint8_t> bytes,
              std::uint8_t gap) {
  // Two bytes at offset 6 of a 4-byte file make it 8 long, with bytes 4 and 5 set to `gap`.
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), gap);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  return file;
}

Bytes Slice(const Bytes& file, std::uint64_t offset, std::size_t size) {
  if (offset + size > file.size()) throw std::out_of_range("slice past the end of the file");
  auto begin = file.begin() + static_cast<std::ptrdiff_t>(offset);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(size));
}

std::size_t ScatterTransfers(Session& session, FileId file, Bytes& model, std::uint64_t seed) {
  ScatterSequence next(seed);
  std::size_t mismatches = 0;
  std::vector<std::uint8_t> buffer;
  for (int step = 0; step < 30000; ++step) {
    // Every seventh step may start up to 4999 bytes past the end. The others move on by 397 a step
    // plus a draw, wrapped to the size: step 1000 with draw 5000 in 100000 bytes gives 402000 %
    // 100000 = 2000. The model must not be empty, as its size is the divisor.
    std::uint64_t offset = step % 7 == 0 ? next(model.size() + 5000)
                                         : (static_cast<std::uint64_t>(step) * 397 + next(65536)) % model.size();
    std::size_t size = 1 + next(step % 13 == 0 ? 40000 : 300);
    buffer.resize(size);
    if (next(3) == 0) {
      // The inner minimum keeps the start inside the model and the count from wrapping below zero.
      // Bytes past the model's end keep what an earlier step left in the buffer.
      std::copy_n(model.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset, model.size())),
                  std::min<std::uint64_t>(size, model.size() - std::min<std::uint64_t>(offset, model.size())),
                  buffer.begin());
      // An exclusive or with a nonzero value is sure to change the byte.
      if (next(2) == 0) buffer[next(size)] ^= 0x5A;  // else the bytes it holds
      TransferRecord(session, file, offset, buffer.data(), size, Direction::kWrite);
      // A gap between the old end and the write must read as zeros later.
      if (model.size() < offset + size) model.resize(offset + size, 0);
      std::copy(buffer.begin(), buffer.end(), model.begin() + static_cast<std::ptrdiff_t>(offset));
      continue;
    }
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    std::size_t moved =
        TransferRecord(session, file, offset, buffer.data(), size, Direction::kRead);
    std::size_t present = offset >= model.size() ? 0 : std::min<std::uint64_t>(size, model.size() - offset);
    Bytes expected(size, 0xEE);
    std::copy_n(model.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset, model.size())),
                present, expected.begin());
    // A read counts 1 only when it is whole, but a short one must still deliver what is there.
    // With 1000 bytes, a read of 300 at 900 must return 0, fill 100 bytes and leave the other 200
    // at 0xEE.
    if (moved != (present == size ? 1u : 0u) || Bytes(buffer.begin(), buffer.end()) != expected) {
      ++mismatches;
    }
  }
  return mismatches;
}

}  // namespace tavorin::test
