/*
 * Runs a program in a forked child and gathers its output through one pipe until the pipe closes
 * or the time is up. The peer helpers only put their command in front of the arguments and leave
 * the rest to Run.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace testing_support {

RunResult Run(const std::vector<std::string>& argv, int timeoutSeconds) {
  RunResult result;
  if (argv.empty()) return result;
  int out_pipe[2];
  // Close-on-exec drops the pipe's original descriptors in the started program; the copies dup2
  // makes on 1 and 2 stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid < 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  if (pid == 0) {
    setsid();
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; _exit keeps the child from running the exit handlers and
    // flushing the stdio buffers it inherited from the test process.
    _exit(127);
  }
  // While the parent held this write end, read would never report the end of the output.
  close(out_pipe[1]);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  char buffer[4096];
  bool timed_out = false;
  for (;;) {
    // Worked out anew on each pass, so the limit covers the whole collection and not each wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    struct pollfd p {out_pipe[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    // An interrupted or expired poll goes back to the top, where the deadline decides.
    if (r < 0) continue;
    if (r == 0) continue;
    ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  // Reaps the child after a kill as well, so that no zombie is left.
  waitpid(pid, &status, 0);
  result.status = (!timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

RunResult RunOpenSsl(const std::vector<std::string>& args, int timeoutSeconds) {
  std::vector<std::string> argv{OpenSslCommand()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, timeoutSeconds);
}

RunResult RunKeytool(const std::vector<std::string>& args, int timeoutSeconds) {
  std::vector<std::string> argv{KeytoolCommand()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, timeoutSeconds);
}

RunResult RunPython(const std::string& script, const std::vector<std::string>& args,
                    int timeoutSeconds) {
  std::vector<std::string> argv{PythonCommand(), "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, timeoutSeconds);
}

}  // namespace testing_support
