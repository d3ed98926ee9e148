#include "store/host_lock.h"

#include <memory>
#include <string>

#include "platform/file_io.h"
#include "store/catalogue.h"
#include "store/remarks.h"
#include "store/session.h"

namespace tavorin {

namespace {

// `path` names the host where the failure names no file.
HostLock Refuse(Session& session, const std::string& path) {
  const io::Failure& failure = io::LastFailure();
  const bool named = failure.cause != io::Cause::kNone && !failure.path.empty();
  Remark(session,
         "%s: the host cannot be locked against another run: %s; nothing was read or written",
         named ? failure.path.c_str() : path.c_str(),
         named ? failure.Text().c_str() : "the system refused the lock");
  return HostLock::kRefused;
}

}  // namespace

HostLock LockHost(Session& session, HostAccess access) {
  UnlockHost(session);
  const std::string system = DataPath(session, CatalogueEntry(FileId::kSystem).name);
  std::unique_ptr<io::File> file = session.Files().OpenLock(system);
  // Nothing is there that could be the host's: the command finds the same
  // and says so, as it does without a lock.
  if (file == nullptr) {
    return io::MeansNoFile(io::LastFailure().cause) ? HostLock::kUnguarded
                                                    : Refuse(session, system);
  }
  const io::LockResult result = file->Lock(access == HostAccess::kExclusive);
  if (result == io::LockResult::kLocked) {
    session.HostLockHandle() = std::move(file);
    return HostLock::kHeld;
  }
  // Nothing was written through the file, so its close cannot lose anything.
  static_cast<void>(file->Close());
  switch (result) {
    case io::LockResult::kBusy:
      Remark(session, "%s: another run of tavorin holds the host; run again when it has ended",
             system.c_str());
      return HostLock::kBusy;
    case io::LockResult::kFailed:
      return Refuse(session, system);
    default:
      return HostLock::kUnguarded;
  }
}

void UnlockHost(Session& session) {
  std::unique_ptr<io::File>& held = session.HostLockHandle();
  if (held == nullptr) return;
  static_cast<void>(held->Close());
  held.reset();
}

}  // namespace tavorin
