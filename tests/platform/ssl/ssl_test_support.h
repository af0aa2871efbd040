// Helpers shared by the toolkit's tests: running the peers and making the
// files that the peers write.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ssl/certificate.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"

namespace ssltest {

// OpenSsl runs the openssl command, records a test failure when it does not
// succeed, and returns what it printed.
inline std::string OpenSsl(const std::vector<std::string>& args) {
  testing_support::RunResult result = testing_support::RunOpenSsl(args);
  std::string line = "openssl";
  for (const std::string& arg : args) line += " " + arg;
  EXPECT_EQ(result.status, 0) << line << "\n" << result.out;
  return result.out;
}

// OpenSslFails is true when the openssl command runs and answers failure.
inline bool OpenSslFails(const std::vector<std::string>& args) {
  return testing_support::RunOpenSsl(args).status > 0;
}

// PythonChecks runs a python3 script that prints "OK" when all its checks
// hold, and the failed checks otherwise.
inline void PythonChecks(const std::string& script, const std::vector<std::string>& args) {
  testing_support::RunResult result = testing_support::RunPython(script, args);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "OK\n");
}

// Umask0 clears the process umask for a test, so that a file mode can
// only come from the code that creates the file.
class Umask0 {
 public:
  Umask0() : old_(::umask(0)) {}
  ~Umask0() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace ssltest
