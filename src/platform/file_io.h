#pragma once

// The platform's file calls, behind one small interface: positioned reads and
// writes with no shared file position, the file's length, syncing, removal and
// an advisory lock. Everything the data store does to a file goes through a
// File that an opener made, so another opener can stand between the store and
// the disk (a check that must change nothing, a test that makes writes fail).
// Every call that fails (an open that gives no File, a failed read or size, a
// write, sync or close that returns false) notes why with NoteFailure first,
// as a typed Cause, so that the store can tell the operator which file failed
// and how. No result may be dropped: a failed read is never data.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tavorin::io {

enum class Mode {
  kRead,       // an existing file, for reading only
  kUpdate,     // an existing file, for reading and writing
  kCreate,     // a new or emptied file, for reading and writing
  kCreateNew,  // a new file, for reading and writing; fails when the file exists
};

// kFailed: the system could not take a lock it supports (the failure is
// noted); kUnsupported: the file system takes no locks at all.
enum class LockResult { kLocked, kBusy, kUnsupported, kFailed };

// What a name stands for, without opening it.
enum class EntryKind { kMissing, kFile, kDirectory, kOther };

// Why a call on a file failed, as a kind the tool can decide by. The words
// the operator reads are made from it where the line is printed (CauseText);
// nothing decides from words.
enum class Cause : std::uint8_t {
  kNone,
  kNotFound,        // no such file or directory
  kIsDirectory,
  kNotDirectory,    // a name on the way to the file that is no directory
  kNotRegular,      // a data file that is a device, a FIFO, a socket
  kNotImage,        // an image that is neither a regular file nor a block device
  kSymbolicLink,    // a file the store would create through a link
  kLinkOutside,     // a link that leads out of its directory
  kLinkLoop,        // too many levels of links, or a link the open must not follow
  kAccess,          // the system's permissions refuse it
  kNotPermitted,
  kReadOnly,        // a read-only file system or medium
  kExists,
  kNoSpace,
  kNoShortName,     // a name that has no 8.3 form on a FAT volume
  kBrokenChain,     // a file of a FAT volume whose clusters hold less than its size
  kTooLarge,
  kBusy,
  kIo,              // the disk could not read or write
  kShortened,       // the file is shorter than it was at its open
  kCutShort,        // the image ends before the bytes its own fields place in it
  kOutsidePartition,  // bytes of a volume that lie past the end of its partition
  kBadDescriptor,   // a call on a file already closed or removed
  kReplaced,        // the name led to another file at its open than at its look
  kOther,           // the system's own words, kept with the failure
};

// True when the cause says that no file the store may use is at the name:
// nothing is there, or something that is no data file (a directory, a
// device, a link it may not follow). A file that is there and failed is not.
bool MeansNoFile(Cause cause);

// The English words of a cause; for kOther, `system` (the system's own).
std::string CauseText(Cause cause, const std::string& system = std::string());
// The words of an error number of the C library (errno), as a failure of its
// cause gives them: a write to standard output that failed.
std::string ErrorText(int error);
// Makes `path` the current directory; false when it cannot, with the failure
// noted.
bool ChangeDirectory(const std::string& path);

// Why the platform last refused or failed a call on a file of this thread:
// the path as the tool used it, the cause, the system's own words where the
// cause is kOther, and what was being done where the cause alone does not say
// it. Each thread has its own, so runs side by side never read another's.
struct Failure {
  std::string path;
  Cause cause = Cause::kNone;
  std::string system;
  std::string context;  // "the check's temporary file cannot be read", or empty
  // "Input/output error", or "CONTEXT: Input/output error".
  std::string Text() const;
};
const Failure& LastFailure();
void NoteFailure(std::string path, Cause cause, std::string system = std::string());
// Notes `failure` as it stands (a failure kept and noted again).
void NoteFailure(Failure failure);
// Forgets the last failure: no file failed since.
void ClearFailure();

// The outcome of a write, a sync or a close: done, or failed for `cause`.
// A File that fails a call notes the failure first, so `false` converts to
// the cause it noted.
struct [[nodiscard]] Status {
  Cause cause = Cause::kNone;
  Status() = default;
  Status(bool done);  // NOLINT: a File's own calls answer true or false
  explicit Status(Cause failed) : cause(failed) {}
  explicit operator bool() const { return cause == Cause::kNone; }
};

// What a positioned read moved: `count` bytes, fewer than asked for only at
// the end of the file. A read the system could not complete is `failed`, and
// then no byte of the buffer is data, whatever `count` says.
struct [[nodiscard]] ReadResult {
  std::size_t count = 0;
  bool failed = false;
};

// A file's length; `failed` when the system could not tell it, and then
// `bytes` is no length.
struct [[nodiscard]] SizeResult {
  std::uint64_t bytes = 0;
  bool failed = false;
};

// A read through a mapping whose bytes are gone (another program cut the file
// short, or the disk failed) raises no signal: from that page on the mapping
// reads as zeros, and MappingFailed is true until TakeMappingFailure notes the
// failure of that file and clears it. The store looks after every transfer
// that may have read a mapping and makes nothing of what it read then. The
// flag is the thread's own: the fault of one thread's read stops no other.
namespace detail {
extern thread_local constinit volatile std::sig_atomic_t mapping_failed;
}
inline bool MappingFailed() { return detail::mapping_failed != 0; }
void TakeMappingFailure();

// A region of a platform file mapped for reading, for a file that lives
// inside it (a file of a disk image's volume). It is guarded as the
// platform's own mappings are, but a read that finds its bytes gone notes
// the inner file's name. The bytes stay valid while the Region lives.
class Region {
 public:
  virtual ~Region() = default;
  virtual std::span<const std::uint8_t> Bytes() const = 0;
};

class File {
 public:
  virtual ~File() = default;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  // A File that fails a read notes the failure (NoteFailure).
  virtual ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) = 0;
  // Writes all `size` bytes at `offset`, extending the file if need be.
  virtual Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) = 0;
  virtual SizeResult Size() = 0;
  // Asks the system to put the file's data on the disk.
  virtual Status Sync() = 0;
  // An advisory lock held until the file is closed or the process ends.
  virtual LockResult Lock(bool exclusive) = 0;
  // Closes the file; false when something written could not be stored.
  virtual Status Close() = 0;
  // The file's current bytes [offset, offset + size), where the File has them
  // mapped for reading: they stay the file's bytes until a write through
  // this File reaches them, and the span stays valid until Close. Empty
  // where they are not mapped, and then the reader uses ReadAt. Only the
  // store's cache of lines asks, and the overlay below it, which hands on
  // its disk file's bytes.
  virtual std::span<const std::uint8_t> MappedBytes(std::uint64_t, std::size_t) { return {}; }
  // The bytes [offset, offset + size) mapped for a file inside this one,
  // named `name`; nullptr where this File cannot map them. The mapping is
  // shared: it shows what WriteAt puts within it.
  virtual std::unique_ptr<Region> MapRegion(std::uint64_t, std::size_t, const std::string&) {
    return nullptr;
  }
};

// A File that passes every call on to another: a wrapper that changes a few
// calls (a test that makes writes fail, or notes them) overrides just those.
class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}
  ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    return inner_->ReadAt(offset, buffer, size);
  }
  Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    return inner_->WriteAt(offset, buffer, size);
  }
  SizeResult Size() override { return inner_->Size(); }
  Status Sync() override { return inner_->Sync(); }
  LockResult Lock(bool exclusive) override { return inner_->Lock(exclusive); }
  Status Close() override { return inner_->Close(); }
  std::span<const std::uint8_t> MappedBytes(std::uint64_t offset, std::size_t size) override {
    return inner_->MappedBytes(offset, size);
  }
  std::unique_ptr<Region> MapRegion(std::uint64_t offset, std::size_t size,
                                    const std::string& name) override {
    return inner_->MapRegion(offset, size, name);
  }

 protected:
  File& Inner() { return *inner_; }

 private:
  std::unique_ptr<File> inner_;
};

// The platform's own files. `between_look_and_open`, where given, is called
// between the look at a data file's name and its open: a test changes the
// name there, as another program may.
using LookHook = void (*)(const std::string& path);
std::unique_ptr<File> OpenPlatformFile(const std::string& path, Mode mode,
                                       LookHook between_look_and_open = nullptr);
// A disk image the operator names (kRead or kUpdate): a regular file or a
// block device, reached through any link, where a data file must be a regular
// file in its own directory.
std::unique_ptr<File> OpenPlatformImage(const std::string& path, Mode mode);
// What carries the lock of the host whose system file is `path`: on POSIX
// the directory that holds it, which no copy or rename of a file of the host
// replaces; on Windows the file itself, opened so that it cannot be deleted
// or renamed while the lock is held.
std::unique_ptr<File> OpenPlatformLock(const std::string& path);
[[nodiscard]] bool RemovePlatformFile(const std::string& path);
// Gives the closed file `from` the name `to` in one step, replacing a file
// of that name: a stop leaves the file under one name or the other, never
// both or half. The failure is noted under `to`.
[[nodiscard]] bool RenamePlatformFile(const std::string& from, const std::string& to);
// Syncs a directory entry where the system can; the result is advisory.
void SyncPlatformDirectory(const std::string& path);
// True when the directory that holds `path` lies on a file system kept in
// memory only (tmpfs, ramfs), which a power cut empties; false where the
// system cannot tell.
bool OnMemoryFileSystem(const std::string& path);
EntryKind PlatformEntryKind(const std::string& path);
// The names in a directory, in no particular order; none where it cannot be read.
std::vector<std::string> ListPlatformDirectory(const std::string& path);

// What the store opens its files through, and looks at names through. An
// opener holds its own state (the volume of a disk image, the overlay's kept
// pages) and may stand in front of another, which it reaches through Below.
// One that looks at no names of its own uses the platform's. One that renames
// nothing itself copies the file through its own calls and then removes the
// old name: the same result, but a stop during the copy leaves the new name
// cut short.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::unique_ptr<File> Open(const std::string& path, Mode mode) = 0;
  [[nodiscard]] virtual bool Remove(const std::string& path) = 0;
  virtual void SyncDirectory(const std::string& path) = 0;
  virtual EntryKind Kind(const std::string& path);
  virtual std::vector<std::string> List(const std::string& path);
  // True when the names Kind and List look at are the platform's file system's.
  virtual bool NamesOnPlatform() const { return true; }
  // Gives the closed file `from` the name `to`, replacing a file of that name.
  [[nodiscard]] virtual bool Rename(const std::string& from, const std::string& to);
  // The file to take the host's lock on, for the host whose system file is
  // `path`; nullptr where it cannot be opened, with the failure noted. By
  // default the system file itself, opened for reading.
  virtual std::unique_ptr<File> OpenLock(const std::string& path);
  // The opener this one stands in front of; nullptr for one that reaches its
  // files itself.
  virtual Opener* Below() { return nullptr; }
};

// The platform's own files; it holds no state, so one serves every thread.
class PlatformFiles : public Opener {
 public:
  std::unique_ptr<File> Open(const std::string& path, Mode mode) override {
    return OpenPlatformFile(path, mode);
  }
  bool Remove(const std::string& path) override { return RemovePlatformFile(path); }
  void SyncDirectory(const std::string& path) override { SyncPlatformDirectory(path); }
  bool Rename(const std::string& from, const std::string& to) override {
    return RenamePlatformFile(from, to);
  }
  std::unique_ptr<File> OpenLock(const std::string& path) override {
    return OpenPlatformLock(path);
  }
};

Opener& PlatformOpener();

// The first opener of type T in the chain from `top` downwards; nullptr
// where there is none.
template <typename T>
T* FindOpener(Opener& top) {
  for (Opener* at = &top; at != nullptr; at = at->Below()) {
    if (auto* found = dynamic_cast<T*>(at)) return found;
  }
  return nullptr;
}

}  // namespace tavorin::io
