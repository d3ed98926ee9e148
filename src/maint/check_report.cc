#include "maint/check_report.h"

// Each finding comes from a record that the overlay holds with other bytes than
// the disk: the record is read both ways and its named fields compared, so a
// finding always stands for a byte a repair would change. Records are visited
// through the overlay's changed ranges, not by a scan of the whole file, and
// the lines are printed as they are found, so nothing grows with the host.

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "maint/check_texts.h"
#include "store/catalogue.h"
#include "store/console.h"
#include "store/data_names.h"
#include "store/handle_table.h"
#include "store/index_files.h"
#include "store/journal.h"
#include "store/overlay.h"

namespace tavorin::check {

namespace {

namespace texts = check_texts;

constexpr const char* kKindNames[kKindCount] = {
    texts::kKindHeaderLinks, texts::kKindDuplicates, texts::kKindSummaries,
    texts::kKindIndexFiles,  texts::kKindUserFields, texts::kKindMailLinks,
    texts::kKindJournal,     texts::kKindOther,
};

// The paths of the host's files, each resolved at its first use in a check:
// a check changes no name on the disk, and a lookup of the system file's name
// makes the store learn the directory's names afresh.
std::array<std::string, static_cast<std::size_t>(FileId::kCount)> resolved_paths;

const std::string& PathOf(FileId file) {
  std::string& path = resolved_paths[static_cast<std::size_t>(file)];
  if (path.empty()) path = DataPath(CatalogueEntry(file).name);
  return path;
}

// --- Comparing records ----------------------------------------------------------

constexpr std::size_t kLargestRecord = user_record::kSize;

using Bytes = std::span<const std::uint8_t>;

// The record at `offset` as the disk holds it and as the repair left it; false
// when the repair left no whole record there.
bool ReadBoth(const std::string& path, std::uint64_t offset, std::span<std::uint8_t> was,
              std::span<std::uint8_t> now) {
  std::fill(was.begin(), was.end(), 0);
  overlay::ReadOriginal(path, offset, was.data(), was.size());
  return overlay::ReadCurrent(path, offset, now.data(), now.size()) == now.size();
}

// Calls visit(number, was, now) for each record of the kind that the repair
// would change, in record order.
template <typename Visit>
void ForEachChangedRecord(const RecordKind& kind, Visit visit) {
  const std::string path = PathOf(kind.file);
  std::array<std::uint8_t, kLargestRecord> was_bytes{};
  std::array<std::uint8_t, kLargestRecord> now_bytes{};
  const std::span<std::uint8_t> was(was_bytes.data(), kind.size);
  const std::span<std::uint8_t> now(now_bytes.data(), kind.size);
  std::uint64_t next = 0;  // the first slot not yet looked at
  overlay::ForEachChange(path, [&](std::uint64_t offset, std::uint64_t size) {
    if (offset + size <= kind.base) return;
    std::uint64_t first = offset < kind.base ? 0 : (offset - kind.base) / kind.stride;
    std::uint64_t last = (offset + size - 1 - kind.base) / kind.stride;
    for (std::uint64_t slot = std::max(first, next); slot <= last; ++slot) {
      std::uint64_t number = kind.one_based ? slot + 1 : slot;
      if (number > 0xFFFFFFFFu) break;
      if (!ReadBoth(path, kind.base + slot * kind.stride, was, now)) continue;
      if (std::equal(was.begin(), was.end(), now.begin())) continue;
      visit(static_cast<std::uint32_t>(number), Bytes(was), Bytes(now));
    }
    next = std::max(next, last + 1);
  });
}

// One line for a field whose stored value the repair would replace.
void CheckField(const char* label, unsigned number, Field field, Bytes was, Bytes now,
                Findings& findings, Kind kind) {
  if (Get(was, field) == Get(now, field)) return;
  Print(texts::kStoredComputed, label, number, field.name,
        static_cast<unsigned long>(Get(was, field)), static_cast<unsigned long>(Get(now, field)));
  Print("\n");
  ++findings.counts[kind];
}

// The slots a scan of the file visits: its count in the system file, cut to
// the whole records the file holds. A count past the end is noted, since no
// repair changes it.
std::uint64_t SlotsInUse(const RecordKind& counter, Field field, const RecordKind& records) {
  std::array<std::uint8_t, kLargestRecord> section{};
  const std::string system = PathOf(FileId::kSystem);
  if (overlay::ReadOriginal(system, counter.base, section.data(), counter.size) != counter.size) {
    return 0;
  }
  overlay::CheckMappedReads(system);
  const std::uint64_t total = Get(std::span(section.data(), counter.size), field);
  const overlay::FileState file = overlay::StateOf(PathOf(records.file));
  const std::uint64_t whole = file.original_size < records.size
                                  ? 0
                                  : (file.original_size - records.size) / records.stride + 1;
  if (total <= whole) return total;
  if (file.existed) {
    Print(texts::kTotalPastEnd, CatalogueEntry(records.file).name, field.name,
          static_cast<unsigned long>(total), static_cast<unsigned long>(whole));
    Print("\n");
  }
  return whole;
}

// --- Boards and file areas --------------------------------------------------------

struct AreaCheck {
  const char* label;  // as the findings name the area
  const RecordKind* title;
  const RecordKind* info;
  const RecordKind* area;
  Field status;
  Field area_no;
  Field prev;
  Field next;
  std::uint16_t area_limit;
  std::uint16_t first_stored_area;
  bool indexed;
};

constexpr AreaCheck kBoards{"BBS",
                            &kinds::kBbsTitle,
                            &kinds::kBbsInfo,
                            &kinds::kBoardRecord,
                            bbs_title::Status,
                            bbs_title::AreaNo,
                            bbs_title::PrevTitleNo,
                            bbs_title::NextTitleNo,
                            kLastBoard,
                            0,
                            true};

constexpr AreaCheck kFileAreas{"FSW",
                               &kinds::kFswTitle,
                               &kinds::kFswInfo,
                               &kinds::kFileAreaRecord,
                               fsw_title::Status,
                               fsw_title::AreaNo,
                               fsw_title::PrevTitleNo,
                               fsw_title::NextTitleNo,
                               kLastFileArea,
                               1,
                               false};

constexpr Field kSummaryFields[] = {area_chain::TitleCount, area_chain::FirstTitleNo,
                                    area_chain::LastTitleNo, area_chain::TailTitleNo};

constexpr std::uint32_t kDeletedAreaNo = 999;

bool IsDeletion(const AreaCheck& check, Bytes was, Bytes now) {
  return Get(was, check.status) == 1 && Get(now, check.status) == 0 &&
         Get(now, check.area_no) == kDeletedAreaNo;
}

// Prints each duplicate as it is met; counts the relinked headers per area.
std::vector<unsigned long> CheckHeaders(const AreaCheck& check, Findings& findings) {
  std::vector<unsigned long> relinked(check.area_limit + 1u);
  ForEachChangedRecord(*check.title, [&](std::uint32_t title_no, Bytes was, Bytes now) {
    const std::uint32_t area = Get(was, check.area_no);
    if (IsDeletion(check, was, now)) {
      Print(texts::kDuplicate, check.label, static_cast<unsigned>(area),
            static_cast<unsigned long>(title_no));
      Print("\n");
      ++findings.counts[kDuplicates];
    } else if (area <= check.area_limit) {
      ++relinked[area];
    }
  });
  return relinked;
}

// The system file's bytes that hold the records of the areas, read both ways
// at once; `now` ends where the repair left the file.
struct AreaRecords {
  std::uint64_t start = 0;
  std::vector<std::uint8_t> was;
  std::vector<std::uint8_t> now;
};

AreaRecords ReadAreaRecords(const AreaCheck& check) {
  AreaRecords records;
  records.start = RecordOffset(*check.area, check.first_stored_area);
  const auto size = static_cast<std::size_t>(RecordOffset(*check.area, check.area_limit) +
                                             check.area->size - records.start);
  const std::string system = PathOf(FileId::kSystem);
  records.was.resize(size);
  records.now.resize(size);
  overlay::ReadOriginal(system, records.start, records.was.data(), size);
  records.now.resize(overlay::ReadCurrent(system, records.start, records.now.data(), size));
  overlay::CheckMappedReads(system);
  return records;
}

void CheckSummary(const AreaCheck& check, const AreaRecords& records, std::uint16_t area,
                  Findings& findings) {
  const auto at = static_cast<std::size_t>(RecordOffset(*check.area, area) - records.start);
  if (at + check.area->size > records.now.size()) return;  // no whole record left there
  const Bytes was_record(records.was.data() + at, check.area->size);
  const Bytes now_record(records.now.data() + at, check.area->size);
  for (Field field : kSummaryFields) {
    CheckField(check.label, area, field, was_record, now_record, findings, kSummaries);
  }
}

// The names, folded to one case, of the files the overlay has seen: an index
// file it never saw was neither opened nor created, so it stays as it is.
std::set<std::string> SeenNames() {
  std::set<std::string> names;
  for (const std::string& path : overlay::Paths()) {
    names.insert(FoldedName(std::filesystem::path(path).filename().string()));
  }
  return names;
}

void CheckIndexFile(std::uint16_t board, const std::set<std::string>& seen, Findings& findings) {
  const std::string name = BoardIndexName(board);
  if (!seen.contains(FoldedName(name))) return;
  const std::string path = DataPath(name);
  const overlay::FileState state = overlay::StateOf(path);
  const char* format = nullptr;
  if (!state.existed && state.exists) {
    format = texts::kIndexCreated;
  } else if (overlay::Changed(path)) {
    format = texts::kIndexChanged;
  }
  if (format == nullptr) return;
  Print(format, static_cast<unsigned>(board), name.c_str());
  Print("\n");
  ++findings.counts[kIndexFiles];
}

// Up to `size` bytes at `offset` of the disk's file: in its mapping where
// there is one, else read into the buffer.
Bytes OriginalPiece(const std::string& path, Bytes mapped, std::uint64_t offset, std::size_t size,
                    std::vector<std::uint8_t>& buffer) {
  if (mapped.empty()) {
    buffer.resize(size);
    return Bytes(buffer.data(), overlay::ReadOriginal(path, offset, buffer.data(), size));
  }
  if (offset >= mapped.size()) return {};
  return mapped.subspan(static_cast<std::size_t>(offset),
                        static_cast<std::size_t>(std::min<std::uint64_t>(size, mapped.size() - offset)));
}

// Headers that claim to be live in an area past the last one: no repair
// chains, counts or changes them. The file is read in large pieces, once.
void NoteHeadersPastLastArea(const AreaCheck& check, std::uint64_t slots) {
  constexpr std::uint64_t kSlotsPerPiece = 256;
  const RecordKind& kind = *check.title;
  const std::string path = PathOf(kind.file);
  const Bytes mapped = overlay::MappedOriginal(path);
  std::vector<std::uint8_t> buffer;
  unsigned long count = 0;
  std::uint64_t first = 0;
  for (std::uint64_t n = 1; n <= slots; n += kSlotsPerPiece) {
    const Bytes piece = OriginalPiece(path, mapped, RecordOffset(kind, static_cast<std::uint32_t>(n)),
                                      kSlotsPerPiece * kind.stride, buffer);
    for (std::uint64_t i = 0; i < kSlotsPerPiece && n + i <= slots; ++i) {
      if ((i * kind.stride) + kind.size > piece.size()) break;
      const Bytes header(piece.data() + i * kind.stride, kind.size);
      if (Get(header, check.status) != 1 || Get(header, check.area_no) <= check.area_limit) continue;
      if (count++ == 0) first = n + i;
    }
  }
  overlay::CheckMappedReads(path);
  if (count == 0) return;
  Print(texts::kAreaPastLast, CatalogueEntry(kind.file).name, count,
        static_cast<unsigned long>(first));
  Print("\n");
}

void CheckAreas(const AreaCheck& check, Findings& findings) {
  NoteHeadersPastLastArea(check, SlotsInUse(*check.info, title_info::TitleTotal, *check.title));
  const std::vector<unsigned long> relinked = CheckHeaders(check, findings);
  const AreaRecords records = ReadAreaRecords(check);
  const std::set<std::string> seen = check.indexed ? SeenNames() : std::set<std::string>{};
  for (std::uint16_t area = 0; area <= check.area_limit; ++area) {
    if (relinked[area] != 0) {
      Print(texts::kHeaderLinks, check.label, static_cast<unsigned>(area), relinked[area]);
      Print("\n");
      findings.counts[kHeaderLinks] += relinked[area];
    }
    if (area >= check.first_stored_area) CheckSummary(check, records, area, findings);
    if (check.indexed) CheckIndexFile(area, seen, findings);
  }
}

// --- Mail -------------------------------------------------------------------------

constexpr Field kUserMailFields[] = {user_record::MailFirstTitleNo, user_record::MailLastTitleNo,
                                     user_record::MailMarkTitleNo, user_record::MailToCount,
                                     user_record::MailFromCount};

// The user of each role in a mail and the links of that user's chain.
struct MailRole {
  Field user_no;
  Field prev;
  Field next;
};

constexpr MailRole kMailRoles[] = {
    {mail_title::FromUserNo, mail_title::FromPrevTitleNo, mail_title::FromNextTitleNo},
    {mail_title::ToUserNo, mail_title::ToPrevTitleNo, mail_title::ToNextTitleNo},
};

}  // namespace

void ReportMail(Findings& findings) {
  SlotsInUse(kinds::kMailInfo, mail_info::MailTitleTotal, kinds::kMailTitle);
  ForEachChangedRecord(kinds::kUserRecord, [&](std::uint32_t user, Bytes was, Bytes now) {
    for (Field field : kUserMailFields) {
      CheckField(Said(texts::kUserLabel), user, field, was, now, findings, kUserFields);
    }
  });
  // By user number, as far as the users of relinked mails reach.
  std::vector<unsigned long> relinked;
  ForEachChangedRecord(kinds::kMailTitle, [&](std::uint32_t, Bytes was, Bytes now) {
    bool changed = false;
    for (const MailRole& role : kMailRoles) {
      if (Get(was, role.prev) == Get(now, role.prev) && Get(was, role.next) == Get(now, role.next)) {
        continue;
      }
      const std::size_t user = Get(now, role.user_no);
      if (relinked.size() <= user) relinked.resize(user + 1);
      ++relinked[user];
      changed = true;
    }
    if (changed) ++findings.counts[kMailLinks];
  });
  for (std::size_t user = 0; user < relinked.size(); ++user) {
    if (relinked[user] == 0) continue;
    Print(texts::kUserMailLinks, static_cast<unsigned>(user), relinked[user]);
    Print("\n");
  }
}

unsigned long Findings::Total() const {
  unsigned long total = 0;
  for (unsigned long count : counts) total += count;
  return total;
}

void AddOption(std::string& options, const char* option) {
  if (!options.empty()) options += ' ';
  options += option;
}

void ForgetPaths() {
  for (std::string& path : resolved_paths) path.clear();
}

void ReportBoards(Findings& findings) { CheckAreas(kBoards, findings); }

void ReportFileAreas(Findings& findings) { CheckAreas(kFileAreas, findings); }

bool AnyFileChanged() {
  for (const std::string& path : overlay::Paths()) {
    if (overlay::Changed(path)) return true;
  }
  return false;
}

void ReportChangedFiles(Findings& findings) {
  for (const std::string& path : overlay::Paths()) {
    if (!overlay::Changed(path)) continue;
    Print(texts::kFileChanged, path.c_str());
    Print("\n");
    ++findings.counts[kOtherChanges];
  }
}

void ReportJournal(Findings& findings) {
  if (!overlay::StateOf(DataPath(kJournalName)).exists) return;
  Print(texts::kJournalLeft, kJournalName);
  Print("\n");
  ++findings.counts[kJournal];
  AddOption(findings.repairs, "-MMU");
}

void PrintResult(const Findings& findings) {
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (findings.counts[kind] == 0) continue;
    Print(texts::kKindCount, Said(kKindNames[kind]), findings.counts[kind]);
    Print("\n");
  }
  if (!findings.cannot_complete.empty()) {
    Print(texts::kCannotComplete, findings.cannot_complete.c_str());
  } else if (findings.Total() == 0) {
    Print("%s", Said(texts::kNoDamage));
  } else {
    Print(texts::kDamageFound, findings.Total(), findings.repairs.c_str());
  }
  Print("\n");
}

}  // namespace tavorin::check
