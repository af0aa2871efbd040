#include "platform/trusted_directory_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/path.h"

namespace tovplatform::registry {

namespace {

// Owned by `owner` and writable by nobody else.
bool Trusted(const struct stat& st, uid_t owner) {
  return st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string WithoutTrailingSlashes(const std::string& dir) {
  std::string path(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

Access TrustedDirectory::Open(const std::string& dir) {
  open_ = false;
  path_ = dir;
  owner_ = ::geteuid();
  struct stat st {};
  // stat follows a link, with or without a trailing slash; only lstat,
  // which tells a dangling link from nothing, needs the name without it.
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return Access::kDenied;
    const std::string path = WithoutTrailingSlashes(dir);
    if (::lstat(path.c_str(), &st) != 0) return Access::kMissing;
    // A link to a directory that is not there (a volume not mounted yet)
    // keeps the registry where it cannot be reached: that is no registry
    // known to be missing.
    if (S_ISLNK(st.st_mode)) return Access::kDenied;
    // Anything else was made meanwhile (another process starting at the
    // same time creates the directory): it is looked at afresh.
    if (::stat(path.c_str(), &st) != 0) return Access::kDenied;
  }
  if (!S_ISDIR(st.st_mode)) return Access::kDenied;
  if (!Trusted(st, owner_)) return Access::kUntrusted;
  open_ = true;
  return Access::kGranted;
}

Access TrustedDirectory::Read(const char* name, std::string& out, std::size_t limit) const {
  out.clear();
  if (!open_) return Access::kDenied;
  // O_NOFOLLOW refuses a link, O_NONBLOCK keeps a FIFO from waiting for a
  // writer.
  const int fd =
      ::open(JoinPath(path_, name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return Access::kMissing;
    return errno == ELOOP ? Access::kUntrusted : Access::kDenied;  // a link could point anywhere
  }
  struct stat st {};
  Access found = Access::kGranted;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    found = Access::kDenied;
  } else if (!Trusted(st, owner_)) {
    found = Access::kUntrusted;
  } else if (static_cast<unsigned long long>(st.st_size) > limit) {
    found = Access::kDenied;
  }
  if (found != Access::kGranted) {
    ::close(fd);
    return found;
  }
  // One byte more than the file holds, so that its end is seen at once: a
  // short read that brings exactly the size fstat gave is the whole file.
  // A file that grows meanwhile is read on within the limit. The bytes may
  // be a secret: storage that is given up is wiped first.
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  std::string data(size + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      if (used > limit) {
        found = Access::kDenied;
        break;
      }
      std::string bigger(std::min(limit + 1, data.size() * 2), '\0');
      std::memcpy(bigger.data(), data.data(), used);
      ::explicit_bzero(data.data(), data.size());
      data.swap(bigger);
    }
    const std::size_t asked = data.size() - used;
    const ssize_t n = ::read(fd, data.data() + used, asked);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) found = Access::kDenied;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < asked && used == size) break;
  }
  ::close(fd);
  if (found != Access::kGranted) {
    ::explicit_bzero(data.data(), data.size());
    return found;
  }
  data.resize(used);
  out = std::move(data);
  return Access::kGranted;
}

int TrustedDirectory::OpenLockFile(const char* name) const {
  if (!open_) return -1;
  const int fd = ::open(JoinPath(path_, name).c_str(),
                        O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tovplatform::registry

namespace tovplatform {

OwnDirectory CheckOwnDirectory(const char* dir) {
  if (dir == nullptr || *dir == '\0') return OwnDirectory::kUnusable;
  registry::TrustedDirectory opened;
  switch (opened.Open(dir)) {
    case registry::Access::kGranted: return OwnDirectory::kTrusted;
    case registry::Access::kMissing: return OwnDirectory::kMissing;
    case registry::Access::kDenied: return OwnDirectory::kUnusable;
    case registry::Access::kUntrusted: break;
  }
  // Which half of the rule it breaks, the owner first.
  struct stat st {};
  if (::stat(dir, &st) != 0) return OwnDirectory::kUnusable;
  return st.st_uid != ::geteuid() ? OwnDirectory::kForeignOwner : OwnDirectory::kWritableByOthers;
}

}  // namespace tovplatform

namespace tovplatform::registry {

Access EnsureDirectory(const std::string& dir, TrustedDirectory& opened) {
  const Access found = opened.Open(dir);
  if (found != Access::kMissing) return found;
  const std::string path = WithoutTrailingSlashes(dir);
  {
    const std::string parent = DirectoryOf(path);
    struct stat st {};
    // CreatePath only when needed: it is a seam that tests count.
    if (::stat(parent.c_str(), &st) != 0 && !CreatePath(parent.c_str())) return Access::kDenied;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Access::kDenied;
  const Access after = opened.Open(dir);
  return after == Access::kMissing ? Access::kDenied : after;
}

}  // namespace tovplatform::registry
