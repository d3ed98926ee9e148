#pragma once

// A small host for tests: a temporary directory with a `sysdat` below it, and
// helpers to build its files byte by byte through the program's own layouts
// and catalogue, to damage them, and to compare them whole afterwards.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "store/catalogue.h"
#include "store/records.h"

namespace tavorin::test {

using Bytes = std::vector<std::uint8_t>;

// The filler of bytes that no command owns: a command that wipes them fails.
inline constexpr std::uint8_t kFiller = 0xA5;
// Large enough for every section of the system file.
inline constexpr std::size_t kSystemFileSize = 42400;

Bytes Filled(std::size_t size, std::uint8_t value = kFiller);

template <std::size_t N>
Image<N> FilledImage(std::uint8_t value = kFiller) {
  Image<N> image;
  image.fill(value);
  return image;
}

// Copies an image to the place of record `number` of `kind` in a file image,
// growing the file with filler when it is too short.
void PutRecord(Bytes& file, const RecordKind& kind, std::uint32_t number,
               std::span<const std::uint8_t> image);
Bytes GetRecord(const Bytes& file, const RecordKind& kind, std::uint32_t number);

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path Path(const std::string& name) const;
  bool Exists(const std::string& name) const;
  Bytes Read(const std::string& name) const;
  void Write(const std::string& name, const Bytes& bytes) const;
  void Remove(const std::string& name) const;
  void Truncate(const std::string& name, std::size_t size) const;

  // Every file of sysdat by name, for comparing a whole host before and after;
  // an entry that is no regular file (a directory, a FIFO) by its type.
  std::map<std::string, Bytes> Snapshot() const;

 private:
  std::filesystem::path dir_;
};

// The same for any directory's files.
std::map<std::string, Bytes> SnapshotOf(const std::filesystem::path& directory);

}  // namespace tavorin::test
