// DirectoryLock serialises the work of several processes on the files of
// one directory: an exclusive advisory lock (flock) on the directory
// itself, so that no lock file is left among the files it guards. The
// lock goes with the process: one that dies holds nothing. Internal:
// no installed header names it.
#pragma once

#include "platform/export.h"

namespace tovplatform {

class TOV_EXPORT DirectoryLock {
 public:
  DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

  // Acquire takes the lock of the directory `dir`, waiting for it when
  // `wait` is true for a bounded time (LockWithin: TOV_LOCK_WAIT_SECONDS,
  // 60 seconds by default). True once it is held; false, holding nothing,
  // when the directory cannot be opened (open's errno), when another
  // holder keeps it for the whole wait (ETIMEDOUT, noted for
  // LastLockTimeout), or, without waiting, when another holder has it
  // (EWOULDBLOCK). Taking a lock already held by this object is true.
  [[nodiscard]] bool Acquire(const char* dir, bool wait);
  bool Held() const { return fd_ >= 0; }
  // Release lets the lock go; the destructor does too.
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace tovplatform
