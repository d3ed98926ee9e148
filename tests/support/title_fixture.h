#pragma once

// Builders for the title files, the area records and the board index files of
// a test host. Every byte that a builder does not set is kFiller, so a command
// that writes a byte it does not own shows up in a whole-file comparison.
//
// A TitleLayout describes one kind of chained header (board messages or
// file-area entries) as the tests see it, so that one test body can run over
// both repairs.

#include <cstdint>
#include <string>
#include <vector>

#include "store/catalogue.h"
#include "store/records.h"
#include "support/host.h"

namespace tavorin::test {

struct TitleLayout {
  const char* name;        // for failure messages
  const char* option;      // the command line option of the repair
  const char* title_file;  // "(tw)bbst" or "(tw)fswt"
  RecordKind title;        // the header kind
  RecordKind info;         // the section that holds TitleTotal
  RecordKind area;         // the area record kind
  Field status, area_no, number, prev, next;
  std::uint32_t area_limit;         // highest AreaNo of a live header
  std::uint32_t first_stored_area;  // lowest area with a record
  std::uint32_t shown_offset;       // added to the number in progress lines
};

extern const TitleLayout kBoardLayout;
extern const TitleLayout kFileAreaLayout;

// The fields of a header that the commands look at; all other bytes are filler.
struct Header {
  std::uint32_t status;
  std::uint32_t area;
  std::uint32_t number;
  std::uint32_t prev;
  std::uint32_t next;
};

// A title file of whole slots, header i + 1 in slot i.
Bytes TitleFile(const TitleLayout& layout, const std::vector<Header>& headers);
void PutHeader(Bytes& file, const TitleLayout& layout, std::uint32_t title_no, const Header& h);
std::uint32_t GetField(const Bytes& file, const RecordKind& kind, std::uint32_t number, Field f);
void SetField(Bytes& file, const RecordKind& kind, std::uint32_t number, Field f,
              std::uint32_t value);

// Expected edits of the repair.
void SetLinks(Bytes& file, const TitleLayout& layout, std::uint32_t title_no, std::uint32_t prev,
              std::uint32_t next);
void MarkDeleted(Bytes& file, const TitleLayout& layout, std::uint32_t title_no);
void SetSummary(Bytes& system, const TitleLayout& layout, std::uint32_t area, std::uint32_t count,
                std::uint32_t first, std::uint32_t last);
// Every stored area summary set to an empty chain.
void ClearSummaries(Bytes& system, const TitleLayout& layout);

// A system file of filler with both TitleTotal counters set.
Bytes SystemFile(std::uint32_t bbs_total, std::uint32_t fsw_total);

// Writes a text into a board header's field: the bytes, then a NUL when it
// fits; the bytes after the NUL stay filler. A text as long as the field has
// no NUL at all.
void PutText(Bytes& bbst, std::uint32_t title_no, Field f, const std::string& text);
// DateText, TimeText and AmPmText of a board header.
void PutStamp(Bytes& bbst, std::uint32_t title_no, const std::string& date,
              const std::string& time, const std::string& am_pm);

// The progress lines, as the exact Shift-JIS bytes printed.
std::string ChainLine(std::uint32_t n, std::uint32_t total, std::uint32_t area,
                      std::uint32_t shown, std::uint32_t prev, std::uint32_t next);
std::string ChainDeletedLine(std::uint32_t n, std::uint32_t total, std::uint32_t area,
                             std::uint32_t shown, std::uint32_t prev, std::uint32_t next);
std::string IndexLine(std::uint32_t n, std::uint32_t total, std::uint32_t board,
                      std::uint32_t list_no, const std::string& caption);

struct IndexEntry {
  std::uint32_t title_no;
  std::uint32_t used;
  std::uint32_t minutes;
};
// An index file holding these entries from entry 1 on, reserved bytes zero.
Bytes IndexFile(const std::vector<IndexEntry>& entries);

}  // namespace tavorin::test
