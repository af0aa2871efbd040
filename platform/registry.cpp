#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/registry_internal.h"
#include "platform/settings_internal.h"

namespace tovplatform::registry {

bool EnsureDirectory(const std::string& dir) {
  std::string path(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = path.substr(0, slash);
    // CreatePath only when needed: it is a seam that tests count.
    if (::stat(parent.c_str(), &st) != 0 && !CreatePath(parent.c_str())) return false;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tovplatform::registry

namespace tovwin {

namespace {

// The registry file in memory. Sections keep the order of the file, and
// names keep the spelling they were first written with.
struct Value {
  std::string name;
  std::string data;
};
struct Section {
  std::string name;
  std::vector<Value> values;
};
using Document = std::vector<Section>;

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

// NormalizePath turns a key path into the form the file uses: components
// joined by single backslashes, with no empty ones. False for a path with
// no component or one the format cannot hold.
bool NormalizePath(const char* path, std::string& out) {
  out.clear();
  if (path == nullptr || HasLineBreak(path)) return false;
  std::string_view rest(path);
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
// break, and cannot begin with '[' (the line would read as a section).
bool ValidName(std::string_view name) {
  return name.find('=') == name.npos && !HasLineBreak(name) && (name.empty() || name[0] != '[');
}

// The registry root file is a plain file name inside the registry
// directory; anything else would make the caller's text choose the path.
bool ValidRootFile(const char* name) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

Document Parse(std::string_view text) {
  Document doc;
  Section* current = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // edited elsewhere
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string_view name = line.substr(1, line.size() - 2);
      current = nullptr;
      for (Section& s : doc) {
        if (EqualNoCase(s.name, name)) current = &s;
      }
      if (current == nullptr) current = &doc.emplace_back(Section{std::string(name), {}});
      continue;
    }
    const std::size_t eq = line.find('=');
    if (current == nullptr || eq == line.npos) continue;
    const std::string_view name = line.substr(0, eq);
    const std::string_view data = line.substr(eq + 1);
    bool found = false;
    for (Value& v : current->values) {
      if (EqualNoCase(v.name, name)) {
        v.data.assign(data);
        found = true;
      }
    }
    if (!found) current->values.push_back(Value{std::string(name), std::string(data)});
  }
  return doc;
}

std::string Serialize(const Document& doc) {
  std::string text;
  for (const Section& s : doc) {
    if (!text.empty()) text.push_back('\n');
    text.append("[").append(s.name).append("]\n");
    for (const Value& v : s.values) text.append(v.name).append("=").append(v.data).append("\n");
  }
  return text;
}

Section* FindSection(Document& doc, std::string_view path) {
  for (Section& s : doc) {
    if (EqualNoCase(s.name, path)) return &s;
  }
  return nullptr;
}

Value* FindValue(Section& section, std::string_view name) {
  for (Value& v : section.values) {
    if (EqualNoCase(v.name, name)) return &v;
  }
  return nullptr;
}

bool KeyExists(const Document& doc, std::string_view path) {
  for (const Section& s : doc) {
    if (IsAtOrBelow(s.name, path)) return true;
  }
  return false;
}

// Load reads the registry file `file`. A missing file (or directory) is an
// empty registry.
long Load(const std::string& file, Document& doc) {
  std::string text;
  if (!tovplatform::ReadFile(file.c_str(), text)) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      doc.clear();
      return kRegSuccess;
    }
    return kRegAccessDenied;
  }
  doc = Parse(text);
  return kRegSuccess;
}

// Holds an exclusive advisory lock on a registry file's lock file. The
// lock file is opened to read only: flock needs no more, and a lock file
// that a strict umask made read-only still opens.
class FileLock {
 public:
  explicit FileLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fd_ < 0) return;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Mutate runs `change` on the registry file `file` under its lock and
// writes the file back whole when `change` succeeds and reports a change.
// Returns the result of `change`, or kRegAccessDenied when the file cannot
// be read, locked or written.
template <typename Change>
long Mutate(const std::string& file, Change change) {
  const std::string dir = file.substr(0, file.rfind('/') + 1);
  if (!tovplatform::registry::EnsureDirectory(dir)) return kRegAccessDenied;
  FileLock lock(file + ".lock");
  if (!lock.held()) return kRegAccessDenied;
  Document doc;
  long rc = Load(file, doc);
  if (rc != kRegSuccess) return rc;
  bool changed = false;
  rc = change(doc, changed);
  if (rc != kRegSuccess || !changed) return rc;
  const std::string text = Serialize(doc);
  if (!tovplatform::WriteFileAtomic(file.c_str(), text.data(), text.size(), 0600)) {
    return kRegAccessDenied;
  }
  return kRegSuccess;
}

}  // namespace

CRegKey::~CRegKey() { Close(); }

long CRegKey::Open(const char* rootFile, const char* keyPath, int flag) {
  Close();
  std::string path;
  if (!ValidRootFile(rootFile) || !NormalizePath(keyPath, path) || (flag != 0 && flag != 1)) {
    return kRegInvalidParameter;
  }
  const std::string file = tovplatform::settings::RegistryDir() + rootFile;
  Document doc;
  const long rc = Load(file, doc);
  if (rc != kRegSuccess) return rc;
  if (!KeyExists(doc, path)) return kRegFileNotFound;
  root_file_ = CString(file);
  path_ = CString(path);
  writable_ = flag == 0;
  open_ = true;
  return kRegSuccess;
}

long CRegKey::Create(const char* rootFile, const char* keyPath) {
  Close();
  std::string path;
  if (!ValidRootFile(rootFile) || !NormalizePath(keyPath, path)) return kRegInvalidParameter;
  const std::string file = tovplatform::settings::RegistryDir() + rootFile;
  const long rc = Mutate(file, [&](Document& doc, bool& changed) {
    if (!KeyExists(doc, path)) {
      doc.push_back(Section{path, {}});
      changed = true;
    }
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
  Document doc;
  const long rc = Load(root_file_.str(), doc);
  if (rc != kRegSuccess) return rc;
  Section* section = FindSection(doc, path_.view());
  Value* found = section == nullptr ? nullptr : FindValue(*section, name == nullptr ? "" : name);
  if (found == nullptr) return kRegFileNotFound;
  value = CString(found->data);
  return kRegSuccess;
}

long CRegKey::SetStringValue(const char* name, const char* value) {
  if (!open_) return kRegInvalidHandle;
  if (!writable_) return kRegAccessDenied;
  const std::string_view key_name(name == nullptr ? "" : name);
  if (value == nullptr || !ValidName(key_name) || HasLineBreak(value)) return kRegInvalidParameter;
  return Mutate(root_file_.str(), [&](Document& doc, bool& changed) {
    Section* section = FindSection(doc, path_.view());
    // The key may have been deleted by another process since it was opened.
    if (section == nullptr) section = &doc.emplace_back(Section{path_.str(), {}});
    Value* existing = FindValue(*section, key_name);
    if (existing == nullptr) {
      section->values.push_back(Value{std::string(key_name), value});
      changed = true;
    } else if (existing->data != value) {
      existing->data = value;
      changed = true;
    }
    return kRegSuccess;
  });
}

long CRegKey::DeleteValue(const char* name) {
  if (!open_) return kRegInvalidHandle;
  if (!writable_) return kRegAccessDenied;
  const std::string_view key_name(name == nullptr ? "" : name);
  return Mutate(root_file_.str(), [&](Document& doc, bool& changed) {
    Section* section = FindSection(doc, path_.view());
    if (section == nullptr) return kRegFileNotFound;
    Value* found = FindValue(*section, key_name);
    if (found == nullptr) return kRegFileNotFound;
    section->values.erase(section->values.begin() + (found - section->values.data()));
    changed = true;
    return kRegSuccess;
  });
}

long CRegKey::RecurseDeleteKey(const char* subKey) {
  if (!open_) return kRegInvalidHandle;
  if (!writable_) return kRegAccessDenied;
  std::string sub;
  if (!NormalizePath(subKey, sub)) return kRegInvalidParameter;
  const std::string target = path_.str() + "\\" + sub;
  return Mutate(root_file_.str(), [&](Document& doc, bool& changed) {
    const std::size_t before = doc.size();
    std::erase_if(doc, [&](const Section& s) { return IsAtOrBelow(s.name, target); });
    changed = doc.size() != before;
    return changed ? kRegSuccess : kRegFileNotFound;
  });
}

}  // namespace tovwin
