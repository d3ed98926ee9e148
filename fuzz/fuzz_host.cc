/*
 * Runs the whole program inside the fuzzer's process on files that live in a map, and converts
 * between such files and the fuzzer's flat input. RunProgram copies the caller's files into the
 * map, gives a session an opener that serves them, and afterwards moves what is left into the
 * result. The map, the read counter and the stray flag are globals that a run resets at its start,
 * so runs must follow one another and never overlap. HostFromInput and InputFromHost read and
 * write the same layout and have to change together.
 */
#include "fuzz/fuzz_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/dispatch.h"
#include "clock/clock.h"
#include "platform/bytes.h"
#include "platform/file_io.h"
#include "store/console.h"
#include "store/handle_table.h"
#include "store/session.h"

namespace tavorin::fuzz {

namespace {

// --- The host in memory -------------------------------------------------------

using Shared = std::shared_ptr<Bytes>;
// The map and the open files share each buffer: a write through a file shows here at once, and
// erasing a path takes away only the name while an open file keeps its bytes.
std::map<std::string, Shared> disk;
bool strayed = false;
unsigned long reads = 0;         // of every file, in this run
unsigned long failing_read = 0;  // the read that fails, 0 for none

bool InData(const std::string& path) { return path.rfind(PathOf(""), 0) == 0; }

// Holds its bytes by a shared pointer, so a file still open after a stop (the
// host's lock) never points at a freed buffer.
class MemoryFile final : public io::File {
 public:
  explicit MemoryFile(Shared bytes) : bytes_(std::move(bytes)) {}
  io::ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    // Counted before the bounds check, so a read at or past the end has a number too. The count is
    // at least 1 here, so a failing_read of 0 matches none, and only the one read fails: those
    // after it succeed again.
    if (++reads == failing_read) {
      io::NoteFailure("a file of the host", io::Cause::kIo);
      return {0, true};
    }
    if (offset >= bytes_->size()) return {};
    // A read across the end is cut short: 4 bytes asked at offset 8 of a 10-byte file give 2.
    std::size_t got = std::min<std::uint64_t>(size, bytes_->size() - offset);
    std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(offset), got, buffer);
    return {got, false};
  }
  io::Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    // A write past the end fills the gap with zeros: 4 bytes at offset 12 of a 10-byte file make
    // it 16 long, with bytes 10 and 11 zero.
    if (offset + size > bytes_->size()) bytes_->resize(offset + size, 0);
    std::copy_n(buffer, size, bytes_->begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }
  io::SizeResult Size() override { return {bytes_->size(), false}; }
  io::Status Sync() override { return true; }
  io::LockResult Lock(bool) override { return io::LockResult::kLocked; }
  io::Status Close() override { return true; }

 private:
  Shared bytes_;
};

std::unique_ptr<io::File> OpenMemory(const std::string& path, io::Mode mode) {
  auto found = disk.find(path);
  bool exists = found != disk.end();
  if (mode == io::Mode::kCreateNew && exists) return nullptr;
  if (mode == io::Mode::kRead || mode == io::Mode::kUpdate) {
    if (!exists) return nullptr;
    return std::make_unique<MemoryFile>(found->second);
  }
  if (!InData(path)) strayed = true;
  Shared bytes = std::make_shared<Bytes>();
  // An existing file gets a new buffer instead of being emptied, so a handle opened earlier still
  // sees the old bytes.
  disk[path] = bytes;
  return std::make_unique<MemoryFile>(bytes);
}

bool RemoveMemory(const std::string& path) {
  if (!InData(path)) strayed = true;
  return disk.erase(path) == 1;
}

class MemoryOpener final : public io::Opener {
 public:
  std::unique_ptr<io::File> Open(const std::string& path, io::Mode mode) override {
    return OpenMemory(path, mode);
  }
  bool Remove(const std::string& path) override { return RemoveMemory(path); }
  void SyncDirectory(const std::string&) override {}
};

// The same reading in every run, so that two runs on equal files can be compared byte for byte.
CalendarReading FixedClock() { return CalendarReading{1999, 12, 31, 23, 59}; }

// The console of every run: the bytes go nowhere, in large pieces.
std::FILE* Nowhere() {
  static std::FILE* const nowhere = [] {
    std::FILE* stream = std::fopen("/dev/null", "wb");
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IOFBF, std::size_t{1} << 20);
    return stream;
  }();
  return nowhere;
}

// The host's files of every run.
MemoryOpener& Memory() {
  static MemoryOpener memory;
  return memory;
}

void Install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
}

// --- The input ----------------------------------------------------------------

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t Next() { return at < size ? data[at++] : (at++, std::uint8_t{0}); }
  // The next `length` bytes, zeros past the end of the input.
  Bytes Take(std::size_t length) {
    Bytes bytes(length, 0);
    // The test also guards the subtraction: `at` moves on past the end of the input, where size -
    // at would wrap round.
    if (at < size) std::copy_n(data + at, std::min(length, size - at), bytes.begin());
    at += length;
    return bytes;
  }
};

std::uint32_t NextValue(Reader& in, int bytes) {
  std::uint32_t value = 0;
  // Low byte first: 0x34 then 0x12 gives 0x1234.
  for (int i = 0; i < bytes; ++i) value |= std::uint32_t{in.Next()} << (8 * i);
  return value;
}

}  // namespace

std::string PathOf(const std::string& name) {
  Session session(Memory());
  return DataPath(session, name);
}

Host HostFromInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  std::uint32_t missing = NextValue(in, 2);
  std::size_t lengths[kHostFileCount];
  for (std::size_t i = 0; i < kHostFileCount; ++i) {
    // The remainder keeps the largest size itself reachable: with 43000, a stored 43000 stays and
    // 43001 becomes 0.
    lengths[i] = NextValue(in, 2) % (kHostFiles[i].largest + 1);
  }
  Host host{{}, NextValue(in, 4)};
  for (std::size_t i = 0; i < kHostFileCount; ++i) {
    // Taken even for a file the mask leaves out, so flipping a mask bit does not shift the
    // contents of the files after it.
    Bytes bytes = in.Take(lengths[i]);
    if ((missing >> i & 1) == 0) host.files[PathOf(kHostFiles[i].name)] = std::move(bytes);
  }
  return host;
}

Bytes InputFromHost(const Files& files, std::uint32_t trim_count) {
  Bytes header(kHeaderSize, 0);
  Bytes contents;
  std::uint32_t missing = 0;
  for (std::size_t i = 0; i < kHostFileCount; ++i) {
    auto found = files.find(PathOf(kHostFiles[i].name));
    std::size_t length = 0;
    if (found == files.end()) {
      missing |= 1u << i;
    } else {
      // Cut to the largest size, the length passes unchanged through the remainder in
      // HostFromInput.
      length = std::min(found->second.size(), kHostFiles[i].largest);
      contents.insert(contents.end(), found->second.begin(),
                      found->second.begin() + static_cast<std::ptrdiff_t>(length));
    }
    // With ten files the lengths fill bytes 2 to 21, the count 22 to 25, and the contents start at
    // 26.
    StoreU16(header.data() + 2 + 2 * i, static_cast<std::uint16_t>(length));
  }
  StoreU16(header.data(), static_cast<std::uint16_t>(missing));
  StoreU32(header.data() + 2 + 2 * kHostFileCount, trim_count);
  header.insert(header.end(), contents.begin(), contents.end());
  return header;
}

Run RunProgram(const Files& files, const std::vector<std::string>& args,
               unsigned long failing) {
  Install();
  disk.clear();
  // Copied, so the caller's files stay as they were and can be compared with the result.
  for (const auto& [path, bytes] : files) disk[path] = std::make_shared<Bytes>(bytes);
  strayed = false;
  reads = 0;
  failing_read = failing;
  std::vector<const char*> argv{"tavorin"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  Run run{1, {}, 0};
  // "-C DIR" really enters DIR; the fuzzer's own files are named relative to
  // where it started, so every run starts there.
  std::filesystem::path start = std::filesystem::current_path();
  {
    // The session ends with this block, before the read count and the files are collected.
    Session session(Memory());
    session.SetCalendar(FixedClock);
    session.Output().SetStream(Nowhere());
    run.status = RunTavorin(session, static_cast<int>(argv.size()), argv.data());
  }
  std::filesystem::current_path(start);
  Require(!strayed, "a file outside sysdat was created or removed");
  run.reads = reads;
  // Moved out, so that the run keeps no memory of its own once it is over; a
  // file still open keeps an empty buffer.
  for (auto& [path, bytes] : disk) run.files[path] = std::move(*bytes);
  disk.clear();
  return run;
}

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

// Contents may change, but a file absent before must still be absent, and one present before must
// still be there at the same length.
void RequireSizesKept(const Files& before, const Run& run) {
  for (const char* name : {"(tw)sysd", "(tw)user"}) {
    auto was = before.find(PathOf(name));
    auto is = run.files.find(PathOf(name));
    bool same = was == before.end()
                    ? is == run.files.end()
                    : is != run.files.end() && is->second.size() == was->second.size();
    Require(same, "the system file or the user file changed its size or appeared");
  }
}

}  // namespace tavorin::fuzz
