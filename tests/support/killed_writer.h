// Leaving behind what a writer killed part way through leaves: its
// temporary file.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/files.h"

namespace testing_support {

// KillWriterOf starts writing `path` with WriteFileAtomic in a child
// process that the file size limit kills (SIGXFSZ) part way through, after
// its temporary file was made and before the rename. True when the child
// died that way.
inline bool KillWriterOf(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    const struct rlimit small {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string text(1 << 20, 'k');
    // The write kills the child part way; its answer is never seen.
    (void)tovplatform::WriteFileAtomic(path.c_str(), text.data(), text.size(), 0600);
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

}  // namespace testing_support
