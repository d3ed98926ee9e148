#include "platform/file_io.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tavorin::io {

namespace detail {
thread_local constinit volatile std::sig_atomic_t mapping_failed = 0;
}

namespace {
// The platform's files hold no state: one serves every caller and every thread.
constinit PlatformFiles platform_files;
// The failure of the thread's last call that failed: the thread that made the
// call reads it before its next call on a file, so runs on other threads
// never see it.
thread_local Failure last_failure;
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
    case Cause::kNotDirectory:
      return "Not a directory";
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
    case Cause::kCutShort:
      return "Image cut short";
    case Cause::kOutsidePartition:
      return "Past the end of the volume's partition";
    case Cause::kBadDescriptor:
      return "Bad file descriptor";
    case Cause::kReplaced:
      return "Replaced by another file while it was opened";
    case Cause::kOther:
      return system.empty() ? std::string("Unknown error") : system;
  }
  return system;
}

bool MeansNoFile(Cause cause) {
  switch (cause) {
    case Cause::kNotFound:
    case Cause::kNotDirectory:
    case Cause::kIsDirectory:
    case Cause::kNotRegular:
    case Cause::kSymbolicLink:
    case Cause::kLinkOutside:
    case Cause::kLinkLoop:
      return true;
    default:
      return false;
  }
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

Opener& PlatformOpener() { return platform_files; }

namespace {

// Both files are closed after, whatever happened.
bool Copy(File& source, File& target) {
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  bool copied = true;
  for (std::uint64_t at = 0; copied;) {
    const ReadResult read = source.ReadAt(at, buffer.data(), buffer.size());
    if (read.failed) copied = false;
    if (read.failed || read.count == 0) break;
    copied = static_cast<bool>(target.WriteAt(at, buffer.data(), read.count));
    at += read.count;
  }
  copied = copied && target.Sync();
  copied = target.Close() && copied;
  // Nothing was written through the source, so its close loses nothing.
  static_cast<void>(source.Close());
  return copied;
}

}  // namespace

EntryKind Opener::Kind(const std::string& path) { return PlatformEntryKind(path); }

std::vector<std::string> Opener::List(const std::string& path) {
  return ListPlatformDirectory(path);
}

// The bytes copied whole and put on the disk under the new name before the
// old name goes. A copy that fails takes the new name away again, leaving
// the old one as it was.
bool Opener::Rename(const std::string& from, const std::string& to) {
  std::unique_ptr<File> source = Open(from, Mode::kRead);
  if (source == nullptr) return false;
  std::unique_ptr<File> target = Open(to, Mode::kCreate);
  if (target == nullptr) return false;
  if (Copy(*source, *target) && Remove(from)) return true;
  const Failure failure = LastFailure();
  static_cast<void>(Remove(to));
  NoteFailure(failure);
  return false;
}

std::unique_ptr<File> Opener::OpenLock(const std::string& path) { return Open(path, Mode::kRead); }

EntryKind PlatformEntryKind(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Follows links, so a dangling link is kMissing. With the error code nothing is thrown for a
  // failed look: a refused one ends as kOther, not as kMissing.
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
  // A directory that cannot be opened gives an empty list; an error midway ends the loop and keeps
  // the names already read.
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
