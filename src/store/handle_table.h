#pragma once

// The data store's table of open streams, one slot per file, and the one
// routine through which every record moves between a file and a caller's
// buffer. Commands never see a stream. A failed write, flush or close of a data
// file stops the program, so that no lost record is reported as success, and so
// does a failed read, so that no record is made of bytes the file did not give;
// a read past the end of a file is normal and simply moves fewer bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_io.h"
#include "store/records.h"

namespace tavorin {

enum class FileId {
  kSystem,
  kUser,
  kBbs,
  kLog,
  kMail,
  kFsw,
  kGmrs,
  kGmtk,
  kLoop,
  kJournal,  // the undo journal of a run that rewrites records in place
  kIndex,    // the index file of board 0; board b has slot kIndex + b
  kCount = kIndex + kBoardCount,
};

constexpr FileId IndexSlot(std::uint16_t board) {
  return static_cast<FileId>(static_cast<int>(FileId::kIndex) + board);
}

enum class Direction { kRead, kWrite };

// Path of a file in the data directory, joined with the platform's separator.
std::string DataPath(const std::string& name);

// Opens `name` in the data directory into the slot, closing what it held. A
// file opened to be created is for writing only: reads through it move nothing.
bool OpenStream(FileId slot, const std::string& name, io::Mode mode);
bool IsOpen(FileId slot);
// Creates `name` new into the slot ("x": an existing file is never emptied).
// Where the create fails because an open for update of the same file has just
// failed for another reason than its absence, that reason stays the one the
// failure names: the file is there, the create's "exists" says nothing.
bool CreateStream(FileId slot, const std::string& name);
// Puts the slot's written records into its file and the file on the disk;
// false when that failed.
bool SyncStream(FileId slot);
// Closes the slot's stream; a failed close stops the program. Returns 0.
int CloseStream(FileId slot);
// Closes every open stream without looking at the results: the path of a
// stop, which nothing on it stops again.
void CloseAllStreams() noexcept;
// Closes every stream still open; a failed close stops the program.
void CloseOpenStreams();
// Puts the slot's written records into its file; a failure stops the program.
int FlushStream(FileId slot);

// Moves `size` bytes at `offset` of the slot's file. Returns 1 when the whole
// record moved, else 0; a failed write stops the program.
std::size_t TransferRecord(FileId slot, std::uint64_t offset, std::uint8_t* buffer,
                           std::size_t size, Direction direction);

// Current length of the slot's file in bytes, 0 when the slot is empty. The
// slot's written records are put into the file first.
std::uint64_t StreamSize(FileId slot);

// How many positioned writes since the program started changed bytes of a
// file, as far as the store can tell: a write of the bytes the file's mapping
// shows already is no change. 0 means that no file changed.
std::uint64_t WritesStored();

// Tests may watch every record write, for instance to stop a run part-way.
using WriteObserver = void (*)(FileId slot, std::uint64_t offset, std::size_t size);
void SetWriteObserver(WriteObserver observer);

}  // namespace tavorin
