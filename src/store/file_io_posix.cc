// The platform's files on POSIX systems: one descriptor per file, positioned
// reads and writes, and flock(2) for the advisory lock, which, unlike a record
// lock, survives other descriptors of the same file being closed. A regular
// file may also be mapped for reading; the mapping is shared, so it shows the
// writes made through the descriptor, and it is never written through.

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "store/file_io.h"

namespace tavorin::io {

namespace {

int Flags(Mode mode) {
  switch (mode) {
    case Mode::kRead:
      return O_RDONLY;
    case Mode::kUpdate:
      return O_RDWR;
    case Mode::kCreate:
      return O_RDWR | O_CREAT | O_TRUNC;
    case Mode::kCreateNew:
      return O_RDWR | O_CREAT | O_EXCL;
  }
  return O_RDONLY;
}

// The program never sets LC_MESSAGES, so the system's texts are English.
void NoteError(const std::string& path, int error) { NoteFailure(path, std::strerror(error)); }

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    Unmap();
    if (fd_ >= 0) ::close(fd_);
  }

  ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      ssize_t got = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Failed(errno);
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return {done, false};
  }

  bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      ssize_t put = ::pwrite(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        Failed(put < 0 ? errno : ENOSPC);
        return false;
      }
      done += static_cast<std::size_t>(put);
    }
    return true;
  }

  std::uint64_t Size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || info.st_size < 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
  }

  bool Sync() override {
    if (::fsync(fd_) == 0) return true;
    Failed(errno);
    return false;
  }

  LockResult Lock(bool exclusive) override {
    int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd_, operation) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return LockResult::kBusy;
      return LockResult::kUnsupported;
    }
    return LockResult::kLocked;
  }

  bool Close() override {
    Unmap();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0) return true;
    Failed(errno);
    return false;
  }

  std::span<const std::uint8_t> MapForReading() override {
    if (!map_asked_) {
      map_asked_ = true;
      Map();
    }
    return {map_, map_size_};
  }

  std::span<const std::uint8_t> MapRegion(std::uint64_t offset, std::size_t size) override {
    if (size == 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) return {};
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(offset));
    if (map == MAP_FAILED) return {};
    regions_.push_back({static_cast<const std::uint8_t*>(map), size});
    return regions_.back();
  }

 private:
  void Map() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return;
    auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > SIZE_MAX) return;
    void* map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) return;
    map_ = static_cast<const std::uint8_t*>(map);
    map_size_ = static_cast<std::size_t>(size);
  }

  void Unmap() {
    if (map_ != nullptr) ::munmap(const_cast<std::uint8_t*>(map_), map_size_);
    map_ = nullptr;
    map_size_ = 0;
    for (std::span<const std::uint8_t> region : regions_) {
      ::munmap(const_cast<std::uint8_t*>(region.data()), region.size());
    }
    regions_.clear();
  }

  ReadResult Failed(int error) {
    NoteError(path_, error);
    return {0, true};
  }

  int fd_;
  std::string path_;
  bool map_asked_ = false;
  const std::uint8_t* map_ = nullptr;
  std::size_t map_size_ = 0;
  std::vector<std::span<const std::uint8_t>> regions_;
};

}  // namespace

namespace {

bool Creates(Mode mode) { return mode == Mode::kCreate || mode == Mode::kCreateNew; }

std::string Resolved(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string text(resolved);
  std::free(resolved);
  return text;
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// True when the link at `path` leads to an entry of the directory the link is
// in (which may itself be reached through links): a data file never leads the
// store's writes outside its directory.
bool StaysInItsDirectory(const std::string& path) {
  std::string target = Resolved(path);
  std::string directory = Resolved(DirectoryOf(path));
  return !target.empty() && !directory.empty() && DirectoryOf(target) == directory;
}

bool Refuse(const std::string& path, const char* cause) {
  NoteFailure(path, cause);
  return false;
}

const char* KindOf(mode_t mode) {
  return S_ISDIR(mode) ? "Is a directory" : "Not a regular file";
}

// Only a regular file is a data file. What the name already shows to be
// something else is refused unopened: opening a FIFO waits for a writer, and
// opening a device may act on it. A link is followed only to a regular file in
// its own directory, and a file the store creates is never created through a
// link. A missing file is left for the open to report.
bool Admissible(const std::string& path, Mode mode) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return true;
  if (S_ISLNK(entry.st_mode)) {
    if (Creates(mode)) return Refuse(path, "Is a symbolic link");
    if (::stat(path.c_str(), &entry) != 0) return true;
    if (!StaysInItsDirectory(path)) return Refuse(path, "Symbolic link out of its directory");
  }
  return S_ISREG(entry.st_mode) || Refuse(path, KindOf(entry.st_mode));
}

}  // namespace

// The open itself neither waits nor follows a link it must not, whatever
// changed since the look: O_NONBLOCK, O_NOCTTY, O_NOFOLLOW where it creates,
// and the type checked again on the descriptor.
std::unique_ptr<File> OpenPlatformFile(const std::string& path, Mode mode) {
  if (!Admissible(path, mode)) return nullptr;
  int flags = Flags(mode) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (Creates(mode) ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP && Creates(mode)) {
      NoteFailure(path, "Is a symbolic link");
    } else {
      NoteError(path, error);
    }
    return nullptr;
  }
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular) {
    NoteFailure(path, KindOf(info.st_mode));
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<PosixFile>(fd, path);
}

bool RemovePlatformFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  NoteError(path, errno);
  return false;
}

void SyncPlatformDirectory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NONBLOCK);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace tavorin::io

#endif  // !_WIN32
