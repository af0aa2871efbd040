// A snapshot walks the roots with lstat: a link is recorded as its target's
// name, not followed; a regular file as its size and a hash of its content.
#include "disk_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "store/store_directory.h"
#include "ua/ua_cert_instance.h"

namespace certstore {

DiskState::DiskState(std::vector<std::string> roots) : roots_(std::move(roots)), entries_(Take(roots_)) {}

bool DiskState::Changed() const { return Take(roots_) != entries_; }

std::map<std::string, std::string> DiskState::Take(const std::vector<std::string>& roots) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  auto note = [&](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    std::string state = std::to_string(info.st_mode);
    if (S_ISREG(info.st_mode)) {
      // A digest of the content, not the content: key files are read here
      // too, and their bytes are not kept.
      std::string content;
      tovplatform::ReadFile(path.c_str(), content);
      state += ":" + std::to_string(content.size()) + ":" + std::to_string(std::hash<std::string>{}(content));
      std::fill(content.begin(), content.end(), '\0');
    } else if (S_ISLNK(info.st_mode)) {
      std::error_code error;
      state += ":" + fs::read_symlink(path, error).string();
    }
    entries[path.string()] = state;
  };
  for (const std::string& root : roots) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(root, error))) continue;
    note(root);
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      note(it->path());
    }
  }
  return entries;
}

std::vector<std::string> StateRoots() {
  return {tovcert::store::GetBaseCertDirectory().str(), tovcert::ua::CUACertInstance::GetProfileDir()};
}

}  // namespace certstore
