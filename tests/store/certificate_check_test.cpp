// VerifyCertificate: the store's judgement of certificates from outside a
// store, on certificates a peer (python3's cryptography) made.
#include <gtest/gtest.h>

#include <string>

#include "platform/ssl/certificate.h"
#include "store/certificate_check.h"
#include "store/verification.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"

namespace {

// Runs a Python script that writes five DER certificates into a sandbox, then imports each one and
// compares the verdict of VerifyCertificate with a table. Each certificate carries a's public key,
// and the last arguments of build choose the signer and the dates. Signing with b makes a
// signature that the certificate's own key cannot confirm. The dates are offsets from the current
// time, so the expected verdicts do not change as the test ages.
const char kMake[] = R"PY(
import sys, datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
d = sys.argv[1]
utc = datetime.timezone.utc
now = datetime.datetime.now(utc)
day = datetime.timedelta(days=1)
a = ec.generate_private_key(ec.SECP256R1())
b = ec.generate_private_key(ec.SECP256R1())
def build(file, subject, issuer, key, signer, nb, na):
    n = lambda cn: x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
    cert = (x509.CertificateBuilder().subject_name(n(subject)).issuer_name(n(issuer))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(nb).not_valid_after(na).sign(signer, hashes.SHA256()))
    open(d + '/' + file, 'wb').write(cert.public_bytes(serialization.Encoding.DER))
build('good.der', 'good', 'good', a, a, now - day, now + day)
build('expired.der', 'old', 'old', a, a, now - 3 * day, now - day)
build('imposter.der', 'me', 'me', a, b, now - day, now + day)
build('expired_imposter.der', 'me', 'me', a, b, now - 3 * day, now - day)
build('issued.der', 'leaf', 'Some CA', a, b, now - day, now + day)
)PY";

TEST(VerifyCertificate, JudgesAsTheStoreDoes) {
  testing_support::Sandbox sandbox;
  // The script takes the sandbox root as its only argument. Its exit status is asserted first,
  // because the imports below depend on the files it writes.
  const auto made = testing_support::RunPython(kMake, {sandbox.Root()});
  ASSERT_EQ(made.status, 0) << made.out;
  struct {
    const char* file;
    std::uint32_t status;
  } cases[] = {
      {"good.der", tovcert::store::kVerifyPassed},
      {"expired.der", tovcert::store::kVerifyExpired},
      {"imposter.der", tovcert::store::kVerifyBadSignature},
      {"expired_imposter.der", tovcert::store::kVerifyExpired},  // expiry is decided first
      {"issued.der", tovcert::store::kVerifyPassed},             // another issuer's signature is not checked
  };
  // In imposter.der subject and issuer are both "me", so the signature is judged against its own
  // key and fails. In issued.der they differ.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    tovssl::CCertificate certificate;
    ASSERT_TRUE(certificate.Import(sandbox.Path(c.file).c_str()));
    EXPECT_EQ(tovcert::store::VerifyCertificate(certificate), c.status);
  }
  // A certificate that was never imported has no dates to pass, and is reported as expired rather
  // than as badly signed.
  EXPECT_EQ(tovcert::store::VerifyCertificate(tovssl::CCertificate()), tovcert::store::kVerifyExpired);
}

}  // namespace
