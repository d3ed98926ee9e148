// Counts what a command wrote, for the benchmark's floor:
//
//   changed_blocks BEFORE AFTER
//
// prints the number of 4 KiB blocks of the files in directory AFTER that a
// command had to write: every block of a file that differs from the same
// block of the file of that name in BEFORE, and every block of a file, or of
// the part of a file, that BEFORE does not have. A bench tool, not part of
// the program.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kChunk = 256 * kBlock;

std::size_t Fill(std::ifstream& file, std::vector<char>& buffer) {
  if (!file.is_open()) return 0;
  file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  return static_cast<std::size_t>(file.gcount());
}

std::uint64_t ChangedBlocks(const std::filesystem::path& before, const std::filesystem::path& after) {
  std::ifstream old_file;
  if (std::filesystem::exists(before)) old_file.open(before, std::ios::binary);
  std::ifstream new_file(after, std::ios::binary);
  std::vector<char> old_bytes(kChunk);
  std::vector<char> new_bytes(kChunk);
  std::uint64_t changed = 0;
  for (;;) {
    std::size_t new_size = Fill(new_file, new_bytes);
    std::size_t old_size = Fill(old_file, old_bytes);
    if (new_size == 0) break;
    for (std::size_t at = 0; at < new_size; at += kBlock) {
      std::size_t size = std::min(kBlock, new_size - at);
      bool same = at + size <= old_size &&
                  std::equal(new_bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             new_bytes.begin() + static_cast<std::ptrdiff_t>(at + size),
                             old_bytes.begin() + static_cast<std::ptrdiff_t>(at));
      if (!same) ++changed;
    }
  }
  return changed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: changed_blocks BEFORE AFTER\n");
    return 2;
  }
  std::uint64_t changed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
    if (!entry.is_regular_file()) continue;
    changed += ChangedBlocks(std::filesystem::path(argv[1]) / entry.path().filename(), entry.path());
  }
  std::printf("%llu\n", static_cast<unsigned long long>(changed));
  return 0;
}
