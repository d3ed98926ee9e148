#include "maint/check.h"

// The check changes nothing because every file it opens goes through the
// overlay, which opens the disk's files for reading only and keeps the writes
// to itself; the repairs it runs are the real ones and do not know. Each repair
// runs alone in a session of its own on a fresh overlay, as it would on its
// own copy of the host, and a stop inside one ends only that one. A repair's
// session keeps what it prints, its findings among it, and the check prints
// it when the repair is done, in the order of the repairs. Whether a repair
// would change the host comes from the bytes themselves: a change that no
// finding describes is still reported, as a change of its file.

#include <string>
#include <utility>
#include <vector>

#include "maint/chain_repair.h"
#include "maint/common.h"
#include "maint/check_report.h"
#include "maint/mail_repair.h"
#include "store/changes.h"
#include "store/console.h"
#include "store/fatal.h"
#include "store/handle_table.h"
#include "store/session.h"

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

// `refused`: the repair cannot run on this host as its own run could not.
void Check(Session& session, const Repair& repair, check::Findings& findings, bool refused) {
  bool completed = Completes(session, repair) && !refused;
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
}

// A repair's run in a session of its own: what it found and what it printed.
struct RepairRun {
  check::Findings findings;
  std::vector<KeptPiece> kept;
};

// The repair's session speaks as the check's, with no progress rows; it may
// draw the check's bar, which goes on counting its passes.
RepairRun RunAlone(Session& check, const Repair& repair, CheckLines lines, bool refused) {
  // Its files go through the check's overlay, and the openers below it.
  Session session(check.Files());
  session.Output().Keep();
  session.Speech().english = check.Speech().english;
  session.Speech().progress_muted = true;
  session.HostImage() = check.HostImage();
  session.SetCalendar(check.Calendar());
  session.ProgressBar() = check.ProgressBar();
  RepairRun run;
  run.findings.lines = lines;
  Check(session, repair, run.findings, refused);
  changes::Reset(session);
  check.ProgressBar().pass = session.ProgressBar().pass;
  run.kept = session.Output().TakeKept();
  return run;
}

void Add(check::Findings& findings, const check::Findings& more) {
  for (std::size_t kind = 0; kind < findings.counts.size(); ++kind) {
    findings.counts[kind] += more.counts[kind];
  }
  findings.notes += more.notes;
  if (!more.repairs.empty()) check::AddOption(findings.repairs, more.repairs.c_str());
  if (!more.cannot_complete.empty()) {
    check::AddOption(findings.cannot_complete, more.cannot_complete.c_str());
  }
  findings.changes = findings.changes || more.changes;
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
    for (const Repair& repair : kRepairs) {
      const bool cannot_run = refused != nullptr && refused(session, repair.option);
      RepairRun run = RunAlone(session, repair, findings.lines, cannot_run);
      PrintKept(session, std::move(run.kept));
      Add(findings, run.findings);
    }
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
