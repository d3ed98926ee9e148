#include "store/handle_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "store/data_names.h"
#include "store/fatal.h"

namespace tavorin {

namespace {

// Records move through a write-back cache of file blocks on an unbuffered
// stream: a scan over small records costs one system call per block instead of
// a seek and a refill per record, and a record written is read back from the
// cache. Dirty blocks reach the file on a flush, a close or an eviction, and a
// stop still writes them before the program ends.
constexpr std::size_t kBlockSize = 4096;
constexpr std::size_t kDataFileBlocks = 4096;  // 16 MiB of a data file
constexpr std::size_t kIndexFileBlocks = 256;  // a whole board index file

struct Block {
  std::uint64_t number = 0;
  std::size_t valid = 0;  // bytes of the block that the file holds, from its start
  bool dirty = false;
  std::array<std::uint8_t, kBlockSize> bytes{};
};

struct Slot {
  std::unique_ptr<io::File> stream;
  std::string name;
  bool readable = false;
  std::uint64_t size = 0;  // length of the file with the cached writes
  std::size_t capacity = 0;
  std::list<Block> blocks;  // most recently used first
  std::unordered_map<std::uint64_t, std::list<Block>::iterator> by_number;
};

std::array<Slot, static_cast<std::size_t>(FileId::kCount)> slots;
WriteObserver write_observer = nullptr;

Slot& SlotOf(FileId id) { return slots[static_cast<std::size_t>(id)]; }

bool WriteAt(io::File& file, std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
  return file.WriteAt(offset, bytes, size);
}

bool StoreBlock(Slot& slot, Block& block) {
  if (!block.dirty) return true;
  block.dirty = false;
  return WriteAt(*slot.stream, block.number * kBlockSize, block.bytes.data(), block.valid);
}

// Writes every dirty block, in file order; false when one could not be written.
bool StoreBlocks(Slot& slot) {
  std::vector<Block*> dirty;
  for (Block& block : slot.blocks) {
    if (block.dirty) dirty.push_back(&block);
  }
  std::sort(dirty.begin(), dirty.end(),
            [](const Block* a, const Block* b) { return a->number < b->number; });
  bool stored = true;
  for (Block* block : dirty) stored = StoreBlock(slot, *block) && stored;
  return stored;
}

// Bytes of a block below the length that writes gave the file, but never
// written or read themselves, are the gap a write past the end leaves: zeros,
// which the block already holds past its known bytes.
void CoverGap(const Slot& slot, Block& block) {
  std::uint64_t start = block.number * kBlockSize;
  if (slot.size <= start) return;
  auto known = static_cast<std::size_t>(std::min<std::uint64_t>(slot.size - start, kBlockSize));
  block.valid = std::max(block.valid, known);
}

void LoadBlock(Slot& slot, Block& block, std::uint64_t number) {
  block.number = number;
  block.dirty = false;
  std::size_t got = slot.stream->ReadAt(number * kBlockSize, block.bytes.data(), kBlockSize);
  block.valid = got;
  std::fill(block.bytes.begin() + static_cast<std::ptrdiff_t>(got), block.bytes.end(), 0);
}

Block& CachedBlock(Slot& slot, std::uint64_t number) {
  auto found = slot.by_number.find(number);
  if (found != slot.by_number.end()) {
    slot.blocks.splice(slot.blocks.begin(), slot.blocks, found->second);
    return slot.blocks.front();
  }
  if (slot.blocks.size() < slot.capacity) {
    slot.blocks.emplace_front();
  } else {
    Block& oldest = slot.blocks.back();
    if (!StoreBlock(slot, oldest)) StopCannotWrite(slot.name);
    slot.by_number.erase(oldest.number);
    slot.blocks.splice(slot.blocks.begin(), slot.blocks, std::prev(slot.blocks.end()));
  }
  LoadBlock(slot, slot.blocks.front(), number);
  slot.by_number[number] = slot.blocks.begin();
  return slot.blocks.front();
}

// Copies between the caller's buffer and the cached blocks, block by block.
// A read stops at the first byte the file does not hold and reports a short
// record; the buffer keeps its old content from there on.
bool ReadCached(Slot& slot, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  while (size > 0) {
    Block& block = CachedBlock(slot, offset / kBlockSize);
    CoverGap(slot, block);
    std::size_t at = static_cast<std::size_t>(offset % kBlockSize);
    std::size_t part = std::min(size, kBlockSize - at);
    if (at + part > block.valid) {
      if (block.valid > at) std::memcpy(buffer, block.bytes.data() + at, block.valid - at);
      return false;
    }
    std::memcpy(buffer, block.bytes.data() + at, part);
    buffer += part;
    offset += part;
    size -= part;
  }
  return true;
}

void WriteCached(Slot& slot, std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) {
  slot.size = std::max(slot.size, offset + size);
  while (size > 0) {
    Block& block = CachedBlock(slot, offset / kBlockSize);
    std::size_t at = static_cast<std::size_t>(offset % kBlockSize);
    std::size_t part = std::min(size, kBlockSize - at);
    std::memcpy(block.bytes.data() + at, buffer, part);
    block.valid = std::max(block.valid, at + part);
    block.dirty = true;
    buffer += part;
    offset += part;
    size -= part;
  }
}

void Release(Slot& slot) {
  slot.stream.reset();
  slot.blocks.clear();
  slot.by_number.clear();
  slot.size = 0;
}

}  // namespace

std::string DataPath(const std::string& name) {
  return ResolveDataPath(name);
}

bool OpenStream(FileId id, const std::string& name, io::Mode mode) {
  Slot& slot = SlotOf(id);
  if (slot.stream != nullptr) CloseStream(id);
  slot.stream = io::Open(DataPath(name), mode);
  slot.name = name;
  if (slot.stream == nullptr) return false;
  // A file the store creates is open for writing only, as the host's own
  // streams are: reads through it transfer nothing until it is opened again.
  slot.readable = mode == io::Mode::kRead || mode == io::Mode::kUpdate;
  slot.size = slot.stream->Size();
  slot.capacity = id >= FileId::kIndex ? kIndexFileBlocks : kDataFileBlocks;
  return true;
}

bool IsOpen(FileId id) { return SlotOf(id).stream != nullptr; }

bool SyncStream(FileId id) {
  Slot& slot = SlotOf(id);
  return slot.stream == nullptr || (StoreBlocks(slot) && slot.stream->Sync());
}

int CloseStream(FileId id) {
  Slot& slot = SlotOf(id);
  if (slot.stream == nullptr) return 0;
  bool stored = StoreBlocks(slot);
  bool closed = slot.stream->Close();
  Release(slot);
  if (!closed || !stored) StopCannotWrite(slot.name);
  return 0;
}

void CloseAllStreams() {
  for (Slot& slot : slots) {
    if (slot.stream == nullptr) continue;
    StoreBlocks(slot);
    slot.stream->Close();
    Release(slot);
  }
}

void CloseOpenStreams() {
  for (std::size_t id = 0; id < slots.size(); ++id) CloseStream(static_cast<FileId>(id));
}

int FlushStream(FileId id) {
  Slot& slot = SlotOf(id);
  if (slot.stream != nullptr && !StoreBlocks(slot)) StopCannotWrite(slot.name);
  return 0;
}

std::size_t TransferRecord(FileId id, std::uint64_t offset, std::uint8_t* buffer,
                           std::size_t size, Direction direction) {
  Slot& slot = SlotOf(id);
  if (slot.stream == nullptr) return 0;
  if (direction == Direction::kRead) {
    return slot.readable && ReadCached(slot, offset, buffer, size) ? 1 : 0;
  }
  // A stream opened for writing only cannot fill a block from its file, so its
  // records go to the file directly.
  if (slot.readable) {
    WriteCached(slot, offset, buffer, size);
  } else if (!WriteAt(*slot.stream, offset, buffer, size)) {
    StopCannotWrite(slot.name);
  } else {
    slot.size = std::max(slot.size, offset + size);
  }
  if (write_observer != nullptr) write_observer(id, offset, size);
  return 1;
}

std::uint64_t StreamSize(FileId id) {
  Slot& slot = SlotOf(id);
  if (slot.stream == nullptr) return 0;
  FlushStream(id);
  return slot.stream->Size();
}

void SetWriteObserver(WriteObserver observer) { write_observer = observer; }

}  // namespace tavorin
