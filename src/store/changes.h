#pragma once

// The change view: what the commands run over the overlay would change, told
// by record kind and by file, against the bytes the disk holds. A check reads
// it after each command; it names files by the store's ids and records by
// their kinds and numbers, so that nothing above the store knows where a file
// lies, how its name is spelt on the disk or how the overlay keeps it.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "store/catalogue.h"
#include "store/handle_table.h"

namespace tavorin {
class Session;
}  // namespace tavorin

namespace tavorin::changes {

using Bytes = std::span<const std::uint8_t>;

// Puts every file opened from now on behind the overlay, which keeps every
// write away from the disk; Begin and End also forget where the files lie.
void Begin(Session& session);
// Forgets what the commands run so far would change, as before a command run
// alone on its own copy of the host.
void Reset(Session& session);
// Takes the overlay away again; the disk was never written.
void End(Session& session);

// Calls visit(number, was, now) for each record of the kind whose bytes the
// writes changed, in record order: was as the disk holds it (zeros where the
// disk's file ends), now as the writes left it. A record the writes did not
// leave whole is not visited.
void ForEachChangedRecord(Session& session, const RecordKind& kind,
                          const std::function<void(std::uint32_t, Bytes, Bytes)>& visit);

// Calls visit(number, record) for the records from the kind's first number up
// to `last` that the disk's file holds whole, in record order.
void ForEachOriginalRecord(Session& session, const RecordKind& kind, std::uint64_t last,
                           const std::function<void(std::uint32_t, Bytes)>& visit);

// The record as the disk holds it, zeros where the file ends; false when the
// record is not whole there.
bool ReadOriginalRecord(Session& session, const RecordKind& kind, std::uint32_t number,
                        std::span<std::uint8_t> image);
// The record as the writes left it; false when it is not whole there.
bool ReadCurrentRecord(Session& session, const RecordKind& kind, std::uint32_t number,
                       std::span<std::uint8_t> image);

// The file as the disk holds it: whether it is there and its length. A file
// that is there and cannot be opened stops the check as a failed read does.
bool Existed(Session& session, FileId file);
std::uint64_t OriginalSize(Session& session, FileId file);

enum class FileChange { kNone, kCreated, kChanged };
// What the writes did to the file: a file no command opened is unchanged.
FileChange ChangeOf(Session& session, FileId file);

// True when some file would be created, removed, resized or rewritten with
// other bytes; visits the path of each such file, as the store opened it.
bool AnyFileChanged(Session& session);
void ForEachChangedFile(Session& session, const std::function<void(const std::string&)>& visit);

}  // namespace tavorin::changes
