#pragma once

// One run at a time per host. A run holds an advisory lock for as long as it
// works on the host: exclusive for a command that writes, shared for one that
// only reads. The lock lives on a handle of its own, opened for this alone,
// so the store opening and closing the host's files during the run never
// drops it, and the system drops it when the process ends however it ends.
// What carries it is the opener's choice (on POSIX the data directory, which
// no copy or rename of the system file replaces); no new file appears in the
// host. Where there is no host to lock (no data directory, no system file) or
// its file system takes no locks, the run goes on unguarded, and the command
// meets the missing file as it always has; a lock the system fails to take
// refuses the run.

namespace tavorin {

class Session;

enum class HostAccess { kExclusive, kShared };
enum class HostLock {
  kHeld,       // this process holds the lock until UnlockHost or its end
  kBusy,       // another run holds a lock that this access conflicts with
  kUnguarded,  // no host there, or no lock on its file system
  kRefused,    // the lock could not be taken, as the line on standard error says
};

HostLock LockHost(Session& session, HostAccess access);
void UnlockHost(Session& session);

}  // namespace tavorin
