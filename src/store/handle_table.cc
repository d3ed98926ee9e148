#include "store/handle_table.h"

#include <array>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "store/fatal.h"
#include "store/messages.h"

namespace tavorin {

namespace {

struct Slot {
  std::FILE* stream = nullptr;
  std::string name;
};

std::array<Slot, static_cast<std::size_t>(FileId::kCount)> slots;
WriteObserver write_observer = nullptr;

Slot& SlotOf(FileId id) { return slots[static_cast<std::size_t>(id)]; }

[[noreturn]] void StopCannotWrite(const std::string& name) {
  std::vector<char> text(sizeof messages::kCannotWrite + name.size());
  std::snprintf(text.data(), text.size(), messages::kCannotWrite, name.c_str());
  FatalStop(text.data());
}

bool SeekTo(std::FILE* stream, std::uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(stream, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  if (offset > static_cast<std::uint64_t>(LONG_MAX)) return false;
  return std::fseek(stream, static_cast<long>(offset), SEEK_SET) == 0;
#endif
}

std::uint64_t TellEnd(std::FILE* stream) {
#if defined(_WIN32)
  if (_fseeki64(stream, 0, SEEK_END) != 0) return 0;
  long long end = _ftelli64(stream);
#else
  if (std::fseek(stream, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(stream);
#endif
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

}  // namespace

std::string DataPath(const std::string& name) {
  return (std::filesystem::path("sysdat") / name).string();
}

bool OpenStream(FileId id, const std::string& name, const char* mode) {
  Slot& slot = SlotOf(id);
  if (slot.stream != nullptr) CloseStream(id);
  slot.stream = std::fopen(DataPath(name).c_str(), mode);
  slot.name = name;
  return slot.stream != nullptr;
}

bool IsOpen(FileId id) { return SlotOf(id).stream != nullptr; }

int CloseStream(FileId id) {
  Slot& slot = SlotOf(id);
  if (slot.stream == nullptr) return 0;
  std::FILE* stream = slot.stream;
  slot.stream = nullptr;
  if (std::fclose(stream) != 0) StopCannotWrite(slot.name);
  return 0;
}

void CloseAllStreams() {
  for (Slot& slot : slots) {
    if (slot.stream != nullptr) std::fclose(slot.stream);
    slot.stream = nullptr;
  }
}

std::size_t TransferRecord(FileId id, std::uint64_t offset, std::uint8_t* buffer,
                           std::size_t size, Direction direction) {
  Slot& slot = SlotOf(id);
  if (slot.stream == nullptr) return 0;
  // A seek flushes what the stream buffered, so an error here is a lost write.
  std::clearerr(slot.stream);
  if (!SeekTo(slot.stream, offset)) {
    if (std::ferror(slot.stream)) StopCannotWrite(slot.name);
    return 0;
  }
  if (direction == Direction::kRead) return std::fread(buffer, size, 1, slot.stream);
  if (std::fwrite(buffer, size, 1, slot.stream) != 1) StopCannotWrite(slot.name);
  if (write_observer != nullptr) write_observer(id, offset, size);
  return 1;
}

std::uint64_t StreamSize(FileId id) {
  Slot& slot = SlotOf(id);
  if (slot.stream == nullptr) return 0;
  if (std::fflush(slot.stream) != 0) StopCannotWrite(slot.name);
  return TellEnd(slot.stream);
}

void SetWriteObserver(WriteObserver observer) { write_observer = observer; }

}  // namespace tavorin
