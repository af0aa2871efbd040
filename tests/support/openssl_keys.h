// Keys and self-signed certificates made by the openssl command for tests,
// and read back into the toolkit's types.
#pragma once

#include <string>
#include <vector>

#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"
#include "tests/support/sandbox.h"

namespace testing_support {

// genpkey arguments of the key types the tests make: EC keys on P-256 are
// quick to make; RSA 2048 where a test needs RSA.
inline const std::vector<std::string> kEcP256Key = {"-algorithm", "EC", "-pkeyopt",
                                                     "ec_paramgen_curve:P-256"};
inline const std::vector<std::string> kRsa2048Key = {"-algorithm", "RSA", "-pkeyopt",
                                                      "rsa_keygen_bits:2048"};

// MakeKeyFile has `openssl genpkey` with `genpkeyArgs` write a fresh,
// unencrypted PKCS#8 PEM key to `path`. True when it did; otherwise it
// records a test failure with what openssl printed.
bool MakeKeyFile(const std::string& path, const std::vector<std::string>& genpkeyArgs = kEcP256Key);

// The key pair of the first private key in the PEM file at `path` (read
// with no password); an empty key pair when the file holds none.
tovssl::CKeyPair KeyPairIn(const std::string& path);

// MakeKeyPair makes the key file as MakeKeyFile does and reads it back. It
// records a test failure unless the toolkit reads exactly one key from it.
tovssl::CKeyPair MakeKeyPair(const std::string& path,
                             const std::vector<std::string>& genpkeyArgs = kEcP256Key);

// A self-signed certificate with its key pair, as the toolkit reads them,
// and the certificate's thumbprint.
struct CertificateWithKey {
  tovssl::CCertificate certificate;
  tovssl::CKeyPair keyPair;
  std::string thumbprint;
};

// MakeSelfSigned has `openssl req -x509` make an EC P-256 key and a
// self-signed certificate for it named "CN=`stem`", valid for 10 days, as
// `stem`.key and `stem`.crt in the sandbox, and reads both into `made`.
// Fails the test (fatally, for this function) when any step fails.
void MakeSelfSigned(const Sandbox& box, const std::string& stem, CertificateWithKey& made);

}  // namespace testing_support
