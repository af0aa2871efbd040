#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/descriptor_internal.h"
#include "platform/fault_seam_internal.h"
#include "platform/path.h"
#include "platform/secret_text.h"
#include "platform/settings_internal.h"

namespace tovplatform {

namespace {

using fault::Op;

bool Usable(const char* path) { return path != nullptr && *path != '\0'; }

// How much of a file's own name its temporary names show; the rest is
// stood for by a hash, so that every temporary name stays well within the
// file name limit of 255 bytes.
constexpr std::size_t kNameShown = 64;
constexpr std::size_t kRandomDigits = 16;

std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// TemporaryPrefix is what every temporary name of the file named `base`
// begins with: "{up to 64 bytes of base}.tmp-{hash of base}-". The name is
// cut at a character boundary, so a UTF-8 name stays readable.
std::string TemporaryPrefix(const std::string& base) {
  std::size_t shown = std::min(base.size(), kNameShown);
  while (shown > 0 && shown < base.size() && (static_cast<unsigned char>(base[shown]) & 0xC0) == 0x80) {
    --shown;
  }
  char hash[24];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(base)));
  return base.substr(0, shown) + ".tmp-" + hash + "-";
}

// IsTemporaryOf: `entry` is a temporary name of the file whose names begin
// with `prefix`.
bool IsTemporaryOf(const std::string& entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + kRandomDigits || entry.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The random part of a temporary name comes from the kernel for every
// name: a generator's state is copied into every child a process forks,
// and siblings writing one file at once would then all try the same names
// in the same order until some gave up. Only where the kernel cannot give
// any at once, the generator stands in, told apart by the process id.
std::string RandomDigits() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    value = rng() ^ (static_cast<std::uint64_t>(::getpid()) << 40);
  }
  char digits[24];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return digits;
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

bool LockExclusive(int fd, bool wait) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// RemoveIfStale deletes the temporary file `name` of `dir` unless a writer
// holds its lock. The lock is taken before the file is deleted and the
// name is checked to still be that file, so a live writer's file is never
// deleted; a writer that locks its new file only after a sweep took it
// sees it unlinked and starts again (WriteTemporary).
void RemoveIfStale(int dir, const std::string& name) {
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return;
  struct stat held {};
  if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return;
  if (!LockExclusive(fd.get(), false)) return;  // a live writer
  struct stat named {};
  if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named)) {
    ::unlinkat(dir, name.c_str(), 0);
  }
}

// The directory of `path`, open to be read (to sweep and to sync) or, when
// it cannot be read, only to act in it.
int OpenDirectoryOf(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

}  // namespace

bool FileExists(const char* path) {
  if (!Usable(path)) return false;
  struct stat st {};
  return ::stat(path, &st) == 0;
}

bool FileExistsNoFollow(const char* path) {
  if (!Usable(path)) {
    errno = ENOENT;
    return false;
  }
  struct stat st {};
  return ::lstat(path, &st) == 0;
}

bool FileDelete(const char* path) { return FileDeleteAt(AT_FDCWD, path); }

bool FileDeleteAt(int directory, const char* name) {
  if (!Usable(name)) return false;
  if (fault::ShouldFail(Op::kDelete)) return false;
  // unlinkat without AT_REMOVEDIR refuses a directory (EISDIR) and removes
  // a symbolic link itself; no check before it could be raced.
  return ::unlinkat(directory, name, 0) == 0;
}

bool FileMakeWriteable(const char* path) { return FileMakeWriteableAt(AT_FDCWD, path); }

bool FileMakeWriteableAt(int directory, const char* name) {
  if (!Usable(name)) return false;
  // O_PATH | O_NOFOLLOW names the entry itself, whatever its mode: a link
  // gives a descriptor of the link, which is then refused below. Every
  // later step acts on this descriptor, never again on the name.
  Fd file(::openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return false;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & S_IWUSR) != 0) return true;
  // Another user's file, or one with other names elsewhere, is not ours to
  // change: deleting a name needs no write permission on the file anyway.
  if (st.st_uid != ::geteuid() || st.st_nlink != 1) return false;
  const mode_t mode = (st.st_mode & 07777) | S_IWUSR;
  // An O_PATH descriptor cannot be changed directly; its /proc name leads
  // to exactly the file it holds.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.get());
  if (::chmod(self, mode) == 0) return true;
  // Without /proc: open the file itself, without following links, and
  // change it only if it is still the one examined.
  Fd opened(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat again {};
  return opened.get() >= 0 && ::fstat(opened.get(), &again) == 0 && SameFile(st, again) &&
         ::fchmod(opened.get(), mode) == 0;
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
    if (::mkdir(prefix.c_str(), 0755) == 0) {
      // A umask such as 002 would leave it writable by the group: a
      // directory that holds keys must not be, and the owner and mode
      // rule of the stores would refuse it.
      struct stat made {};
      if (::stat(prefix.c_str(), &made) == 0 && (made.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        (void)::chmod(prefix.c_str(), made.st_mode & 0755);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

tovwin::CString GetAppDir() { return tovwin::CString(settings::AppDir()); }

bool LinkFile(const char* from, const char* to) {
  if (!Usable(from) || !Usable(to)) {
    errno = EINVAL;
    return false;
  }
  if (fault::ShouldFail(Op::kLink)) {
    errno = EIO;
    return false;
  }
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0;
}

bool ReplaceFile(const char* from, const char* to) {
  if (!Usable(from) || !Usable(to)) {
    errno = EINVAL;
    return false;
  }
  // rename leaves both names of one file in place; the second name is
  // then all that is to go, and nothing is replaced.
  if (IsSameFile(from, to)) return FileDelete(from);
  if (fault::ShouldFail(Op::kReplace)) {
    errno = EIO;
    return false;
  }
  return ::rename(from, to) == 0;
}

bool IsSameFile(const char* a, const char* b) {
  if (!Usable(a) || !Usable(b)) return false;
  struct stat first {};
  struct stat second {};
  return ::lstat(a, &first) == 0 && ::lstat(b, &second) == 0 && SameFile(first, second);
}

bool SyncDirectory(const char* dir) {
  if (!Usable(dir)) return false;
  Fd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && !fault::ShouldFail(Op::kDirectorySync) && ::fsync(fd.get()) == 0;
}

void RemoveStaleTemporaries(const char* path) {
  if (!Usable(path)) return;
  const std::string target(path);
  Fd dir(OpenDirectoryOf(target));
  if (dir.get() < 0) return;
  RemoveStaleTemporariesAt(dir.get(), std::string(FileNameOf(target)).c_str());
}

void RemoveStaleTemporariesAt(int directory, const char* name) {
  if (!Usable(name)) return;
  const std::string prefix = TemporaryPrefix(name);
  std::vector<std::string> stale;
  if (!ForEachEntry(directory, [&](const dirent& entry) {
        if (IsTemporaryOf(entry.d_name, prefix)) stale.emplace_back(entry.d_name);
      })) {
    return;
  }
  for (const std::string& entry : stale) RemoveIfStale(directory, entry);
}

namespace {

// A temporary file being written: its name in the target's directory and
// its descriptor, which holds the lock until the file is renamed or
// removed.
struct Temporary {
  std::string name;
  Fd fd;
};

// CreateTemporaryFile creates the file `name` in `dir`, which must not
// exist yet, with `mode`, open for writing.
int CreateTemporaryFile(int dir, const char* name, mode_t mode) {
  if (fault::ShouldFail(Op::kCreateFile)) {
    errno = EACCES;
    return -1;
  }
  return ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
}

// Sync flushes the open file or directory `fd` to its device; `op` is the
// step it is to the fault seam.
bool Sync(int fd, Op op) { return !fault::ShouldFail(op) && ::fsync(fd) == 0; }

// WriteTemporary writes `size` bytes to a new temporary file of the file
// `base` in `dir`, created with `mode` from its first byte, locked and
// synced. On failure nothing is left behind.
bool WriteTemporary(int dir, const std::string& base, const void* data, std::size_t size,
                    mode_t mode, Temporary& temp) {
  const std::string prefix = TemporaryPrefix(base);
  struct stat st {};
  for (int attempt = 0;; ++attempt) {
    if (attempt == 16) return false;
    temp.name = prefix + RandomDigits();
    temp.fd.reset(CreateTemporaryFile(dir, temp.name.c_str(), mode & 0600));
    if (temp.fd.get() < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (!LockExclusive(temp.fd.get(), true) || ::fstat(temp.fd.get(), &st) != 0) {
      ::unlinkat(dir, temp.name.c_str(), 0);
      return false;
    }
    // Another writer's sweep may have taken the file between its creation
    // and the lock; then it has no name any more, and a fresh one is made.
    if (st.st_nlink == 0) continue;
    break;
  }
  // The mode is changed only when the umask narrowed it or `mode` asks for
  // more than the owner's bits; a private file is never seen with another
  // mode, not even briefly. The mode is the one the locked file was
  // examined with: nobody else changes a file that is not yet renamed into
  // place.
  bool ok = (st.st_mode & 07777) == mode || ::fchmod(temp.fd.get(), mode) == 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (ok && fault::ShouldFail(Op::kWrite)) {
    // Stands for a crash or a full disk part way through: half the bytes
    // reach the temporary file, none reach the target.
    WriteAll(temp.fd.get(), bytes, size / 2);
    ok = false;
  }
  ok = ok && WriteAll(temp.fd.get(), bytes, size) && Sync(temp.fd.get(), Op::kFileSync);
  if (!ok) ::unlinkat(dir, temp.name.c_str(), 0);
  return ok;
}

// RenameNoReplace renames `from` to `to` in `dir` unless `to` exists.
// renameat2 with RENAME_NOREPLACE refuses an existing destination
// atomically; where the file system lacks it, link + unlink does the same.
bool RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  if (::syscall(SYS_renameat2, fromDir, from, toDir, to, 1u /* RENAME_NOREPLACE */) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st {};
  if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::linkat(fromDir, from, toDir, to, 0) != 0) return false;
  ::unlinkat(fromDir, from, 0);
  return true;
}

// WriteThroughTemporary is both atomic writers: sweep, write a temporary
// file, rename it with `rename`, sync the directory.
template <typename Rename>
bool WriteThroughTemporary(const char* path, const void* data, std::size_t size, mode_t mode,
                           Rename rename) {
  if (!Usable(path) || (data == nullptr && size > 0)) return false;
  const std::string target(path);
  const std::string base(FileNameOf(target));
  if (base.empty()) return false;
  Fd dir(OpenDirectoryOf(target));
  if (dir.get() < 0) return false;
  RemoveStaleTemporariesAt(dir.get(), base.c_str());
  Temporary temp;
  if (!WriteTemporary(dir.get(), base, data, size, mode, temp)) return false;
  // The lock is held through the rename: until then no sweep removes the
  // file.
  if (fault::ShouldFail(Op::kRename) || !rename(dir.get(), temp.name.c_str(), base.c_str())) {
    ::unlinkat(dir.get(), temp.name.c_str(), 0);
    return false;
  }
  temp.fd.reset();
  // Makes the rename itself last. It fails harmlessly on a directory open
  // only to act in, and a failure cannot undo the rename: the file is in
  // place either way.
  Sync(dir.get(), Op::kDirectorySync);
  return true;
}

}  // namespace

bool WriteFileAtomic(const char* path, const void* data, std::size_t size, mode_t mode) {
  return WriteThroughTemporary(path, data, size, mode, [](int dir, const char* from, const char* to) {
    return ::renameat(dir, from, dir, to) == 0;
  });
}

bool WriteNewFileAtomic(const char* path, const void* data, std::size_t size, mode_t mode) {
  return WriteThroughTemporary(path, data, size, mode, [](int dir, const char* from, const char* to) {
    return RenameNoReplace(dir, from, dir, to);
  });
}

namespace {

bool ReadOpenFile(const char* path, int flags, std::string& out, std::size_t limit) {
  out.clear();
  if (!Usable(path)) {
    errno = EINVAL;
    return false;
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is then
  // refused as not a regular file.
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  if (static_cast<std::size_t>(st.st_size) > limit) {
    errno = EFBIG;
    return false;
  }
  // The file may hold a private key: the bytes are read straight into a
  // SecretText, which wipes them when it grows or goes. It has one byte
  // more than the file holds, so the read that finds the end needs no room
  // of its own and a file read whole never takes a second buffer; the byte
  // over the limit is what tells a file that grew too long.
  const std::size_t most = limit < SIZE_MAX ? limit + 1 : limit;
  SecretText data;
  data.Reserve(static_cast<std::size_t>(st.st_size) + 1);
  std::string& bytes = data.str();
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  int failure = 0;
  for (;;) {
    if (used == bytes.size()) {
      // The file grew since fstat: read on in steps, within the limit.
      if (used > limit) {
        failure = EFBIG;
        break;
      }
      const std::size_t grown = std::min(most, bytes.size() * 2 + 4096);
      data.Reserve(grown);
      bytes.resize(grown);
    }
    ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  fd.reset();
  if (failure != 0) {
    errno = failure;
    return false;
  }
  bytes.resize(used);
  out = std::move(bytes);
  return true;
}

}  // namespace

bool ReadFile(const char* path, std::string& out, std::size_t limit) {
  return ReadOpenFile(path, 0, out, limit);
}

bool FileReadable(const char* path, std::size_t limit) {
  SecretText bytes;
  return ReadOpenFile(path, 0, bytes.str(), limit);
}

bool ReadFileNoFollow(const char* path, std::string& out, std::size_t limit) {
  return ReadOpenFile(path, O_NOFOLLOW, out, limit);
}

}  // namespace tovplatform

namespace tovwin {

int MoveFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') {
    errno = EINVAL;
    return 0;
  }
  if (tovplatform::fault::ShouldFail(tovplatform::fault::Op::kMove)) {
    errno = EIO;
    return 0;
  }
  return tovplatform::RenameNoReplace(AT_FDCWD, from, AT_FDCWD, to) ? 1 : 0;
}

}  // namespace tovwin
