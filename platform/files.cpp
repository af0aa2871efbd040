#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <random>

#include "platform/fault_seam_internal.h"
#include "platform/settings_internal.h"

namespace tovplatform {

namespace {

using fault::Op;

bool Usable(const char* path) { return path != nullptr && *path != '\0'; }

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A temporary name beside `path` that the store's backups never use.
std::string TemporaryNameFor(const std::string& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".tmp-%d-%016llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(rng()));
  return path + suffix;
}

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

bool FileExists(const char* path) {
  if (!Usable(path)) return false;
  struct stat st {};
  return ::stat(path, &st) == 0;
}

bool FileDelete(const char* path) {
  if (!Usable(path)) return false;
  if (fault::ShouldFail(Op::kDelete)) return false;
  struct stat st {};
  if (::lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path) == 0;
}

bool FileMakeWriteable(const char* path) {
  if (!Usable(path)) return false;
  struct stat st {};
  if (::lstat(path, &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return false;
  if ((st.st_mode & S_IWUSR) != 0) return true;
  return ::chmod(path, (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool CreatePath(const char* dir) {
  if (!Usable(dir)) return false;
  if (fault::ShouldFail(Op::kCreateDirectory)) return false;
  std::string path(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string prefix = path.substr(0, at);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

tovwin::CString GetAppDir() { return tovwin::CString(settings::AppDir()); }

namespace {

// WriteTemporary writes `size` bytes to a new temporary file beside
// `target`, created with `mode` from its first byte and synced, and names
// it in `temp`. On failure nothing is left behind.
bool WriteTemporary(const std::string& target, const void* data, std::size_t size, mode_t mode,
                    std::string& temp) {
  temp = TemporaryNameFor(target);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0600);
  if (fd < 0) return false;
  // The mode is changed only when the umask narrowed it or `mode` asks for
  // more than the owner's bits; a private file is never seen with another
  // mode, not even briefly.
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && ((st.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0);
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (ok && fault::ShouldFail(Op::kWrite)) {
    // Stands for a crash or a full disk part way through: half the bytes
    // reach the temporary file, none reach the target.
    WriteAll(fd, bytes, size / 2);
    ok = false;
  }
  ok = ok && WriteAll(fd, bytes, size) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// RenameNoReplace renames `from` to `to` unless `to` exists. renameat2 with
// RENAME_NOREPLACE refuses an existing destination atomically; where the
// file system lacks it, link + unlink does the same.
bool RenameNoReplace(const char* from, const char* to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st {};
  if (::lstat(from, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::link(from, to) != 0) return false;
  ::unlink(from);
  return true;
}

}  // namespace

bool WriteFileAtomic(const char* path, const void* data, std::size_t size, mode_t mode) {
  if (!Usable(path) || (data == nullptr && size > 0)) return false;
  const std::string target(path);
  std::string temp;
  if (!WriteTemporary(target, data, size, mode, temp)) return false;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncDirectory(DirectoryOf(target));
  return true;
}

bool WriteNewFileAtomic(const char* path, const void* data, std::size_t size, mode_t mode) {
  if (!Usable(path) || (data == nullptr && size > 0)) return false;
  const std::string target(path);
  std::string temp;
  if (!WriteTemporary(target, data, size, mode, temp)) return false;
  if (!RenameNoReplace(temp.c_str(), target.c_str())) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncDirectory(DirectoryOf(target));
  return true;
}

bool ReadFile(const char* path, std::string& out, std::size_t limit) {
  out.clear();
  if (!Usable(path)) return false;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is then
  // refused as not a regular file.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit) {
    ::close(fd);
    return false;
  }
  // The file may hold a private key: the bytes are read straight into
  // storage reserved for the whole file, and a failed read wipes them.
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t used = 0;
  bool ok = true;
  for (;;) {
    if (used == data.size()) {
      // The file grew since fstat: read on in steps, within the limit.
      if (data.size() >= limit) {
        char probe;
        ssize_t more = ::read(fd, &probe, 1);
        ok = more == 0;
        break;
      }
      std::string bigger(std::min(limit, data.size() * 2 + 4096), '\0');
      std::memcpy(bigger.data(), data.data(), used);
      OPENSSL_cleanse(data.data(), data.size());
      data.swap(bigger);
    }
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok) {
    OPENSSL_cleanse(data.data(), data.size());
    return false;
  }
  data.resize(used);
  out = std::move(data);
  return true;
}

}  // namespace tovplatform

namespace tovwin {

int MoveFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') return 0;
  if (tovplatform::fault::ShouldFail(tovplatform::fault::Op::kMove)) return 0;
  return tovplatform::RenameNoReplace(from, to) ? 1 : 0;
}

}  // namespace tovwin
