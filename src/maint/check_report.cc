#include "maint/check_report.h"

// Each finding comes from a record that the change view shows with other bytes
// than the disk's: its named fields are compared, so a finding always stands
// for a byte a repair would change. The lines are printed as they are found,
// so nothing grows with the host.

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "maint/check_texts.h"
#include "maint/common.h"
#include "store/catalogue.h"
#include "store/chains.h"
#include "store/changes.h"
#include "store/console.h"
#include "store/index_files.h"

namespace tavorin::check {

namespace {

namespace texts = check_texts;
using changes::Bytes;

constexpr const char* kKindNames[kKindCount] = {
    texts::kKindHeaderLinks, texts::kKindDuplicates, texts::kKindSummaries,
    texts::kKindIndexFiles,  texts::kKindUserFields, texts::kKindMailLinks,
    texts::kKindJournal,     texts::kKindOther,
};

constexpr std::size_t kLargestRecord = user_record::kSize;

const char* FileName(FileId file) { return CatalogueEntry(file).name; }

// A line of a finding or a note, unless the run asked for the closing lines only.
template <typename... Args>
void Line(const Findings& findings, const char* format, Args... args) {
  if (findings.lines != CheckLines::kAll) return;
  Print(format, args...);
  Print("\n");
}

// One line for a field whose stored value the repair would replace.
void CheckField(const char* label, unsigned number, Field field, Bytes was, Bytes now,
                Findings& findings, Kind kind) {
  if (Get(was, field) == Get(now, field)) return;
  Line(findings, texts::kStoredComputed, label, number, field.name,
        static_cast<unsigned long>(Get(was, field)), static_cast<unsigned long>(Get(now, field)));
  ++findings.counts[kind];
}

// --- Notes ------------------------------------------------------------------------

// A counter of the system file as the disk holds it; 0 where the file does
// not hold its section whole.
std::uint64_t CounterOnDisk(const RecordKind& section, Field field) {
  std::array<std::uint8_t, kLargestRecord> bytes{};
  const std::span<std::uint8_t> image(bytes.data(), section.size);
  return changes::ReadOriginalRecord(section, 0, image) ? Get(image, field) : 0;
}

// The records a scan of the kind visits: its counter, cut to the whole records
// the file holds. A counter past the end is noted, since no repair changes it.
std::uint64_t SlotsInUse(std::uint64_t total, Field field, const RecordKind& records,
                         Findings& findings) {
  const std::uint64_t size = changes::OriginalSize(records.file);
  const std::uint64_t whole = size < records.size ? 0 : (size - records.size) / records.stride + 1;
  if (total <= whole) return total;
  if (changes::Existed(records.file)) {
    Line(findings, texts::kTotalPastEnd, FileName(records.file), field.name,
          static_cast<unsigned long>(total), static_cast<unsigned long>(whole));
    ++findings.notes;
  }
  return whole;
}

// A record's name and number, such as "UserRecord 40".
std::string Numbered(const char* name, std::uint64_t number) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %llu", name, static_cast<unsigned long long>(number));
  return text;
}

void PrintCut(FileId file, const std::string& what, std::uint64_t missing, Findings& findings) {
  Line(findings, texts::kFileCut, FileName(file), what.c_str(), static_cast<unsigned long>(missing));
  ++findings.notes;
}

// A file whose end lies inside a record numbered from `first` to `last`: a
// copy cut short, whose last record no repair can read or mend.
void NoteCutRecord(const RecordKind& kind, std::uint64_t first, std::uint64_t last,
                   Findings& findings) {
  if (!changes::Existed(kind.file)) return;
  const std::uint64_t size = changes::OriginalSize(kind.file);
  if (size <= kind.base) return;
  const std::uint64_t slot = (size - kind.base) / kind.stride;
  const std::uint64_t within = (size - kind.base) % kind.stride;
  const std::uint64_t number = kind.one_based ? slot + 1 : slot;
  if (within == 0 || within >= kind.size || number < first || number > last) return;
  PrintCut(kind.file, Numbered(kind.name, number), kind.size - within, findings);
}

// The system file holds every section and area record in full; a shorter one
// is noted with the first part it lacks.
void NoteCutSystemFile(Findings& findings) {
  if (!changes::Existed(FileId::kSystem)) return;
  const std::uint64_t size = changes::OriginalSize(FileId::kSystem);
  if (size >= kinds::kSystemFileSize) return;
  for (const kinds::SystemFilePart& part : kinds::kSystemFileParts) {
    for (std::uint32_t n = 0; n < part.count; ++n) {
      if (RecordOffset(*part.kind, n) + part.kind->size <= size) continue;
      const std::string what = part.count > 1 ? Numbered(part.kind->name, n) : part.kind->name;
      PrintCut(FileId::kSystem, what, kinds::kSystemFileSize - size, findings);
      return;
    }
  }
}

// --- Boards and file areas --------------------------------------------------------

// Prints each duplicate as it is met; counts the relinked headers per area.
std::vector<unsigned long> CheckHeaders(const AreaKind& kind, Findings& findings) {
  std::vector<unsigned long> relinked(kind.area_limit + 1u);
  changes::ForEachChangedRecord(*kind.title, [&](std::uint32_t title_no, Bytes was, Bytes now) {
    const std::uint32_t area = Get(was, kind.area_no);
    if (IsDeletion(kind, was, now)) {
      Line(findings, texts::kDuplicate, kind.label, static_cast<unsigned>(area),
            static_cast<unsigned long>(title_no));
      ++findings.counts[kDuplicates];
    } else if (area <= kind.area_limit) {
      ++relinked[area];
    }
  });
  return relinked;
}

void CheckSummary(const AreaKind& kind, std::uint16_t area, Findings& findings) {
  std::array<std::uint8_t, kLargestRecord> was_bytes{};
  std::array<std::uint8_t, kLargestRecord> now_bytes{};
  const std::span<std::uint8_t> was(was_bytes.data(), kind.area->size);
  const std::span<std::uint8_t> now(now_bytes.data(), kind.area->size);
  changes::ReadOriginalRecord(*kind.area, area, was);
  if (!changes::ReadCurrentRecord(*kind.area, area, now)) return;  // no whole record left there
  for (Field field : kAreaSummaryFields) {
    CheckField(kind.label, area, field, was, now, findings, kSummaries);
  }
}

void CheckIndexFile(std::uint16_t board, Findings& findings) {
  const char* format = nullptr;
  switch (changes::ChangeOf(IndexSlot(board))) {
    case changes::FileChange::kCreated:
      format = texts::kIndexCreated;
      break;
    case changes::FileChange::kChanged:
      format = texts::kIndexChanged;
      break;
    case changes::FileChange::kNone:
      return;
  }
  Line(findings, format, static_cast<unsigned>(board), BoardIndexName(board).c_str());
  ++findings.counts[kIndexFiles];
}

// Headers that claim to be live in an area past the last one: no repair
// chains, counts or changes them.
void NoteHeadersPastLastArea(const AreaKind& kind, std::uint64_t slots, Findings& findings) {
  unsigned long count = 0;
  std::uint32_t first = 0;
  changes::ForEachOriginalRecord(*kind.title, slots, [&](std::uint32_t title_no, Bytes header) {
    if (Get(header, kind.status) != kLiveStatus || Get(header, kind.area_no) <= kind.area_limit) {
      return;
    }
    if (count++ == 0) first = title_no;
  });
  if (count == 0) return;
  Line(findings, texts::kAreaPastLast, FileName(kind.title->file), count,
        static_cast<unsigned long>(first));
  ++findings.notes;
}

void CheckAreas(const AreaKind& kind, Findings& findings) {
  const std::uint64_t total = CounterOnDisk(*kind.info, title_info::TitleTotal);
  const std::uint64_t slots = SlotsInUse(total, title_info::TitleTotal, *kind.title, findings);
  NoteCutRecord(*kind.title, 1, total, findings);
  NoteHeadersPastLastArea(kind, slots, findings);
  const std::vector<unsigned long> relinked = CheckHeaders(kind, findings);
  for (std::uint16_t area = 0; area <= kind.area_limit; ++area) {
    if (relinked[area] != 0) {
      Line(findings, texts::kHeaderLinks, kind.label, static_cast<unsigned>(area), relinked[area]);
      findings.counts[kHeaderLinks] += relinked[area];
    }
    if (area >= kind.first_stored_area) CheckSummary(kind, area, findings);
    if (kind.indexed) CheckIndexFile(area, findings);
  }
}

// --- Mail -------------------------------------------------------------------------

bool LinksChanged(const MailParty& party, Bytes was, Bytes now) {
  return Get(was, party.prev_title_no) != Get(now, party.prev_title_no) ||
         Get(was, party.next_title_no) != Get(now, party.next_title_no);
}

}  // namespace

void ReportMail(Findings& findings) {
  const std::uint64_t mails = CounterOnDisk(kinds::kMailInfo, mail_info::MailTitleTotal);
  SlotsInUse(mails, mail_info::MailTitleTotal, kinds::kMailTitle, findings);
  NoteCutRecord(kinds::kMailTitle, 1, mails, findings);
  NoteCutRecord(kinds::kUserRecord, 1, CounterOnDisk(kinds::kUserInfo, user_info::UserCount),
                findings);
  changes::ForEachChangedRecord(kinds::kUserRecord, [&](std::uint32_t user, Bytes was, Bytes now) {
    for (Field field : kUserMailFields) {
      CheckField(Said(texts::kUserLabel), user, field, was, now, findings, kUserFields);
    }
  });
  // By user number, as far as the users of relinked mails reach.
  std::vector<unsigned long> relinked;
  changes::ForEachChangedRecord(kinds::kMailTitle, [&](std::uint32_t, Bytes was, Bytes now) {
    bool changed = false;
    for (const MailParty& party : kMailParties) {
      if (!LinksChanged(party, was, now)) continue;
      const std::size_t user = UserOf(now, party);
      if (relinked.size() <= user) relinked.resize(user + 1);
      ++relinked[user];
      changed = true;
    }
    if (changed) ++findings.counts[kMailLinks];
  });
  for (std::size_t user = 0; user < relinked.size(); ++user) {
    if (relinked[user] == 0) continue;
    Line(findings, texts::kUserMailLinks, static_cast<unsigned>(user), relinked[user]);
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

void ReportBoards(Findings& findings) { CheckAreas(kBoardKind, findings); }

void ReportFileAreas(Findings& findings) { CheckAreas(kFileAreaKind, findings); }

void ReportChangedFiles(Findings& findings) {
  changes::ForEachChangedFile([&](const std::string& path) {
    Line(findings, texts::kFileChanged, path.c_str());
    ++findings.counts[kOtherChanges];
  });
}

void ReportJournal(Findings& findings) {
  if (LookForJournal() != JournalState::kComplete) return;
  Line(findings, texts::kJournalLeft, FileName(FileId::kJournal));
  ++findings.counts[kJournal];
  AddOption(findings.repairs, "-MMU");
}

void NoteCutFiles(Findings& findings) {
  NoteCutSystemFile(findings);
  const std::uint64_t entries = CounterOnDisk(kinds::kLogInfo, log_info::LogCount);
  if (entries != 0) NoteCutRecord(kinds::kLogEntry, 0, entries - 1, findings);
}

void PrintResult(const Findings& findings) {
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (findings.counts[kind] == 0 || findings.lines == CheckLines::kLast) continue;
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
  if (findings.notes != 0) Print(texts::kNotesCounted, findings.notes);
  Print("\n");
}

}  // namespace tavorin::check
