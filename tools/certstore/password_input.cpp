#include "password_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "counted.h"
#include "session.h"

namespace certstore {

namespace {

// EchoOff turns the terminal's echo off for its lifetime, and on again
// however the read ends.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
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

// ReadSecretFile reads a small file into storage reserved up front, so
// that no copy of the secret is left behind in freed memory. False, with
// `out` empty, when it cannot be opened or read or holds more than 64 KiB.
bool ReadSecretFile(const std::string& path, tovplatform::SecretText& out) {
  constexpr std::size_t kLargest = 64 * 1024;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  out.Reserve(kLargest + 1);
  std::string& held = out.str();
  while (ok) {
    const std::size_t before = held.size();
    held.resize(kLargest + 1);
    const ssize_t n = ::read(fd, held.data() + before, kLargest + 1 - before);
    if (n < 0 && errno == EINTR) {
      held.resize(before);
      continue;
    }
    held.resize(before + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0 || held.size() > kLargest) ok = false;
    if (n <= 0) break;
  }
  ::close(fd);
  if (!ok) out.Wipe();
  return ok;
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
    if (!ReadSecretFile(source.file, password)) Failed(source.file + ": the password file cannot be read");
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
