/*
 * Runs certstore as a child process and collects what it writes, either through a pseudo-terminal
 * or through separate pipes for standard output and standard error. RunTool starts the child,
 * Drain reads until every descriptor ends or the deadline passes, and Wait then reaps the child
 * and turns its end into a status. The help functions parse the text of such runs, while Flat
 * hands JSON to a Python script and reads back its lines.
 */
#include "tests/tools/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "tests/support/sandbox.h"

namespace tooltest {

namespace {

// Runs in the child after the fork, so the changes to the environment never reach the test
// process. It does not return: if execv fails, the child ends with status 127.
void ChildExec(const ToolRun& run) {
  for (const auto& [name, value] : run.env) {
    if (value == "\x01unset") ::unsetenv(name.c_str());
    else ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<char*> argv;
  std::string program = CERTSTORE_PATH;
  argv.push_back(program.data());
  // execv wants writable char pointers, so the arguments are copied first. The copy must not
  // change once argv points into its strings.
  std::vector<std::string> args = run.args;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Typing is input to write to a terminal once its output holds `after`,
// or a signal to send to `pid` once the output holds `after`.
struct Typing {
  int fd = -1;
  std::string input;
  std::string after;
  // True by default, so a Typing that nobody filled in does nothing.
  bool done = true;
  pid_t pid = -1;
  int signal = 0;
};

// Reads from every open descriptor until all are at their end or the
// deadline passes; false on the deadline. Types `typing` into its
// terminal once the first source has shown what it waits for.
bool Drain(std::vector<std::pair<int, std::string*>> sources, Typing typing = {}) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!sources.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    std::vector<pollfd> fds;
    for (const auto& s : sources) fds.push_back({s.first, POLLIN, 0});
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) continue;
    // Goes backwards because a source may be erased on the way: that shifts only the entries after
    // it, so fds[i] and sources[i] still belong together.
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // A pipe ends with 0, a terminal whose child side is closed with an error on Linux; both
      // count as the end.
      if (n <= 0) {
        ::close(fds[i].fd);
        sources.erase(sources.begin() + static_cast<long>(i));
      } else {
        sources[i].second->append(buffer, static_cast<std::size_t>(n));
        // Searches all the text so far, not just this chunk, so a prompt split across two reads is
        // still found.
        if (!typing.done && sources[i].second->find(typing.after) != std::string::npos) {
          if (typing.signal != 0) {
            ::kill(typing.pid, typing.signal);
          } else {
            ssize_t ignored = ::write(typing.fd, typing.input.data(), typing.input.size());
            (void)ignored;
          }
          typing.done = true;
        }
      }
    }
  }
  return true;
}

// Without `finished` the child is killed first, so that waitpid cannot hang, and the status is -1.
// `signal` is set only when the child was ended by a signal other than this kill.
int Wait(pid_t pid, bool finished, int* signal = nullptr) {
  if (!finished) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (signal != nullptr && finished && WIFSIGNALED(status)) *signal = WTERMSIG(status);
  return finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A failed setup step returns the untouched result, whose status is -1. The terminal branch does
// not look at `disturbance`.
ToolResult RunTool(const ToolRun& run, const Disturbance& disturbance) {
  ToolResult result;
  if (run.terminal) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return result;
    if (pid == 0) ChildExec(run);
    Typing typing;
    if (!run.input.empty() && !run.typeAfter.empty()) {
      typing = Typing{master, run.input, run.typeAfter, false};
    } else if (!run.input.empty()) {
      ssize_t ignored = ::write(master, run.input.data(), run.input.size());
      (void)ignored;
    }
    const bool finished = Drain({{master, &result.out}}, typing);
    result.status = Wait(pid, finished);
    return result;
  }
  // The input is in a file that the child reads as its standard input.
  std::string inputFile;
  // With a file as input, nothing has to be written while the output is drained, so neither side
  // can block on a full input pipe.
  if (!run.input.empty()) {
    char path[] = "/tmp/certstore-input-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return result;
    ::close(fd);
    inputFile = path;
    if (!testing_support::WriteText(inputFile, run.input)) return result;
  }
  int out[2];
  int err[2];
  // Close-on-exec keeps the original pipe ends out of certstore; the dup2 copies on 1 and 2 stay
  // open. A write end left open elsewhere would keep Drain from seeing the end.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) return result;
  // Closed before the fork: whatever certstore writes meets no reader.
  if (disturbance.readerGone) ::close(out[0]);
  const pid_t pid = ::fork();
  if (pid < 0) return result;
  // setsid gives the child a session without a controlling terminal, so it cannot reach the one
  // the tests were started from.
  if (pid == 0) {
    ::setsid();
    const int in = ::open(inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ChildExec(run);
  }
  ::close(out[1]);
  ::close(err[1]);
  std::vector<std::pair<int, std::string*>> sources = {{err[0], &result.err}};
  if (!disturbance.readerGone) sources.push_back({out[0], &result.out});
  Typing signalling;
  if (disturbance.signal != 0) {
    signalling.after = disturbance.signalAfter;
    signalling.done = false;
    signalling.pid = pid;
    signalling.signal = disturbance.signal;
  }
  const bool finished = Drain(sources, signalling);
  result.status = Wait(pid, finished, &result.signal);
  if (!inputFile.empty()) ::unlink(inputFile.c_str());
  return result;
}

// Each line of the script's output is split at its first tab, so a later tab stays in the value. A
// failed parse is recorded without stopping the test, and the map may then be empty.
std::map<std::string, std::string> Flat(const std::string& json) {
  char path[] = "/tmp/certstore-json-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  testing_support::WriteText(path, json);
  ::close(fd);
  const testing_support::RunResult r = testing_support::Run(
      {testing_support::PythonCommand(), std::string(CERTSTORE_TEST_DIR) + "/flat_json.py", path});
  ::unlink(path);
  EXPECT_EQ(r.status, 0) << "not JSON: " << json << "\n" << r.out;
  std::map<std::string, std::string> flat;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) flat[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return flat;
}

std::vector<std::string> HelpSubcommands(std::vector<std::string> words) {
  words.push_back("--help");
  const ToolResult help = RunTool(words);
  std::vector<std::string> names;
  const std::size_t at = help.out.find("\nSubcommands:\n");
  if (at == std::string::npos) return names;
  // 14 is the length of "\nSubcommands:\n". The list ends at the first line not indented by two
  // spaces, and a name runs to the next space: "  trust  ..." gives "trust".
  std::istringstream out(help.out.substr(at + 14));
  std::string line;
  while (std::getline(out, line) && line.rfind("  ", 0) == 0) names.push_back(line.substr(2, line.find(' ', 2) - 2));
  return names;
}

std::vector<std::vector<std::string>> HelpLeaves() {
  std::vector<std::vector<std::string>> leaves;
  for (const std::string& name : HelpSubcommands({})) {
    const std::vector<std::string> below = HelpSubcommands({name});
    // A subcommand whose own help lists none is a leaf itself. Groups are followed one level down.
    if (below.empty()) leaves.push_back({name});
    for (const std::string& sub : below) leaves.push_back({name, sub});
  }
  return leaves;
}

}  // namespace tooltest
