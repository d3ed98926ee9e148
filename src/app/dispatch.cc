#include "app/dispatch.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "app/help.h"
#include "app/summary.h"
#include "app/terminal.h"
#include "maint/board_index.h"
#include "maint/chain_repair.h"
#include "maint/check.h"
#include "maint/log_trim.h"
#include "maint/mail_repair.h"
#include "maint/monthly.h"
#include "platform/file_io.h"
#include "platform/image_host.h"
#include "store/catalogue.h"
#include "store/console.h"
#include "store/data_names.h"
#include "store/fatal.h"
#include "store/handle_table.h"
#include "store/host_lock.h"
#include "store/journal_layer.h"
#include "store/remarks.h"
#include "store/session.h"
#include "store/texts.h"

namespace tavorin {

namespace {

// A usage error: the same status as other tools give for one.
constexpr int kUnknownOption = 2;
// Rows on a terminal beyond which the summary points at -q.
constexpr std::uint64_t kManyRows = 10000;

// How the operator asked the run to speak; the options before the host's
// option set it.
struct Voice {
  int quiet = 0;         // -q: no progress rows, a progress bar instead; -qq: no summary either
  bool verbose = false;  // -v: the summary wherever standard error goes
  bool english = false;  // --lang en
};

// "--image FILE [--partition N] [-C DIR]": the host inside a disk image. A -C
// after --image names a directory inside the image, from the volume's root;
// each further one is taken from the one before, as on a directory. A -C
// before --image enters a directory of this machine, as without an image.
struct ImageOptions {
  bool given = false;
  image::Request request;
  // The journal of a writing run, which wraps the image's file.
  std::shared_ptr<RunJournal> journal;
  std::string journal_path;  // --journal FILE
};

// What the operator asked of one run with the options before the host's.
struct RunRequest {
  Voice voice;
  ImageOptions image;
  std::optional<Charset> charset;  // --charset
  std::string undo;                // --undo FILE: the journal kept there after the run
  std::string journal;             // --journal FILE: the journal's place
};

// What of its report the check prints at the quiet level of the run.
CheckLines CheckLinesWanted(const Voice& voice) {
  if (voice.quiet >= 2) return CheckLines::kLast;
  return voice.quiet == 1 ? CheckLines::kClosing : CheckLines::kAll;
}

// -CL with the count of its argument; a count that would delete what the
// sysop did not mean is refused as no count is, naming what is wrong with it.
std::int16_t TrimLogBy(Session& session, const RunRequest&, const char* argument) {
  const TrimCount count = ParseTrimCount(argument + 3);
  if (count.refusal == nullptr) return TrimLog(session, count.lines);
  PrintLine(session, texts::kNoTrimCount);
  Remark(session, "%s: %s; nothing was deleted", argument, count.refusal);
  return 1;
}

struct Option {
  const char* text;
  std::int16_t (*run)(Session& session, const RunRequest& request, const char* argument);
  SummaryWords words;
  HostAccess access = HostAccess::kExclusive;  // shared for a command that only reads
  bool grows = true;  // false for a command that creates and extends no file
};

bool RepairRefusedOnImage(Session& session, const char* option);

// A command that takes nothing but the session.
template <std::int16_t (*kRun)(Session&)>
std::int16_t Command(Session& session, const RunRequest&, const char*) {
  return kRun(session);
}

constexpr Option kOptions[] = {
    {"-MBI", Command<MakeBoardIndex>, IndexBuildWords},
    {"-RBC", Command<RepairBoardsAndIndex>, BoardRepairWords},
    {"-RFC", Command<RepairFileAreaChains>, FileAreaRepairWords, HostAccess::kExclusive, false},
    {"-RMC", Command<RepairMailChains>, MailRepairWords, HostAccess::kExclusive, false},
    {"-CL", TrimLogBy, LogTrimWords, HostAccess::kExclusive, false},
    {"-MMU", Command<MonthlyMaintenance>, MonthlyWords},
    {"-CHK",
     [](Session& session, const RunRequest& request, const char*) {
       return CheckHost(session, CheckLinesWanted(request.voice), RepairRefusedOnImage);
     },
     CheckWords, HostAccess::kShared, false},
};

// Closes what a command left open, so that a failed last write still fails
// the run instead of going unnoticed at the program's end.
int Finish(Session& session, int status) {
  CloseOpenStreams(session);
  FlushConsole(session);
  return status & 0xFF;
}

bool Completed(int status) { return status == 0 || status == kDamageFoundStatus; }

// The summary of a completed command, when standard error is a terminal and
// -qq was not given, or -v asked for it.
void SumUp(Session& session, const Voice& voice, const Option& option, int status,
           double seconds, bool changed) {
  const bool wanted = voice.verbose || (voice.quiet < 2 && IsTerminal(stderr));
  if (!wanted || !Completed(status)) return;
  const RunFacts facts{option.text, session.Tally(), changed, seconds};
  std::string line = SummaryLine(facts, option.words);
  if (!voice.quiet && IsTerminal(session.Output().Stream()) && session.Speech().rows > kManyRows) {
    line += "; -q leaves the rows out";
  }
  Remark(session, "%s", line.c_str());
}

// A cut output fails the run, since the rows did not all arrive; a command
// that writes the host finished its work on the files all the same.
int TellCut(Session& session, const Option& option, int status) {
  const OutputCut cut = session.Output().Cut();
  if (!cut.cut) return status;
  Remark(session, "standard output was cut after %llu lines: %s",
         static_cast<unsigned long long>(cut.lines),
         cut.error != 0 ? io::ErrorText(cut.error).c_str() : "the write failed");
  if (Completed(status) && option.access == HostAccess::kExclusive) {
    Remark(session,
           "%s completed its work on the files; only its output is incomplete", option.text);
  }
  return 1;
}

struct Ended {
  int status;
  bool stopped;
};

// The command and the close of its files; a stop ends both, with its line
// and every file closed, and nothing more is said of the run.
// Over a journal, a whole run ends with its files synced and the journal
// gone; one stopped by a file that failed puts back what it wrote.
Ended RunCommand(Session& session, const RunRequest& request, const Option& option,
                 const char* argument, RunJournal* journal) {
  try {
    const int status = Finish(session, option.run(session, request, argument));
    if (journal != nullptr && !journal->Finish(session, true)) return {1, true};
    return {status, false};
  } catch (const std::bad_alloc&) {
    // Memory ran out: nothing the run holds may reach the files.
    if (journal != nullptr) {
      journal->Abandon();
      CloseAllStreams(session);
      journal->RollBack(session);
    }
    throw;
  } catch (const Stop& stop) {
    if (journal != nullptr && stop.file_failed) journal->Abandon();
    const int status = EndAtStop(session, stop);
    if (journal != nullptr && stop.file_failed) journal->RollBack(session);
    if (journal != nullptr && !stop.file_failed) static_cast<void>(journal->Finish(session, false));
    return {status, true};
  }
}

// The journal of a run: the file --journal names, else the host's own in
// `sysdat`, or for an image the one beside the file that backs it.
rollback::Names HostJournal(Session& session, const std::string& named) {
  return named.empty() ? DirectoryJournalNames(session) : NamedJournalNames(named);
}
rollback::Names ImageJournal(const std::string& backing, const std::string& named) {
  return named.empty() ? ImageJournalNames(backing) : NamedJournalNames(named);
}

// Every command that writes a host on this machine's files runs over the
// journal (on an image, the journal wraps the image's file).
bool Journaled(const RunRequest& request, const Option& option) {
  return option.access == HostAccess::kExclusive && !request.image.given;
}

// A run that writes nothing names a journal that a writing run would roll
// back: the host's, or the image's beside the file that backs it.
void TellOfJournal(Session& session, const RunRequest& request) {
  if (!request.journal.empty()) {
    ReportUnfinishedJournal(session, NamedJournalNames(request.journal), io::PlatformOpener());
  } else if (!request.image.given) {
    ReportUnfinishedJournal(session, DirectoryJournalNames(session), session.Files());
  } else if (const std::string backing = image::BackingPath(request.image.request.path);
             !backing.empty()) {
    ReportUnfinishedJournal(session, ImageJournalNames(backing), io::PlatformOpener());
  }
}

// The command runs under the host's lock, held until its files are closed.
int RunLocked(Session& session, const RunRequest& request, const Option& option,
              const char* argument) {
  const Voice& voice = request.voice;
  const HostLock lock = LockHost(session, option.access);
  if (lock == HostLock::kBusy) PrintLine(session, texts::kHostInUse);
  if (lock == HostLock::kBusy || lock == HostLock::kRefused) return Finish(session, 1);
  session.Speech().progress_muted = voice.quiet > 0;
  session.ProgressBar().enabled = voice.quiet > 0 && IsTerminal(stderr);
  session.ProgressBar().command = option.text;
  RunJournal* journal = request.image.journal.get();
  if (Journaled(request, option)) {
    // Stacked for the rest of the session, which closes its files first.
    auto layer = std::make_unique<JournalLayer>(session.Files(),
                                                HostJournal(session, request.journal));
    journal = &layer->Run();
    session.StackOpener(std::move(layer));
    if (!journal->RecoverUnfinished(session, true)) {
      UnlockHost(session);
      return Finish(session, 1);
    }
  } else {
    TellOfJournal(session, request);
  }
  if (journal != nullptr) journal->KeepAt(request.undo);
  const auto began = std::chrono::steady_clock::now();
  const std::uint64_t writes_before = WritesStored(session);
  const Ended ended = RunCommand(session, request, option, argument, journal);
  const int status = ended.status;
  UnlockHost(session);
  if (ended.stopped) return status;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  // A command that only reads may still write to the check's own pages.
  const bool changed =
      option.access == HostAccess::kExclusive && WritesStored(session) != writes_before;
  SumUp(session, voice, option, status, took.count(), changed);
  return TellCut(session, option, status);
}

// Names the arguments after the option, which no command reads.
void NameIgnored(Session& session, int argc, const char* const* argv) {
  if (argc <= 2) return;
  std::string ignored;
  for (int i = 2; i < argc; ++i) ignored += std::string(" '") + argv[i] + "'";
  Remark(session, "ignored after %s:%s (one run does one command)", argv[1], ignored.c_str());
}

// An option that differs from a known one only in the case of its letters.
const char* MeantOption(const char* argument) {
  for (const Option& option : kOptions) {
    const std::size_t length = std::strlen(option.text);
    if (std::strlen(argument) < length) continue;
    bool same = true;
    for (std::size_t i = 0; i < length && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(argument[i])) == option.text[i];
    }
    if (same) return option.text;
  }
  return nullptr;
}

void NameUnknown(Session& session, const char* argument) {
  const char* meant = MeantOption(argument);
  const std::string hint =
      meant == nullptr ? "" : std::string(" (options are upper case: '") + meant + "')";
  Remark(session,
         "unknown option '%s'%s; 'tavorin --help' lists the options", argument, hint.c_str());
}

// The first option that the argument starts with.
const Option* MatchingOption(const char* argument) {
  for (const Option& option : kOptions) {
    if (std::strncmp(argument, option.text, std::strlen(option.text)) == 0) return &option;
  }
  return nullptr;
}

// A repair the check runs that its own run would not: one that creates or
// extends files, on an image whose volume may give no cluster to a file.
bool RepairRefusedOnImage(Session& session, const char* option) {
  const Option* repair = MatchingOption(option);
  return repair != nullptr && repair->grows && !image::FilesMayGrow(session.Files());
}

// The host's own front end: the banner, then the usage or the one option that
// the first argument starts with.
int RunHostOption(Session& session, const RunRequest& request, int argc, const char* const* argv) {
  PrintOwn(session, "%s\n\n", kHostBanner);
  if (argc <= 1) {
    for (HostText line : texts::kUsage) PrintLine(session, line);
    return Finish(session, 0);
  }
  const char* argument = argv[1];
  if (const Option* option = MatchingOption(argument)) {
    NameIgnored(session, argc, argv);
    return RunLocked(session, request, *option, argument);
  }
  NameUnknown(session, argument);
  return Finish(session, kUnknownOption);
}

// Enters the DIR of "-C DIR". A failure is one English line on the error
// stream, like other tools give it; nothing reaches the console.
bool EnterDirectory(Session& session, const char* dir) {
  if (io::ChangeDirectory(dir)) return true;
  Remark(session, "cannot change to directory '%s': %s", dir, io::LastFailure().Text().c_str());
  return false;
}

bool Is(const char* argument, const char* text) { return std::strcmp(argument, text) == 0; }

// A language by its name; false for one the tool does not speak.
bool ChooseLanguage(Voice& voice, const char* name) {
  if (SameName(name, "EN")) {
    voice.english = true;
  } else if (SameName(name, "JA")) {
    voice.english = false;
  } else {
    return false;
  }
  return true;
}

bool TakeLanguage(Session& session, RunRequest& request, const char* name) {
  if (ChooseLanguage(request.voice, name)) return true;
  Remark(session, "unknown language '%s' for --lang: en or ja", name);
  return false;
}

// The console uses the charset for the rest of the run, wherever it goes.
bool TakeCharset(Session& session, RunRequest& request, const char* name) {
  if (SameName(name, "UTF-8") || SameName(name, "UTF8")) {
    request.charset = Charset::kUtf8;
  } else if (SameName(name, "CP932")) {
    request.charset = Charset::kCp932;
  } else {
    Remark(session, "unknown character set '%s' for --charset: utf-8 or cp932", name);
    return false;
  }
  UseConsoleCharset(session, *request.charset);
  return true;
}

bool TakeImage(Session&, RunRequest& request, const char* path) {
  ImageOptions& image_options = request.image;
  image_options.given = true;
  image_options.request.path = path;
  return true;
}

bool TakePartition(Session& session, RunRequest& request, const char* value) {
  char* end = nullptr;
  const long number = std::strtol(value, &end, 10);
  if (*value == '\0' || *end != '\0' || number < 1 || number > 99) {
    Remark(session, "--partition takes a number from 1, not '%s'", value);
    return false;
  }
  request.image.request.partition = static_cast<int>(number);
  return true;
}

bool TakeDirectory(Session& session, RunRequest& request, const char* dir) {
  ImageOptions& image_options = request.image;
  if (!image_options.given) return EnterDirectory(session, dir);
  std::string& inside = image_options.request.directory;
  const bool from_root = dir[0] == '/' || dir[0] == '\\';
  inside = from_root || inside.empty() ? dir : inside + "/" + dir;
  image_options.request.named_directory = true;
  return true;
}

// A writing run on an image goes through a journal beside the file that
// backs it; a block device that is no loop device has none.
void JournalImage(Session& session, ImageOptions& image_options) {
  io::Opener& below = session.Files();
  image::Request& request = image_options.request;
  request.through = [&session, &image_options, &below](std::unique_ptr<io::File> image,
                                                        const std::string& backing)
      -> std::unique_ptr<io::File> {
    const std::string& named = image_options.journal_path;
    if (backing.empty() && named.empty()) {
      Remark(session, "%s: a block device that is no loop device has no file beside it for the run's "
             "journal: give --journal FILE, on another disk; nothing was written",
             image_options.request.path.c_str());
      return nullptr;
    }
    const std::string file = backing.empty() ? image_options.request.path : backing;
    image_options.journal = std::make_shared<RunJournal>(
        below, ImageJournal(backing, named), file);
    return ThroughJournal(image_options.journal, file, std::move(image));
  };
  request.before_read = [&session, &image_options] {
    return image_options.journal == nullptr ||
           image_options.journal->RecoverUnfinished(session, false);
  };
}

// The openers the run's files go through, stacked over the session's own
// before anything is printed: the host inside the image for the option the
// arguments run, where one is given. False when it cannot be used.
bool StackRunOpeners(Session& session, ImageOptions& image_options, int argc,
                     const char* const* argv) {
  image::Request& request = image_options.request;
  if (request.partition != 0 && !image_options.given) {
    Remark(session, "--partition needs --image FILE");
    return false;
  }
  const Option* option = argc >= 2 ? MatchingOption(argv[1]) : nullptr;
  if (!image_options.given || option == nullptr) return true;
  request.writable = option->access == HostAccess::kExclusive;
  request.grows = option->grows;
  if (request.writable) JournalImage(session, image_options);
  request.data_directory = DataDirectoryName();
  request.system_file = CatalogueEntry(FileId::kSystem).name;
  request.calendar = session.Calendar();
  std::unique_ptr<io::Opener> host = image::OpenHost(request, session.Files());
  if (host == nullptr) return false;
  session.StackOpener(std::move(host));
  session.HostImage() = {request.path, request.directory};
  return true;
}

// The options of a modern machine, before the host's option. Each takes its
// name and `values` more words, or one value after "=" in the same word; one
// that finds too few words is no such option, and the host's front end meets
// it.
struct ModernOption {
  const char* name;
  int values;
  // False ends the run with `status`.
  bool (*apply)(Session& session, RunRequest& request, const char* value);
  int status;
};

bool TakeUndo(Session&, RunRequest& request, const char* path) {
  request.undo = path;
  return true;
}

// A journal that a power cut empties would keep nothing.
bool TakeJournal(Session& session, RunRequest& request, const char* path) {
  if (io::OnMemoryFileSystem(path)) {
    Remark(session, "--journal %s: on a file system kept in memory, which a power cut empties; put the "
           "journal on a disk",
           path);
    return false;
  }
  request.journal = path;
  request.image.journal_path = path;
  return true;
}

constexpr ModernOption kModernOptions[] = {
    {"-C", 1, TakeDirectory, 1},
    {"--image", 1, TakeImage, 1},
    {"--partition", 1, TakePartition, kUnknownOption},
    {"-q", 0, [](Session&, RunRequest& request, const char*) { return ++request.voice.quiet > 0; },
     0},
    {"-qq", 0,
     [](Session&, RunRequest& request, const char*) { return (request.voice.quiet += 2) > 0; }, 0},
    {"-v", 0,
     [](Session&, RunRequest& request, const char*) { return request.voice.verbose = true; }, 0},
    {"--lang", 1, TakeLanguage, kUnknownOption},
    {"--charset", 1, TakeCharset, kUnknownOption},
    {"--undo", 1, TakeUndo, kUnknownOption},
    {"--journal", 1, TakeJournal, 1},
};

// A modern option at the start of the arguments: its value and the words it takes.
struct ModernArgument {
  const ModernOption* option = nullptr;
  const char* value = nullptr;
  int words = 0;
};

// The value of "--name=value" for an option of one value, else nullptr.
const char* JoinedValue(const char* argument, const ModernOption& option) {
  const std::size_t length = std::strlen(option.name);
  if (option.values != 1 || option.name[1] != '-') return nullptr;
  if (std::strncmp(argument, option.name, length) != 0 || argument[length] != '=') return nullptr;
  return argument + length + 1;
}

ModernArgument ModernArgumentAt(int argc, const char* const* argv) {
  if (argc < 2) return {};
  for (const ModernOption& option : kModernOptions) {
    if (const char* value = JoinedValue(argv[1], option)) return {&option, value, 1};
    if (Is(argv[1], option.name) && argc >= 2 + option.values) {
      return {&option, option.values > 0 ? argv[2] : nullptr, 1 + option.values};
    }
  }
  return {};
}

// One of the tool's own options, by its name or its "--name=" form.
const ModernOption* ModernOptionNamed(const char* argument) {
  for (const ModernOption& option : kModernOptions) {
    if (Is(argument, option.name) || JoinedValue(argument, option) != nullptr) return &option;
  }
  return nullptr;
}

// A modern option after the command would be ignored, and the run would work
// on another host, or speak otherwise, than the sysop asked: it is refused
// before anything is opened.
bool ModernOptionAfterCommand(Session& session, int argc, const char* const* argv) {
  if (argc < 3 || MatchingOption(argv[1]) == nullptr) return false;
  for (int i = 2; i < argc; ++i) {
    const ModernOption* option = ModernOptionNamed(argv[i]);
    if (option == nullptr) continue;
    std::string written = argv[i];
    if (Is(argv[i], option->name) && option->values == 1) {
      written += i + 1 < argc ? std::string(" ") + argv[i + 1] : " ...";
    }
    Remark(session,
           "'%s' after %s: the tool's own options go before the command, as in 'tavorin %s %s'",
           argv[i], argv[1], written.c_str(), argv[1]);
    return true;
  }
  return false;
}

// Speaks the host's texts in English for the run, and then as UTF-8, which
// the host's own texts (captions) become as well unless TAVORIN_CHARSET says
// otherwise.
class Language {
 public:
  Language(Session& session, const RunRequest& request) : session_(session) {
    if (!request.voice.english) return;
    session.Speech().english = true;
    if (session.Output().Filter() == nullptr && !Cp932Forced(request.charset)) {
      UseConsoleCharset(session, Charset::kUtf8);
      converted_ = session.Output().Filter() != nullptr;
    }
  }
  ~Language() {
    if (!converted_) return;
    session_.Output().Flush();
    session_.Output().SetFilter(nullptr);
  }
  Language(const Language&) = delete;
  Language& operator=(const Language&) = delete;

 private:
  Session& session_;
  bool converted_ = false;
};

// Every run starts from the defaults: a process may run the program again.
void StartRun(Session& session, RunRequest& request) {
  if (const char* name = std::getenv("TAVORIN_LANG");
      name != nullptr && !ChooseLanguage(request.voice, name)) {
    Remark(session, "TAVORIN_LANG=%s is no language the tool speaks (en or ja); it is ignored",
           name);
  }
  ForgetLastFailure();
}

// True when `path` lies in the directory `dir`, or is the file `dir`.
bool Within(const std::string& path, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path file = fs::weakly_canonical(fs::absolute(path, error), error);
  const fs::path place = fs::weakly_canonical(fs::absolute(dir, error), error);
  if (file == place) return true;
  for (fs::path at = file.parent_path(); !at.empty() && at != at.root_path(); at = at.parent_path()) {
    if (at == place) return true;
  }
  return false;
}

// --undo needs a command that writes, and a place outside the host that
// holds nothing yet; 0 where it may go on, else the status of the refusal.
int RefusedUndo(Session& session, const RunRequest& request, int argc, const char* const* argv) {
  if (request.undo.empty()) return 0;
  const Option* option = argc >= 2 ? MatchingOption(argv[1]) : nullptr;
  if (option == nullptr) return 0;
  if (option->access != HostAccess::kExclusive) {
    Remark(session, "--undo with %s: the command writes nothing, so there is nothing to undo", option->text);
    return kUnknownOption;
  }
  const std::string inside = request.image.given ? request.image.request.path : DataDirectoryName();
  if (Within(request.undo, inside)) {
    Remark(session, "--undo %s: the undo file must lie outside the host (%s); nothing was written",
           request.undo.c_str(), inside.c_str());
    return 1;
  }
  if (io::PlatformEntryKind(request.undo) != io::EntryKind::kMissing) {
    Remark(session, "--undo %s: there is a file of that name already; name another; nothing was written",
           request.undo.c_str());
    return 1;
  }
  return 0;
}

// "NAME differs at byte N (sector S)", or "NAME differs", of a refusal.
std::string Difference(const rollback::Result& result) {
  std::string line = result.name + ": " + rollback::ProblemText(result.problem);
  if (result.problem == rollback::Problem::kChanged && result.offset != ~std::uint64_t{0}) {
    line += ", first at byte " + std::to_string(result.offset) + " (sector " +
            std::to_string(result.offset / 512) + ")";
  }
  if (result.cause != io::Cause::kNone) line += ": " + io::CauseText(result.cause);
  return line;
}

// --apply-undo FILE: puts back the bytes from before the run that kept FILE,
// under the host's writing lock, or on the image's file, locked.
int ApplyUndoFile(Session& session, const RunRequest& request, const std::string& undo) {
  std::unique_ptr<io::File> image;
  std::string file;
  rollback::Names names;
  if (request.image.given) {
    const std::string& path = request.image.request.path;
    image = io::OpenPlatformImage(path, io::Mode::kUpdate);
    if (image == nullptr) {
      Remark(session, "cannot open the image %s for reading and writing: %s", path.c_str(),
             io::LastFailure().Text().c_str());
      return 1;
    }
    if (image->Lock(true) == io::LockResult::kBusy) {
      Remark(session, "%s: another run holds the image; nothing was written", path.c_str());
      return 1;
    }
    file = image::BackingPath(path);
    if (file.empty() && request.journal.empty()) {
      Remark(session, "%s: a block device that is no loop device: give --journal FILE; nothing was written",
             path.c_str());
      return 1;
    }
    if (file.empty()) file = path;
    names = ImageJournal(file, request.journal);
  } else {
    const HostLock lock = LockHost(session, HostAccess::kExclusive);
    if (lock == HostLock::kBusy) PrintLine(session, texts::kHostInUse);
    if (lock == HostLock::kBusy || lock == HostLock::kRefused) return 1;
    names = HostJournal(session, request.journal);
  }
  RunFiles files(session.Files(), file);
  const rollback::Result result = rollback::ApplyUndo(files, undo, names);
  if (!request.image.given) UnlockHost(session);
  if (result.outcome == rollback::Outcome::kDone) {
    Remark(session, "%s: applied: the files are as they were before the run that kept it", undo.c_str());
    return 0;
  }
  Remark(session, "%s: not applied: %s%s", undo.c_str(), Difference(result).c_str(),
         result.outcome == rollback::Outcome::kRefused ? "; nothing was written" : "");
  return 1;
}

}  // namespace

TrimCount ParseTrimCount(const char* text) {
  constexpr std::uint64_t kLargest = 0xFFFFFFFF;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return {};
  std::uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    if (value > kLargest) return {0, "the count is more than 4294967295, the most -CL takes"};
  }
  if (negative) return {0, "the count of lines to delete cannot be negative"};
  if (value == 0) return {0, "the count of lines to delete must be 1 or more"};
  return {static_cast<std::uint32_t>(value), nullptr};
}

namespace {

// Around the host's options: the modern options before them, the image's
// among them, and "--help" and "--version", which count only as whole
// arguments ("--helpx" is a host option that matches nothing). argv[0] is
// never read, so the arguments before the option are dropped by moving the
// start of the vector. The session's console speaks the charset chosen for
// where it goes, until an option chooses another.
int RunWith(Session& session, int argc, const char* const* argv) {
  RunRequest request;
  UseConsoleCharset(session, ChooseConsoleCharset(session));
  StartRun(session, request);
  for (ModernArgument at; (at = ModernArgumentAt(argc, argv)).option != nullptr;) {
    if (!at.option->apply(session, request, at.value)) return Finish(session, at.option->status);
    argc -= at.words;
    argv += at.words;
  }
  if (ModernOptionAfterCommand(session, argc, argv)) return Finish(session, kUnknownOption);
  if (argc >= 2 && Is(argv[1], "--help")) {
    PrintHelp(session);
    return Finish(session, 0);
  }
  if (argc >= 2 && Is(argv[1], "--version")) {
    PrintVersion(session);
    return Finish(session, 0);
  }
  if (argc >= 2 && Is(argv[1], "--apply-undo")) {
    if (argc != 3) {
      Remark(session, "--apply-undo takes one FILE, the undo file a run kept with --undo");
      return Finish(session, kUnknownOption);
    }
    return Finish(session, ApplyUndoFile(session, request, argv[2]));
  }
  if (const int refused = RefusedUndo(session, request, argc, argv); refused != 0) {
    return Finish(session, refused);
  }
  if (!StackRunOpeners(session, request.image, argc, argv)) {
    return Finish(session, request.image.given ? 1 : kUnknownOption);
  }
  int status = 0;
  {
    Language language(session, request);
    status = RunHostOption(session, request, argc, argv);
  }
  // A run that stopped has said why; one that did not was misled by what it read.
  if (const std::string unread = image::UnreadLine(session.Files());
      !unread.empty() && status != 1) {
    Remark(session, "%s", unread.c_str());
    status = 1;
  }
  return status;
}

}  // namespace

int RunTavorin(int argc, const char* const* argv, std::FILE* console) {
  Session session(console);
  return RunTavorin(session, argc, argv);
}

int RunTavorin(Session& session, int argc, const char* const* argv) {
  try {
    return RunWith(session, argc, argv);
  } catch (const std::bad_alloc&) {
    return StopOutOfMemory(session);
  }
}

int StopOutOfMemory(Session& session) {
  Remark(session, "out of memory: the run stops here; what it wrote before stays written");
  return EndAtStop(session, Stop{});
}

}  // namespace tavorin
