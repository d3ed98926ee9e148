#include "maint/check_report.h"

// Each finding comes from a record that the change view shows with other bytes
// than the disk's: its named fields are compared, so a finding always stands
// for a byte a repair would change. The lines are printed as they are found,
// so nothing grows with the host.

#include <array>
#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "maint/common.h"
#include "store/catalogue.h"
#include "store/chains.h"
#include "store/changes.h"
#include "store/console.h"
#include "store/index_files.h"
#include "store/texts.h"

namespace tavorin::check {

namespace {

using changes::Bytes;

constexpr HostText kKindNames[kKindCount] = {
    texts::kKindHeaderLinks, texts::kKindDuplicates, texts::kKindSummaries,
    texts::kKindIndexFiles,  texts::kKindUserFields, texts::kKindMailLinks,
    texts::kKindJournal,     texts::kKindOther,
};

// --- The findings -------------------------------------------------------------------

enum class Finding : std::uint8_t {
  kJournalLeft,
  kHeaderLinks,
  kDuplicate,
  kAreaSummary,
  kIndexCreated,
  kIndexChanged,
  kUserMailField,
  kUserMailLinks,
  kFileChanged,
  kTotalPastEnd,
  kAreaPastLast,
  kFileCut,
};

// How many findings of its kind one line stands for.
enum class Counted : std::uint8_t {
  kOne,
  kItsLastNumber,  // the line's last number: a count of headers
  kApart,          // none: what it sums up is counted as it is met
};

struct FindingRow {
  Finding finding;
  HostText text;
  Kind kind;  // kNote for what no option repairs
  Counted counted;
  const char* option;  // what repairs it, where that is not the repair that found it
};

constexpr FindingRow kFindings[] = {
    {Finding::kJournalLeft, texts::kJournalLeft, kJournal, Counted::kOne, "-MMU"},
    {Finding::kHeaderLinks, texts::kHeaderLinks, kHeaderLinks, Counted::kItsLastNumber, nullptr},
    {Finding::kDuplicate, texts::kDuplicate, kDuplicates, Counted::kOne, nullptr},
    {Finding::kAreaSummary, texts::kStoredComputed, kSummaries, Counted::kOne, nullptr},
    {Finding::kIndexCreated, texts::kIndexCreated, kIndexFiles, Counted::kOne, nullptr},
    {Finding::kIndexChanged, texts::kIndexChanged, kIndexFiles, Counted::kOne, nullptr},
    {Finding::kUserMailField, texts::kStoredComputed, kUserFields, Counted::kOne, nullptr},
    {Finding::kUserMailLinks, texts::kUserMailLinks, kMailLinks, Counted::kApart, nullptr},
    {Finding::kFileChanged, texts::kFileChanged, kOtherChanges, Counted::kOne, nullptr},
    {Finding::kTotalPastEnd, texts::kTotalPastEnd, kNote, Counted::kOne, nullptr},
    {Finding::kAreaPastLast, texts::kAreaPastLast, kNote, Counted::kOne, nullptr},
    {Finding::kFileCut, texts::kFileCut, kNote, Counted::kOne, nullptr},
};

static_assert([] {
  for (std::size_t i = 0; i < std::size(kFindings); ++i) {
    if (static_cast<std::size_t>(kFindings[i].finding) != i) return false;
  }
  return true;
}(), "the findings' rows are in the order of Finding");

constexpr const FindingRow& RowOf(Finding finding) {
  return kFindings[static_cast<std::size_t>(finding)];
}

template <typename... Args>
constexpr bool LastIsUnsignedLong() {
  if constexpr (sizeof...(Args) == 0) {
    return false;
  } else {
    return std::is_same_v<std::tuple_element_t<sizeof...(Args) - 1, std::tuple<Args...>>,
                          unsigned long>;
  }
}

// A finding whose line takes these arguments, checked where it is reported.
template <typename... Args>
struct FindingOf {
  consteval FindingOf(Finding finding) : row(&RowOf(finding)), format(RowOf(finding).text) {
    if (row->counted == Counted::kItsLastNumber && !LastIsUnsignedLong<Args...>()) {
      text_format::NotItsArguments();
    }
  }
  const FindingRow* row;
  TextFormat<Args...> format;
};

inline unsigned long NumberOf(unsigned long number) { return number; }
template <typename Arg>
unsigned long NumberOf(const Arg&) {
  return 0;
}

void Count(Findings& findings, Kind kind, unsigned long amount) {
  if (kind == kNote) {
    findings.notes += amount;
  } else {
    findings.counts[kind] += amount;
  }
}

// Prints the finding's line, unless the run asked for the closing lines only,
// and counts it.
template <typename... Args>
void Report(Session& session, Findings& findings, FindingOf<std::type_identity_t<Args>...> finding,
            Args... args) {
  const FindingRow& row = *finding.row;
  if (findings.lines == CheckLines::kAll) {
    Print(session, finding.format, args...);
    PrintOwn(session, "\n");
  }
  unsigned long amount = 1;
  if (row.counted == Counted::kItsLastNumber) ((amount = NumberOf(args)), ...);
  if (row.counted != Counted::kApart) Count(findings, row.kind, amount);
  if (row.option != nullptr) AddOption(findings.repairs, row.option);
}

constexpr std::size_t kLargestRecord = user_record::kSize;

const char* FileName(FileId file) { return CatalogueEntry(file).name; }

using FieldFinding = FindingOf<const char*, unsigned, const char*, unsigned long, unsigned long>;

// One line for a field whose stored value the repair would replace.
void CheckField(Session& session, const char* label, unsigned number, Field field, Bytes was,
                Bytes now, Findings& findings, FieldFinding finding) {
  if (Get(was, field) == Get(now, field)) return;
  Report(session, findings, finding, label, number, field.name,
         static_cast<unsigned long>(Get(was, field)), static_cast<unsigned long>(Get(now, field)));
}

// --- Notes ------------------------------------------------------------------------

// A counter of the system file as the disk holds it; 0 where the file does
// not hold its section whole.
std::uint64_t CounterOnDisk(Session& session, const RecordKind& section, Field field) {
  std::array<std::uint8_t, kLargestRecord> bytes{};
  const std::span<std::uint8_t> image(bytes.data(), section.size);
  return changes::ReadOriginalRecord(session, section, 0, image) ? Get(image, field) : 0;
}

// The records a scan of the kind visits: its counter, cut to the whole records
// the file holds. A counter past the end is noted, since no repair changes it.
std::uint64_t SlotsInUse(Session& session, std::uint64_t total, Field field,
                         const RecordKind& records, Findings& findings) {
  const std::uint64_t size = changes::OriginalSize(session, records.file);
  const std::uint64_t whole = size < records.size ? 0 : (size - records.size) / records.stride + 1;
  if (total <= whole) return total;
  if (changes::Existed(session, records.file)) {
    Report(session, findings, Finding::kTotalPastEnd, FileName(records.file), field.name,
           static_cast<unsigned long>(total), static_cast<unsigned long>(whole));
  }
  return whole;
}

// A record's name and number, such as "UserRecord 40".
std::string Numbered(const char* name, std::uint64_t number) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %llu", name, static_cast<unsigned long long>(number));
  return text;
}

void PrintCut(Session& session, FileId file, const std::string& what, std::uint64_t missing,
              Findings& findings) {
  Report(session, findings, Finding::kFileCut, FileName(file), what.c_str(),
         static_cast<unsigned long>(missing));
}

// A file whose end lies inside a record numbered from `first` to `last`: a
// copy cut short, whose last record no repair can read or mend.
void NoteCutRecord(Session& session, const RecordKind& kind, std::uint64_t first,
                   std::uint64_t last, Findings& findings) {
  if (!changes::Existed(session, kind.file)) return;
  const std::uint64_t size = changes::OriginalSize(session, kind.file);
  if (size <= kind.base) return;
  const std::uint64_t slot = (size - kind.base) / kind.stride;
  const std::uint64_t within = (size - kind.base) % kind.stride;
  const std::uint64_t number = kind.one_based ? slot + 1 : slot;
  if (within == 0 || within >= kind.size || number < first || number > last) return;
  PrintCut(session, kind.file, Numbered(kind.name, number), kind.size - within, findings);
}

// The system file holds every section and area record in full; a shorter one
// is noted with the first part it lacks.
void NoteCutSystemFile(Session& session, Findings& findings) {
  if (!changes::Existed(session, FileId::kSystem)) return;
  const std::uint64_t size = changes::OriginalSize(session, FileId::kSystem);
  if (size >= kinds::kSystemFileSize) return;
  for (const kinds::SystemFilePart& part : kinds::kSystemFileParts) {
    for (std::uint32_t n = 0; n < part.count; ++n) {
      if (RecordOffset(*part.kind, n) + part.kind->size <= size) continue;
      const std::string what = part.count > 1 ? Numbered(part.kind->name, n) : part.kind->name;
      PrintCut(session, FileId::kSystem, what, kinds::kSystemFileSize - size, findings);
      return;
    }
  }
}

// --- Boards and file areas --------------------------------------------------------

// Prints each duplicate as it is met; counts the relinked headers per area.
std::vector<unsigned long> CheckHeaders(Session& session, const AreaKind& kind,
                                        Findings& findings) {
  std::vector<unsigned long> relinked(kind.area_limit + 1u);
  changes::ForEachChangedRecord(
      session, *kind.title, [&](std::uint32_t title_no, Bytes was, Bytes now) {
        const std::uint32_t area = Get(was, kind.area_no);
        if (IsDeletion(kind, was, now)) {
          Report(session, findings, Finding::kDuplicate, kind.label, static_cast<unsigned>(area),
                 static_cast<unsigned long>(title_no));
        } else if (area <= kind.area_limit) {
          ++relinked[area];
        }
      });
  return relinked;
}

void CheckSummary(Session& session, const AreaKind& kind, std::uint16_t area, Findings& findings) {
  std::array<std::uint8_t, kLargestRecord> was_bytes{};
  std::array<std::uint8_t, kLargestRecord> now_bytes{};
  const std::span<std::uint8_t> was(was_bytes.data(), kind.area->size);
  const std::span<std::uint8_t> now(now_bytes.data(), kind.area->size);
  changes::ReadOriginalRecord(session, *kind.area, area, was);
  // No whole record left there.
  if (!changes::ReadCurrentRecord(session, *kind.area, area, now)) return;
  for (Field field : kAreaSummaryFields) {
    CheckField(session, kind.label, area, field, was, now, findings, Finding::kAreaSummary);
  }
}

void CheckIndexFile(Session& session, std::uint16_t board, Findings& findings) {
  const std::string name = BoardIndexName(board);
  switch (changes::ChangeOf(session, IndexSlot(board))) {
    case changes::FileChange::kCreated:
      Report(session, findings, Finding::kIndexCreated, static_cast<unsigned>(board), name.c_str());
      return;
    case changes::FileChange::kChanged:
      Report(session, findings, Finding::kIndexChanged, static_cast<unsigned>(board), name.c_str());
      return;
    case changes::FileChange::kNone:
      return;
  }
}

// Headers that claim to be live in an area past the last one: no repair
// chains, counts or changes them.
void NoteHeadersPastLastArea(Session& session, const AreaKind& kind, std::uint64_t slots,
                             Findings& findings) {
  unsigned long count = 0;
  std::uint32_t first = 0;
  changes::ForEachOriginalRecord(session, *kind.title, slots,
                                 [&](std::uint32_t title_no, Bytes header) {
                                   if (Get(header, kind.status) != kLiveStatus ||
                                       Get(header, kind.area_no) <= kind.area_limit) {
                                     return;
                                   }
                                   if (count++ == 0) first = title_no;
                                 });
  if (count == 0) return;
  Report(session, findings, Finding::kAreaPastLast, FileName(kind.title->file), count,
         static_cast<unsigned long>(first));
}

void CheckAreas(Session& session, const AreaKind& kind, Findings& findings) {
  const std::uint64_t total = CounterOnDisk(session, *kind.info, title_info::TitleTotal);
  const std::uint64_t slots =
      SlotsInUse(session, total, title_info::TitleTotal, *kind.title, findings);
  NoteCutRecord(session, *kind.title, 1, total, findings);
  NoteHeadersPastLastArea(session, kind, slots, findings);
  const std::vector<unsigned long> relinked = CheckHeaders(session, kind, findings);
  for (std::uint16_t area = 0; area <= kind.area_limit; ++area) {
    if (relinked[area] != 0) {
      Report(session, findings, Finding::kHeaderLinks, kind.label, static_cast<unsigned>(area),
             relinked[area]);
    }
    if (area >= kind.first_stored_area) CheckSummary(session, kind, area, findings);
    if (kind.indexed) CheckIndexFile(session, area, findings);
  }
}

// --- Mail -------------------------------------------------------------------------

bool LinksChanged(const MailParty& party, Bytes was, Bytes now) {
  return Get(was, party.prev_title_no) != Get(now, party.prev_title_no) ||
         Get(was, party.next_title_no) != Get(now, party.next_title_no);
}

}  // namespace

void ReportMail(Session& session, Findings& findings) {
  const std::uint64_t mails = CounterOnDisk(session, kinds::kMailInfo, mail_info::MailTitleTotal);
  SlotsInUse(session, mails, mail_info::MailTitleTotal, kinds::kMailTitle, findings);
  NoteCutRecord(session, kinds::kMailTitle, 1, mails, findings);
  NoteCutRecord(session, kinds::kUserRecord, 1,
                CounterOnDisk(session, kinds::kUserInfo, user_info::UserCount), findings);
  changes::ForEachChangedRecord(session, kinds::kUserRecord,
                                [&](std::uint32_t user, Bytes was, Bytes now) {
                                  for (Field field : kUserMailFields) {
                                    CheckField(session, Said(session, texts::kUserLabel), user,
                                               field, was, now, findings, Finding::kUserMailField);
                                  }
                                });
  // By user number, as far as the users of relinked mails reach.
  std::vector<unsigned long> relinked;
  changes::ForEachChangedRecord(session, kinds::kMailTitle,
                                [&](std::uint32_t, Bytes was, Bytes now) {
                                  bool changed = false;
                                  for (const MailParty& party : kMailParties) {
                                    if (!LinksChanged(party, was, now)) continue;
                                    const std::size_t user = UserOf(now, party);
                                    if (relinked.size() <= user) relinked.resize(user + 1);
                                    ++relinked[user];
                                    changed = true;
                                  }
                                  if (changed) Count(findings, kMailLinks, 1);
                                });
  for (std::size_t user = 0; user < relinked.size(); ++user) {
    if (relinked[user] == 0) continue;
    Report(session, findings, Finding::kUserMailLinks, static_cast<unsigned>(user), relinked[user]);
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

void ReportBoards(Session& session, Findings& findings) {
  CheckAreas(session, kBoardKind, findings);
}

void ReportFileAreas(Session& session, Findings& findings) {
  CheckAreas(session, kFileAreaKind, findings);
}

void ReportChangedFiles(Session& session, Findings& findings) {
  changes::ForEachChangedFile(session, [&](const std::string& path) {
    Report(session, findings, Finding::kFileChanged, path.c_str());
  });
}

void ReportJournal(Session& session, Findings& findings) {
  if (LookForJournal(session) != JournalState::kComplete) return;
  Report(session, findings, Finding::kJournalLeft, FileName(FileId::kJournal));
}

void NoteCutFiles(Session& session, Findings& findings) {
  NoteCutSystemFile(session, findings);
  const std::uint64_t entries = CounterOnDisk(session, kinds::kLogInfo, log_info::LogCount);
  if (entries != 0) NoteCutRecord(session, kinds::kLogEntry, 0, entries - 1, findings);
}

void PrintResult(Session& session, const Findings& findings) {
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (findings.counts[kind] == 0 || findings.lines == CheckLines::kLast) continue;
    Print(session, texts::kKindCount, Said(session, kKindNames[kind]), findings.counts[kind]);
    PrintOwn(session, "\n");
  }
  if (!findings.cannot_complete.empty()) {
    Print(session, texts::kCannotComplete, findings.cannot_complete.c_str());
  } else if (findings.Total() == 0) {
    PrintOwn(session, "%s", Said(session, texts::kNoDamage));
  } else {
    Print(session, texts::kDamageFound, findings.Total(), findings.repairs.c_str());
  }
  if (findings.notes != 0) Print(session, texts::kNotesCounted, findings.notes);
  PrintOwn(session, "\n");
}

}  // namespace tavorin::check
