// The advisory lock that serialises the changes of a registry file across
// processes: an exclusive flock on its lock file ("hklm.ini.lock" for
// "hklm.ini") in the registry directory. Internal to the platform library.
#pragma once

#include <string_view>

#include "platform/trusted_directory_internal.h"

namespace tovplatform::registry {

// FileLock holds the exclusive advisory lock of a registry file for as long
// as it lives. The lock file is opened to read only: flock needs no more,
// and a lock file that a strict umask made read-only still opens. It must
// be a regular file, opened without blocking: a FIFO put in its place
// would otherwise hold every writer for ever.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Acquire waits for the lock of the file `file` of the checked directory
  // `dir`, taken on its lock file "<file>.lock" there, which is created
  // 0600 when it is missing. The wait is bounded (LockWithin:
  // TOV_LOCK_WAIT_SECONDS, 60 seconds by default). True once the lock is
  // held; false, holding nothing, when the lock file cannot be opened, is
  // not a regular file or cannot be locked, or when another process holds
  // the lock for the whole wait (errno ETIMEDOUT, and LastLockTimeout
  // names the lock file).
  bool Acquire(const TrustedDirectory& dir, std::string_view file);

 private:
  int fd_ = -1;
};

}  // namespace tovplatform::registry
