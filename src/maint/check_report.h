#pragma once

// The findings of the check: what the repairs, run on the overlay, would change,
// read from the store's change view record by record, and printed one line
// each in the host's style.

#include <array>
#include <string>

#include "maint/check.h"

namespace tavorin::check {

enum Kind {
  kHeaderLinks,
  kDuplicates,
  kSummaries,
  kIndexFiles,
  kUserFields,
  kMailLinks,
  kJournal,
  kOtherChanges,
  kKindCount,
  kNote = kKindCount,  // of what no option repairs
};

struct Findings {
  std::array<unsigned long, kKindCount> counts{};
  unsigned long notes = 0;      // of what no option repairs; they change no status
  std::string repairs;          // the options that repair what was found
  std::string cannot_complete;  // the options that would end with status 1
  bool changes = false;         // some repair would change a byte or create a file
  CheckLines lines = CheckLines::kAll;  // what of the report is printed

  unsigned long Total() const;
};

void AddOption(std::string& options, const char* option);

// After -RBC, -RFC and -RMC: what each would change, by the change view.
void ReportBoards(Session& session, Findings& findings);
void ReportFileAreas(Session& session, Findings& findings);
void ReportMail(Session& session, Findings& findings);
// A change that no finding above describes, as a change of its file.
void ReportChangedFiles(Session& session, Findings& findings);

// Before the repairs: the journal of an interrupted monthly run, and notes
// of the system file and the log cut short.
void ReportJournal(Session& session, Findings& findings);
void NoteCutFiles(Session& session, Findings& findings);

// The count per kind, then the last line; only the last line for kLast.
void PrintResult(Session& session, const Findings& findings);

}  // namespace tavorin::check
