/*
 * Sets up and tears down the temporary tree that TOV_ROOT names, and offers small file helpers for
 * assertions. The setting lives in the process environment, so one Sandbox at a time can be in
 * force: a second one redirects TOV_ROOT, and the end of either unsets it.
 */
#include "tests/support/sandbox.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

// Cleared by the constructor so that values inherited from the caller's environment don't reach a
// test; they are not put back afterwards.
const char* const kSettings[] = {"TOV_SHARED_PROFILE_DIR", "TOV_APP_DIR",     "TOV_REGISTRY_DIR",
                                 "TOV_COMPANY_NAME",       "TOV_PRODUCT_NAME", "TOV_PROGID",
                                 "TOV_APP_VERSION",        "TOV_LOCK_WAIT_SECONDS"};

}  // namespace

Sandbox::Sandbox() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "libcert-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so `tmpl` holds the real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl + "/";
  for (const char* name : kSettings) unsetenv(name);
  setenv("TOV_ROOT", root_.c_str(), 1);
  std::filesystem::create_directories(AppDir());
}

Sandbox::~Sandbox() {
  unsetenv("TOV_ROOT");
  // With an error code remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

bool WriteTextMakingDirectories(const std::string& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  return !error && WriteText(path, text);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  // A file that can't be opened gives "", the same as an empty one.
  return s.str();
}

int FileMode(const std::string& path) {
  // lstat looks at a symbolic link itself, not its target.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  // Drops the file type: 0100644 becomes 0644.
  return static_cast<int>(st.st_mode & 07777);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace testing_support
