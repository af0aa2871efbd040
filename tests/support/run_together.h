// Running a piece of a test in several processes that start together.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace testing_support {

// RunTogether forks `count` children that wait at a common start line and
// then run `body(index)`; a child exits with the body's result. Returns the
// children's exit statuses in order (-1 for a child that did not exit
// normally or could not be started).
inline std::vector<int> RunTogether(int count, const std::function<int(int)>& body) {
  int start[2];
  if (::pipe(start) != 0) return {};
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) break;  // the children made so far still start and are waited for
    if (pid == 0) {
      ::close(start[1]);
      char byte;
      while (::read(start[0], &byte, 1) > 0) {
      }
      ::_exit(body(i));
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // every child's read now sees the end: all start at once
  std::vector<int> statuses;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  statuses.resize(static_cast<std::size_t>(count), -1);
  return statuses;
}

}  // namespace testing_support
