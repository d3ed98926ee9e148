#include "platform/file_io.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tavorin::io {

namespace detail {
volatile std::sig_atomic_t mapping_failed = 0;
}

namespace {
const Opener* current_opener = nullptr;
Failure last_failure;
}  // namespace

// The words are the C library's for the system's codes (in the C locale),
// so that a line reads the same on every system and in every language.
std::string CauseText(Cause cause, const std::string& system) {
  switch (cause) {
    case Cause::kNone:
      return std::string();
    case Cause::kNotFound:
      return "No such file or directory";
    case Cause::kIsDirectory:
      return "Is a directory";
    case Cause::kNotRegular:
      return "Not a regular file";
    case Cause::kNotImage:
      return "Not a regular file or block device";
    case Cause::kSymbolicLink:
      return "Is a symbolic link";
    case Cause::kLinkOutside:
      return "Symbolic link out of its directory";
    case Cause::kLinkLoop:
      return "Too many levels of symbolic links";
    case Cause::kAccess:
      return "Permission denied";
    case Cause::kNotPermitted:
      return "Operation not permitted";
    case Cause::kReadOnly:
      return "Read-only file system";
    case Cause::kExists:
      return "File exists";
    case Cause::kNoSpace:
      return "No space left on device";
    case Cause::kNoShortName:
      return "No 8.3 form of the name";
    case Cause::kBrokenChain:
      return "Cluster chain shorter than the file";
    case Cause::kTooLarge:
      return "File too large";
    case Cause::kBusy:
      return "Resource busy";
    case Cause::kIo:
      return "Input/output error";
    case Cause::kShortened:
      return "File shortened while it was read";
    case Cause::kBadDescriptor:
      return "Bad file descriptor";
    case Cause::kOther:
      return system.empty() ? std::string("Unknown error") : system;
  }
  return system;
}

std::string Failure::Text() const {
  const std::string words = CauseText(cause, system);
  return context.empty() ? words : context + ": " + words;
}

Status::Status(bool done) {
  if (done) return;
  cause = last_failure.cause != Cause::kNone ? last_failure.cause : Cause::kIo;
}

const Failure& LastFailure() { return last_failure; }

void NoteFailure(std::string path, Cause cause, std::string system) {
  last_failure.path = std::move(path);
  last_failure.cause = cause;
  last_failure.system = std::move(system);
  last_failure.context.clear();
}

void NoteFailure(Failure failure) { last_failure = std::move(failure); }

void ClearFailure() { last_failure = Failure{}; }

const Opener& PlatformOpener() {
  static const Opener kPlatform{OpenPlatformFile, RemovePlatformFile, SyncPlatformDirectory,
                                PlatformEntryKind, ListPlatformDirectory};
  return kPlatform;
}

void SetOpener(const Opener* opener) { current_opener = opener; }

const Opener& CurrentOpener() {
  return current_opener != nullptr ? *current_opener : PlatformOpener();
}

std::unique_ptr<File> Open(const std::string& path, Mode mode) {
  return CurrentOpener().open(path, mode);
}

bool Remove(const std::string& path) { return CurrentOpener().remove(path); }

void SyncDirectory(const std::string& path) { CurrentOpener().sync_directory(path); }

EntryKind Kind(const std::string& path) { return KindThrough(CurrentOpener(), path); }

std::vector<std::string> List(const std::string& path) { return ListThrough(CurrentOpener(), path); }

EntryKind KindThrough(const Opener& opener, const std::string& path) {
  return (opener.kind != nullptr ? opener.kind : PlatformEntryKind)(path);
}

std::vector<std::string> ListThrough(const Opener& opener, const std::string& path) {
  return (opener.list != nullptr ? opener.list : ListPlatformDirectory)(path);
}

bool NamesOnPlatform(const Opener& opener) {
  return opener.kind == nullptr || opener.kind == PlatformEntryKind;
}

EntryKind PlatformEntryKind(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  switch (status.type()) {
    case fs::file_type::not_found:
      return EntryKind::kMissing;
    case fs::file_type::regular:
      return EntryKind::kFile;
    case fs::file_type::directory:
      return EntryKind::kDirectory;
    default:
      return EntryKind::kOther;
  }
}

std::vector<std::string> ListPlatformDirectory(const std::string& path) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    // A name the platform cannot give as bytes is no name the store uses.
    try {
      names.push_back(it->path().filename().string());
    } catch (const std::exception&) {
    }
  }
  return names;
}

}  // namespace tavorin::io
