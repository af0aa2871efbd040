/*
 * Runs peer programs through the helpers of run.h and turns their exit status and output into test
 * expectations. The wrappers hand the output back even after a failed expectation, so a caller
 * goes on with whatever was printed.
 */
#include "tests/support/peer_checks.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "tests/support/run.h"

namespace testing_support {

std::string OpenSsl(const std::vector<std::string>& args) {
  const RunResult result = RunOpenSsl(args);
  std::string line = "openssl";
  for (const std::string& arg : args) line += " " + arg;
  EXPECT_EQ(result.status, 0) << line << "\n" << result.out;
  return result.out;
}

std::string Keytool(const std::vector<std::string>& args) {
  const RunResult result = RunKeytool(args);
  std::string line = "keytool";
  for (const std::string& arg : args) line += " " + arg;
  EXPECT_EQ(result.status, 0) << line << "\n" << result.out;
  return result.out;
}

std::string KeytoolFingerprint(const std::string& listing, const std::string& digest) {
  // The tab, space and colon tie the match to a fingerprint line: for "SHA1", the text "\t SHA1:
  // AB:CD:EF\n" gives "ABCDEF".
  const std::string label = "\t " + digest + ": ";
  const std::size_t at = listing.find(label);
  if (at == std::string::npos) return "";
  std::string hex;
  for (std::size_t i = at + label.size(); i < listing.size() && listing[i] != '\n'; ++i) {
    if (listing[i] != ':') hex += listing[i];
  }
  return hex;
}

bool OpenSslFails(const std::vector<std::string>& args) { return RunOpenSsl(args).status > 0; }

void PythonChecks(const std::string& script, const std::vector<std::string>& args) {
  const RunResult result = RunPython(script, args);
  EXPECT_EQ(result.status, 0) << result.out;
  // The output holds standard error too, so even a warning printed beside "OK" fails this
  // comparison.
  EXPECT_EQ(result.out, "OK\n");
}

void ExpectStrictlyValid(const std::string& path, const std::string& scratchPem,
                         const std::string& inform) {
  std::vector<std::string> convert{"x509"};
  if (!inform.empty()) convert.insert(convert.end(), {"-inform", inform});
  convert.insert(convert.end(), {"-in", path, "-out", scratchPem});
  const RunResult converted = RunOpenSsl(convert);
  // Fatal, because verify reads the file that this conversion writes.
  ASSERT_EQ(converted.status, 0) << converted.out;
  // The same file is both the trust anchor and the certificate under test, which a self-signed
  // certificate allows.
  const RunResult verified = RunOpenSsl({"verify", "-x509_strict", "-CAfile", scratchPem, scratchPem});
  EXPECT_EQ(verified.status, 0) << verified.out;
}

}  // namespace testing_support
