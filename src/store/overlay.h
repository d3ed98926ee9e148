#pragma once

// A check that must change nothing opens every file through this overlay. Each
// file opens the disk's file for reading only, whatever the mode asked for, and
// every write lands here instead: the bytes that differ from what the file
// would hold are kept, in memory up to a bound and beyond that in a temporary
// file outside the host, so later reads see exactly what was written and sizes
// grow as the writes would grow them. A file created through the overlay exists
// only here, until the overlay is reset; removal and directory syncs touch no
// disk. The commands above the store cannot tell the difference.
//
// Afterwards the check asks the overlay what the commands would have changed:
// which files would be created, and which bytes would differ.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace tavorin {
class Session;
}

namespace tavorin::overlay {

// Bytes of kept differences held in memory at most; the rest waits in the
// temporary file.
inline constexpr std::size_t kMemoryLimit = std::size_t{32} << 20;

struct FileState {
  bool existed = false;  // on the disk, when the overlay first saw the path
  bool exists = false;   // as the writes left it
  std::uint64_t original_size = 0;
  std::uint64_t size = 0;
};

struct State;

// An overlay in front of another opener, holding its own kept pages: any
// number may live at once, each over its own opener or over one in common
// (a read-only volume that several checks read).
class Overlay final : public io::Opener {
 public:
  // The overlay of `session`'s run, in front of `below`; a failed read of a
  // disk's file stops that run. A test may give a smaller bound for its memory.
  Overlay(Session& session, io::Opener& below, std::size_t memory_limit = kMemoryLimit);
  // Forgets everything and removes the temporary file; files still open
  // through the overlay read and write nothing from then on.
  ~Overlay() override;
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  std::unique_ptr<io::File> Open(const std::string& path, io::Mode mode) override;
  bool Remove(const std::string& path) override;
  void SyncDirectory(const std::string&) override {}
  io::EntryKind Kind(const std::string& path) override;
  std::vector<std::string> List(const std::string& path) override;
  bool NamesOnPlatform() const override;
  io::Opener* Below() override;

  // Forgets every write and every created file; files still open through the
  // overlay read and write nothing from then on.
  void Reset();
  // Every path the overlay has seen since the last reset, in name order.
  std::vector<std::string> Paths() const;
  FileState StateOf(const std::string& path);
  // Why the disk's file at the path could not be opened although something
  // is there (a directory, a FIFO, a failing disk, a refused access); a
  // failure of cause kNone where it opened or nothing is there.
  io::Failure RefusalOf(const std::string& path);
  // True when a file was opened or created at the path since the last reset.
  bool Seen(const std::string& path) const;
  // True when the file would be created, removed, resized or rewritten with
  // different bytes.
  bool Changed(const std::string& path);
  // Calls visit(offset, size) for each run of bytes, in file order, that
  // differs from the disk's file; bytes past the disk file's end always count.
  void ForEachChange(const std::string& path,
                     const std::function<void(std::uint64_t, std::uint64_t)>& visit);
  // The file's bytes as the disk holds them, and as the writes left them.
  // Here and in the comparisons above, a read of the disk's file that fails
  // stops as a failed read of the store does.
  std::size_t ReadOriginal(const std::string& path, std::uint64_t offset, std::uint8_t* buffer,
                           std::size_t size);
  std::size_t ReadCurrent(const std::string& path, std::uint64_t offset, std::uint8_t* buffer,
                          std::size_t size);
  // Stops as a failed read does where the disk's file is no longer what the
  // reads found: a page of its mapping gone, or the file shorter than it
  // was. A caller that read records with ReadOriginal outside ForEachChange
  // calls it before it makes anything of the bytes: where the file was cut
  // short under the check, the missing bytes read as zeros. (The per-record
  // reads look only for a fault of their own, as a look at the file's length
  // costs a call.)
  void CheckMappedReads(const std::string& path);

 private:
  std::shared_ptr<State> state_;  // shared with the files opened through it
};

// The overlay among the session's openers. Begin stacks a new overlay in
// front of the session's files, so that every file opened from now on goes
// through it; End takes it away again and forgets it. The calls between act
// on the session's overlay, as its members above do.
void Begin(Session& session, std::size_t memory_limit = kMemoryLimit);
void Reset(Session& session);
void End(Session& session);
std::vector<std::string> Paths(Session& session);
FileState StateOf(Session& session, const std::string& path);
io::Failure RefusalOf(Session& session, const std::string& path);
bool Seen(Session& session, const std::string& path);
bool Changed(Session& session, const std::string& path);
void ForEachChange(Session& session, const std::string& path,
                   const std::function<void(std::uint64_t, std::uint64_t)>& visit);
std::size_t ReadOriginal(Session& session, const std::string& path, std::uint64_t offset,
                         std::uint8_t* buffer, std::size_t size);
std::size_t ReadCurrent(Session& session, const std::string& path, std::uint64_t offset,
                        std::uint8_t* buffer, std::size_t size);
void CheckMappedReads(Session& session, const std::string& path);

}  // namespace tavorin::overlay
