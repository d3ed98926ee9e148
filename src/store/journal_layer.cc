/*
 * Puts a rollback journal between a run and the files it writes, so that a run stopped part-way
 * can be undone. JournalLayer passes reads straight down and sends updates, creations and removals
 * through the journal its RunJournal holds; ThroughJournal does the same for a single file that is
 * already open. RecoverUnfinished settles what an earlier run left and has to return true before a
 * new run writes. Finish ends the run, and if that fails it abandons the journal and rolls the
 * files back. RunFiles is the file access beneath the journal, with its own handling of one image
 * file and of renames between directories.
 */
#include "store/journal_layer.h"

#include <filesystem>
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
  // The file name is added only when it differs from the journal's own, and the cause only when
  // there is one, so a problem in the journal itself does not name the same path twice.
  std::string line = journal + ": " + rollback::ProblemText(result.problem);
  if (!result.name.empty() && result.name != journal) line += " (" + result.name + ")";
  if (result.cause != io::Cause::kNone) line += ": " + io::CauseText(result.cause);
  return line;
}

// A link is no file here: the journal is never reached through one.
bool FileOrNothing(io::Opener& opener, const std::string& name) {
  if (!opener.NamesOnPlatform()) {
    const io::EntryKind kind = opener.Kind(name);
    return kind == io::EntryKind::kMissing || kind == io::EntryKind::kFile;
  }
  // symlink_status looks at the link itself, where status would follow it to its target. With the
  // error code it does not throw on a failed look-up; a type that cannot be determined is neither
  // of the two accepted below, so it counts as refused.
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::symlink_status(name, error).type();
  return type == std::filesystem::file_type::not_found ||
         type == std::filesystem::file_type::regular;
}

}  // namespace

rollback::Names DirectoryJournalNames(Session& session) {
  return {DataPath(session, kJournalName), DataPath(session, kJournalTemporaryName)};
}

// Inspects and reports only; putting the files back is left to RecoverUnfinished. An outcome of
// kNone prints nothing.
void ReportUnfinishedJournal(Session& session, const rollback::Names& names, io::Opener& opener) {
  rollback::OpenerFiles files(opener);
  const rollback::Result result = rollback::Inspect(files, names.path);
  if (result.outcome == rollback::Outcome::kDone) {
    Remark(session, "%s: the journal of a run that did not finish; the next run that writes rolls the "
           "host back to its files before that run",
           names.path.c_str());
  } else if (result.outcome != rollback::Outcome::kNone) {
    Remark(session, "%s; no run that writes may go on while it is there", Described(names.path, result).c_str());
  }
}

// The suffixes go on the end of the whole path, so both names lie in the image's own directory:
// "d/disk.img" gives "d/disk.img.tavorin-journal" and "d/disk.img.tavorin-journal-new".
rollback::Names ImageJournalNames(const std::string& backing) {
  return {backing + ".tavorin-journal", backing + ".tavorin-journal-new"};
}

rollback::Names NamedJournalNames(const std::string& path) { return {path, path + "-new"}; }

rollback::Opened RunFiles::Open(const std::string& name, io::Mode mode) {
  // The name is compared as text, so the image has to be asked for exactly as it was given to the
  // constructor; another spelling of the same path takes the ordinary way.
  if (image_.empty() || name != image_ || &opener_ != &io::PlatformOpener()) {
    return files_.Open(name, mode);
  }
  std::unique_ptr<io::File> file = io::OpenPlatformImage(name, mode);
  if (file != nullptr) return {std::move(file)};
  const io::Cause cause = io::LastFailure().cause;
  // A null file is returned with a cause in every case: kOther stands in when no failure was
  // noted.
  return {nullptr, cause == io::Cause::kNone ? io::Cause::kOther : cause};
}

io::Status RunFiles::Rename(const std::string& from, const std::string& to) {
  const io::Status renamed = files_.Rename(from, to);
  // Also a comparison of text: "a/x" and "./a/y" count as two directories. A failure within one
  // directory is final, and only a rename across directories goes on to the copy.
  const bool one_directory =
      std::filesystem::path(from).parent_path() == std::filesystem::path(to).parent_path();
  if (renamed || one_directory) return renamed;
  // The opener's own copy: synced under the new name before the old goes.
  if (opener_.io::Opener::Rename(from, to)) return true;
  const io::Cause cause = io::LastFailure().cause;
  return io::Status(cause == io::Cause::kNone ? io::Cause::kOther : cause);
}

// journal_ is built from files_ and names_, so the class must declare both before it: members are
// initialised in the order of declaration, not in the order written here.
RunJournal::RunJournal(io::Opener& below, rollback::Names names, std::string image)
    : below_(below), files_(below, std::move(image)), names_(std::move(names)),
      journal_(files_, names_) {}

namespace {

// A base before the file's own, so that the journal goes after the file.
struct KeptJournal {
  std::shared_ptr<RunJournal> journal;
};

class KeepingJournal final : private KeptJournal, public io::ForwardingFile {
 public:
  KeepingJournal(std::shared_ptr<RunJournal> journal, std::unique_ptr<io::File> file)
      : KeptJournal{std::move(journal)}, io::ForwardingFile(std::move(file)) {}
};

}  // namespace

// The returned file shares ownership of the run's journal, so the journal outlives the caller's
// own pointer for as long as the file is open. The journal is moved only after Wrap has used it.
std::unique_ptr<io::File> ThroughJournal(std::shared_ptr<RunJournal> journal,
                                         const std::string& name, std::unique_ptr<io::File> image) {
  std::unique_ptr<io::File> wrapped = journal->Journal().Wrap(name, std::move(image));
  if (wrapped == nullptr) return nullptr;
  return std::make_unique<KeepingJournal>(std::move(journal), std::move(wrapped));
}

JournalLayer::JournalLayer(io::Opener& below, rollback::Names names)
    : below_(below), run_(below_, std::move(names)) {}

std::unique_ptr<io::File> JournalLayer::Open(const std::string& path, io::Mode mode) {
  if (mode == io::Mode::kRead) return below_.Open(path, mode);
  rollback::Journal& journal = run_.Journal();
  if (mode == io::Mode::kUpdate) return journal.Wrap(path, below_.Open(path, mode));
  rollback::Opened created = journal.Create(path, mode);
  // A failure already noted for this path is left alone, as it may say more; one noted for another
  // path, such as a journal file, is replaced so that the caller sees the name it asked for.
  if (created.file == nullptr && io::LastFailure().path != path) {
    io::NoteFailure(path, created.cause);
  }
  return std::move(created.file);
}

bool JournalLayer::Remove(const std::string& path) {
  const io::Status removed = run_.Journal().Remove(path);
  if (!removed && io::LastFailure().path != path) io::NoteFailure(path, removed.cause);
  return static_cast<bool>(removed);
}

// True means the run may go on and write. The order matters: both names are checked before
// anything is removed or rolled back. host_line adds a printed line on refusal; the remark is made
// either way.
bool RunJournal::RecoverUnfinished(Session& session, bool host_line) {
  // Anything but a file in the journal's place: no journal can be kept.
  for (const std::string* name : {&names_.path, &names_.temporary}) {
    if (FileOrNothing(below_, *name)) continue;
    if (host_line) PrintLine(session, texts::kRunJournalRefused);
    Remark(session, "%s: not a regular file, where the run keeps its journal; nothing was written",
           name->c_str());
    return false;
  }
  // A journal under its temporary name never took its name: no write had
  // begun behind it.
  if (below_.Kind(names_.temporary) == io::EntryKind::kFile) {
    // The result is dropped on purpose: failing to remove this leftover does not by itself stop
    // the run.
    static_cast<void>(below_.Remove(names_.temporary));
  }
  const rollback::Result result = rollback::Rollback(files_, names_);
  switch (result.outcome) {
    case rollback::Outcome::kNone:
      return true;
    case rollback::Outcome::kDone:
      Remark(session, "%s: a run that did not finish was rolled back; its files are as they were before "
             "it",
             names_.path.c_str());
      return true;
    case rollback::Outcome::kRefused:
      if (host_line) PrintLine(session, texts::kRunJournalRefused);
      Remark(session, "%s; nothing was written, and the journal is kept. Put back a copy of the host "
             "from before the run that left it, or remove the journal to keep the files as "
             "they are",
             Described(names_.path, result).c_str());
      return false;
    case rollback::Outcome::kFailed:
      if (host_line) PrintLine(session, texts::kRunJournalRefused);
      Remark(session, "%s; the journal is kept, and the next run tries again",
             Described(names_.path, result).c_str());
      return false;
  }
  return false;
}

// Returns false even when the rollback succeeds, since the run's work is then gone. With undo_
// set, a successful finish keeps the journal under that name instead.
bool RunJournal::Finish(Session& session, bool host_line) {
  const io::Status finished = undo_.empty() ? journal_.Finish() : journal_.FinishKeeping(undo_);
  if (finished) {
    if (!undo_.empty()) {
      Remark(session, "%s: kept: 'tavorin --apply-undo %s' puts back the files as they were before this "
             "run, while they hold what it left",
             undo_.c_str(), undo_.c_str());
    }
    return true;
  }
  if (host_line) {
    Print(session, texts::kCannotWrite, std::filesystem::path(names_.path).filename().string().c_str());
    PrintOwn(session, "\n");
  }
  Remark(session, "%s: the run could not be completed: %s; what it wrote is rolled back",
         names_.path.c_str(), io::CauseText(finished.cause).c_str());
  // The journal is given up before RollBack, which works from the names on disk through files_ and
  // not through journal_.
  Abandon();
  RollBack(session);
  return false;
}

void RunJournal::Abandon() { journal_.Abandon(); }

void RunJournal::RollBack(Session& session) {
  const rollback::Result result = rollback::Rollback(files_, names_);
  if (result.outcome == rollback::Outcome::kDone) {
    Remark(session, "what the run wrote was rolled back: its files are as they were before it");
  } else if (result.outcome != rollback::Outcome::kNone) {
    Remark(session, "%s; the journal is kept, and the next run rolls the files back",
           Described(names_.path, result).c_str());
  }
}

}  // namespace tavorin
