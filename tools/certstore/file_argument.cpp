// Standard input is copied into an anonymous memory file, so that the
// library's readers, which take paths, read it as any other file through
// /proc/self/fd/N; the copy in certstore's own buffer is wiped.
#include "file_argument.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/ssl/certificate.h"
#include "session.h"
#include "standard_streams.h"

namespace certstore {

namespace {

bool standardInputTaken = false;

}  // namespace

bool IsStandardStream(const std::string& argument) { return argument == "-"; }

void CheckOutputFile(const std::string& path) {
  struct stat st {};
  if (IsStandardStream(path) || ::lstat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return;
  const char* kind = S_ISDIR(st.st_mode)                               ? "a directory"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                     : S_ISFIFO(st.st_mode)                            ? "a FIFO"
                                                                       : "a socket";
  Failed(path + ": is " + kind + ", not a file; certstore writes only a file of its own there");
}

InputFile::InputFile(const std::string& argument) : path_(argument), name_(argument) {
  if (!IsStandardStream(argument)) return;
  if (standardInputTaken) Usage("standard input can be read only once (\"-\" is given twice)");
  if (StandardStreamClosed(STDIN_FILENO)) Failed("standard input is closed: there is no file to read from it");
  if (::isatty(STDIN_FILENO))
    Usage("\"-\" reads the file from standard input, which is a terminal; redirect or pipe the file in");
  standardInputTaken = true;
  name_ = "standard input";

  fd_ = ::memfd_create("certstore-stdin", MFD_CLOEXEC);
  if (fd_ < 0) Failed("standard input cannot be kept for reading: " + std::string(std::strerror(errno)));
  // Copied a buffer at a time, so that no growing copy of its bytes is
  // left behind in freed memory.
  char buffer[65536];
  std::size_t total = 0;
  std::string failure;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = "standard input cannot be read: " + std::string(std::strerror(errno));
      break;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total > tovssl::kMaxInputSize) {
      failure = "standard input holds more than " + std::to_string(tovssl::kMaxInputSize >> 20) +
                " MiB, more than a certificate file may";
      break;
    }
    for (ssize_t done = 0; done < n && failure.empty();) {
      const ssize_t w = ::write(fd_, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) failure = "standard input cannot be kept for reading: " + std::string(std::strerror(errno));
      else done += w;
    }
    if (!failure.empty()) break;
  }
  ::explicit_bzero(buffer, sizeof buffer);
  if (!failure.empty()) {
    Release();
    Failed(failure);
  }
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), name_(std::move(other.name_)) {
  other.fd_ = -1;
}

InputFile::~InputFile() { Release(); }

void InputFile::Release() {
  if (fd_ < 0) return;
  // The memory file may hold a private key: emptied before it is closed
  // (a failed truncation is released by the close all the same).
  if (::ftruncate(fd_, 0) != 0) errno = 0;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace certstore
