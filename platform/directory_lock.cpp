/*
 * Takes an flock on a directory through a descriptor opened for it, and keeps that descriptor in
 * fd_ as the sign that the lock is held.
 */
#include "platform/directory_lock_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor_internal.h"
#include "platform/lock_wait_internal.h"

namespace tovplatform {

DirectoryLock::~DirectoryLock() { Release(); }

bool DirectoryLock::Acquire(const char* dir, bool wait) {
  if (fd_ >= 0) return true;
  if (dir == nullptr || *dir == '\0') return false;
  Fd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  if (wait) {
    if (!LockWithin(fd.get(), dir)) return false;
  } else {
    int rc;
    do {
      rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
  }
  // Until here the local Fd owns the descriptor, so each early return closes it and leaves this
  // object unlocked.
  fd_ = fd.release();
  return true;
}

void DirectoryLock::Release() {
  if (fd_ < 0) return;
  // Closing the only descriptor of the open directory lets the lock go.
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tovplatform
