#include "support/store_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "clock/clock.h"
#include "store/console.h"
#include "store/handle_table.h"

namespace tavorin::test {

namespace fs = std::filesystem;

void StoreTest::TearDown() {
  CloseAllStreams();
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

RunResult InChild(const fs::path& dir, const std::function<void()>& body) {
  const fs::path console = dir / "console.bin";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::FILE* out = std::fopen(console.c_str(), "wb");
    if (out == nullptr || chdir(dir.c_str()) != 0) _exit(126);
    SetConsole(out);
    body();
    std::fflush(out);
    _exit(kBodyReturned);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  RunResult result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}};
  Bytes bytes = ReadFile(console);
  result.out.assign(bytes.begin(), bytes.end());
  fs::remove(console);
  return result;
}

}  // namespace tavorin::test
