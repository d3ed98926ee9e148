#pragma once

// Directory entries of a FAT volume: the 8.3 names as MS-DOS writes them (upper
// case, space padded, 0x05 for a first byte 0xE5), with the lower-case flags
// that other systems set applied when a name is shown; long-name entries are
// no entries of their own. The dates and times of a change in DOS's form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "clock/clock.h"

namespace tavorin::fat {

inline constexpr std::size_t kEntrySize = 32;
using EntryBytes = std::array<std::uint8_t, kEntrySize>;

// Fields of a directory entry.
namespace dirent {
constexpr std::size_t kName = 0;  // 8 + 3 bytes
constexpr std::size_t kNameSize = 11;
constexpr std::size_t kAttributes = 11;
constexpr std::size_t kCaseFlags = 12;
constexpr std::size_t kTime = 22;
constexpr std::size_t kDate = 24;
constexpr std::size_t kFirstHigh = 20;
constexpr std::size_t kFirst = 26;
constexpr std::size_t kSize = 28;
constexpr std::uint8_t kEnd = 0x00;
constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::uint8_t kLeadE5 = 0x05;  // a name whose first byte is 0xE5
constexpr std::uint8_t kLabel = 0x08;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kArchive = 0x20;
constexpr std::uint8_t kLongName = 0x0F;
constexpr std::uint8_t kLowerBase = 0x08;
constexpr std::uint8_t kLowerExtension = 0x10;
}  // namespace dirent

// The first cluster an entry names: the high half counts on FAT32 only.
std::uint32_t FirstCluster(const std::uint8_t* entry, int bits);
void SetFirstCluster(std::uint8_t* entry, std::uint32_t cluster, int bits);

// The name an entry shows: "NAME.EXT", the lower-case flags applied.
std::string EntryName(const std::uint8_t* entry);
// A file's or directory's own entry: no end, deleted, long-name, label, "." or "..".
bool LiveEntry(const std::uint8_t* entry);
// A long-name entry that is not deleted.
bool LongNameEntry(const std::uint8_t* entry);
// True when the names are one, ASCII case aside where `ignore_case`.
bool SameName(const std::string& a, const std::string& b, bool ignore_case);
// The name with its ASCII letters in lower case: one for any two names that
// FAT takes for one.
std::string FoldedName(std::string name);
// The entry of a new file named `name`, stamped now; false when the name has
// no 8.3 form (too long, a character MS-DOS refuses, both cases in one part).
bool NewEntry(const std::string& name, EntryBytes& entry, const CalendarReading& now);
// The checksum that ties long-name entries to their short entry.
std::uint8_t LongNameChecksum(const std::uint8_t* name);

// DOS's form of a date and time of the calendar clock.
std::uint16_t DosDate(const CalendarReading& now);
std::uint16_t DosTime(const CalendarReading& now);

}  // namespace tavorin::fat
