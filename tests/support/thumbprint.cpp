/*
 * Gets a certificate's thumbprint as text by two independent routes, the toolkit's GetThumbprint
 * and openssl's printed fingerprint, the latter stripped to bare hex digits with their letter case
 * kept.
 */
#include "tests/support/thumbprint.h"

#include <gtest/gtest.h>

#include <cctype>

#include "tests/support/run.h"

namespace testing_support {

std::string Thumbprint(const tovssl::CCertificate& certificate) {
  tovwin::CString text;
  // A certificate without a thumbprint leaves the text empty: that is the answer.
  (void)certificate.GetThumbprint(text);
  return text.str();
}

std::string ThumbprintOf(const std::string& path) {
  tovssl::CCertificate certificate;
  return certificate.Import(path.c_str()) ? Thumbprint(certificate) : "";
}

std::string OpenSslThumbprint(const std::string& pemPath) {
  const RunResult printed = RunOpenSsl({"x509", "-in", pemPath, "-noout", "-fingerprint", "-sha1"});
  EXPECT_EQ(printed.status, 0) << "openssl x509 -fingerprint -sha1 of " << pemPath << "\n"
                               << printed.out;
  std::string hex;
  // Starts after the '=' because the words before it hold hex digits too: "SHA1 Fingerprint=AB:CD"
  // gives "ABCD".
  for (char c : printed.out.substr(printed.out.find('=') + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  }
  return hex;
}

}  // namespace testing_support
