/*
 * Holds the lock through an open descriptor, which Acquire keeps only on success and the
 * destructor closes.
 */
#include "platform/file_lock_internal.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/lock_wait_internal.h"
#include "platform/path.h"

namespace tovplatform::registry {

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileLock::Acquire(const TrustedDirectory& dir, std::string_view file) {
  const std::string name = std::string(file) + ".lock";
  fd_ = dir.OpenLockFile(name.c_str());
  if (fd_ < 0) return false;
  if (LockWithin(fd_, JoinPath(dir.Path(), name))) return true;
  // close may overwrite the errno that tells a timeout from other failures.
  const int error = errno;
  ::close(fd_);
  // Keeps the destructor from closing a descriptor number that may by then be reused.
  fd_ = -1;
  errno = error;
  return false;
}

}  // namespace tovplatform::registry
