#include "platform/lock_wait_internal.h"

#include <sys/file.h>
#include <time.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

#include "platform/settings_internal.h"

namespace tovplatform {

namespace {

thread_local LockTimeout lastTimeout;

// TryLock is one non-blocking attempt: 0, or flock's errno.
int TryLock(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

void Sleep(std::chrono::milliseconds time) {
  struct timespec request {};
  request.tv_sec = static_cast<time_t>(time.count() / 1000);
  request.tv_nsec = static_cast<long>((time.count() % 1000) * 1000000);
  // An interrupted sleep only makes the next try come sooner.
  (void)::nanosleep(&request, nullptr);
}

}  // namespace

bool LockWithin(int fd, const std::string& what) {
  using Clock = std::chrono::steady_clock;
  const int seconds = settings::LockWaitSeconds();
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  std::chrono::milliseconds pause(1);
  for (;;) {
    const int error = TryLock(fd);
    if (error == 0) return true;
    if (error != EWOULDBLOCK) {
      errno = error;
      return false;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    // Never sleep past the deadline, so that the last try comes at it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    Sleep(std::min(pause, left + std::chrono::milliseconds(1)));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  lastTimeout = LockTimeout{what, seconds};
  errno = ETIMEDOUT;
  return false;
}

LockTimeout LastLockTimeout() { return lastTimeout; }
void ClearLastLockTimeout() { lastTimeout = LockTimeout(); }

}  // namespace tovplatform
