#include "maint/check.h"

// The check changes nothing because every file it opens goes through the
// overlay, which opens the disk's files for reading only and keeps the writes
// to itself; the repairs it runs are the real ones and do not know. Each repair
// runs alone on a fresh overlay, as it would on its own copy of the host, and
// a stop inside one ends only that one. Whether a repair would change the host
// comes from the bytes themselves: a change that no finding describes is still
// reported, as a change of its file.

#include <string>

#include "maint/chain_repair.h"
#include "maint/common.h"
#include "maint/check_report.h"
#include "maint/mail_repair.h"
#include "store/changes.h"
#include "store/console.h"
#include "store/fatal.h"
#include "store/handle_table.h"

namespace tavorin {

namespace {

using Step = std::int16_t (*)();

struct Repair {
  const char* option;
  Step run;  // all that the option runs, but what changes nothing and prints no error
  void (*report)(check::Findings&);
};

const Repair kRepairs[] = {
    {"-RBC", RepairBoardsAndIndexChanges, check::ReportBoards},
    {"-RFC", RepairFileAreaChains, check::ReportFileAreas},
    {"-RMC", RepairMailChains, check::ReportMail},
};

// False when the body stopped: the stop's line is printed and the files
// closed, as at the end of a run of its own, and the check goes on.
template <typename Body>
bool RunsThrough(Body body) {
  try {
    body();
  } catch (const Stop& stop) {
    EndAtStop(stop);
    return false;
  }
  return true;
}

// False when a step failed or stopped; a stop ends the option there, as it
// ends the program in a run of its own.
bool Completes(const Repair& repair) {
  bool completed = false;
  if (!RunsThrough([&] { completed = repair.run() != 1; })) completed = false;
  CloseAllStreams();
  return completed;
}

void Check(const Repair& repair, check::Findings& findings, RepairRefused refused) {
  const bool muted = ProgressMuted();
  MuteProgress(true);
  bool completed = Completes(repair) && (refused == nullptr || !refused(repair.option));
  MuteProgress(muted);
  const unsigned long before = findings.Total();
  bool changes = false;
  // The report reads the disk's bytes again; a read that fails there stops it
  // as it would stop the repair.
  completed = RunsThrough([&] {
                repair.report(findings);
                changes = findings.Total() != before;
                if (!changes && changes::AnyFileChanged()) {
                  check::ReportChangedFiles(findings);
                  changes = true;
                }
              }) && completed;
  if (!completed) check::AddOption(findings.cannot_complete, repair.option);
  if (changes) check::AddOption(findings.repairs, repair.option);
  findings.changes = findings.changes || changes;
  changes::Reset();
}

}  // namespace

std::int16_t CheckHost(CheckLines lines, RepairRefused refused) {
  check::Findings findings;
  findings.lines = lines;
  changes::Begin();
  // A read of the disk that fails before the repairs ends the check as a
  // stop ends a command: its line, status 1.
  const bool started = RunsThrough([&] {
    check::ReportJournal(findings);
    check::NoteCutFiles(findings);
  });
  if (started) {
    for (const Repair& repair : kRepairs) Check(repair, findings, refused);
  }
  changes::End();
  if (!started) return 1;
  check::PrintResult(findings);
  Tally().findings = findings.Total();
  Tally().repairs = findings.repairs;
  if (!findings.cannot_complete.empty()) return 1;
  // A leftover journal is a finding, but the status says only whether a repair
  // would change the host: a host just repaired checks clean.
  return findings.changes ? kDamageFoundStatus : 0;
}

}  // namespace tavorin
