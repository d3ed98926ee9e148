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

const Failure& LastFailure() { return last_failure; }

void NoteFailure(std::string path, std::string cause) {
  last_failure.path = std::move(path);
  last_failure.cause = std::move(cause);
}

const Opener& PlatformOpener() {
  static const Opener kPlatform{OpenPlatformFile,      RemovePlatformFile, SyncPlatformDirectory,
                                PlatformEntryKind,     ListPlatformDirectory, RenamePlatformFile};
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

namespace {

// Both files are closed after, whatever happened.
bool Copy(File& source, File& target) {
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  bool copied = true;
  for (std::uint64_t at = 0; copied;) {
    const ReadResult read = source.ReadAt(at, buffer.data(), buffer.size());
    if (read.failed) copied = false;
    if (read.failed || read.count == 0) break;
    copied = target.WriteAt(at, buffer.data(), read.count);
    at += read.count;
  }
  copied = copied && target.Sync();
  copied = target.Close() && copied;
  source.Close();
  return copied;
}

// The rename of an opener that has none: the bytes copied whole and put on
// the disk under the new name before the old name goes. A copy that fails
// takes the new name away again, leaving the old one as it was.
bool CopyThenRemove(const Opener& opener, const std::string& from, const std::string& to) {
  std::unique_ptr<File> source = opener.open(from, Mode::kRead);
  if (source == nullptr) return false;
  std::unique_ptr<File> target = opener.open(to, Mode::kCreate);
  if (target == nullptr) return false;
  if (Copy(*source, *target) && opener.remove(from)) return true;
  const Failure failure = LastFailure();
  opener.remove(to);
  NoteFailure(failure.path, failure.cause);
  return false;
}

}  // namespace

bool Rename(const std::string& from, const std::string& to) {
  const Opener& opener = CurrentOpener();
  if (opener.rename != nullptr) return opener.rename(from, to);
  return CopyThenRemove(opener, from, to);
}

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
