// Holding the standard streams: each closed one is given a placeholder at
// its own number. They are done in order, so that every lower number is
// already open and the lowest free one, which open and pipe take, is the
// stream's own.
#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace certstore {

namespace {

bool closedAtStart[3] = {};

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// HoldWithPipe puts at `fd` the writing end of a pipe whose reading end is
// closed: every write fails with EPIPE (certstore ignores SIGPIPE).
bool HoldWithPipe(int fd) {
  int ends[2];
  if (::pipe2(ends, 0) != 0) return false;
  // ends[0] is `fd` itself, the lowest free number: the writing end moves
  // there, which closes the reading end.
  if (ends[0] != fd) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  const bool held = ::dup2(ends[1], fd) == fd;
  ::close(ends[1]);
  return held;
}

}  // namespace

void HoldStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (!IsClosed(fd)) continue;
    closedAtStart[fd] = true;
    const bool held = fd == STDIN_FILENO ? ::open("/dev/null", O_RDONLY) == fd : HoldWithPipe(fd);
    // Nothing may run with the number free: no file of the stores is
    // opened yet, so ending here changes nothing.
    if (!held) std::_Exit(1);
  }
}

bool StandardStreamClosed(int fd) { return fd >= 0 && fd <= 2 && closedAtStart[fd]; }

}  // namespace certstore
