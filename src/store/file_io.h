#pragma once

// The platform's file calls, behind one small interface: positioned reads and
// writes with no shared file position, the file's length, syncing, removal and
// an advisory lock. Everything the data store does to a file goes through a
// File that an opener made, so another opener can stand between the store and
// the disk (a check that must change nothing, a test that makes writes fail).
// Every call that fails (an open that gives no File, a failed read, a write,
// sync or close that returns false) notes why with NoteFailure first, so that
// the store can tell the operator which file failed and how.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace tavorin::io {

enum class Mode {
  kRead,       // an existing file, for reading only
  kUpdate,     // an existing file, for reading and writing
  kCreate,     // a new or emptied file, for reading and writing
  kCreateNew,  // a new file, for reading and writing; fails when the file exists
};

enum class LockResult { kLocked, kBusy, kUnsupported };

// What a positioned read moved: `count` bytes, fewer than asked for only at
// the end of the file. A read the system could not complete is `failed`, and
// then no byte of the buffer is data, whatever `count` says.
struct ReadResult {
  std::size_t count = 0;
  bool failed = false;
};

// Why the platform last refused or failed a call on a file: the path as the
// tool used it, and the system's reason in English ("No such file or
// directory", "Is a directory", "Input/output error", ...).
struct Failure {
  std::string path;
  std::string cause;
};
const Failure& LastFailure();
void NoteFailure(std::string path, std::string cause);

// The cause of a failure when a file is shorter than it was at its open,
// though the tool never shortens one: another program cut it under the run.
inline constexpr char kShortened[] = "File shortened while it was read";

// A read through a mapping whose bytes are gone (another program cut the file
// short, or the disk failed) raises no signal: from that page on the mapping
// reads as zeros, and MappingFailed is true until TakeMappingFailure notes the
// failure of that file and clears it. The store looks after every transfer
// that may have read a mapping and makes nothing of what it read then.
namespace detail {
extern volatile std::sig_atomic_t mapping_failed;
}
inline bool MappingFailed() { return detail::mapping_failed != 0; }
void TakeMappingFailure();

class File {
 public:
  virtual ~File() = default;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  // A File that fails a read notes the failure (NoteFailure).
  virtual ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) = 0;
  // Writes all `size` bytes at `offset`, extending the file if need be.
  virtual bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) = 0;
  virtual std::uint64_t Size() = 0;
  // Asks the system to put the file's data on the disk.
  virtual bool Sync() = 0;
  // An advisory lock held until the file is closed or the process ends.
  virtual LockResult Lock(bool exclusive) = 0;
  // Closes the file; false when something written could not be stored.
  virtual bool Close() = 0;
  // The file's bytes mapped for reading, from its start to its length at the
  // first call, until Close; empty where there is no mapping, and then the
  // store reads with ReadAt. The mapping shows what WriteAt puts in the file,
  // except where MappingShows says otherwise.
  virtual std::span<const std::uint8_t> MapForReading() { return {}; }
  // False when some bytes of [offset, offset + size) of the mapping are not
  // the file's current ones: a File that keeps its writes aside (an overlay)
  // maps the bytes the file had and serves the others through ReadAt. Only a
  // write through this File can make a range stop showing.
  virtual bool MappingShows(std::uint64_t, std::size_t) { return true; }
  // Bytes [offset, offset + size) mapped for reading, offset a multiple of
  // 64 KiB; the region may reach past the file's end and then shows what
  // WriteAt puts there later, but only bytes within the file's length may be
  // read. Valid until Close; empty where there is no such mapping.
  virtual std::span<const std::uint8_t> MapRegion(std::uint64_t, std::size_t) { return {}; }
};

// A File that passes every call on to another: a wrapper that changes a few
// calls (a test that makes writes fail, or notes them) overrides just those.
class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}
  ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    return inner_->ReadAt(offset, buffer, size);
  }
  bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    return inner_->WriteAt(offset, buffer, size);
  }
  std::uint64_t Size() override { return inner_->Size(); }
  bool Sync() override { return inner_->Sync(); }
  LockResult Lock(bool exclusive) override { return inner_->Lock(exclusive); }
  bool Close() override { return inner_->Close(); }
  std::span<const std::uint8_t> MapForReading() override { return inner_->MapForReading(); }
  bool MappingShows(std::uint64_t offset, std::size_t size) override {
    return inner_->MappingShows(offset, size);
  }
  std::span<const std::uint8_t> MapRegion(std::uint64_t offset, std::size_t size) override {
    return inner_->MapRegion(offset, size);
  }

 protected:
  File& Inner() { return *inner_; }

 private:
  std::unique_ptr<File> inner_;
};

// The platform's own files.
std::unique_ptr<File> OpenPlatformFile(const std::string& path, Mode mode);
bool RemovePlatformFile(const std::string& path);
// Syncs a directory entry where the system can; the result is advisory.
void SyncPlatformDirectory(const std::string& path);

// What the store calls; by default the platform's own files.
struct Opener {
  std::unique_ptr<File> (*open)(const std::string& path, Mode mode);
  bool (*remove)(const std::string& path);
  void (*sync_directory)(const std::string& path);
};

const Opener& PlatformOpener();
// Replaces the opener for every file opened from now on; nullptr restores the
// platform's own.
void SetOpener(const Opener* opener);
// The opener in use, which another may wrap.
const Opener& CurrentOpener();

std::unique_ptr<File> Open(const std::string& path, Mode mode);
bool Remove(const std::string& path);
void SyncDirectory(const std::string& path);

}  // namespace tavorin::io
