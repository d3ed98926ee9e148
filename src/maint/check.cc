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

using Step = std::int16_t (*)(Session& session);

struct Repair {
  const char* option;
  Step run;  // all that the option runs, but what changes nothing and prints no error
  void (*report)(Session& session, check::Findings&);
};

const Repair kRepairs[] = {
    {"-RBC", RepairBoardsAndIndexChanges, check::ReportBoards},
    {"-RFC", RepairFileAreaChains, check::ReportFileAreas},
    {"-RMC", RepairMailChains, check::ReportMail},
};

// False when the body stopped: the stop's line is printed and the files
// closed, as at the end of a run of its own, and the check goes on.
template <typename Body>
bool RunsThrough(Session& session, Body body) {
  try {
    body();
  } catch (const Stop& stop) {
    EndAtStop(session, stop);
    return false;
  }
  return true;
}

// False when a step failed or stopped; a stop ends the option there, as it
// ends the program in a run of its own.
bool Completes(Session& session, const Repair& repair) {
  bool completed = false;
  if (!RunsThrough(session, [&] { completed = repair.run(session) != 1; })) completed = false;
  CloseAllStreams(session);
  return completed;
}

void Check(Session& session, const Repair& repair, check::Findings& findings,
           RepairRefused refused) {
  const bool muted = session.Speech().progress_muted;
  session.Speech().progress_muted = true;
  bool completed =
      Completes(session, repair) && (refused == nullptr || !refused(session, repair.option));
  session.Speech().progress_muted = muted;
  const unsigned long before = findings.Total();
  bool changes = false;
  // The report reads the disk's bytes again; a read that fails there stops it
  // as it would stop the repair.
  completed = RunsThrough(session, [&] {
                repair.report(session, findings);
                changes = findings.Total() != before;
                if (!changes && changes::AnyFileChanged(session)) {
                  check::ReportChangedFiles(session, findings);
                  changes = true;
                }
              }) && completed;
  if (!completed) check::AddOption(findings.cannot_complete, repair.option);
  if (changes) check::AddOption(findings.repairs, repair.option);
  findings.changes = findings.changes || changes;
  changes::Reset(session);
}

}  // namespace

std::int16_t CheckHost(Session& session, CheckLines lines, RepairRefused refused) {
  check::Findings findings;
  findings.lines = lines;
  changes::Begin(session);
  // A read of the disk that fails before the repairs ends the check as a
  // stop ends a command: its line, status 1.
  const bool started = RunsThrough(session, [&] {
    check::ReportJournal(session, findings);
    check::NoteCutFiles(session, findings);
  });
  if (started) {
    for (const Repair& repair : kRepairs) Check(session, repair, findings, refused);
  }
  changes::End(session);
  if (!started) return 1;
  check::PrintResult(session, findings);
  session.Tally().findings = findings.Total();
  session.Tally().repairs = findings.repairs;
  if (!findings.cannot_complete.empty()) return 1;
  // A leftover journal is a finding, but the status says only whether a repair
  // would change the host: a host just repaired checks clean.
  return findings.changes ? kDamageFoundStatus : 0;
}

}  // namespace tavorin
