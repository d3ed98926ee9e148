// The platform's files on POSIX systems: one descriptor per file, positioned
// reads and writes, and flock(2) for the advisory lock, which, unlike a record
// lock, survives other descriptors of the same file being closed. A regular
// file may also be mapped for reading; the mapping is shared, so it shows the
// writes made through the descriptor, and it is never written through.

#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"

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

// --- Mappings whose bytes go ----------------------------------------------
//
// A page of a mapping that the file no longer backs (another program cut the
// file short) or that the disk cannot read raises SIGBUS when it is touched.
// The handler maps zero pages over the rest of that mapping, so that the access
// completes, and raises the flag that the store looks at after each transfer; a
// fault at any other address goes on to the handler that was there before.
//
// The record of guarded ranges is the process's, as the handler is, and
// threads map and unmap at once: an entry is claimed by one compare-exchange
// of its start from free to claimed, filled, and only then given its start, so
// the handler (which takes no lock) sees either no range or a whole one. A
// SIGBUS goes to the thread whose access faulted, and the handler raises that
// thread's own flags. The entry's path is read by the thread that faulted,
// which still holds the mapping then: an entry is freed only when its mapping
// goes.

struct Guarded {
  std::atomic<std::uintptr_t> begin{0};  // kFree, kClaimed, or the start of the range
  std::atomic<std::uintptr_t> end{0};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
constexpr std::uintptr_t kFree = 0;
constexpr std::uintptr_t kClaimed = 1;  // no mapping starts in the first page

// More than the store ever maps at once; a file that finds no room is read
// without a mapping.
constexpr std::size_t kGuardedMost = 512;
std::array<Guarded, kGuardedMost> guarded;
std::array<std::string, kGuardedMost> guarded_paths;  // the handler never touches them
thread_local constinit volatile std::sig_atomic_t failed_mapping = -1;
thread_local constinit volatile std::sig_atomic_t failed_code = 0;
struct sigaction previous_bus_action {};
std::uintptr_t page_size = 4096;

void OnBusError(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (std::size_t i = 0; i < kGuardedMost; ++i) {
    const std::uintptr_t begin = guarded[i].begin.load(std::memory_order_acquire);
    if (begin == kFree || begin == kClaimed) continue;
    const std::uintptr_t end = guarded[i].end.load(std::memory_order_relaxed);
    if (address < begin || address >= end) continue;
    const std::uintptr_t page = address & ~(page_size - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    failed_mapping = static_cast<std::sig_atomic_t>(i);
    failed_code = info->si_code;
    detail::mapping_failed = 1;
    return;
  }
  // Not the store's: the access faults again, as if this handler were not there.
  ::sigaction(SIGBUS, &previous_bus_action, nullptr);
}

bool HandlerInstalled() {
  static const bool installed = [] {
    page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previous_bus_action) == 0;
  }();
  return installed;
}

// The entry that guards the mapping, or -1 when it cannot be guarded.
int Guard(const void* map, std::size_t size, const std::string& path) {
  if (!HandlerInstalled()) return -1;
  const auto begin = reinterpret_cast<std::uintptr_t>(map);
  const std::uintptr_t end = begin + (size + page_size - 1) / page_size * page_size;
  for (std::size_t i = 0; i < kGuardedMost; ++i) {
    std::uintptr_t free = kFree;
    if (!guarded[i].begin.compare_exchange_strong(free, kClaimed, std::memory_order_acquire)) {
      continue;
    }
    guarded_paths[i] = path;
    guarded[i].end.store(end, std::memory_order_relaxed);
    guarded[i].begin.store(begin, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

// The range goes before the entry is free again, so a new claim never
// shows the handler the old range's end.
void Unguard(int entry) {
  if (entry < 0) return;
  Guarded& range = guarded[static_cast<std::size_t>(entry)];
  range.begin.store(kClaimed, std::memory_order_release);
  range.end.store(0, std::memory_order_relaxed);
  range.begin.store(kFree, std::memory_order_release);
}

// A region of the file mapped for reading and guarded; nullptr when either fails.
const std::uint8_t* MapGuarded(int fd, std::uint64_t offset, std::size_t size,
                               const std::string& path, int& entry) {
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (map == MAP_FAILED) return nullptr;
  entry = Guard(map, size, path);
  if (entry < 0) {
    ::munmap(map, size);
    return nullptr;
  }
  return static_cast<const std::uint8_t*>(map);
}

// A page-aligned mapping around the bytes asked for; only those are handed out.
class PosixRegion final : public Region {
 public:
  PosixRegion(const std::uint8_t* map, std::size_t map_size, std::size_t skip, std::size_t size,
              int entry)
      : map_(map), map_size_(map_size), bytes_(map + skip, size), entry_(entry) {}
  ~PosixRegion() override {
    Unguard(entry_);
    ::munmap(const_cast<std::uint8_t*>(map_), map_size_);
  }
  std::span<const std::uint8_t> Bytes() const override { return bytes_; }

 private:
  const std::uint8_t* map_;
  std::size_t map_size_;
  std::span<const std::uint8_t> bytes_;
  int entry_;
};

// The kind of a system's error code; kOther keeps the system's words, which
// are English since the program never sets LC_MESSAGES.
Cause CauseOfError(int error) {
  switch (error) {
    case ENOENT:
      return Cause::kNotFound;
    case EISDIR:
      return Cause::kIsDirectory;
    case ENOTDIR:
      return Cause::kNotDirectory;
    case ELOOP:
      return Cause::kLinkLoop;
    case EACCES:
      return Cause::kAccess;
    case EPERM:
      return Cause::kNotPermitted;
    case EROFS:
      return Cause::kReadOnly;
    case EEXIST:
      return Cause::kExists;
    case ENOSPC:
      return Cause::kNoSpace;
    case EFBIG:
      return Cause::kTooLarge;
    case EIO:
      return Cause::kIo;
    case EBADF:
      return Cause::kBadDescriptor;
    default:
      return Cause::kOther;
  }
}

// The failure of a system call, in the system's words where no cause names it.
Failure FailureOf(const std::string& path, int error) {
  const Cause cause = CauseOfError(error);
  return Failure{path, cause, cause == Cause::kOther ? std::strerror(error) : std::string(), {}};
}

void NoteError(const std::string& path, int error) { NoteFailure(FailureOf(path, error)); }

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

  Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      ssize_t put = ::pwrite(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return Refused(put < 0 ? errno : ENOSPC);
      done += static_cast<std::size_t>(put);
    }
    return true;
  }

  SizeResult Size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
      NoteError(path_, errno);
      return {0, true};
    }
    if (info.st_size < 0) {
      NoteFailure(path_, Cause::kIo);
      return {0, true};
    }
    return {static_cast<std::uint64_t>(info.st_size), false};
  }

  Status Sync() override {
    if (::fsync(fd_) == 0) return true;
    return Refused(errno);
  }

  // A file system without locks says so with ENOLCK or EOPNOTSUPP (a lock
  // daemon that does not run, a FUSE file system), EINVAL, or EBADF where it
  // emulates flock with record locks, which an exclusive one needs a writable
  // descriptor for; any other failure is the system failing to lock.
  LockResult Lock(bool exclusive) override {
    int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd_, operation) != 0) {
      switch (errno) {
        case EINTR:
          continue;
        case EWOULDBLOCK:
          return LockResult::kBusy;
        case ENOLCK:
        case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
        case ENOTSUP:
#endif
        case EINVAL:
        case EBADF:
          return LockResult::kUnsupported;
        default:
          NoteError(path_, errno);
          return LockResult::kFailed;
      }
    }
    return LockResult::kLocked;
  }

  Status Close() override {
    Unmap();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0) return true;
    return Refused(errno);
  }

  // The whole file is mapped at the first call, as long as it is then; the
  // mapping is shared, so it shows what WriteAt puts within it.
  std::span<const std::uint8_t> MappedBytes(std::uint64_t offset, std::size_t size) override {
    if (!map_asked_) {
      map_asked_ = true;
      Map();
    }
    if (offset > map_size_ || size > map_size_ - offset) return {};
    return {map_ + offset, size};
  }

  std::unique_ptr<Region> MapRegion(std::uint64_t offset, std::size_t size,
                                    const std::string& name) override {
    struct stat info {};
    if (size == 0 || !HandlerInstalled() || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) ||
        offset > static_cast<std::uint64_t>(info.st_size) ||
        size > static_cast<std::uint64_t>(info.st_size) - offset) {
      return nullptr;
    }
    const std::uint64_t from = offset / page_size * page_size;
    const auto skip = static_cast<std::size_t>(offset - from);
    if (size > SIZE_MAX - skip) return nullptr;
    int entry = -1;
    const std::uint8_t* map = MapGuarded(fd_, from, skip + size, name, entry);
    if (map == nullptr) return nullptr;
    return std::make_unique<PosixRegion>(map, skip + size, skip, size, entry);
  }

 private:
  void Map() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return;
    auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > SIZE_MAX) return;
    map_ = MapGuarded(fd_, 0, static_cast<std::size_t>(size), path_, map_entry_);
    if (map_ != nullptr) map_size_ = static_cast<std::size_t>(size);
  }

  void Unmap() {
    if (map_ != nullptr) {
      Unguard(map_entry_);
      ::munmap(const_cast<std::uint8_t*>(map_), map_size_);
    }
    map_ = nullptr;
    map_size_ = 0;
  }

  // Notes the failure; the result of a read that failed.
  ReadResult Failed(int error) {
    NoteError(path_, error);
    return {0, true};
  }
  bool Refused(int error) {
    NoteError(path_, error);
    return false;
  }

  int fd_;
  std::string path_;
  bool map_asked_ = false;
  const std::uint8_t* map_ = nullptr;
  std::size_t map_size_ = 0;
  int map_entry_ = -1;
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

Cause KindOf(mode_t mode) { return S_ISDIR(mode) ? Cause::kIsDirectory : Cause::kNotRegular; }

// The file a data file's name stood for when it was looked at, which its open
// must reach: the name's own entry, or for a link the file it leads to.
struct Looked {
  bool admissible = false;
  bool present = false;  // false: no entry at the look, and the open may create one
  bool link = false;     // a link the open follows
  dev_t device = 0;
  ino_t inode = 0;
};

Looked Refuse(const std::string& path, Cause cause) {
  NoteFailure(path, cause);
  return Looked{};
}

Looked Failed(const std::string& path, int error) {
  NoteError(path, error);
  return Looked{};
}

// A link is followed only to a regular file of the directory the link is in
// (which may itself be reached through links), so that a data file never
// leads the store's writes outside its directory; the file it leads to is
// taken from the resolved name, which no later change of the link can move.
Looked LookThroughLink(const std::string& path) {
  const std::string target = Resolved(path);
  if (target.empty()) return Failed(path, errno);
  const std::string directory = Resolved(DirectoryOf(path));
  if (directory.empty() || DirectoryOf(target) != directory) {
    return Refuse(path, Cause::kLinkOutside);
  }
  struct stat entry {};
  if (::lstat(target.c_str(), &entry) != 0) return Failed(path, errno);
  if (!S_ISREG(entry.st_mode)) return Refuse(path, KindOf(entry.st_mode));
  return Looked{true, true, true, entry.st_dev, entry.st_ino};
}

// Only a regular file is a data file. What the name already shows to be
// something else is refused unopened: opening a FIFO waits for a writer, and
// opening a device may act on it. A file the store creates is never created
// through a link. A missing file is left for the open to report or create.
Looked Look(const std::string& path, Mode mode) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT) return Looked{true, false, false, 0, 0};
    return Failed(path, errno);
  }
  if (S_ISLNK(entry.st_mode)) {
    if (Creates(mode)) return Refuse(path, Cause::kSymbolicLink);
    return LookThroughLink(path);
  }
  if (!S_ISREG(entry.st_mode)) return Refuse(path, KindOf(entry.st_mode));
  return Looked{true, true, false, entry.st_dev, entry.st_ino};
}

}  // namespace

// The open itself neither waits nor follows a link the look did not allow,
// whatever changed since the look: O_NONBLOCK, O_NOCTTY, O_NOFOLLOW unless the
// look found a link it allows; then the descriptor must be a regular file and
// the very file the look found, or another took the name in between.
std::unique_ptr<File> OpenPlatformFile(const std::string& path, Mode mode,
                                       LookHook between_look_and_open) {
  const Looked looked = Look(path, mode);
  if (!looked.admissible) return nullptr;
  if (between_look_and_open != nullptr) between_look_and_open(path);
  int flags = Flags(mode) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (looked.link ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP && !looked.link) {
      NoteFailure(path, Cause::kSymbolicLink);
    } else {
      NoteError(path, error);
    }
    return nullptr;
  }
  struct stat info {};
  Cause refusal = Cause::kNone;
  if (::fstat(fd, &info) != 0) {
    NoteError(path, errno);
    refusal = Cause::kIo;
  } else if (!S_ISREG(info.st_mode)) {
    refusal = KindOf(info.st_mode);
  } else if (looked.present && (info.st_dev != looked.device || info.st_ino != looked.inode)) {
    refusal = Cause::kReplaced;
  }
  if (refusal != Cause::kNone) {
    if (refusal != Cause::kIo) NoteFailure(path, refusal);
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<PosixFile>(fd, path);
}

// The directory is opened for reading, which flock needs of no file system
// that locks at all; a name that is not there or no directory is noted as such.
std::unique_ptr<File> OpenPlatformLock(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    NoteError(directory, errno);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, directory);
}

void TakeMappingFailure() {
  const std::sig_atomic_t entry = failed_mapping;
  const Cause cause = failed_code == BUS_OBJERR ? Cause::kIo : Cause::kShortened;
  NoteFailure(entry >= 0 ? guarded_paths[static_cast<std::size_t>(entry)] : std::string(), cause);
  failed_mapping = -1;
  detail::mapping_failed = 0;
}

std::unique_ptr<File> OpenPlatformImage(const std::string& path, Mode mode) {
  int fd = ::open(path.c_str(), Flags(mode) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    NoteError(path, errno);
    return nullptr;
  }
  struct stat info {};
  bool usable = ::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
  if (!usable) {
    NoteFailure(path, S_ISDIR(info.st_mode) ? Cause::kIsDirectory : Cause::kNotImage);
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

bool RenamePlatformFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  NoteError(to, errno);
  return false;
}

bool OnMemoryFileSystem(const std::string& path) {
#if defined(__linux__)
  constexpr long kTmpfs = 0x01021994;
  constexpr long kRamfs = 0x858458f6;
  std::string dir = path;
  const std::size_t cut = dir.find_last_of('/');
  dir = cut == std::string::npos ? "." : cut == 0 ? "/" : dir.substr(0, cut);
  struct statfs about {};
  if (::statfs(dir.c_str(), &about) != 0) return false;
  const long type = static_cast<long>(about.f_type);
  return type == kTmpfs || type == kRamfs;
#else
  static_cast<void>(path);
  return false;
#endif
}

void SyncPlatformDirectory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NONBLOCK);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool ChangeDirectory(const std::string& path) {
  if (::chdir(path.c_str()) == 0) return true;
  NoteError(path, errno);
  return false;
}

std::string ErrorText(int error) { return FailureOf(std::string(), error).Text(); }

}  // namespace tavorin::io

#endif  // !_WIN32
