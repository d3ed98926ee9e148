#include "support/host.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tavorin::test {

namespace fs = std::filesystem;

Bytes Filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

void PutRecord(Bytes& file, const RecordKind& kind, std::uint32_t number,
               std::span<const std::uint8_t> image) {
  std::uint64_t offset = RecordOffset(kind, number);
  if (image.size() != kind.size) throw std::logic_error("image size differs from record size");
  if (file.size() < offset + kind.size) file.resize(offset + kind.size, kFiller);
  std::copy(image.begin(), image.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

Bytes GetRecord(const Bytes& file, const RecordKind& kind, std::uint32_t number) {
  std::uint64_t offset = RecordOffset(kind, number);
  if (file.size() < offset + kind.size) return {};
  auto begin = file.begin() + static_cast<std::ptrdiff_t>(offset);
  return Bytes(begin, begin + kind.size);
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Host::Host() {
  static std::atomic<unsigned> counter{0};
  static const unsigned run = std::random_device{}();
  fs::path base = fs::temp_directory_path();
  for (;;) {
    dir_ = base / ("tavorin-test-" + std::to_string(run) + "-" + std::to_string(counter++));
    if (fs::create_directory(dir_)) break;
  }
  fs::create_directory(dir_ / "sysdat");
}

namespace {

// Removes what it can below `dir`, each entry once, and says whether all of
// it went. On Windows a file that this process still holds open (the check's
// overlay keeps the host's files open until it ends) stays in its directory,
// and std::filesystem::remove_all then tries again without end.
bool RemoveTree(const fs::path& dir) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(dir, error)) entries.push_back(entry);
  for (const auto& entry : entries) {
    if (fs::is_directory(entry.symlink_status(error))) {
      RemoveTree(entry.path());
    } else {
      fs::remove(entry.path(), error);
    }
  }
  return fs::remove(dir, error) || !fs::exists(dir, error);
}

// Directories that could not go yet; each later attempt and the end of the
// run try them again, when nothing holds their files any more.
class Leftovers {
 public:
  ~Leftovers() { Retry(); }
  void Add(const fs::path& dir) { dirs_.push_back(dir); }
  void Retry() { std::erase_if(dirs_, RemoveTree); }

 private:
  std::vector<fs::path> dirs_;
};

Leftovers& LeftoverDirs() {
  static Leftovers leftovers;
  return leftovers;
}

}  // namespace

Host::~Host() {
  LeftoverDirs().Retry();
  if (!RemoveTree(dir_)) LeftoverDirs().Add(dir_);
}

fs::path Host::Path(const std::string& name) const { return dir_ / "sysdat" / name; }
bool Host::Exists(const std::string& name) const { return fs::exists(Path(name)); }
Bytes Host::Read(const std::string& name) const { return ReadFile(Path(name)); }
void Host::Write(const std::string& name, const Bytes& bytes) const { WriteFile(Path(name), bytes); }
void Host::Remove(const std::string& name) const { fs::remove(Path(name)); }
void Host::Truncate(const std::string& name, std::size_t size) const {
  fs::resize_file(Path(name), size);
}

std::map<std::string, Bytes> Host::Snapshot() const { return SnapshotOf(dir_ / "sysdat"); }

std::map<std::string, Bytes> SnapshotOf(const fs::path& directory) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    // A directory, a FIFO or a link to one stands for itself: reading a FIFO
    // would wait for a writer.
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file()) {
      files[name] = ReadFile(entry.path());
    } else {
      const std::string type = std::to_string(static_cast<int>(entry.symlink_status().type())) +
                               " " + std::to_string(static_cast<int>(entry.status().type()));
      files[name] = Bytes(type.begin(), type.end());
    }
  }
  return files;
}

}  // namespace tavorin::test
