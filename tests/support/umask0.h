// Umask0 clears the process umask for a scope and restores it afterwards,
// so that a file's mode can only come from the code that creates the file.
#pragma once

#include <sys/stat.h>

namespace testing_support {

class Umask0 {
 public:
  Umask0() : old_(::umask(0)) {}
  Umask0(const Umask0&) = delete;
  Umask0& operator=(const Umask0&) = delete;
  ~Umask0() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace testing_support
