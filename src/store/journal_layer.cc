#include "store/journal_layer.h"

#include <utility>

#include "store/console.h"
#include "store/handle_table.h"
#include "store/remarks.h"
#include "store/texts.h"

namespace tavorin {

namespace {

// 8.3 names, as the host's own are, that the host never uses.
constexpr char kJournalName[] = "(tv)jrnl";
constexpr char kJournalTemporaryName[] = "(tv)jrnn";

// "NAME: what is wrong (the file it names)".
std::string Described(const std::string& journal, const rollback::Result& result) {
  std::string line = journal + ": " + rollback::ProblemText(result.problem);
  if (!result.name.empty() && result.name != journal) line += " (" + result.name + ")";
  if (result.cause != io::Cause::kNone) line += ": " + io::CauseText(result.cause);
  return line;
}

}  // namespace

rollback::Names DirectoryJournalNames() {
  return {DataPath(kJournalName), DataPath(kJournalTemporaryName)};
}

void ReportUnfinishedJournal(const rollback::Names& names) {
  rollback::OpenerFiles files(io::CurrentOpener());
  const rollback::Result result = rollback::Inspect(files, names.path);
  if (result.outcome == rollback::Outcome::kDone) {
    Remark("%s: the journal of a run that did not finish; the next run that writes rolls the "
           "host back to its files before that run",
           names.path.c_str());
  } else if (result.outcome != rollback::Outcome::kNone) {
    Remark("%s; no run that writes may go on while it is there", Described(names.path, result).c_str());
  }
}

JournalLayer::JournalLayer(rollback::Names names)
    : below_(io::CurrentOpener()), files_(below_), names_(std::move(names)),
      journal_(files_, names_) {
  io::SetOpener(this);
}

JournalLayer::~JournalLayer() {
  if (&io::CurrentOpener() == this) io::SetOpener(&below_ == &io::PlatformOpener() ? nullptr : &below_);
}

std::unique_ptr<io::File> JournalLayer::Open(const std::string& path, io::Mode mode) {
  if (mode == io::Mode::kRead) return below_.Open(path, mode);
  if (mode == io::Mode::kUpdate) return journal_.Wrap(path, below_.Open(path, mode));
  rollback::Opened created = journal_.Create(path, mode);
  if (created.file == nullptr && io::LastFailure().path != path) {
    io::NoteFailure(path, created.cause);
  }
  return std::move(created.file);
}

bool JournalLayer::Remove(const std::string& path) {
  const io::Status removed = journal_.Remove(path);
  if (!removed && io::LastFailure().path != path) io::NoteFailure(path, removed.cause);
  return static_cast<bool>(removed);
}

bool JournalLayer::RecoverUnfinished(Session& session) {
  // A journal under its temporary name never took its name: no write had
  // begun behind it.
  if (below_.Kind(names_.temporary) == io::EntryKind::kFile) {
    static_cast<void>(below_.Remove(names_.temporary));
  }
  const rollback::Result result = rollback::Rollback(files_, names_);
  switch (result.outcome) {
    case rollback::Outcome::kNone:
      return true;
    case rollback::Outcome::kDone:
      Remark("%s: a run that did not finish was rolled back; its files are as they were before "
             "it",
             names_.path.c_str());
      return true;
    case rollback::Outcome::kRefused:
      PrintLine(session, texts::kRunJournalRefused);
      Remark("%s; nothing was written, and the journal is kept. Put back a copy of the host "
             "from before the run that left it, or remove the journal to keep the files as "
             "they are",
             Described(names_.path, result).c_str());
      return false;
    case rollback::Outcome::kFailed:
      PrintLine(session, texts::kRunJournalRefused);
      Remark("%s; the journal is kept, and the next run tries again",
             Described(names_.path, result).c_str());
      return false;
  }
  return false;
}

bool JournalLayer::Finish(const Session* session) {
  const io::Status finished = journal_.Finish();
  if (finished) return true;
  if (session != nullptr) {
    Print(*session, texts::kCannotWrite, kJournalName);
    Print("\n");
  }
  Remark("%s: the run could not be completed: %s; what it wrote is rolled back",
         names_.path.c_str(), io::CauseText(finished.cause).c_str());
  Abandon();
  RollBack();
  return false;
}

void JournalLayer::Abandon() { journal_.Abandon(); }

void JournalLayer::RollBack() {
  const rollback::Result result = rollback::Rollback(files_, names_);
  if (result.outcome == rollback::Outcome::kDone) {
    Remark("what the run wrote was rolled back: its files are as they were before it");
  } else if (result.outcome != rollback::Outcome::kNone) {
    Remark("%s; the journal is kept, and the next run rolls the files back",
           Described(names_.path, result).c_str());
  }
}

}  // namespace tavorin
