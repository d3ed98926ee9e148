#include "support/store_fixture.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include "clock/clock.h"
#include "store/console.h"
#include "store/file_io.h"
#include "store/handle_table.h"

namespace tavorin::test {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)

// The names of the files that stand for a full device. A child process runs
// the body in its caller's host, so the name, not the whole path, is matched.
std::set<std::string>& FullDevices() {
  static std::set<std::string> names;
  return names;
}

class FullDevice final : public io::File {
 public:
  explicit FullDevice(std::unique_ptr<io::File> file) : file_(std::move(file)) {}
  std::size_t ReadAt(std::uint64_t, std::uint8_t* buffer, std::size_t size) override {
    std::fill_n(buffer, size, std::uint8_t{0});
    return size;
  }
  bool WriteAt(std::uint64_t, const std::uint8_t*, std::size_t) override { return false; }
  std::uint64_t Size() override { return 0; }
  bool Sync() override { return false; }
  io::LockResult Lock(bool exclusive) override { return file_->Lock(exclusive); }
  bool Close() override { return file_->Close(); }

 private:
  std::unique_ptr<io::File> file_;
};

std::unique_ptr<io::File> OpenWithFullDevices(const std::string& path, io::Mode mode) {
  std::unique_ptr<io::File> file = io::PlatformOpener().open(path, mode);
  if (file == nullptr || FullDevices().count(fs::path(path).filename().string()) == 0) return file;
  return std::make_unique<FullDevice>(std::move(file));
}

const io::Opener kFullDeviceOpener{OpenWithFullDevices, io::RemovePlatformFile,
                                   io::SyncPlatformDirectory};

#endif

void ForgetFullDevices() {
#if defined(_WIN32)
  FullDevices().clear();
#endif
  io::SetOpener(nullptr);
}

}  // namespace

void MakeFullDevice(const fs::path& path) {
#if defined(_WIN32)
  WriteFile(path, {});
  FullDevices().insert(path.filename().string());
  io::SetOpener(&kFullDeviceOpener);
#else
  fs::create_symlink("/dev/full", path);
#endif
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

}  // namespace tavorin::test
