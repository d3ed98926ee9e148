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

#include <array>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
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

// The repair's session reads the host's files through `host`, the files of
// the check below its overlay, with an overlay of its own in front. It speaks
// as the check's, with no progress rows; given the check's bar, it draws it.
RepairRun RunAlone(const Session& check, io::Opener& host, const Repair& repair,
                   CheckLines lines, bool refused, const progress_bar::Bar* bar) {
  Session session(host);
  session.SetCalendar(check.Calendar());
  session.Output().Keep();
  session.Speech().english = check.Speech().english;
  session.Speech().progress_muted = true;
  session.HostImage() = check.HostImage();
  if (bar != nullptr) session.ProgressBar() = *bar;
  RepairRun run;
  run.findings.lines = lines;
  changes::Begin(session);
  Check(session, repair, run.findings, refused);
  changes::End(session);
  run.kept = session.Output().TakeKept();
  return run;
}

constexpr std::size_t kRepairCount = std::size(kRepairs);

// The Windows build runs the repairs one after another on the check's thread:
// under wine a check whose repair stopped at a failed read while the others
// ran on threads of their own once ended in a fault of the process, which is
// not understood yet.
#if defined(_WIN32)
constexpr bool kRepairsOnThreads = false;
#else
constexpr bool kRepairsOnThreads = true;
#endif

// The repairs at once, each on a thread of its own; the check's thread runs
// the first. Only that one draws the bar. A failure that is no stop (memory
// that ran out) goes on from the check's thread once all are done; where no
// thread can be had, the repair runs on the check's thread after the others.
std::array<RepairRun, kRepairCount> RunAll(Session& check, io::Opener& host, CheckLines lines,
                                           RepairRefused refused) {
  std::array<bool, kRepairCount> cannot_run{};
  for (std::size_t i = 0; i < kRepairCount; ++i) {
    cannot_run[i] = refused != nullptr && refused(check, kRepairs[i].option);
  }
  std::array<RepairRun, kRepairCount> runs;
  std::array<std::exception_ptr, kRepairCount> failures;
  const progress_bar::Bar* bar = &check.ProgressBar();
  const auto run = [&](std::size_t i) {
    try {
      runs[i] = RunAlone(check, host, kRepairs[i], lines, cannot_run[i], i == 0 ? bar : nullptr);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<std::size_t> here{0};
  for (std::size_t i = 1; i < kRepairCount; ++i) {
    if (!kRepairsOnThreads) {
      here.push_back(i);
      continue;
    }
    try {
      threads.emplace_back(run, i);
    } catch (const std::system_error&) {
      here.push_back(i);
    }
  }
  for (std::size_t i : here) run(i);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return runs;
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
  io::Opener& host = session.Files();
  changes::Begin(session);
  // A read of the disk that fails before the repairs ends the check as a
  // stop ends a command: its line, status 1.
  const bool started = RunsThrough(session, [&] {
    check::ReportJournal(session, findings);
    check::NoteCutFiles(session, findings);
  });
  if (started) {
    for (RepairRun& run : RunAll(session, host, findings.lines, refused)) {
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
