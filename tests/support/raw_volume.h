#pragma once

// A FAT16 volume file read and patched by hand, from the numbers of its boot
// sector, for tests that damage a volume made by mkfs.fat and mcopy: chains
// relinked, entries renamed or pointed elsewhere. Every FAT copy is patched
// alike, as a tool that damaged one would not bother to do.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/host.h"

namespace tavorin::test {

struct RawVolume {
  Bytes bytes;
  std::size_t sector, fat_start, fat_bytes, fats, cluster, root_start, data_start;
  explicit RawVolume(const std::filesystem::path& file);
  void Save(const std::filesystem::path& file) const;

  unsigned Next(unsigned c) const;
  void SetNext(unsigned c, unsigned v);
  std::size_t ClusterAt(unsigned c) const { return data_start + (c - 2) * cluster; }

  // The first entry anywhere on the volume with the 11 bytes of an 8.3 name.
  std::size_t EntryOf(const std::string& name11) const;
  // The entry of the directory `dir` (0 for the root) with that name.
  std::size_t EntryIn(unsigned dir, const std::string& name11) const;
  unsigned FirstAt(std::size_t entry) const;
  void SetFirstAt(std::size_t entry, unsigned c);
  void SetSizeAt(std::size_t entry, std::uint32_t size);
  unsigned First(const std::string& name11) const { return FirstAt(EntryOf(name11)); }
  std::vector<unsigned> ChainFrom(unsigned first) const;
  std::vector<unsigned> Chain(const std::string& name11) const { return ChainFrom(First(name11)); }
  // A cluster that the FAT marks free, from `from` on.
  unsigned FreeCluster(unsigned from = 2) const;
};

}  // namespace tavorin::test
