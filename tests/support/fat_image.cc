/*
 * Builds FAT disk images for tests and takes them apart again. MakeVolume and the Put functions
 * prepare volume files with outside tools run through the shell, and Wrap lays those volumes out
 * in memory, adds a partition table and container header as asked, and writes the image. The
 * places Wrap returns are byte offsets in the finished image, which Cut needs to get a volume back
 * out for Extract or Check. Failures of the preparing and copying tools become exceptions, while
 * Check hands its result back for the caller to judge.
 */
#include "support/fat_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace tavorin::test::image {

namespace {

constexpr std::uint8_t kFill = kFiller;

// The geometry the containers and tables of the tests use: 8 heads of 17
// sectors (of 32 on a raw disk, so that the program's first guess is wrong
// there). A PC-98 table takes 512 bytes after the first sector.
constexpr std::uint32_t kHeads = 8;
constexpr std::uint32_t kTableSize = 512;

std::uint32_t SectorsPerTrack(Container container) {
  return container == Container::kRawDisk ? 32 : 17;
}

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  // Put16 keeps only the low 16 bits, so the whole value can be passed for the lower half.
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Mtools(const std::string& tool, const fs::path& volume) {
  // The settings apply to this one command. The option -i makes the volume file the drive that
  // mtools paths call "::", and the trailing space lets callers append arguments directly.
  return "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + tool + " -i " + Quoted(volume.string()) + " ";
}

void Must(const std::string& command) {
  Shell shell = RunShell(command);
  if (shell.status != 0) throw std::runtime_error(command + ": " + shell.out);
}

std::string Upper(std::string name) {
  for (char& c : name) {
    // Changes ASCII letters alone, whatever the locale; other bytes of a name stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// PC-98 entries address sectors by cylinder, head and sector, from 0.
void PutChs(Bytes& entry, std::size_t at, std::uint64_t lba, std::uint32_t sectors) {
  // With 17 sectors and 8 heads, sector 300 becomes sector 11, head 1, cylinder 2.
  entry[at] = static_cast<std::uint8_t>(lba % sectors);
  entry[at + 1] = static_cast<std::uint8_t>(lba / sectors % kHeads);
  Put16(entry, at + 2, static_cast<std::uint32_t>(lba / sectors / kHeads));
}

// The raw sectors of a hard disk: boot loader, table, the volumes at
// cylinder boundaries from the second cylinder on.
Bytes RawDisk(const Layout& layout, const std::vector<Bytes>& volumes, std::vector<Place>& places) {
  const std::uint32_t sectors = SectorsPerTrack(layout.container);
  const std::uint32_t sector = layout.sector;
  const std::uint64_t cylinder = std::uint64_t{kHeads} * sectors * sector;
  // The first cylinder is kept for the loader and table. With 17 sectors of 512 bytes a cylinder
  // is 69632 bytes, so the first volume starts there.
  std::uint64_t at = cylinder;
  for (const Bytes& volume : volumes) {
    places.push_back({at, volume.size()});
    // Rounds up to whole cylinders: a volume of 8388608 bytes takes 121 of them, 8425472 bytes,
    // and the gap after it stays filler.
    at += (volume.size() + cylinder - 1) / cylinder * cylinder;
  }
  Bytes disk(at, kFill);
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    std::copy(volumes[i].begin(), volumes[i].end(), disk.begin() + static_cast<std::ptrdiff_t>(places[i].at));
  }
  disk[510] = 0x55;
  disk[511] = 0xAA;
  if (layout.table == Table::kPc98) {
    std::memcpy(disk.data() + 4, "IPL1", 4);
    // Clears the table first so that entries no volume uses are zero and not filler.
    std::fill(disk.begin() + sector, disk.begin() + sector + kTableSize, 0);
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      Bytes entry(32, 0);
      entry[0] = 0xA0;
      entry[1] = 0xA1;
      const std::uint64_t first = places[i].at / sector;
      PutChs(entry, 8, first, sectors);
      // The end address is the last sector itself, hence the - 1: 16384 sectors from sector 136
      // end at 16519.
      PutChs(entry, 12, first + (places[i].size + sector - 1) / sector - 1, sectors);
      std::memcpy(entry.data() + 16, "MS-DOS          ", 16);
      std::copy(entry.begin(), entry.end(), disk.begin() + static_cast<std::ptrdiff_t>(sector + 32 * i));
    }
  } else {
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      // Four 16-byte entries fit between 446 and the signature at 510; a fifth volume would
      // overwrite it.
      const std::size_t e = 446 + 16 * i;
      std::fill(disk.begin() + static_cast<std::ptrdiff_t>(e), disk.begin() + static_cast<std::ptrdiff_t>(e + 16), 0);
      disk[e + 4] = 0x06;
      // Start and length are counted in 512-byte units here, whatever the layout's sector size.
      Put32(disk, e + 8, static_cast<std::uint32_t>(places[i].at / 512));
      Put32(disk, e + 12, static_cast<std::uint32_t>(places[i].size / 512));
    }
  }
  return disk;
}

Bytes HdiHeader(std::uint64_t data, std::uint32_t sector_size, std::uint32_t sectors,
                std::uint32_t heads, std::uint32_t cylinders) {
  Bytes header(4096, 0);
  Put32(header, 8, 4096);
  Put32(header, 12, static_cast<std::uint32_t>(data));
  Put32(header, 16, sector_size);
  Put32(header, 20, sectors);
  Put32(header, 24, heads);
  Put32(header, 28, cylinders);
  return header;
}

Bytes NhdHeader(std::uint32_t cylinders, std::uint32_t sectors, std::uint32_t sector) {
  Bytes header(512, 0);
  // Copies 15 bytes: the 14 characters and their terminating zero.
  std::memcpy(header.data(), "T98HDDIMAGE.R0", 15);
  Put32(header, 272, 512);
  Put32(header, 276, cylinders);
  Put16(header, 280, kHeads);
  Put16(header, 282, sectors);
  Put16(header, 284, sector);
  return header;
}

}  // namespace

bool HaveFatTools() {
#if defined(_WIN32)
  return false;
#else
  return RunShell("command -v mkfs.fat && command -v fsck.fat && command -v mcopy").status == 0;
#endif
}

Shell RunShell(const std::string& command) {
  Shell shell{-1, ""};
#if defined(_WIN32)
  (void)command;
#else
  // The tools of dosfstools live in the system's directories.
  const std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + " 2>&1";
  std::FILE* pipe = ::popen(line.c_str(), "r");
  // A shell that cannot be started leaves the status at -1, which Must treats as a failure.
  if (pipe == nullptr) return shell;
  char buffer[4096];
  // Reads to the end of the output before closing, so a tool with much to say is not cut off by a
  // closed pipe.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) shell.out.append(buffer, got);
  int status = ::pclose(pipe);
  // A command ended by a signal has no exit code and also reports -1.
  shell.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return shell;
}

void MakeVolume(const fs::path& volume, const VolumeFormat& format) {
  // mkfs.fat -C creates the file itself and refuses one that already exists.
  fs::remove(volume);
  Must("mkfs.fat --invariant --mbr=n -C -F " + std::to_string(format.bits) + " -S " +
       std::to_string(format.sector_size) + " -s " + std::to_string(format.cluster_sectors) + " -r 192 " +
       Quoted(volume.string()) + " " + std::to_string(format.kib));
}

void PutFiles(const fs::path& volume, const std::string& dir, const fs::path& sysdat, bool upper) {
  const std::string data = "::" + dir + (upper ? "/SYSDAT" : "/sysdat");
  // The parent is named first because mmd needs it to exist before it can make the data directory
  // inside it. `dir` is used as spelled; `upper` affects only the names below it.
  Must(Mtools("mmd", volume) + Quoted("::" + dir) + " " + Quoted(data));
  for (const auto& entry : fs::directory_iterator(sysdat)) {
    const std::string name = entry.path().filename().string();
    const std::string target = Quoted(data + "/" + (upper ? Upper(name) : name));
    if (entry.is_directory()) {
      Must(Mtools("mmd", volume) + target);
    } else {
      Must(Mtools("mcopy", volume) + Quoted(entry.path().string()) + " " + target);
    }
  }
}

void PutFile(const fs::path& volume, const std::string& path, const Bytes& bytes) {
  // mcopy copies from a file, so the bytes pass through a temporary one next to the volume.
  const fs::path file = volume.string() + ".put";
  WriteFile(file, bytes);
  Must(Mtools("mcopy", volume) + Quoted(file.string()) + " " + Quoted(path));
  fs::remove(file);
}

std::vector<Place> Wrap(const Layout& layout, const std::vector<fs::path>& volume_files,
                        const fs::path& image) {
  std::vector<Bytes> volumes;
  for (const fs::path& file : volume_files) volumes.push_back(ReadImage(file));
  std::vector<Place> places;
  Bytes bytes;
  if (layout.table == Table::kNone) {
    // Without a table only the first volume is used, and the list must not be empty.
    places.push_back({0, volumes.front().size()});
    bytes = volumes.front();
  } else {
    bytes = RawDisk(layout, volumes, places);
  }
  Bytes header;
  const std::uint32_t sectors = SectorsPerTrack(layout.container);
  const std::uint64_t cylinder = std::uint64_t{kHeads} * sectors * layout.sector;
  switch (layout.container) {
    case Container::kHdi:
      // The header states a geometry, so the data must fill whole cylinders. A disk from RawDisk
      // already does; a bare volume gets filler at its end.
      bytes.resize((bytes.size() + cylinder - 1) / cylinder * cylinder, kFill);
      header = HdiHeader(bytes.size(), layout.sector, sectors, kHeads,
                         static_cast<std::uint32_t>(bytes.size() / cylinder));
      break;
    case Container::kNhd:
      bytes.resize((bytes.size() + cylinder - 1) / cylinder * cylinder, kFill);
      header = NhdHeader(static_cast<std::uint32_t>(bytes.size() / cylinder), sectors, layout.sector);
      break;
    case Container::kFdi:
      // This fixed floppy geometry describes 1024 * 8 * 2 * 77 = 1261568 bytes, a volume of 1232
      // KiB; the data is not padded to it.
      header = HdiHeader(bytes.size(), 1024, 8, 2, 77);
      break;
    case Container::kRawFloppy:
    case Container::kRawDisk:
      break;
  }
  // Places were relative to the data until here. Behind a 4096-byte header, a volume at 69632 lies
  // at 73728 in the image.
  for (Place& place : places) place.at += header.size();
  header.insert(header.end(), bytes.begin(), bytes.end());
  WriteFile(image, header);
  return places;
}

void Cut(const fs::path& image, const Place& place, const fs::path& volume) {
  std::ifstream in(image, std::ios::binary);
  Bytes bytes(place.size);
  in.seekg(static_cast<std::streamoff>(place.at));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read also sets the fail state, so an image that ends inside the place throws instead
  // of yielding a volume padded with zeros.
  if (!in) throw std::runtime_error("cannot cut a volume out of " + image.string());
  WriteFile(volume, bytes);
}

void Extract(const fs::path& volume, const std::string& dir, const fs::path& to) {
  fs::create_directories(to);
  // -s descends into directories, -n overwrites without asking, since nobody is there to answer,
  // and -m keeps the modification times.
  Must(Mtools("mcopy", volume) + "-s -n -m " + Quoted("::" + dir) + " " + Quoted(to.string()));
}

// Does not go through Must: fsck.fat exits with a nonzero status when it finds errors, and that is
// a result the caller wants to see.
Shell Check(const fs::path& volume) { return RunShell("fsck.fat -n " + Quoted(volume.string())); }

Bytes ReadImage(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

std::map<std::string, Bytes> FilesIn(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Keys are relative paths with '/' on every system. Directories get no entry, so an empty one
    // does not show in a comparison.
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).generic_string()] = ReadImage(entry.path());
  }
  return files;
}

// Works line by line and accepts only known wording, so an unfamiliar message counts as damage. An
// empty report gives true.
bool OnlyStopLeftovers(const std::string& fsck) {
  const char* const harmless[] = {"unused cluster", "FATs differ but appear to be intact",
                                  "Using first FAT", "cluster chain length is >",
                                  "Truncating file to", "Leaving filesystem unchanged", " files, ",
                                  "Free cluster summary"};
  std::size_t from = 0;
  while (from < fsck.size()) {
    std::size_t end = fsck.find('\n', from);
    if (end == std::string::npos) end = fsck.size();
    const std::string line = fsck.substr(from, end - from);
    from = end + 1;
    // Skips the version line and lines that begin with an absolute path, such as the name of a
    // file whose problem is described on the line after.
    if (line.empty() || line.starts_with("fsck.fat ") || line.starts_with("/")) continue;
    if (std::none_of(std::begin(harmless), std::end(harmless),
                     [&](const char* words) { return line.find(words) != std::string::npos; })) {
      return false;
    }
  }
  return true;
}

}  // namespace tavorin::test::image
