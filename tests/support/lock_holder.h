// A second process that holds the exclusive flock of a file or directory
// until told to let go: the holder a lock waiter meets.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testing_support {

// LockHolder forks a child that opens `path` (a directory or an existing
// file), takes its exclusive flock and keeps it until Release() or the
// holder's end. The constructor returns once the child holds the lock
// (Holding() true) or has failed to take it. A child left alone ends after
// 30 seconds, so a hung test cannot keep it.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(hold) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      ::alarm(30);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      const char byte = 'L';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
      char ignored;
      while (::read(hold[0], &ignored, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char byte = 0;
    holding_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'L';
    ::close(ready[0]);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { Release(); }

  bool Holding() const { return holding_; }

  // Release has the child let go of the lock and waits for its end.
  void Release() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    holding_ = false;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool holding_ = false;
};

}  // namespace testing_support
