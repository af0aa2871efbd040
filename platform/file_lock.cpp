#include "platform/file_lock_internal.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace tovplatform::registry {

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileLock::Acquire(const TrustedDirectory& dir, std::string_view file) {
  const std::string name = std::string(file) + ".lock";
  fd_ = dir.OpenLockFile(name.c_str());
  if (fd_ < 0) return false;
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  ::close(fd_);
  fd_ = -1;
  return false;
}

}  // namespace tovplatform::registry
