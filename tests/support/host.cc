#include "support/host.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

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

Host::~Host() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

fs::path Host::Path(const std::string& name) const { return dir_ / "sysdat" / name; }
bool Host::Exists(const std::string& name) const { return fs::exists(Path(name)); }
Bytes Host::Read(const std::string& name) const { return ReadFile(Path(name)); }
void Host::Write(const std::string& name, const Bytes& bytes) const { WriteFile(Path(name), bytes); }
void Host::Remove(const std::string& name) const { fs::remove(Path(name)); }
void Host::Truncate(const std::string& name, std::size_t size) const {
  fs::resize_file(Path(name), size);
}

std::map<std::string, Bytes> Host::Snapshot() const {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(dir_ / "sysdat")) {
    files[entry.path().filename().string()] = ReadFile(entry.path());
  }
  return files;
}

}  // namespace tavorin::test
