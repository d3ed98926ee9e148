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

// The names of the files that stand for a full device. A child process runs
// the body in its caller's host, so the name, not the whole path, is matched.
std::set<std::string>& FullDevices() {
  static std::set<std::string> names;
  return names;
}

class FullDevice final : public io::File {
 public:
  explicit FullDevice(std::unique_ptr<io::File> file) : file_(std::move(file)) {}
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

std::unique_ptr<io::File> OpenWithFullDevices(const std::string& path, io::Mode mode) {
  std::unique_ptr<io::File> file = io::PlatformOpener().Open(path, mode);
  if (file == nullptr || FullDevices().count(fs::path(path).filename().string()) == 0) return file;
  return std::make_unique<FullDevice>(std::move(file));
}

FunctionOpener kFullDeviceOpener{OpenWithFullDevices, io::RemovePlatformFile,
                                 io::SyncPlatformDirectory};

void ForgetFullDevices() {
  FullDevices().clear();
  io::SetOpener(nullptr);
}

}  // namespace

void MakeFullDevice(const fs::path& path) {
  WriteFile(path, {});
  FullDevices().insert(path.filename().string());
  io::SetOpener(&kFullDeviceOpener);
}

RunResult RunToStop(const fs::path& dir, const std::function<void()>& body) {
  int status = kBodyReturned;
  std::string out = Captured(dir, [&] {
    try {
      body();
    } catch (const Stop& stop) {
      status = EndAtStop(Session(), stop);
    }
  });
  return RunResult{status, out};
}

void StoreTest::TearDown() {
  CloseAllStreams();
  ForgetFullDevices();
  SetCalendarSource(nullptr);
  SetWriteObserver(nullptr);
  SetConsole(nullptr);
}

Bytes Ramp(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251 + seed);
  return bytes;
}

Bytes Spliced(Bytes file, std::uint64_t offset, std::span<const std::uint8_t> bytes,
              std::uint8_t gap) {
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), gap);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  return file;
}

Bytes Slice(const Bytes& file, std::uint64_t offset, std::size_t size) {
  if (offset + size > file.size()) throw std::out_of_range("slice past the end of the file");
  auto begin = file.begin() + static_cast<std::ptrdiff_t>(offset);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(size));
}

std::size_t ScatterTransfers(FileId file, Bytes& model, std::uint64_t seed) {
  ScatterSequence next(seed);
  std::size_t mismatches = 0;
  std::vector<std::uint8_t> buffer;
  for (int step = 0; step < 30000; ++step) {
    std::uint64_t offset = step % 7 == 0 ? next(model.size() + 5000)
                                         : (static_cast<std::uint64_t>(step) * 397 + next(65536)) % model.size();
    std::size_t size = 1 + next(step % 13 == 0 ? 40000 : 300);
    buffer.resize(size);
    if (next(3) == 0) {
      std::copy_n(model.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset, model.size())),
                  std::min<std::uint64_t>(size, model.size() - std::min<std::uint64_t>(offset, model.size())),
                  buffer.begin());
      if (next(2) == 0) buffer[next(size)] ^= 0x5A;  // else the bytes it holds
      TransferRecord(file, offset, buffer.data(), size, Direction::kWrite);
      if (model.size() < offset + size) model.resize(offset + size, 0);
      std::copy(buffer.begin(), buffer.end(), model.begin() + static_cast<std::ptrdiff_t>(offset));
      continue;
    }
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    std::size_t moved = TransferRecord(file, offset, buffer.data(), size, Direction::kRead);
    std::size_t present = offset >= model.size() ? 0 : std::min<std::uint64_t>(size, model.size() - offset);
    Bytes expected(size, 0xEE);
    std::copy_n(model.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset, model.size())),
                present, expected.begin());
    if (moved != (present == size ? 1u : 0u) || Bytes(buffer.begin(), buffer.end()) != expected) {
      ++mismatches;
    }
  }
  return mismatches;
}

}  // namespace tavorin::test
