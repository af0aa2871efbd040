#include "platform/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/descriptor_internal.h"
#include "platform/path.h"

namespace tovplatform {

CFileSearch::IFsCallback::~IFsCallback() = default;
bool CFileSearch::IFsCallback::OnFile(const char* /*path*/) { return false; }
bool CFileSearch::IFsCallback::OnDirectory(const char* /*path*/) { return false; }
bool CFileSearch::IFsCallback::OnFileAt(int /*directory*/, const char* /*name*/, const char* path) {
  return OnFile(path);
}

namespace {

// Which directory a descriptor holds.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

bool IdentityOf(int fd, Identity& id) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

int OpenSubdirectory(int dir, const char* name) {
  return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// One directory on the way down from the root: what it is, where its path
// ends in the walk's path, and the subdirectories still to be searched.
struct Level {
  std::string name;  // its entry name in its parent ("" for the root)
  Identity id;
  std::size_t pathLength;  // of its path, with the trailing '/'
  std::vector<std::string> subdirectories;
  std::size_t next = 0;
};

// Walk searches a tree depth first. Its way down is a list of levels on
// the heap, not the call stack, and it holds one descriptor, of the
// directory it is in: it goes down through openat of an entry without
// following links, and back up through "..", checked to be the directory
// it came from (else it finds its way again from the root).
class Walk {
 public:
  Walk(const char* name, CFileSearch::IFsCallback* callback, bool recursive)
      : name_(name), callback_(callback), recursive_(recursive) {}

  bool Run(int root, std::string path) {
    root_ = root;
    path_ = std::move(path);
    Identity id;
    current_.reset(::dup(root));
    if (current_.get() < 0 || !IdentityOf(current_.get(), id)) return false;
    if (!Enter("", id)) return false;
    while (!levels_.empty()) {
      Level& top = levels_.back();
      if (top.next < top.subdirectories.size()) {
        const std::string name = top.subdirectories[top.next++];
        Fd child(OpenSubdirectory(current_.get(), name.c_str()));
        if (child.get() < 0 || !IdentityOf(child.get(), id)) continue;  // unreadable, or gone
        current_.reset(child.release());
        path_.resize(top.pathLength);
        path_ += name;
        path_ += '/';
        if (!Enter(name, id)) return false;
        continue;
      }
      levels_.pop_back();
      if (!levels_.empty() && !ClimbBack()) return false;
    }
    return true;
  }

 private:
  // Enter reports the directory the walk is now in (current_, path_) and
  // the matches in it, and puts it on the way down with its
  // subdirectories. False when the callback stopped the search.
  bool Enter(const std::string& name, const Identity& id) {
    if (callback_->OnDirectory(path_.c_str())) return false;
    Level level{name, id, path_.size(), {}, 0};
    std::vector<std::string> matches;
    ReadEntries(level.subdirectories, matches);
    for (const std::string& match : matches) {
      struct stat st {};
      if (::fstatat(current_.get(), match.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(st.st_mode)) {
        continue;
      }
      const std::string full = path_ + match;
      if (callback_->OnFileAt(current_.get(), match.c_str(), full.c_str())) return false;
    }
    levels_.push_back(std::move(level));
    return true;
  }

  // ReadEntries lists the directory the walk is in: the entries named as
  // searched for, and (when recursive) those that may be directories, each
  // sorted. Nothing when it cannot be read.
  void ReadEntries(std::vector<std::string>& subdirectories, std::vector<std::string>& matches) {
    ForEachEntry(current_.get(), [&](const dirent& entry) {
      if (std::strcmp(entry.d_name, name_) == 0) matches.emplace_back(entry.d_name);
      // Whether an entry really is a directory is settled when it is opened.
      if (recursive_ && (entry.d_type == DT_DIR || entry.d_type == DT_UNKNOWN)) {
        subdirectories.emplace_back(entry.d_name);
      }
    });
    std::sort(subdirectories.begin(), subdirectories.end());
  }

  // ClimbBack makes the directory of the top level current again after
  // its child is done. ".." leads there unless the child was moved
  // meanwhile; then the way is found again from the root, level by level,
  // and the levels that are no longer where they were are given up. False
  // when not even the root can be opened again (no descriptor left).
  bool ClimbBack() {
    Identity id;
    Fd parent(::openat(current_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() >= 0 && IdentityOf(parent.get(), id) && id == levels_.back().id) {
      current_.reset(parent.release());
      path_.resize(levels_.back().pathLength);
      return true;
    }
    current_.reset(::dup(root_));
    if (current_.get() < 0) return false;
    std::size_t reached = 1;
    for (; reached < levels_.size(); ++reached) {
      Fd next(OpenSubdirectory(current_.get(), levels_[reached].name.c_str()));
      if (next.get() < 0 || !IdentityOf(next.get(), id) || !(id == levels_[reached].id)) break;
      current_.reset(next.release());
    }
    levels_.resize(reached);
    path_.resize(levels_.back().pathLength);
    return true;
  }

  const char* name_;
  CFileSearch::IFsCallback* callback_;
  bool recursive_;
  int root_ = -1;
  Fd current_;
  std::string path_;
  std::vector<Level> levels_;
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
  // The walk's paths begin with the root's, as a directory ending with '/'.
  return Walk(name, callback, recursive).Run(dir.get(), JoinPath(root, ""));
}

}  // namespace tovplatform
