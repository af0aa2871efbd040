// Running real peers (the openssl command, python3, the JDK's keytool)
// from tests.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int status = -1;  // exit status; -1 when the program could not run or was killed
  std::string out;  // standard output and standard error, interleaved
};

// Run starts `argv` with standard input from /dev/null and no controlling
// terminal (a new session), waits at most `timeoutSeconds`, and collects
// what it prints.
RunResult Run(const std::vector<std::string>& argv, int timeoutSeconds = 60);

// The peers' paths, fixed when the tests were configured.
inline std::string OpenSslCommand() { return LIBCERT_OPENSSL_COMMAND; }
inline std::string PythonCommand() { return LIBCERT_PYTHON; }
// The JDK's keytool; empty when the build found none (its checks skip).
inline std::string KeytoolCommand() { return LIBCERT_KEYTOOL_COMMAND; }

// RunOpenSsl runs the openssl command with `args`.
RunResult RunOpenSsl(const std::vector<std::string>& args, int timeoutSeconds = 60);
// RunKeytool runs the JDK's keytool with `args` (KeytoolCommand() must
// not be empty).
RunResult RunKeytool(const std::vector<std::string>& args, int timeoutSeconds = 120);
// RunPython runs python3 with the script text `script` and `args`.
RunResult RunPython(const std::string& script, const std::vector<std::string>& args = {},
                    int timeoutSeconds = 60);

}  // namespace testing_support
