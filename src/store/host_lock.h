#pragma once

// One run at a time per host. A run holds an advisory lock on the host's system
// file for as long as it works on the host: exclusive for a command that
// writes, shared for one that only reads. The lock lives on a file of its own,
// opened for this alone, so the store opening and closing the system file
// during the run never drops it, and the system drops it when the process ends
// however it ends. No new file appears in the host. Where the system file is
// missing or its file system cannot lock, the run goes on unguarded.

namespace tavorin {

enum class HostAccess { kExclusive, kShared };
enum class HostLock {
  kHeld,       // this process holds the lock until UnlockHost or its end
  kBusy,       // another run holds a lock that this access conflicts with
  kUnguarded,  // no system file, or no lock on its file system
};

HostLock LockHost(HostAccess access);
void UnlockHost();

}  // namespace tavorin
