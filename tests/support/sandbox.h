// Sandbox points every platform setting at a fresh temporary directory for
// the life of one test, and removes the directory afterwards.
#pragma once

#include <string>

namespace testing_support {

class Sandbox {
 public:
  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();

  // The sandbox root (TOV_ROOT), ending with '/'.
  const std::string& Root() const { return root_; }
  // The directories the platform reports below the root, ending with '/'.
  std::string ProfileDir() const { return root_ + "profile/"; }
  std::string AppDir() const { return root_ + "app/"; }
  std::string RegistryDir() const { return root_ + "registry/"; }
  // Path joins the root and `relative`.
  std::string Path(const std::string& relative) const { return root_ + relative; }

 private:
  std::string root_;
};

// Helpers on files for assertions.
bool WriteText(const std::string& path, const std::string& text);
// WriteTextMakingDirectories writes as WriteText does after creating the
// directories above `path` that are missing.
bool WriteTextMakingDirectories(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
// The permission bits of a file, or -1 when it does not exist.
int FileMode(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace testing_support
