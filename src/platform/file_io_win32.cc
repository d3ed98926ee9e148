// The platform's files on Windows: one handle per file, positioned reads and
// writes through the offset of an OVERLAPPED block (64 bits, so files past
// 2 GiB work), and LockFileEx on a byte range far past any real file's end for
// the advisory lock, so the lock never stops another program's reads or
// writes. Files are shared for reading, writing and deletion, as on POSIX.

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_io.h"

namespace tavorin::io {

namespace {

// The lock's byte range starts here: no data file comes near this length.
constexpr std::uint64_t kLockOffset = 0xFFFFFFFF00000000ull;
// One call moves at most this much, well inside a DWORD.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// The store's own names are ASCII, the same in every code page. Another path
// is read as UTF-8, the narrow form std::filesystem gives on this runtime,
// when it is valid UTF-8, and otherwise in the process's ANSI code page.
std::wstring Wide(const std::string& path) {
  for (UINT page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    int size = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, path.data(),
                                   static_cast<int>(path.size()), nullptr, 0);
    if (size <= 0 && !path.empty()) continue;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                        wide.data(), size);
    return wide;
  }
  return std::wstring();
}

// The kind of a Windows error code; the words come from the cause, since
// Windows words its own messages in the language of the installation.
Cause CauseOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Cause::kNotFound;
    case ERROR_ACCESS_DENIED:
      return Cause::kAccess;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Cause::kBusy;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Cause::kExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Cause::kNoSpace;
    case ERROR_WRITE_PROTECT:
      return Cause::kReadOnly;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_IO_DEVICE:
      return Cause::kIo;
    case ERROR_DIRECTORY:
      return Cause::kIsDirectory;
    case ERROR_CANT_RESOLVE_FILENAME:
      return Cause::kLinkLoop;
    case ERROR_INVALID_HANDLE:
      return Cause::kBadDescriptor;
    default:
      return Cause::kOther;
  }
}

void NoteError(const std::string& path, DWORD error) {
  const Cause cause = CauseOf(error);
  NoteFailure(path, cause,
              cause == Cause::kOther ? "Windows error " + std::to_string(error) : std::string());
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

struct Disposition {
  DWORD access;
  DWORD creation;
};

Disposition For(Mode mode) {
  constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
  switch (mode) {
    case Mode::kRead:
      return {GENERIC_READ, OPEN_EXISTING};
    case Mode::kUpdate:
      return {kReadWrite, OPEN_EXISTING};
    case Mode::kCreate:
      return {kReadWrite, CREATE_ALWAYS};
    case Mode::kCreateNew:
      return {kReadWrite, CREATE_NEW};
  }
  return {GENERIC_READ, OPEN_EXISTING};
}

class WindowsFile final : public File {
 public:
  WindowsFile(HANDLE handle, bool writable, std::string path)
      : handle_(handle), writable_(writable), path_(std::move(path)) {}
  ~WindowsFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  // A read from the end of the file on reports ERROR_HANDLE_EOF: that is the
  // end, not a failure.
  ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      OVERLAPPED at = At(offset + done);
      DWORD got = 0;
      DWORD want = static_cast<DWORD>(std::min(size - done, kMaxChunk));
      if (!ReadFile(handle_, buffer + done, want, &got, &at)) {
        DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        NoteError(path_, error);
        return {0, true};
      }
      if (got == 0) break;
      done += got;
    }
    return {done, false};
  }

  Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      OVERLAPPED at = At(offset + done);
      DWORD put = 0;
      DWORD want = static_cast<DWORD>(std::min(size - done, kMaxChunk));
      if (!WriteFile(handle_, buffer + done, want, &put, &at) || put == 0) {
        NoteError(path_, put == 0 ? ERROR_DISK_FULL : GetLastError());
        return false;
      }
      done += put;
    }
    return true;
  }

  SizeResult Size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) {
      NoteError(path_, GetLastError());
      return {0, true};
    }
    if (size.QuadPart < 0) {
      NoteFailure(path_, Cause::kIo);
      return {0, true};
    }
    return {static_cast<std::uint64_t>(size.QuadPart), false};
  }

  // FlushFileBuffers refuses a handle without write access; like fsync, a
  // sync of a file only read succeeds, as nothing waits to be stored.
  Status Sync() override {
    if (!writable_ || FlushFileBuffers(handle_) != 0) return true;
    NoteError(path_, GetLastError());
    return false;
  }

  LockResult Lock(bool exclusive) override {
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    OVERLAPPED at = At(kLockOffset);
    if (LockFileEx(handle_, flags, 0, 1, 0, &at)) return LockResult::kLocked;
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION) return LockResult::kBusy;
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
      return LockResult::kUnsupported;
    }
    NoteError(path_, error);
    return LockResult::kFailed;
  }

  Status Close() override {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (CloseHandle(handle) != 0) return true;
    NoteError(path_, GetLastError());
    return false;
  }

 private:
  HANDLE handle_;
  bool writable_;
  std::string path_;
};

}  // namespace

namespace {

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool Creates(Mode mode) { return mode == Mode::kCreate || mode == Mode::kCreateNew; }

std::unique_ptr<File> Refused(const std::string& path, Cause cause) {
  NoteFailure(path, cause);
  return nullptr;
}

// True for a symbolic link or a junction. Other reparse points (a file of a
// cloud folder, a deduplicated file) are files like any other.
bool IsLink(const std::wstring& path, DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return false;
  }
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
         found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

// The path the system reached through every link, or empty.
std::wstring FinalPath(HANDLE handle) {
  DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  if (size == 0) return std::wstring();
  std::wstring path(size, L'\0');
  size = GetFinalPathNameByHandleW(handle, path.data(), size, FILE_NAME_NORMALIZED);
  path.resize(size);
  return path;
}

std::wstring DirectoryOf(const std::wstring& path) {
  std::size_t at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? std::wstring(L".") : path.substr(0, at);
}

// True when the file opened through the link at `path` lies in the directory
// the link is in: a data file never leads the store's writes outside it.
bool StaysInItsDirectory(const std::wstring& path, HANDLE file) {
  HANDLE directory = CreateFileW(DirectoryOf(path).c_str(), 0, kShare, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return false;
  std::wstring reached = DirectoryOf(FinalPath(file));
  std::wstring expected = FinalPath(directory);
  CloseHandle(directory);
  return !expected.empty() &&
         CompareStringOrdinal(reached.c_str(), static_cast<int>(reached.size()), expected.c_str(),
                              static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

// The file's handle for the mode; INVALID_HANDLE_VALUE, with the failure
// noted, where it cannot be opened. `flags` adds FILE_FLAG_OPEN_REPARSE_POINT
// where a link must not be followed.
HANDLE OpenHandle(const std::string& path, const std::wstring& wide, Mode mode, DWORD flags = 0) {
  Disposition how = For(mode);
  HANDLE handle = CreateFileW(wide.c_str(), how.access, kShare, nullptr, how.creation,
                              FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) NoteError(path, GetLastError());
  return handle;
}

// The volume and file index of a handle's file; false where the system cannot tell.
struct Identity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  DWORD attributes = 0;
};
bool IdentityOf(HANDLE handle, Identity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
              info.dwFileAttributes};
  return true;
}

// True for a handle opened on a symbolic link or a junction itself.
bool HandleIsLink(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return false;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (info.ReparseTag == IO_REPARSE_TAG_SYMLINK || info.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

bool Same(const Identity& a, const Identity& b) {
  return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

// What the opened handle is, against what the look at the name found: a
// disk file, not a link that took the name since (opened as itself, not
// followed), and for a link the file in its own directory.
Cause Refusal(const std::wstring& wide, HANDLE handle, bool link) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return Cause::kNotRegular;
  Identity opened;
  if (!IdentityOf(handle, opened)) return Cause::kIo;
  if ((opened.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Cause::kIsDirectory;
  if (link) return StaysInItsDirectory(wide, handle) ? Cause::kNone : Cause::kLinkOutside;
  if (HandleIsLink(handle)) return Cause::kSymbolicLink;
  return Cause::kNone;
}

// A reparse point that is no link (a file of a cloud folder) opened as itself
// is opened again as a file, and must be the same one.
HANDLE OpenThroughOtherReparsePoint(const std::string& path, const std::wstring& wide, Mode mode,
                                    HANDLE handle) {
  Identity first;
  if (!IdentityOf(handle, first) || (first.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return handle;
  }
  CloseHandle(handle);
  handle = OpenHandle(path, wide, Creates(mode) ? Mode::kUpdate : mode);
  Identity again;
  if (handle != INVALID_HANDLE_VALUE && (!IdentityOf(handle, again) || !Same(first, again))) {
    CloseHandle(handle);
    NoteFailure(path, Cause::kReplaced);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace

// Only a disk file is a data file: a directory, a device or a pipe is refused
// as a file that cannot be opened. A link (a reparse point) is followed only
// to a file in its own directory, and a file the store creates is never
// created through one. A name that was no link at the look is opened as
// itself (FILE_FLAG_OPEN_REPARSE_POINT), so that a link put in its place since
// is refused rather than followed. Windows cannot shorten a file that another
// program has mapped, and the store maps nothing here, so no read can find a
// mapped page gone.
std::unique_ptr<File> OpenPlatformFile(const std::string& path, Mode mode,
                                       LookHook between_look_and_open) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  const bool link = IsLink(wide, attributes);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Refused(path, Cause::kIsDirectory);
  }
  if (link && Creates(mode)) return Refused(path, Cause::kSymbolicLink);
  if (between_look_and_open != nullptr) between_look_and_open(path);
  HANDLE handle = OpenHandle(path, wide, mode, link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  Cause refusal = Refusal(wide, handle, link);
  if (refusal == Cause::kNone && !link) {
    handle = OpenThroughOtherReparsePoint(path, wide, mode, handle);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
  }
  if (refusal != Cause::kNone) {
    CloseHandle(handle);
    return Refused(path, refusal);
  }
  return std::make_unique<WindowsFile>(handle, mode != Mode::kRead, path);
}

// The system file itself carries the lock here: a directory takes no byte
// range lock. It is opened without delete sharing, so that while the lock is
// held no other program can delete it or rename another file over it.
std::unique_ptr<File> OpenPlatformLock(const std::string& path) {
  const std::wstring wide = Wide(path);
  // Windows refuses to open a directory as a file with "access denied": a
  // directory in the system file's place is no host, whose lock is none.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Refused(path, Cause::kIsDirectory);
  }
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    NoteError(path, GetLastError());
    return nullptr;
  }
  const Cause refusal = Refusal(wide, handle, IsLink(wide, GetFileAttributesW(wide.c_str())));
  if (refusal != Cause::kNone) {
    CloseHandle(handle);
    return Refused(path, refusal);
  }
  return std::make_unique<WindowsFile>(handle, false, path);
}

// Nothing is mapped here, so no mapping fails.
void TakeMappingFailure() { detail::mapping_failed = 0; }

std::unique_ptr<File> OpenPlatformImage(const std::string& path, Mode mode) {
  const std::wstring wide = Wide(path);
  HANDLE handle = OpenHandle(path, wide, mode);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return Refused(path, Cause::kNotRegular);
  }
  return std::make_unique<WindowsFile>(handle, mode != Mode::kRead, path);
}

bool RemovePlatformFile(const std::string& path) {
  if (DeleteFileW(Wide(path).c_str()) != 0) return true;
  NoteError(path, GetLastError());
  return false;
}

// Write-through: the new name is on the disk when the call returns.
bool RenamePlatformFile(const std::string& from, const std::string& to) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
    return true;
  }
  NoteError(to, GetLastError());
  return false;
}

// The directory entry is part of the file's own metadata on Windows file
// systems, made durable with the file.
void SyncPlatformDirectory(const std::string&) {}

// Windows keeps no file system in memory alone that the tool could meet.
bool OnMemoryFileSystem(const std::string&) { return false; }

// Windows calls a file that is no directory an invalid argument; the failure
// says what it is.
bool ChangeDirectory(const std::string& path) {
  std::error_code error;
  std::filesystem::current_path(path, error);
  if (!error) return true;
  std::error_code ignored;
  if (std::filesystem::exists(path, ignored) && !std::filesystem::is_directory(path, ignored)) {
    NoteFailure(path, Cause::kNotDirectory);
  } else {
    NoteFailure(path, Cause::kOther, error.message());
  }
  return false;
}

// The C library's own numbers and words: they are no system error codes.
std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace tavorin::io

#endif  // _WIN32
