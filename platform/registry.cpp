/*
 * Reads and changes string values kept under keys in text files of the registry directory. Reads
 * load the whole file and scan it for one key; changes go through Mutate, which does the same
 * under a lock, gathers edits and replaces the file. CRegKey stores just the file, the key path
 * and two flags, so its queries go back to the disk and see what others have written since. Open
 * or Create must succeed before it can query or change values.
 */
#include "platform/registry.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_lock_internal.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/registry_internal.h"
#include "platform/registry_text_internal.h"
#include "platform/settings_internal.h"
#include "platform/trusted_directory_internal.h"

namespace tovplatform::registry {

using tovwin::kRegAccessDenied;
using tovwin::kRegCorrupt;
using tovwin::kRegFileNotFound;
using tovwin::kRegInvalidParameter;
using tovwin::kRegSuccess;
using tovwin::kRegUntrusted;

namespace {

// The largest registry file that is read, as for every file the platform
// reads whole.
constexpr std::size_t kFileLimit = tovplatform::kMaxReadSize;

// The registry root file is a plain file name inside the registry
// directory; anything else would make the caller's text choose the path.
bool ValidRootFile(const char* name) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return false;
  // These two hold no '/', yet they name directories.
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// ReadRegistry opens the registry directory `dir` into `opened` and reads
// its file `rootFile`. A missing directory or file is an empty registry.
long ReadRegistry(const std::string& dir, const char* rootFile, TrustedDirectory& opened, std::string& text) {
  text.clear();
  Access found = opened.Open(dir);
  // No lock is taken for reading: writers rename a finished file into place, so a reader gets the
  // old text or the new one, never a mixture.
  if (found == Access::kGranted) found = opened.Read(rootFile, text, kFileLimit);
  // Callers then scan an empty text and report the key or value as not found, so a missing file
  // needs no case of its own.
  return found == Access::kMissing ? kRegSuccess : ResultOf(found);
}

// Mutate runs `change(text, view, edits)` for key `key` of the registry
// file `file` under its lock, and writes the file back whole when the
// change succeeds with edits. Returns the result of `change`; or
// kRegUntrusted, kRegAccessDenied when the directory or file cannot be
// trusted, read, locked or written (or would grow past what is read);
// or kRegCorrupt, before any change, when the file is damaged.
template <typename Change>
long Mutate(const std::string& file, std::string_view key, Change change) {
  const std::string dir = DirectoryOf(file);
  const std::string name(FileNameOf(file));
  TrustedDirectory opened;
  long rc = ResultOf(EnsureDirectory(dir, opened));
  if (rc != kRegSuccess) return rc;
  FileLock lock;
  // The lock comes before the read. Otherwise two writers could edit the same old text, and the
  // later rename would drop the earlier change.
  if (!lock.Acquire(opened, name)) return kRegAccessDenied;
  std::string text;
  const Access read = opened.Read(name.c_str(), text, kFileLimit);
  // A missing file goes on as an empty one, so the first change creates it.
  if (read != Access::kGranted && read != Access::kMissing) return ResultOf(read);
  const KeyView view = Scan(text, key);
  // Stricter than reading, which still returns a value it finds in a damaged file: a change would
  // write the whole file back.
  if (view.damaged) return kRegCorrupt;
  std::vector<Edit> edits;
  rc = change(std::string_view(text), view, edits);
  // Success without edits leaves the file unwritten, as when Create meets a key that exists.
  if (rc != kRegSuccess || edits.empty()) return rc;
  const std::string changed = Apply(text, edits);
  // A file larger than every read takes could never be read or changed
  // again: the change is refused and the file stays as it was.
  if (changed.size() > kFileLimit) return kRegAccessDenied;
  if (!WriteFileAtomic(file.c_str(), changed.data(), changed.size(), 0600)) return kRegAccessDenied;
  return kRegSuccess;
}

}  // namespace

long ResultOf(Access access) {
  switch (access) {
    case Access::kGranted:
      return kRegSuccess;
    case Access::kMissing:
      return kRegFileNotFound;
    case Access::kUntrusted:
      return kRegUntrusted;
    case Access::kDenied:
      // Leaves the switch for the return below, which also catches a value that no case lists.
      break;
  }
  return kRegAccessDenied;
}

// Reads through a directory the caller has already opened. A missing file is kRegFileNotFound
// here, since the result of Read is not softened as in ReadRegistry. `value` is emptied first, so
// it stays empty on failure.
long ReadValue(const TrustedDirectory& dir, const char* rootFile, const char* keyPath, const char* name,
               std::string& value, bool* damaged) {
  value.clear();
  if (damaged != nullptr) *damaged = false;
  std::string path;
  if (!ValidRootFile(rootFile) || !NormalizePath(keyPath, path)) return kRegInvalidParameter;
  std::string text;
  const long rc = ResultOf(dir.Read(rootFile, text, kFileLimit));
  if (rc != kRegSuccess) return rc;
  const KeyView view = Scan(text, path);
  // Set even when the value is found, so a caller can learn of damage that the result does not
  // show.
  if (damaged != nullptr) *damaged = view.damaged;
  const ValueLine* found = LastValue(view, name == nullptr ? "" : name);
  if (found == nullptr) return view.damaged ? kRegCorrupt : kRegFileNotFound;
  // The offsets are half-open: begin 20 and end 25 copy the 5 bytes at 20 to 24.
  value.assign(text, found->data.begin, found->data.end - found->data.begin);
  return kRegSuccess;
}

long WriteValue(const char* rootFile, const char* keyPath, const char* name, const char* value) {
  std::string path;
  const std::string_view value_name(name == nullptr ? "" : name);
  // Arguments are checked before Mutate runs, so a bad one touches nothing on disk. The null test
  // must stay ahead of HasLineBreak, which reads the text.
  if (!ValidRootFile(rootFile) || !NormalizePath(keyPath, path) || value == nullptr || !ValidName(value_name) ||
      HasLineBreak(value)) {
    return kRegInvalidParameter;
  }
  // Joined without a separator, so the directory text must end with '/'. Mutate splits it again at
  // the last '/': "/r/" and "a" become "/r/a" and then "/r/" and "a".
  const std::string file = settings::RegistryDir() + rootFile;
  return Mutate(file, path, [&](std::string_view text, const KeyView& view, std::vector<Edit>& edits) {
    SetValueEdits(text, view, path, value_name, value, edits);
    return kRegSuccess;
  });
}

}  // namespace tovplatform::registry

namespace tovwin {

namespace registry = tovplatform::registry;

CRegKey::~CRegKey() { Close(); }

long CRegKey::Open(const char* rootFile, const char* keyPath, int flag) {
  // Closing first means that a failed Open leaves the object closed, even if it had another key
  // open.
  Close();
  std::string path;
  if (!registry::ValidRootFile(rootFile) || !registry::NormalizePath(keyPath, path) ||
      (flag != kRegOpenToChange && flag != kRegOpenToRead)) {
    return kRegInvalidParameter;
  }
  const std::string dir = tovplatform::settings::RegistryDir();
  const std::string file = tovplatform::JoinPath(dir, rootFile);
  registry::TrustedDirectory opened;
  std::string text;
  const long rc = registry::ReadRegistry(dir, rootFile, opened, text);
  if (rc != kRegSuccess) return rc;
  const registry::KeyView view = registry::Scan(text, path);
  // A damaged file still opens when the key was found in it; kRegCorrupt is for a key that may
  // have been lost to the damage.
  if (!view.exists) return view.damaged ? kRegCorrupt : kRegFileNotFound;
  root_file_ = CString(file);
  path_ = CString(path);
  // Only reading has been tried so far. A file that cannot be changed shows up later, in the
  // result of the first change.
  writable_ = flag == kRegOpenToChange;
  open_ = true;
  return kRegSuccess;
}

long CRegKey::Create(const char* rootFile, const char* keyPath) {
  Close();
  std::string path;
  if (!registry::ValidRootFile(rootFile) || !registry::NormalizePath(keyPath, path)) return kRegInvalidParameter;
  const std::string file = tovplatform::settings::RegistryDir() + rootFile;
  const long rc = registry::Mutate(
      file, path, [&](std::string_view text, const registry::KeyView& view, std::vector<registry::Edit>& edits) {
        // An existing key adds no edits, so Create then just opens it and its values stay.
        if (!view.exists) registry::AppendSection(text, path, "", edits);
        return kRegSuccess;
      });
  if (rc != kRegSuccess) return rc;
  root_file_ = CString(file);
  path_ = CString(path);
  writable_ = true;
  open_ = true;
  return kRegSuccess;
}

// Forgets what Open or Create stored. No descriptor or lock is held between calls, so there is
// nothing to flush, and closing twice does no harm.
void CRegKey::Close() {
  open_ = false;
  writable_ = false;
  root_file_.Empty();
  path_.Empty();
}

long CRegKey::QueryStringValue(const char* name, char* buffer, unsigned long* length) const {
  if (!open_) return kRegInvalidHandle;
  if (length == nullptr) return kRegInvalidParameter;
  CString value;
  const long rc = QueryStringValue(name, value);
  if (rc != kRegSuccess) return rc;
  // Lengths count the final NUL: "abc" needs 4. With room for 3, the buffer becomes an empty
  // string, *length becomes 4 and the result is kRegMoreData. A null buffer gets the same answer,
  // which is how to ask for the size.
  const unsigned long needed = static_cast<unsigned long>(value.str().size()) + 1;
  if (buffer == nullptr || *length < needed) {
    if (buffer != nullptr && *length > 0) buffer[0] = '\0';
    *length = needed;
    return kRegMoreData;
  }
  std::memcpy(buffer, value.c_str(), needed);
  *length = needed;
  return kRegSuccess;
}

// Assigns `value` only on success; on failure the caller's text is left alone.
long CRegKey::QueryStringValue(const char* name, CString& value) const {
  if (!open_) return kRegInvalidHandle;
  const std::string dir = tovplatform::DirectoryOf(root_file_.str());
  registry::TrustedDirectory opened;
  std::string text;
  // The file name is the end of root_file_, so it ends with its NUL.
  const long rc = registry::ReadRegistry(dir, tovplatform::FileNameOf(root_file_.str()).data(), opened, text);
  if (rc != kRegSuccess) return rc;
  const registry::KeyView view = registry::Scan(text, path_.view());
  const registry::ValueLine* found = registry::LastValue(view, name == nullptr ? "" : name);
  if (found == nullptr) return view.damaged ? kRegCorrupt : kRegFileNotFound;
  value = CString(text.substr(found->data.begin, found->data.end - found->data.begin));
  return kRegSuccess;
}

long CRegKey::SetStringValue(const char* name, const char* value) {
  if (!open_) return kRegInvalidHandle;
  // Depends on how the key was opened, not on the file: a key opened with kRegOpenToRead is
  // refused before any disk access.
  if (!writable_) return kRegAccessDenied;
  const std::string_view key_name(name == nullptr ? "" : name);
  if (value == nullptr || !registry::ValidName(key_name) || registry::HasLineBreak(value)) {
    return kRegInvalidParameter;
  }
  const std::string_view key = path_.view();
  // The change captures locals by reference, which holds because Mutate runs it before returning
  // and does not keep it.
  return registry::Mutate(root_file_.str(), key,
                          [&](std::string_view text, const registry::KeyView& view,
                              std::vector<registry::Edit>& edits) {
                            registry::SetValueEdits(text, view, key, key_name, value, edits);
                            return kRegSuccess;
                          });
}

long CRegKey::DeleteValue(const char* name) {
  if (!open_) return kRegInvalidHandle;
  if (!writable_) return kRegAccessDenied;
  const std::string_view key_name(name == nullptr ? "" : name);
  return registry::Mutate(root_file_.str(), path_.view(),
                          [&](std::string_view, const registry::KeyView& view, std::vector<registry::Edit>& edits) {
                            registry::DeleteValueEdits(view, key_name, edits);
                            // No edits means there was nothing to delete. Mutate passes this
                            // result on without writing.
                            return edits.empty() ? kRegFileNotFound : kRegSuccess;
                          });
}

long CRegKey::RecurseDeleteKey(const char* subKey) {
  if (!open_) return kRegInvalidHandle;
  if (!writable_) return kRegAccessDenied;
  std::string sub;
  if (!registry::NormalizePath(subKey, sub)) return kRegInvalidParameter;
  // With path_ "A\B" and sub "C" the target is "A\B\C". Mutate scans for that path, not for the
  // open key, and this object stays open afterwards.
  const std::string target = path_.str() + "\\" + sub;
  return registry::Mutate(root_file_.str(), target,
                          [&](std::string_view, const registry::KeyView& view, std::vector<registry::Edit>& edits) {
                            registry::DeleteSubtreeEdits(view, edits);
                            return edits.empty() ? kRegFileNotFound : kRegSuccess;
                          });
}

}  // namespace tovwin
