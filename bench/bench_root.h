// BenchRoot is the temporary directory a benchmark program works in: made
// fresh below the system's temporary directory when the program starts,
// and removed with everything in it when the object goes. A program that
// cannot make one stops at once: nothing could be measured.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench_support {

class BenchRoot {
 public:
  BenchRoot() {
    std::string dir = (std::filesystem::temp_directory_path() / "libcert-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    path_ = dir + "/";
  }
  BenchRoot(const BenchRoot&) = delete;
  BenchRoot& operator=(const BenchRoot&) = delete;
  ~BenchRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  // The directory, ending with '/'.
  const std::string& Path() const { return path_; }

  // PointSettingsHere makes the directory the platform's sandbox root
  // (TOV_ROOT), with an empty application directory below it.
  void PointSettingsHere() const {
    setenv("TOV_ROOT", path_.c_str(), 1);
    std::filesystem::create_directories(path_ + "app");
  }

  // Touch creates the empty file `relative` below the directory, with its
  // parent directories (a feature's module file, say); false when it
  // cannot.
  bool Touch(const std::string& relative) const {
    const std::filesystem::path file = path_ + relative;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    std::FILE* made = std::fopen(file.c_str(), "w");
    if (made == nullptr) return false;
    std::fclose(made);
    return true;
  }

 private:
  std::string path_;
};

}  // namespace bench_support
