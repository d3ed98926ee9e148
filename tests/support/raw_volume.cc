/*
 * Holds a whole FAT16 volume in memory, derives the place of its FATs, root directory and data
 * from the boot sector, and patches links and entries by byte offset. The entry searches give the
 * offsets that FirstAt, SetFirstAt and SetSizeAt take. Nothing reaches a file until Save.
 */
#include "support/raw_volume.h"

#include <algorithm>
#include <stdexcept>

#include "support/fat_image.h"

namespace tavorin::test {

namespace {

unsigned Load16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

// The cast matters where char is signed: a name byte 0xE5 would otherwise compare as -27 against
// 229.
bool SameByte(std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }

void Store16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

RawVolume::RawVolume(const std::filesystem::path& file) : bytes(image::ReadImage(file)) {
  sector = Load16(bytes, 11);
  cluster = sector * bytes[13];
  fat_start = Load16(bytes, 14) * sector;
  fats = bytes[16];
  fat_bytes = Load16(bytes, 22) * sector;
  root_start = fat_start + fats * fat_bytes;
  // Rounds the root directory up to whole sectors: with 512-byte sectors, 100 entries take 3200
  // bytes and so 3584.
  data_start = root_start + (Load16(bytes, 17) * 32 + sector - 1) / sector * sector;
}

void RawVolume::Save(const std::filesystem::path& file) const { WriteFile(file, bytes); }

unsigned RawVolume::Next(unsigned c) const { return Load16(bytes, fat_start + 2 * c); }

void RawVolume::SetNext(unsigned c, unsigned v) {
  for (std::size_t f = 0; f < fats; ++f) Store16(bytes, fat_start + f * fat_bytes + 2 * c, v);
}

// The name is padded with spaces and has no dot. Every byte offset is tried, so the same 11 bytes
// must not occur earlier on the volume.
std::size_t RawVolume::EntryOf(const std::string& name11) const {
  auto at = std::search(bytes.begin(), bytes.end(), name11.begin(), name11.end(), SameByte);
  if (at == bytes.end()) throw std::runtime_error("no entry " + name11);
  return static_cast<std::size_t>(at - bytes.begin());
}

std::size_t RawVolume::EntryIn(unsigned dir, const std::string& name11) const {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // The FAT16 root is a fixed area outside the cluster chains; other directories may be scattered
  // over several clusters.
  if (dir == 0) {
    spans.emplace_back(root_start, data_start);
  } else {
    for (unsigned c : ChainFrom(dir)) spans.emplace_back(ClusterAt(c), ClusterAt(c) + cluster);
  }
  for (const auto& [from, to] : spans) {
    for (std::size_t at = from; at < to; at += 32) {
      if (std::equal(name11.begin(), name11.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     [](char a, std::uint8_t b) { return SameByte(b, a); })) {
        return at;
      }
    }
  }
  throw std::runtime_error("no entry " + name11 + " in directory " + std::to_string(dir));
}

unsigned RawVolume::FirstAt(std::size_t entry) const { return Load16(bytes, entry + 26); }
void RawVolume::SetFirstAt(std::size_t entry, unsigned c) { Store16(bytes, entry + 26, c); }

// The low half comes first: 70000 is stored as 0x1170, then 1.
void RawVolume::SetSizeAt(std::size_t entry, std::uint32_t size) {
  Store16(bytes, entry + 28, size & 0xFFFF);
  Store16(bytes, entry + 30, size >> 16);
}

std::vector<unsigned> RawVolume::ChainFrom(unsigned first) const {
  std::vector<unsigned> chain;
  // Values below 2 or from 0xFFF0 up end the chain, and the length limit ends the walk when links
  // form a loop.
  for (unsigned c = first; c >= 2 && c < 0xFFF0 && chain.size() < 65536; c = Next(c)) chain.push_back(c);
  return chain;
}

// The cluster is not claimed: until SetNext marks it, another call finds it again.
unsigned RawVolume::FreeCluster(unsigned from) const {
  for (unsigned c = from; c < fat_bytes / 2; ++c) {
    if (Next(c) == 0) return c;
  }
  throw std::runtime_error("no free cluster");
}

}  // namespace tavorin::test
