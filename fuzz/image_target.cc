// A host inside a damaged FAT12 disk image. The input's host (as every target
// makes it) is written onto a fresh volume through the volume's own code,
// then the input's pokes change bytes of the boot sector, the FATs and the
// first directories. Whatever the damage, the command the input chooses ends
// with a documented status, and a repair, index build or monthly run that
// completed changes no byte of the image when run again. The command runs a
// second time with one of its reads of the image failing (which one, the
// input decides): that run ends with status 1, and a check changes nothing.
//
// The input: a byte that chooses the command, a byte that counts the pokes
// (up to 63), three bytes per poke (a 16-bit offset into the first 32 KiB of
// the volume, the new byte), then the host.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "platform/fat_volume.h"
#include "platform/file_io.h"

namespace tavorin::fuzz {
namespace {

constexpr const char* kImage = "disk.img";
constexpr const char* kCommands[] = {"-CHK", "-RBC", "-MBI", "-MMU", "-RMC", "-CL1"};
constexpr std::size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];
constexpr std::size_t kMostPokes = 63;
constexpr std::size_t kPokedBytes = 32768;

// The volume: 512-byte sectors and clusters, one reserved sector, two FATs of
// 12 sectors, a root of 32 entries; SYSDAT is the directory in cluster 2.
constexpr std::size_t kSector = 512;
constexpr std::uint16_t kSectors = 4000;
constexpr std::uint16_t kFatSectors = 12;
constexpr std::uint16_t kRootEntries = 32;
constexpr std::size_t kRootStart = (1 + 2 * kFatSectors) * kSector;
constexpr std::size_t kDataStart = kRootStart + kRootEntries * 32;

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutEntry(Bytes& b, std::size_t at, const char* name11, std::uint8_t attributes,
              std::uint16_t first) {
  std::copy_n(name11, 11, b.begin() + static_cast<std::ptrdiff_t>(at));
  b[at + 11] = attributes;
  Put16(b, at + 26, first);
}

Bytes EmptyVolume() {
  Bytes v(std::size_t{kSectors} * kSector, 0);
  const std::uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::copy(std::begin(jump), std::end(jump), v.begin());
  Put16(v, 11, kSector);
  v[13] = 1;
  Put16(v, 14, 1);
  v[16] = 2;
  Put16(v, 17, kRootEntries);
  Put16(v, 19, kSectors);
  v[21] = 0xF8;
  Put16(v, 22, kFatSectors);
  v[510] = 0x55;
  v[511] = 0xAA;
  for (std::size_t fat = 0; fat < 2; ++fat) {
    const std::size_t at = (1 + fat * kFatSectors) * kSector;
    const std::uint8_t head[] = {0xF8, 0xFF, 0xFF, 0xFF, 0x0F};  // clusters 0 to 2
    std::copy(std::begin(head), std::end(head), v.begin() + static_cast<std::ptrdiff_t>(at));
  }
  PutEntry(v, kRootStart, "SYSDAT     ", 0x10, 2);
  PutEntry(v, kDataStart, ".          ", 0x10, 2);
  PutEntry(v, kDataStart + 32, "..         ", 0x10, 0);
  return v;
}

class BytesFile final : public io::File {
 public:
  explicit BytesFile(Bytes& bytes) : bytes_(bytes) {}
  io::ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    if (offset >= bytes_.size()) return {};
    std::size_t got = std::min<std::uint64_t>(size, bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), got, buffer);
    return {got, false};
  }
  io::Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    if (offset + size > bytes_.size()) return false;
    std::copy_n(buffer, size, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }
  io::SizeResult Size() override { return {bytes_.size(), false}; }
  io::Status Sync() override { return true; }
  io::LockResult Lock(bool) override { return io::LockResult::kLocked; }
  io::Status Close() override { return true; }

 private:
  Bytes& bytes_;
};

std::string UpperCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// A fresh volume holding the host's files in SYSDAT, in upper case.
Bytes VolumeOf(const Files& files) {
  Bytes bytes = EmptyVolume();
  auto image = std::make_shared<BytesFile>(bytes);
  const fat::BootSector boot = fat::ReadLayout(*image, 0, bytes.size());
  Require(boot.layout.has_value(), "the fresh volume is no volume");
  auto volume = std::make_shared<fat::Volume>(image, 0, *boot.layout);
  Require(static_cast<bool>(volume->Load()), "the fresh volume's FAT cannot be read");
  const std::string data = PathOf("");
  for (const auto& [path, content] : files) {
    const std::string name = UpperCase(path.substr(data.size()));
    std::unique_ptr<io::File> file = volume->Open(2, name, io::Mode::kCreateNew, path);
    Require(file != nullptr, "a host file cannot be made on the fresh volume");
    Require(content.empty() || static_cast<bool>(file->WriteAt(0, content.data(), content.size())),
            "a host file cannot be written on the fresh volume");
    Require(static_cast<bool>(file->Close()), "a host file cannot be closed on the fresh volume");
  }
  return bytes;
}

// Which read fails: any, as the whole input decides.
unsigned long FailingRead(const std::uint8_t* data, std::size_t size, unsigned long reads) {
  unsigned long pick = 0;
  for (std::size_t i = 0; i < size; ++i) pick = pick * 31 + data[i];
  return 1 + pick % reads;
}

bool Repeatable(const std::string& command) {
  return command == "-RBC" || command == "-MBI" || command == "-MMU" || command == "-RMC";
}

}  // namespace
}  // namespace tavorin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavorin::fuzz;
  if (size < 2) return 0;
  const std::string command = kCommands[data[0] % kCommandCount];
  const std::size_t pokes = std::min<std::size_t>(data[1] % (kMostPokes + 1), (size - 2) / 3);
  const std::uint8_t* host_input = data + 2 + 3 * pokes;
  Host host = HostFromInput(host_input, size - 2 - 3 * pokes);
  Bytes image = VolumeOf(host.files);
  for (std::size_t i = 0; i < pokes; ++i) {
    const std::uint8_t* poke = data + 2 + 3 * i;
    image[(poke[0] | poke[1] << 8) % kPokedBytes] = poke[2];
  }
  const std::vector<std::string> args{"--image", kImage, command};
  Run run = RunProgram(Files{{kImage, image}}, args);
  Require(run.status == 0 || run.status == 1 || run.status == 2 || run.status == 4,
          "a status the tool does not document");
  Require(run.files.size() == 1 && run.files.count(kImage) == 1, "a file beside the image changed");
  Require(run.files[kImage].size() == image.size(), "the image changed its size");
  if (command == "-CHK") Require(run.files[kImage] == image, "the check changed the image");
  if (run.reads != 0) {
    Run failed = RunProgram(Files{{kImage, image}}, args, FailingRead(data, size, run.reads));
    Require(failed.status == 1, "a run whose read of the image failed did not end with status 1");
    Require(failed.files.size() == 1 && failed.files[kImage].size() == image.size(),
            "a run whose read failed changed the image's size or made a file beside it");
    if (command == "-CHK") Require(failed.files[kImage] == image, "the check changed the image");
  }
  if (run.status == 0 && Repeatable(command)) {
    Run again = RunProgram(run.files, args);
    Require(again.files == run.files, "a completed run, run again, changed the image");
  }
  return 0;
}
