/*
 * Sends the store's opens, removals and directory syncs to the opener in use, and keeps the latest
 * noted failure, which a later success doesn't clear.
 */
#include "store/file_io.h"

#include <utility>

namespace tavorin::io {

namespace detail {
volatile std::sig_atomic_t mapping_failed = 0;
}

namespace {
// Null stands for the platform's opener. Only the pointer is kept, so an opener must outlive its
// use here.
const Opener* current_opener = nullptr;
Failure last_failure;
}  // namespace

const Failure& LastFailure() { return last_failure; }

void NoteFailure(std::string path, std::string cause) {
  last_failure.path = std::move(path);
  last_failure.cause = std::move(cause);
}

const Opener& PlatformOpener() {
  static const Opener kPlatform{OpenPlatformFile, RemovePlatformFile, SyncPlatformDirectory};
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

}  // namespace tavorin::io
