// CFileSearch walks a directory tree looking for files of one name.
#pragma once

#include "platform/export.h"

namespace tovplatform {

class TOV_EXPORT CFileSearch {
 public:
  // IFsCallback receives what the search finds. Answering true from either
  // operation stops the search; false lets it go on.
  class TOV_EXPORT IFsCallback {
   public:
    virtual ~IFsCallback();
    // OnFile gets the full path of a regular file whose name matched.
    virtual bool OnFile(const char* path);
    // OnDirectory gets the full path of each directory entered.
    virtual bool OnDirectory(const char* path);
    // OnFileAt gets each match as the entry `name` of the directory the
    // search holds open as `directory` (valid only during the call), with
    // its full path. Acting on the entry relative to `directory` acts in the
    // directory the search examined, even when a path to it has meanwhile
    // been made to lead elsewhere, and works at any depth (the full path may
    // be longer than PATH_MAX). By default it calls OnFile(path).
    virtual bool OnFileAt(int directory, const char* name, const char* path);
  };

  // FindFile searches `root` (and, when `recursive`, every directory below
  // it) for regular files named exactly `name`, calling `callback` for each.
  // Symbolic links below `root` are never followed, neither to files nor to
  // directories; only regular files are reported. (`root` itself is the
  // caller's choice and may be a link to a directory.) Directories that cannot be read are
  // passed over. In each directory the matches are reported (in name
  // order) before the search goes on into its subdirectories (in name
  // order). The walk keeps its way down on the heap and holds only a few
  // descriptors whatever the depth, so a tree of any depth is searched
  // whole; a directory moved away while it is being searched is left
  // where it went. True when the search ran to its end, false when `root`
  // could not be opened or the callback stopped it.
  static bool FindFile(const char* root, const char* name, IFsCallback* callback, bool recursive);
};

}  // namespace tovplatform
