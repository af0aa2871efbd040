/*
 * Writes keys and certificates with the openssl command, then parses the files with pem_data_t and
 * moves the private key into a CKeyPair. The file on disk is the only link between the two sides,
 * so a maker reads it back only after openssl has exited with 0.
 */
#include "tests/support/openssl_keys.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/ssl/pem_data.h"
#include "tests/support/run.h"

namespace testing_support {

bool MakeKeyFile(const std::string& path, const std::vector<std::string>& genpkeyArgs) {
  std::vector<std::string> args{"genpkey"};
  args.insert(args.end(), genpkeyArgs.begin(), genpkeyArgs.end());
  // With kEcP256Key the command is: genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out
  // `path`.
  args.insert(args.end(), {"-out", path});
  const RunResult made = RunOpenSsl(args);
  EXPECT_EQ(made.status, 0) << "openssl genpkey for " << path << "\n" << made.out;
  return made.status == 0;
}

tovssl::CKeyPair KeyPairIn(const std::string& path) {
  tovssl::pem_data_t pem(path.c_str());
  tovssl::CKeyPair keyPair;
  // Further keys in the file are ignored, and a file without one records no test failure here.
  if (!pem.privateKeys.empty()) keyPair.SetPrivateKey(std::move(pem.privateKeys.front()));
  return keyPair;
}

tovssl::CKeyPair MakeKeyPair(const std::string& path, const std::vector<std::string>& genpkeyArgs) {
  tovssl::CKeyPair keyPair;
  if (!MakeKeyFile(path, genpkeyArgs)) return keyPair;
  tovssl::pem_data_t pem(path.c_str());
  EXPECT_EQ(pem.privateKeys.size(), 1u) << path;
  // EXPECT_EQ lets the function go on, so the size is tested again before front() is used.
  if (pem.privateKeys.size() == 1) keyPair.SetPrivateKey(std::move(pem.privateKeys.front()));
  return keyPair;
}

void MakeSelfSigned(const Sandbox& box, const std::string& stem, CertificateWithKey& made) {
  const std::string cert = box.Path(stem + ".crt");
  const std::string key = box.Path(stem + ".key");
  const RunResult run =
      RunOpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", key, "-subj", "/CN=" + stem, "-days", "10", "-out", cert});
  // A failed ASSERT returns from this function only, and `made` keeps whatever was filled in
  // before it.
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_TRUE(made.certificate.Import(cert.c_str()));
  tovssl::pem_data_t pem(key.c_str());
  ASSERT_EQ(pem.privateKeys.size(), 1u);
  made.keyPair.SetPrivateKey(std::move(pem.privateKeys.front()));
  tovwin::CString thumbprint;
  ASSERT_TRUE(made.certificate.GetThumbprint(thumbprint));
  made.thumbprint = thumbprint.str();
}

}  // namespace testing_support
