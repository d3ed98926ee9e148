/*
 * Translates between the raw 32-byte directory entries of a FAT volume and the names, cluster
 * numbers and times the volume code works with. On the way in, a listing passes each entry through
 * LiveEntry before EntryName and FirstCluster read it; on the way out, NewEntry builds a whole
 * entry in memory, each half of the name checked and filled by FillPart. Nothing here touches the
 * disk or keeps state: the functions work on the caller's bytes, which must span the fields they
 * use.
 */
#include "platform/fat_names.h"

#include <algorithm>
#include <cstring>

#include "clock/clock.h"
#include "platform/bytes.h"

namespace tavorin::fat {

namespace {


// ASCII only and free of the locale, so bytes from 0x80 pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool SameName(const std::string& a, const std::string& b, bool ignore_case) {
  if (!ignore_case) return a == b;
  // The four-iterator form also compares lengths, so a name never equals its own prefix.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string FoldedName(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), Lower);
  return name;
}

// One part of an 8.3 name as the listing shows it.
std::string NamePart(const std::uint8_t* bytes, std::size_t size, bool lower) {
  std::string part(reinterpret_cast<const char*>(bytes), size);
  // For a part of spaces alone the search gives npos, and npos + 1 wraps to 0, so the whole part
  // is erased.
  part.erase(part.find_last_not_of(' ') + 1);
  if (lower) std::transform(part.begin(), part.end(), part.begin(), Lower);
  return part;
}

std::string EntryName(const std::uint8_t* entry) {
  std::uint8_t name[dirent::kNameSize];
  std::memcpy(name, entry + dirent::kName, sizeof name);
  // Done on the copy, so the caller's entry keeps its stored 0x05.
  if (name[0] == dirent::kLeadE5) name[0] = dirent::kDeleted;
  const std::uint8_t flags = entry[dirent::kCaseFlags];
  std::string base = NamePart(name, 8, (flags & dirent::kLowerBase) != 0);
  std::string extension = NamePart(name + 8, 3, (flags & dirent::kLowerExtension) != 0);
  return extension.empty() ? base : base + "." + extension;
}

bool LiveEntry(const std::uint8_t* entry) {
  const std::uint8_t attributes = entry[dirent::kAttributes];
  if (entry[0] == dirent::kEnd || entry[0] == dirent::kDeleted) return false;
  if ((attributes & dirent::kLongName) == dirent::kLongName) return false;
  if ((attributes & dirent::kLabel) != 0) return false;
  // NameCharacter refuses a dot, so no name made here is hidden by this test.
  return entry[0] != '.';
}

bool LongNameEntry(const std::uint8_t* entry) {
  return entry[0] != dirent::kDeleted && entry[0] != dirent::kEnd &&
         (entry[dirent::kAttributes] & dirent::kLongName) == dirent::kLongName;
}

// Characters MS-DOS takes in a name besides letters, digits and bytes from 0x80.
bool NameCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    return true;
  }
  // strchr also finds the terminating zero, hence the separate test for it.
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// Fills one part of an 8.3 name; false when it does not fit or mixes cases,
// which only a long name could keep. `lower` tells of a part in lower case.
bool FillPart(const std::string& part, std::uint8_t* out, std::size_t size, bool& lower) {
  if (part.size() > size) return false;
  bool has_lower = false;
  bool has_upper = false;
  for (char c : part) {
    if (!NameCharacter(c)) return false;
    has_lower = has_lower || (c >= 'a' && c <= 'z');
    has_upper = has_upper || (c >= 'A' && c <= 'Z');
  }
  if (has_lower && has_upper) return false;
  lower = has_lower;
  // An empty part passes and becomes all spaces, which is how a missing extension is stored.
  std::memset(out, ' ', size);
  for (std::size_t i = 0; i < part.size(); ++i) out[i] = static_cast<std::uint8_t>(Upper(part[i]));
  return true;
}

// The new entry of a file named `name`; false when it has no 8.3 form.
bool NewEntry(const std::string& name, EntryBytes& entry, const CalendarReading& now) {
  entry.fill(0);
  // Splits at the first dot: in "a.b.c" the extension is "b.c", which FillPart refuses for its
  // dot.
  const std::size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  bool lower_base = false;
  bool lower_extension = false;
  if (base.empty() || !FillPart(base, entry.data(), 8, lower_base) ||
      !FillPart(extension, entry.data() + 8, 3, lower_extension)) {
    return false;
  }
  // Must follow FillPart: a first byte 0xE5 left as it is would mark the new entry deleted.
  if (entry[0] == dirent::kDeleted) entry[0] = dirent::kLeadE5;
  entry[dirent::kAttributes] = dirent::kArchive;
  entry[dirent::kCaseFlags] = static_cast<std::uint8_t>((lower_base ? dirent::kLowerBase : 0) |
                                                        (lower_extension ? dirent::kLowerExtension : 0));
  StoreU16(entry.data() + dirent::kTime, DosTime(now));
  StoreU16(entry.data() + dirent::kDate, DosDate(now));
  return true;
}

std::uint8_t LongNameChecksum(const std::uint8_t* name) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < dirent::kNameSize; ++i) {
    // Rotates the sum right by one bit, then adds the byte modulo 256: 0x41 turns to 0xA0, and
    // adding 0x42 gives 0xE2.
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  }
  return sum;
}


std::uint32_t FirstCluster(const std::uint8_t* entry, int bits) {
  const std::uint32_t high = bits == 32 ? LoadU16(entry + dirent::kFirstHigh) : 0u;
  // On FAT32, high 0x0001 and low 0x2345 give cluster 0x12345.
  return LoadU16(entry + dirent::kFirst) | high << 16;
}

void SetFirstCluster(std::uint8_t* entry, std::uint32_t cluster, int bits) {
  StoreU16(entry + dirent::kFirst, cluster);
  if (bits == 32) StoreU16(entry + dirent::kFirstHigh, cluster >> 16);
}

std::uint16_t DosDate(const CalendarReading& now) {
  // The year has seven bits, 0 to 127 from 1980; 15 March 2024 packs as 44, 3 and 15, or 0x586F.
  const int year = std::clamp(now.year, 1980, 2107) - 1980;
  return static_cast<std::uint16_t>(year << 9 | now.month << 5 | now.day);
}

std::uint16_t DosTime(const CalendarReading& now) {
  // The low five bits, for seconds, stay zero: 13:45 gives 0x6DA0.
  return static_cast<std::uint16_t>(now.hour << 11 | now.minute << 5);
}

}  // namespace tavorin::fat
