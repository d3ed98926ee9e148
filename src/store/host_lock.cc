#include "store/host_lock.h"

#include <memory>

#include "platform/file_io.h"
#include "store/catalogue.h"
#include "store/remarks.h"

namespace tavorin {

namespace {
std::unique_ptr<io::File> held;
}

HostLock LockHost(HostAccess access) {
  UnlockHost();
  std::unique_ptr<io::File> file =
      io::Open(DataPath(CatalogueEntry(FileId::kSystem).name), io::Mode::kRead);
  if (file == nullptr) return HostLock::kUnguarded;
  switch (file->Lock(access == HostAccess::kExclusive)) {
    case io::LockResult::kLocked:
      held = std::move(file);
      return HostLock::kHeld;
    case io::LockResult::kBusy:
      static_cast<void>(file->Close());
      Remark("%s: another run of tavorin holds the host; run again when it has ended",
             DataPath(CatalogueEntry(FileId::kSystem).name).c_str());
      return HostLock::kBusy;
    case io::LockResult::kUnsupported:
      break;
  }
  static_cast<void>(file->Close());
  return HostLock::kUnguarded;
}

// Nothing was written through the file, so its close cannot lose anything.
void UnlockHost() {
  if (held == nullptr) return;
  static_cast<void>(held->Close());
  held.reset();
}

}  // namespace tavorin
