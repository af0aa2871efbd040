// Waiting for an exclusive flock that another process holds, for a
// bounded time: a holder that is stopped or hung must not hold every
// other writer for ever. The wait polls, so it needs no signal and suits
// a library inside a server process. Internal: no installed header names
// it.
#pragma once

#include <string>

#include "platform/export.h"

namespace tovplatform {

// LockWithin takes the exclusive flock of the open file or directory `fd`,
// trying again with short sleeps (from about 1 ms growing to 50 ms) for at
// most settings::LockWaitSeconds() seconds (TOV_LOCK_WAIT_SECONDS, 60 by
// default; 0: one try). True once the lock is held. False when the time
// runs out with the lock still held elsewhere: errno is ETIMEDOUT, and
// LastLockTimeout() on this thread names `what` (the locked directory or
// file) and the seconds waited. False with flock's errno on any other
// failure. Nothing is taken on failure.
TOV_EXPORT bool LockWithin(int fd, const std::string& what);

// LockTimeout is a lock that was waited for in vain: what it locks and how
// many seconds were waited (empty `what`: none).
struct LockTimeout {
  std::string what;
  int seconds = 0;
};

// LastLockTimeout is the last lock on the calling thread that LockWithin
// gave up on since ClearLastLockTimeout. It lets a caller whose operation
// answered only that it failed say that another process held the lock.
TOV_EXPORT LockTimeout LastLockTimeout();
TOV_EXPORT void ClearLastLockTimeout();

}  // namespace tovplatform
