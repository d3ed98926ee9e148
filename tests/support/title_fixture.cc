/*
 * Builds starting and expected contents of a host's files in memory, and the progress lines that
 * the commands should print. Single-field edits go through SetField to RecordSpan, which turns a
 * record kind and number into a bounds-checked view of the bytes, so an edit outside the file
 * throws instead of growing it. Title and index numbers start at 1, while the info sections are
 * reached as record 0. Functions that take a TitleLayout work for boards and file areas alike.
 */
#include "support/title_fixture.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <stdexcept>

#include "support/run.h"

namespace tavorin::test {

// The last three values are the highest area, the first area with a record and the shown offset:
// summaries exist for areas 0 to 150, and message number 0 is shown as 1.
const TitleLayout kBoardLayout{
    "boards",           "-RBC",
    "(tw)bbst",         kinds::kBbsTitle,
    kinds::kBbsInfo,    kinds::kBoardRecord,
    bbs_title::Status,  bbs_title::AreaNo,
    bbs_title::MsgNo,   bbs_title::PrevTitleNo,
    bbs_title::NextTitleNo,
    150,                0,
    1,
};

// Here areas 1 to 30 have summaries, and an entry number is shown unchanged.
const TitleLayout kFileAreaLayout{
    "file areas",       "-RFC",
    "(tw)fswt",         kinds::kFswTitle,
    kinds::kFswInfo,    kinds::kFileAreaRecord,
    fsw_title::Status,  fsw_title::AreaNo,
    fsw_title::EntryNo, fsw_title::PrevTitleNo,
    fsw_title::NextTitleNo,
    30,                 1,
    0,
};

namespace {

template <typename File>
auto RecordSpan(File& file, const RecordKind& kind, std::uint32_t number) {
  std::uint64_t offset = RecordOffset(kind, number);
  if (file.size() < offset + kind.size) throw std::logic_error("record past the end of the file");
  return std::span(file).subspan(offset, kind.size);
}

std::string Format(const char* format, std::uint32_t n, std::uint32_t total, std::uint32_t area,
                   std::uint32_t shown, std::uint32_t prev, std::uint32_t next) {
  char line[160];
  // The title number n goes in twice, first and between the two links. The casts match the %lu and
  // %u of the formats.
  std::snprintf(line, sizeof line, format, static_cast<unsigned long>(n),
                static_cast<unsigned long>(total), static_cast<unsigned>(area),
                static_cast<unsigned>(shown), static_cast<unsigned long>(prev),
                static_cast<unsigned long>(n), static_cast<unsigned long>(next));
  return Sjis(line);
}

}  // namespace

Bytes TitleFile(const TitleLayout& layout, const std::vector<Header>& headers) {
  Bytes file = Filled(headers.size() * layout.title.stride);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    PutHeader(file, layout, static_cast<std::uint32_t>(i + 1), headers[i]);
  }
  return file;
}

void PutHeader(Bytes& file, const TitleLayout& layout, std::uint32_t title_no, const Header& h) {
  std::span<std::uint8_t> image = RecordSpan(file, layout.title, title_no);
  // Whatever the record held goes first, so a second PutHeader on one title leaves no old text
  // behind.
  std::fill(image.begin(), image.end(), kFiller);
  Set(image, layout.status, h.status);
  Set(image, layout.area_no, h.area);
  Set(image, layout.number, h.number);
  Set(image, layout.prev, h.prev);
  Set(image, layout.next, h.next);
}

std::uint32_t GetField(const Bytes& file, const RecordKind& kind, std::uint32_t number, Field f) {
  return Get(RecordSpan(file, kind, number), f);
}

void SetField(Bytes& file, const RecordKind& kind, std::uint32_t number, Field f,
              std::uint32_t value) {
  Set(RecordSpan(file, kind, number), f, value);
}

void SetLinks(Bytes& file, const TitleLayout& layout, std::uint32_t title_no, std::uint32_t prev,
              std::uint32_t next) {
  SetField(file, layout.title, title_no, layout.prev, prev);
  SetField(file, layout.title, title_no, layout.next, next);
}

// The links and the number stay, so the expected file shows that a deletion changes just these two
// fields.
void MarkDeleted(Bytes& file, const TitleLayout& layout, std::uint32_t title_no) {
  SetField(file, layout.title, title_no, layout.status, 0);
  SetField(file, layout.title, title_no, layout.area_no, 999);
}

void SetSummary(Bytes& system, const TitleLayout& layout, std::uint32_t area, std::uint32_t count,
                std::uint32_t first, std::uint32_t last) {
  const auto number = static_cast<std::uint16_t>(area);
  SetField(system, layout.area, number, area_chain::TitleCount, count);
  SetField(system, layout.area, number, area_chain::FirstTitleNo, first);
  SetField(system, layout.area, number, area_chain::LastTitleNo, last);
  // The record stores the end of the chain in two fields, and they have to agree.
  SetField(system, layout.area, number, area_chain::TailTitleNo, last);
}

void ClearSummaries(Bytes& system, const TitleLayout& layout) {
  // Both ends are included: 151 board areas, 30 file areas.
  for (std::uint32_t a = layout.first_stored_area; a <= layout.area_limit; ++a) {
    SetSummary(system, layout, a, 0, 0, 0);
  }
}

Bytes SystemFile(std::uint32_t bbs_total, std::uint32_t fsw_total) {
  Bytes system = Filled(kSystemFileSize);
  SetField(system, kinds::kBbsInfo, 0, title_info::TitleTotal, bbs_total);
  SetField(system, kinds::kFswInfo, 0, title_info::TitleTotal, fsw_total);
  return system;
}

void PutText(Bytes& bbst, std::uint32_t title_no, Field f, const std::string& text) {
  std::span<std::uint8_t> field =
      RecordSpan(bbst, kinds::kBbsTitle, title_no).subspan(f.offset, f.width);
  // Checked before the copy, which would otherwise run into the bytes after the field.
  if (text.size() > field.size()) throw std::logic_error("text wider than its field");
  std::copy(text.begin(), text.end(), field.begin());
  if (text.size() < field.size()) field[text.size()] = 0;
}

void PutStamp(Bytes& bbst, std::uint32_t title_no, const std::string& date,
              const std::string& time, const std::string& am_pm) {
  PutText(bbst, title_no, bbs_title::DateText, date);
  PutText(bbst, title_no, bbs_title::TimeText, time);
  PutText(bbst, title_no, bbs_title::AmPmText, am_pm);
}

// The caller adds the layout's shown_offset beforehand. With 3, 10, 2, 5, 1, 4 the numbers come
// out as 3/10:2:5:(1)←(3)→(4), each padded to its width.
std::string ChainLine(std::uint32_t n, std::uint32_t total, std::uint32_t area,
                      std::uint32_t shown, std::uint32_t prev, std::uint32_t next) {
  return Format("%7lu/%7lu:%3u:%5u:(%7lu)←(%7lu)→(%7lu)\n", n, total, area, shown, prev, next);
}

std::string ChainDeletedLine(std::uint32_t n, std::uint32_t total, std::uint32_t area,
                             std::uint32_t shown, std::uint32_t prev, std::uint32_t next) {
  return Format("%7lu/%7lu:%3u:%5u:(%7lu)←(%7lu)→(%7lu) << 削除\n", n, total, area, shown, prev,
                next);
}

std::string IndexLine(std::uint32_t n, std::uint32_t total, std::uint32_t board,
                      std::uint32_t list_no, const std::string& caption) {
  // Only the numbers pass through the fixed buffer. The caption is appended as it comes, so it may
  // be of any length and must already be in Shift-JIS.
  char head[64];
  std::snprintf(head, sizeof head, "%7lu/%7lu:%3u:%5u:", static_cast<unsigned long>(n),
                static_cast<unsigned long>(total), static_cast<unsigned>(board),
                static_cast<unsigned>(list_no));
  return head + caption + "\n";
}

Bytes IndexFile(const std::vector<IndexEntry>& entries) {
  Bytes file(entries.size() * board_index_entry::kSize, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto number = static_cast<std::uint32_t>(i + 1);
    SetField(file, kinds::kBoardIndexEntry, number, board_index_entry::TitleNo,
             entries[i].title_no);
    SetField(file, kinds::kBoardIndexEntry, number, board_index_entry::EntryUsed,
             entries[i].used);
    SetField(file, kinds::kBoardIndexEntry, number, board_index_entry::Minutes,
             entries[i].minutes);
  }
  return file;
}

}  // namespace tavorin::test
