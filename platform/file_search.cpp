#include "platform/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tovplatform {

CFileSearch::IFsCallback::~IFsCallback() = default;
bool CFileSearch::IFsCallback::OnFile(const char* /*path*/) { return false; }
bool CFileSearch::IFsCallback::OnDirectory(const char* /*path*/) { return false; }

namespace {

// Owns one open directory descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The entry names of the open directory `dir`, sorted, without "." and
// "..". Empty when it cannot be read.
std::vector<std::string> EntryNames(int dir) {
  std::vector<std::string> names;
  int copy = ::dup(dir);  // closedir closes the descriptor it was given
  if (copy < 0) return names;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return names;
  }
  while (dirent* entry = ::readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

struct Walk {
  const char* name;
  CFileSearch::IFsCallback* callback;
  bool recursive;

  // Search reports the matches in the open directory `dir` (named `path`,
  // ending with '/') and below it. Every entry is examined relative to its
  // parent's descriptor and without following links, so a link (or an entry
  // swapped for one meanwhile) is never entered or reported. False when the
  // callback stopped the search.
  bool Search(int dir, const std::string& path) const {
    if (callback->OnDirectory(path.c_str())) return false;
    for (const std::string& entry : EntryNames(dir)) {
      struct stat st {};
      if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string full = path + entry;
      if (S_ISREG(st.st_mode)) {
        if (entry == name && callback->OnFile(full.c_str())) return false;
      } else if (S_ISDIR(st.st_mode) && recursive) {
        Fd sub(::openat(dir, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0) continue;  // unreadable, or no longer a directory
        if (!Search(sub.get(), full + "/")) return false;
      }
    }
    return true;
  }
};

}  // namespace

bool CFileSearch::FindFile(const char* root, const char* name, IFsCallback* callback,
                           bool recursive) {
  if (root == nullptr || *root == '\0' || name == nullptr || *name == '\0' || callback == nullptr) {
    return false;
  }
  // The root is the caller's own choice and may itself be a link (a profile
  // directory placed elsewhere); only what the walk finds below it is never
  // followed.
  Fd dir(::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return false;
  std::string path(root);
  if (path.back() != '/') path.push_back('/');
  return Walk{name, callback, recursive}.Search(dir.get(), path);
}

}  // namespace tovplatform
