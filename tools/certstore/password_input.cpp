#include "password_input.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "counted.h"
#include "ending_signals.h"
#include "session.h"
#include "platform/settings_internal.h"

namespace certstore {

namespace {

// The terminal whose echo is off and the settings it had, for a signal
// that ends certstore while the password is asked for.
int echoFd = -1;
termios echoSaved{};

// RestoreEchoAndEnd gives the terminal back its echo, then lets the signal
// end certstore as it would have.
extern "C" void RestoreEchoAndEnd(int signal) {
  ::tcsetattr(echoFd, TCSANOW, &echoSaved);
  EndBySignal(signal);
}

// EchoOff turns the terminal's echo off for its lifetime, and on again
// however the read ends: returning, throwing, or a signal that ends
// certstore meanwhile (a Ctrl-C at the prompt would otherwise leave the
// shell without echo).
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    echoFd = fd_;
    echoSaved = saved_;
    // Ctrl-C, the quit key, a closed terminal, or a kill from elsewhere.
    restoring_.emplace(std::initializer_list<int>{SIGINT, SIGQUIT, SIGTERM, SIGHUP}, RestoreEchoAndEnd);
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    // TCSANOW: what was typed ahead is kept, not flushed.
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
  // Held while the echo is off; the destructor gives the echo back first,
  // and a signal in between only gives it back once more.
  std::optional<CaughtSignals> restoring_;
};

// FirstLine keeps the text before the first line end (CR LF or LF).
void KeepFirstLine(tovplatform::SecretText& text) {
  std::string& held = text.str();
  const std::size_t end = held.find('\n');
  if (end != std::string::npos) {
    std::memset(held.data() + end, 0, held.size() - end);
    held.resize(end);
  }
  if (!held.empty() && held.back() == '\r') {
    held.back() = '\0';
    held.pop_back();
  }
}

// ReadTerminalLine reads one line from standard input a byte at a time,
// into storage reserved up front, so no copy of it is left behind.
void ReadTerminalLine(tovplatform::SecretText& password) {
  password.Wipe();
  constexpr std::size_t kLongest = 1024;
  password.Reserve(kLongest);
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n <= 0 || c == '\n') break;
    if (password.size() >= kLongest) {
      password.Wipe();
      Failed("the password is longer than " + Counted(kLongest, "byte"));
    }
    password.str().push_back(c);
    c = 0;
  }
  if (!password.empty() && password.str().back() == '\r') password.str().pop_back();
}

// PipeWaitSeconds is how long a password file that is a pipe or a FIFO
// (`<(pass show p12)`, /dev/stdin from a pipe) may take to give its
// password: long enough for a person to answer the prompt of what writes
// it (a key agent's passphrase), yet a FIFO nobody writes to is not waited
// for forever. CERTSTORE_PASSWORD_WAIT_SECONDS sets it (60 by default; 0
// takes only what the pipe holds already).
int PipeWaitSeconds() { return tovplatform::settings::Seconds("CERTSTORE_PASSWORD_WAIT_SECONDS", 60); }

// Readable waits until `fd`, a pipe, has something to read or has ended,
// at most until `deadline`.
bool Readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd wait{fd, POLLIN, 0};
    // Past the deadline it still looks once: what the pipe holds already
    // is taken.
    const int ready = ::poll(&wait, 1, static_cast<int>(std::max<decltype(left)>(left, 0)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read that follows says what is wrong
    if (left <= 0) return false;
  }
}

// ReadSecretFile reads a small file, a pipe or a FIFO into storage
// reserved up front, so that no copy of the secret is left behind in freed
// memory; from a pipe it reads up to the end of the first line. Fails,
// with `out` empty, when it cannot be opened or read, is anything else (a
// directory, a device), holds more than 64 KiB, or is a pipe that gave no
// line and did not end within PipeWaitSeconds().
void ReadSecretFile(const std::string& path, tovplatform::SecretText& out) {
  constexpr std::size_t kLargest = 64 * 1024;
  // O_NONBLOCK: opening a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) Failed(path + ": the password file cannot be read");
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  const bool pipe = known && S_ISFIFO(info.st_mode);
  bool ok = known && (S_ISREG(info.st_mode) || pipe);
  bool late = false;
  const int waitSeconds = pipe ? PipeWaitSeconds() : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  out.Reserve(kLargest + 1);
  std::string& held = out.str();
  while (ok) {
    // A pipe's end is only told from "nothing yet" once it is readable.
    if (pipe && !Readable(fd, deadline)) {
      late = true;
      ok = false;
      break;
    }
    const std::size_t before = held.size();
    held.resize(kLargest + 1);
    const ssize_t n = ::read(fd, held.data() + before, kLargest + 1 - before);
    held.resize(before + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0 || held.size() > kLargest) ok = false;
    if (n <= 0) break;
    // Only the first line is the password: a writer that keeps its end
    // open after it is not waited for.
    if (pipe && held.find('\n', before) != std::string::npos) break;
  }
  ::close(fd);
  if (ok) return;
  out.Wipe();
  if (late)
    Failed(path + ": the password file is a pipe that gave no password within " +
           Counted(static_cast<std::uint32_t>(waitSeconds), "second") + " (nobody writes to it?)");
  Failed(path + ": the password file cannot be read");
}

}  // namespace

void DeclarePasswordOptions(CLI::App& command, const std::string& prefix, const std::string& what,
                            PasswordSource& source) {
  CLI::Option* file = command.add_option("--" + prefix + "-file", source.file,
                                         "File whose first line is " + what)
                             ->type_name("FILE");
  CLI::Option* environment = command.add_option("--" + prefix + "-env", source.environment,
                                                "Environment variable that holds " + what)
                                    ->type_name("VAR");
  file->excludes(environment);
}

void ReadPassword(const PasswordSource& source, const std::string& prefix, const std::string& prompt,
                  tovplatform::SecretText& password) {
  password.Wipe();
  if (!source.file.empty()) {
    ReadSecretFile(source.file, password);
    KeepFirstLine(password);
    return;
  }
  if (!source.environment.empty()) {
    const char* value = std::getenv(source.environment.c_str());
    if (value == nullptr) Failed("the environment variable " + source.environment + " is not set");
    password.Assign(value);
    return;
  }
  if (!::isatty(STDIN_FILENO)) {
    Usage(prompt + ": give --" + prefix + "-file or --" + prefix +
          "-env (no terminal to ask on; a password is never taken from the command line)");
  }
  // Echo goes off before the prompt shows, so nothing typed after it is
  // ever echoed.
  // The prompt goes out in one write: whoever answers it sees all of it
  // before anything they type is read.
  const EchoOff quiet(STDIN_FILENO);
  std::cerr << (prompt + ": ") << std::flush;
  ReadTerminalLine(password);
}

}  // namespace certstore
