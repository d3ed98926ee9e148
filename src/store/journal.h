#pragma once

// The undo journal "(tv)undo" of a run that rewrites records in place, so that
// a run stopped part-way (killed, power lost, a failed write) loses nothing.
//
// Before its first in-place write the run saves the original bytes of every
// record it will rewrite, then commits the journal: the header, written last,
// carries the number of entries and a checksum over them, and the journal is on
// disk before any in-place write begins. The run removes the journal only once
// every write is on disk. Hence a complete journal found at the start of a run
// means an earlier run may have stopped part-way, and putting its bytes back
// returns every record to its state before that run; an incomplete journal
// means no in-place write had started, and it is simply dropped.

#include <cstdint>

#include "store/catalogue.h"
#include "store/records.h"

namespace tavorin {

inline constexpr char kJournalName[] = "(tv)undo";

// The header at the start of the file, then the entries one after another.
namespace journal_header {
inline constexpr std::uint32_t kSize = 16;
inline constexpr Field Magic{0, 8, "Magic"};
inline constexpr Field EntryCount{8, 4, "EntryCount"};
inline constexpr Field Checksum{12, 4, "Checksum"};
static_assert(FieldsFit({Magic, EntryCount, Checksum}, kSize));
}  // namespace journal_header

// An entry: where the saved bytes belong, then the bytes themselves.
namespace journal_entry {
inline constexpr std::uint32_t kSize = 8;
inline constexpr Field FileNo{0, 2, "FileNo"};
inline constexpr Field Size{2, 2, "Size"};
inline constexpr Field Offset{4, 4, "Offset"};
static_assert(FieldsFit({FileNo, Size, Offset}, kSize));
}  // namespace journal_entry

// Puts back the bytes of a complete journal into the files it names, which the
// caller has open, and removes the journal. Does nothing when there is none.
void JournalRecover();

// Starts a new journal; a journal that cannot be created stops the program.
void JournalBegin();
// Saves the current bytes of records `first` to `first + count - 1` of a kind
// and returns how many of them could be read whole; the caller must not rewrite
// the others. Adjacent records of a kind without gaps between its slots share
// an entry, which keeps the journal of a large user file quick to write.
std::uint32_t JournalSave(const RecordKind& kind, std::uint32_t first, std::uint32_t count = 1);
// Puts the journal on disk; the in-place writes may begin after it.
void JournalCommit();
// Removes the journal once the caller has closed the files it names.
void JournalFinish();

}  // namespace tavorin
