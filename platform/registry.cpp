#include "platform/registry.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/registry_internal.h"
#include "platform/settings_internal.h"
#include "platform/trusted_directory_internal.h"

namespace tovwin {

namespace {

// The largest registry file that is read, as for every file the platform
// reads whole.
constexpr std::size_t kFileLimit = 64u << 20;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// IsAtOrBelow is true when key path `path` is `key` or one of its subkeys.
bool IsAtOrBelow(std::string_view path, std::string_view key) {
  if (path.size() < key.size() || !EqualNoCase(path.substr(0, key.size()), key)) return false;
  return path.size() == key.size() || path[key.size()] == '\\';
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// NormalizePath turns a key path into the form the file uses: components
// joined by single backslashes, with no empty ones. False for a path with
// no component or one the format cannot hold.
bool NormalizePath(const char* path, std::string& out) {
  out.clear();
  if (path == nullptr || HasLineBreak(path)) return false;
  std::string_view rest(path);
  out.reserve(rest.size());
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\\');
    const std::string_view part = rest.substr(0, cut);
    if (!part.empty()) {
      if (!out.empty()) out.push_back('\\');
      out.append(part);
    }
    if (cut == rest.npos) break;
    rest.remove_prefix(cut + 1);
  }
  return !out.empty();
}

// A value name is written as "name=data": it cannot hold '=' or a line
// break, and its first character other than a blank cannot be '[' (the
// line would read as a header) or ';' or '#' (it would read as a comment).
bool ValidName(std::string_view name) {
  if (name.find('=') != name.npos || HasLineBreak(name)) return false;
  const std::string_view start = Trim(name);
  return start.empty() || (start[0] != '[' && start[0] != ';' && start[0] != '#');
}

// The registry root file is a plain file name inside the registry
// directory; anything else would make the caller's text choose the path.
bool ValidRootFile(const char* name) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// The file is kept as its text, and each operation reads what it needs
// about its one key in a single pass over the lines: every line is looked
// at once and every header is compared with that key once, so the work is
// linear in the size of the file. Changes are made by splicing the text,
// so comments, blank lines and the spelling of every name stay as they
// were.

// A range [begin, end) of the file's text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct ValueLine {
  std::string_view name;
  Span line;  // the whole line, its line break included
  Span data;  // the value's text
};

// KeyView is what one pass over the file tells about one key.
struct KeyView {
  bool damaged = false;          // some line is none of header, value, comment, blank
  bool exists = false;           // a section names the key or a key below it
  bool has_section = false;      // a section names the key itself
  std::vector<Span> subtree;     // the sections of the key and below, each up to the next header
  std::vector<ValueLine> values; // the value lines of the key's own sections, in file order
  std::size_t insert_at = 0;     // where a new value of the key goes: after its last line of values
};

KeyView Scan(std::string_view text, std::string_view key) {
  KeyView view;
  bool in_key = false;
  bool in_subtree = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* found = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t next =
        found == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
    std::size_t content_end = found == nullptr ? text.size() : next - 1;
    if (content_end > pos && text[content_end - 1] == '\r') --content_end;  // edited elsewhere
    const std::string_view line = text.substr(pos, content_end - pos);
    const std::string_view trimmed = Trim(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      if (trimmed.size() < 2 || trimmed.back() != ']') {
        view.damaged = true;  // a header cut short or followed by more
      } else {
        if (in_subtree) view.subtree.back().end = pos;
        const std::string_view name = trimmed.substr(1, trimmed.size() - 2);
        in_subtree = IsAtOrBelow(name, key);
        in_key = in_subtree && name.size() == key.size();
        if (in_subtree) {
          view.exists = true;
          view.subtree.push_back(Span{pos, text.size()});
        }
        if (in_key) {
          view.has_section = true;
          view.insert_at = next;
        }
      }
    } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
      const std::size_t eq = line.find('=');
      if (eq == line.npos) {
        view.damaged = true;
      } else if (in_key) {
        view.values.push_back(ValueLine{line.substr(0, eq), Span{pos, next},
                                        Span{pos + eq + 1, pos + line.size()}});
        view.insert_at = next;
      }
      // A value before the first header belongs to no key: it is kept
      // and never read.
    }
    pos = next;
  }
  return view;
}

// LastValue is the line that gives value `name` of the key: the last one
// of that name, as a later line overrides an earlier one.
const ValueLine* LastValue(const KeyView& view, std::string_view name) {
  for (auto it = view.values.rbegin(); it != view.values.rend(); ++it) {
    if (EqualNoCase(it->name, name)) return &*it;
  }
  return nullptr;
}

// One change of the text: `span` is replaced by `text`.
struct Edit {
  Span span;
  std::string text;
};

// Apply makes the edits, which do not overlap and are in the order of the
// text.
std::string Apply(std::string_view text, const std::vector<Edit>& edits) {
  std::size_t size = text.size();
  for (const Edit& e : edits) size += e.text.size() - (e.span.end - e.span.begin);
  std::string out;
  out.reserve(size);
  std::size_t pos = 0;
  for (const Edit& e : edits) {
    out.append(text.substr(pos, e.span.begin - pos)).append(e.text);
    pos = e.span.end;
  }
  out.append(text.substr(pos));
  return out;
}

// AppendSection adds a new section for `key` at the end of the text, a
// blank line apart from what is before it.
void AppendSection(std::string_view text, std::string_view key, std::string body,
                   std::vector<Edit>& edits) {
  std::string added;
  if (!text.empty()) added = text.back() == '\n' ? "\n" : "\n\n";
  added.append("[").append(key).append("]\n").append(body);
  edits.push_back(Edit{Span{text.size(), text.size()}, std::move(added)});
}

// SetValueEdits sets value `name` of `key` to `value`, creating the key
// when it has no section (also when another process deleted it since it
// was opened).
void SetValueEdits(std::string_view text, const KeyView& view, std::string_view key,
                   std::string_view name, std::string_view value, std::vector<Edit>& edits) {
  if (const ValueLine* existing = LastValue(view, name)) {
    if (text.substr(existing->data.begin, existing->data.end - existing->data.begin) != value) {
      edits.push_back(Edit{existing->data, std::string(value)});
    }
    return;
  }
  std::string line;
  line.reserve(name.size() + value.size() + 3);
  // After the key's last line of values, or its header, which may be the
  // file's last line without a line break.
  if (view.has_section && view.insert_at > 0 && text[view.insert_at - 1] != '\n') line.push_back('\n');
  line.append(name).append("=").append(value).append("\n");
  if (!view.has_section) {
    AppendSection(text, key, std::move(line), edits);
    return;
  }
  edits.push_back(Edit{Span{view.insert_at, view.insert_at}, std::move(line)});
}

// ReadRegistry opens the registry directory `dir` into `opened` and reads
// its file `rootFile`. A missing directory or file is an empty registry.
long ReadRegistry(const std::string& dir, const char* rootFile, tovplatform::registry::TrustedDirectory& opened,
                  std::string& text) {
  text.clear();
  using tovplatform::registry::Access;
  Access found = opened.Open(dir);
  if (found == Access::kGranted) found = opened.Read(rootFile, text, kFileLimit);
  return found == Access::kMissing ? kRegSuccess : tovplatform::registry::ResultOf(found);
}

// Holds an exclusive advisory lock on a registry file's lock file. The
// lock file is opened to read only: flock needs no more, and a lock file
// that a strict umask made read-only still opens. It must be a regular
// file, opened without blocking: a FIFO put in its place would otherwise
// hold every writer for ever.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Acquire waits for the lock on file `name` of `dir`: kRegSuccess, or
  // kRegAccessDenied when the lock file cannot be opened, is not a regular
  // file or cannot be locked.
  long Acquire(const tovplatform::registry::TrustedDirectory& dir, const std::string& name) {
    fd_ = dir.OpenLockFile(name.c_str());
    if (fd_ < 0) return kRegAccessDenied;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return kRegSuccess;
    ::close(fd_);
    fd_ = -1;
    return kRegAccessDenied;
  }

 private:
  int fd_ = -1;
};

// Mutate runs `change(text, view, edits)` for key `key` of the registry
// file `file` under its lock, and writes the file back whole when the
// change succeeds with edits. Returns the result of `change`; or
// kRegUntrusted, kRegAccessDenied when the directory or file cannot be
// trusted, read, locked or written (or would grow past what is read);
// or kRegCorrupt, before any change, when the file is damaged.
template <typename Change>
long Mutate(const std::string& file, std::string_view key, Change change) {
  const std::string dir = tovplatform::DirectoryOf(file);
  const std::string name(tovplatform::FileNameOf(file));
  tovplatform::registry::TrustedDirectory opened;
  long rc = tovplatform::registry::ResultOf(tovplatform::registry::EnsureDirectory(dir, opened));
  if (rc != kRegSuccess) return rc;
  FileLock lock;
  rc = lock.Acquire(opened, name + ".lock");
  if (rc != kRegSuccess) return rc;
  std::string text;
  const tovplatform::registry::Access read = opened.Read(name.c_str(), text, kFileLimit);
  if (read != tovplatform::registry::Access::kGranted && read != tovplatform::registry::Access::kMissing) {
    return tovplatform::registry::ResultOf(read);
  }
  const KeyView view = Scan(text, key);
  if (view.damaged) return kRegCorrupt;
  std::vector<Edit> edits;
  rc = change(std::string_view(text), view, edits);
  if (rc != kRegSuccess || edits.empty()) return rc;
  const std::string changed = Apply(text, edits);
  // A file larger than every read takes could never be read or changed
  // again: the change is refused and the file stays as it was.
  if (changed.size() > kFileLimit) return kRegAccessDenied;
  if (!tovplatform::WriteFileAtomic(file.c_str(), changed.data(), changed.size(), 0600)) {
    return kRegAccessDenied;
  }
  return kRegSuccess;
}

}  // namespace

CRegKey::~CRegKey() { Close(); }

long CRegKey::Open(const char* rootFile, const char* keyPath, int flag) {
  Close();
  std::string path;
  if (!ValidRootFile(rootFile) || !NormalizePath(keyPath, path) ||
      (flag != kRegOpenToChange && flag != kRegOpenToRead)) {
    return kRegInvalidParameter;
  }
  const std::string dir = tovplatform::settings::RegistryDir();
  const std::string file = tovplatform::JoinPath(dir, rootFile);
  tovplatform::registry::TrustedDirectory opened;
  std::string text;
  const long rc = ReadRegistry(dir, rootFile, opened, text);
  if (rc != kRegSuccess) return rc;
  const KeyView view = Scan(text, path);
  if (!view.exists) return view.damaged ? kRegCorrupt : kRegFileNotFound;
  root_file_ = CString(file);
  path_ = CString(path);
  writable_ = flag == kRegOpenToChange;
  open_ = true;
  return kRegSuccess;
}

long CRegKey::Create(const char* rootFile, const char* keyPath) {
  Close();
  std::string path;
  if (!ValidRootFile(rootFile) || !NormalizePath(keyPath, path)) return kRegInvalidParameter;
  const std::string file = tovplatform::settings::RegistryDir() + rootFile;
  const long rc = Mutate(file, path, [&](std::string_view text, const KeyView& view, std::vector<Edit>& edits) {
    if (!view.exists) AppendSection(text, path, "", edits);
    return kRegSuccess;
  });
  if (rc != kRegSuccess) return rc;
  root_file_ = CString(file);
  path_ = CString(path);
  writable_ = true;
  open_ = true;
  return kRegSuccess;
}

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

long CRegKey::QueryStringValue(const char* name, CString& value) const {
  if (!open_) return kRegInvalidHandle;
  const std::string dir = tovplatform::DirectoryOf(root_file_.str());
  tovplatform::registry::TrustedDirectory opened;
  std::string text;
  // The file name is the end of root_file_, so it ends with its NUL.
  const long rc = ReadRegistry(dir, tovplatform::FileNameOf(root_file_.str()).data(), opened, text);
  if (rc != kRegSuccess) return rc;
  const KeyView view = Scan(text, path_.view());
  const ValueLine* found = LastValue(view, name == nullptr ? "" : name);
  if (found == nullptr) return view.damaged ? kRegCorrupt : kRegFileNotFound;
  value = CString(text.substr(found->data.begin, found->data.end - found->data.begin));
  return kRegSuccess;
}

long CRegKey::SetStringValue(const char* name, const char* value) {
  if (!open_) return kRegInvalidHandle;
  if (!writable_) return kRegAccessDenied;
  const std::string_view key_name(name == nullptr ? "" : name);
  if (value == nullptr || !ValidName(key_name) || HasLineBreak(value)) return kRegInvalidParameter;
  const std::string_view key = path_.view();
  return Mutate(root_file_.str(), key, [&](std::string_view text, const KeyView& view, std::vector<Edit>& edits) {
    SetValueEdits(text, view, key, key_name, value, edits);
    return kRegSuccess;
  });
}

long CRegKey::DeleteValue(const char* name) {
  if (!open_) return kRegInvalidHandle;
  if (!writable_) return kRegAccessDenied;
  const std::string_view key_name(name == nullptr ? "" : name);
  return Mutate(root_file_.str(), path_.view(), [&](std::string_view, const KeyView& view, std::vector<Edit>& edits) {
    // Every line of the name goes, or an earlier one would come back.
    for (const ValueLine& v : view.values) {
      if (EqualNoCase(v.name, key_name)) edits.push_back(Edit{v.line, ""});
    }
    return edits.empty() ? kRegFileNotFound : kRegSuccess;
  });
}

long CRegKey::RecurseDeleteKey(const char* subKey) {
  if (!open_) return kRegInvalidHandle;
  if (!writable_) return kRegAccessDenied;
  std::string sub;
  if (!NormalizePath(subKey, sub)) return kRegInvalidParameter;
  const std::string target = path_.str() + "\\" + sub;
  return Mutate(root_file_.str(), target, [&](std::string_view, const KeyView& view, std::vector<Edit>& edits) {
    for (const Span& section : view.subtree) edits.push_back(Edit{section, ""});
    return edits.empty() ? kRegFileNotFound : kRegSuccess;
  });
}

}  // namespace tovwin

namespace tovplatform::registry {

using tovwin::kRegFileNotFound;
using tovwin::kRegSuccess;

long ResultOf(Access access) {
  switch (access) {
    case Access::kGranted:
      return kRegSuccess;
    case Access::kMissing:
      return kRegFileNotFound;
    case Access::kUntrusted:
      return tovwin::kRegUntrusted;
    case Access::kDenied:
      break;
  }
  return tovwin::kRegAccessDenied;
}

long ReadValue(const TrustedDirectory& dir, const char* rootFile, const char* keyPath, const char* name,
               std::string& value, bool* damaged) {
  value.clear();
  if (damaged != nullptr) *damaged = false;
  std::string path;
  if (!tovwin::ValidRootFile(rootFile) || !tovwin::NormalizePath(keyPath, path)) {
    return tovwin::kRegInvalidParameter;
  }
  std::string text;
  const long rc = ResultOf(dir.Read(rootFile, text, tovwin::kFileLimit));
  if (rc != kRegSuccess) return rc;
  const tovwin::KeyView view = tovwin::Scan(text, path);
  if (damaged != nullptr) *damaged = view.damaged;
  const tovwin::ValueLine* found = tovwin::LastValue(view, name == nullptr ? "" : name);
  if (found == nullptr) return view.damaged ? tovwin::kRegCorrupt : kRegFileNotFound;
  value.assign(text, found->data.begin, found->data.end - found->data.begin);
  return kRegSuccess;
}

long WriteValue(const char* rootFile, const char* keyPath, const char* name, const char* value) {
  std::string path;
  const std::string_view value_name(name == nullptr ? "" : name);
  if (!tovwin::ValidRootFile(rootFile) || !tovwin::NormalizePath(keyPath, path) || value == nullptr ||
      !tovwin::ValidName(value_name) || tovwin::HasLineBreak(value)) {
    return tovwin::kRegInvalidParameter;
  }
  const std::string file = settings::RegistryDir() + rootFile;
  return tovwin::Mutate(file, path,
                        [&](std::string_view text, const tovwin::KeyView& view, std::vector<tovwin::Edit>& edits) {
                          tovwin::SetValueEdits(text, view, path, value_name, value, edits);
                          return kRegSuccess;
                        });
}

}  // namespace tovplatform::registry
