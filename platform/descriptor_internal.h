// Open descriptors as the platform's file code holds them: Fd owns one,
// and ForEachEntry lists an open directory without moving it. Internal to
// the platform library.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovplatform {

// Fd owns one open descriptor (-1 for none). Closing never changes errno,
// so a call that failed can still say why.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // release gives the descriptor up to the caller.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

// ForEachEntry calls `visit(const dirent&)` for every entry of the open
// directory `directory` but "." and "..", from its first entry on. It
// lists a copy of the descriptor, so `directory` stays open and usable.
// False, with nothing visited, when the directory cannot be listed.
template <typename Visit>
bool ForEachEntry(int directory, Visit visit) {
  const int copy = ::dup(directory);  // closedir closes the descriptor it was given
  if (copy < 0) return false;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return false;
  }
  // The copy shares its position with the caller's descriptor, which an
  // earlier listing may have left at the end.
  ::rewinddir(stream);
  while (const dirent* entry = ::readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    visit(*entry);
  }
  ::closedir(stream);
  return true;
}

}  // namespace tovplatform
