#pragma once

// The undo journal "(tv)undo" of a run that rewrites records in place, so that
// a run stopped part-way (killed, power lost, a failed write) loses nothing.
//
// Before its first in-place write the run saves the original bytes of every
// record it will rewrite under a temporary name, "(tv)undn", ends them with
// the header (the number of entries and a checksum over them), puts the file
// on the disk and only then renames it "(tv)undo", and syncs the directory:
// the in-place writes begin after that. The run removes the journal only once
// every write is on disk. Hence a journal found under its name is always
// complete, and putting its bytes back returns every record to its state
// before the run that wrote it; one that does not read back whole as its
// header says (cut, its header gone or changed, an entry changed), or cannot
// be opened or read at all, was damaged after that run had begun to write:
// the records may be half rewritten, nothing can put them back, and no run
// that writes may go on. A file left under the temporary name was never
// complete, no in-place write had begun, and the next journal replaces it.
//
// A complete journal is put back only while the host has not touched its
// records since: every entry also carries checksums of the bytes the run was
// going to write there, one per stage of the run that writes the record. Every
// piece of a record (the record cut at each 512-byte sector of its file, where
// a stopped write may tear it) must hold its saved bytes or the bytes of one
// stage; anything else was written by someone else, and putting the saved bytes
// back would undo that. The checksums are computed from the saved bytes with
// the run's own functions, one record image at a time, before the commit.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "store/catalogue.h"
#include "store/records.h"

namespace tavorin {

inline constexpr char kJournalName[] = "(tv)undo";
// A name the host never uses, an 8.3 name as its own are.
inline constexpr char kJournalTemporaryName[] = "(tv)undn";
inline constexpr std::uint32_t kJournalSector = 512;

// The header at the start of the file, then the entries one after another.
namespace journal_header {
inline constexpr std::uint32_t kSize = 16;
inline constexpr Field Magic{0, 8, "Magic"};
inline constexpr Field EntryCount{8, 4, "EntryCount"};
inline constexpr Field Checksum{12, 4, "Checksum"};
static_assert(FieldsFit({Magic, EntryCount, Checksum}, kSize));
}  // namespace journal_header

// An entry: where the saved bytes belong and how many records they hold, then
// the bytes themselves, then for each stage a 32-bit checksum of every piece
// of every record, in file order.
namespace journal_entry {
inline constexpr std::uint32_t kSize = 12;
inline constexpr Field FileNo{0, 2, "FileNo"};
inline constexpr Field Size{2, 2, "Size"};
inline constexpr Field Offset{4, 4, "Offset"};
inline constexpr Field Records{8, 2, "Records"};
inline constexpr Field Stages{10, 2, "Stages"};
static_assert(FieldsFit({FileNo, Size, Offset, Records, Stages}, kSize));
}  // namespace journal_entry

// The checksums of the entries and of the pieces start from this value.
inline constexpr std::uint32_t kJournalChecksumSeed = 2166136261u;

// What a run's journal holds while the run writes it.
struct JournalWork {
  std::uint32_t entries = 0;
  std::uint32_t checksum = kJournalChecksumSeed;
  std::uint64_t end = journal_header::kSize;
  std::array<bool, static_cast<std::size_t>(FileId::kCount)> named{};  // the files it names
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> image;  // a stage's records, or the records as they are now
};

class Session;

// What lies under the journal's name.
enum class JournalState {
  kNone,      // no journal
  kComplete,  // its entries read back whole as its header says, or it is of an
              // earlier format, which only the monthly run's recovery refuses
  kDamaged,   // anything else: it cannot be put back
};

struct JournalLook {
  JournalState state = JournalState::kNone;
  const char* damage = "";  // what is wrong with a damaged one, in English
};

// Looks at the journal through the files in use and changes nothing. A journal
// that is there but cannot be opened (no access, not a regular file, a link
// that leads nowhere) or read stops the program as a file that cannot be read
// does, with a line that says what to do.
JournalLook LookAtJournal(Session& session);

enum class Recovery {
  kNone,     // no journal: nothing to put back
  kPutBack,  // the saved bytes are back and the journal is gone
  kStale,    // the records changed since the journal: nothing written, journal kept
};

// Puts back the bytes of a complete journal into the files it names, which the
// caller has open, and removes the journal; the caller reports kStale. A
// journal of an earlier format carries no checksums and counts as stale, and
// so does one found damaged, which the caller has refused before.
Recovery JournalRecover(Session& session);

}  // namespace tavorin
