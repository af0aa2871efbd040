// Reading certificate-only files as CAs hand them out (ReadCertificateFile)
// and the checks an issued certificate needs before it is installed
// (IsCertificateForKey, IsNotYetValid).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_checks.h"
#include "platform/ssl/certificate_file.h"
#include "platform/ssl/certificate_info.h"
#include "platform/ssl/certificate_request.h"
#include "platform/ssl/pem_data.h"
#include "tests/support/openssl_keys.h"
#include "tests/support/peer_checks.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_ca.h"

namespace {

using testing_support::OpenSsl;
using testing_support::ReadText;
using testing_support::Sandbox;
using testing_support::TestCa;
using testing_support::WriteText;
using tovssl::CCertificate;
using tovssl::CertificateFileStatus;
using tovssl::CKeyPair;

// Material: a leaf issued by a test CA for a fresh key, the CA
// certificate, both in PEM and DER, and the leaf's key.
struct Material {
  // Each step reads what an earlier one wrote: key, request, signed leaf, then the DER copies. The
  // checks are EXPECTs because gtest's fatal ASSERTs cannot be used in a constructor, so after a
  // failure the remaining steps still run.
  explicit Material(const Sandbox& box) : ca(box.Root()) {
    keyPair = testing_support::MakeKeyPair(key, testing_support::kRsa2048Key);
    tovssl::commoninfo_t subject;
    subject.SetCommonName("leaf");
    tovssl::CCertificateRequest request;
    // The general information is left at its defaults; the tests here identify the leaf by its
    // subject, CN=leaf, and by its key.
    EXPECT_TRUE(request.CreateSha256(tovssl::certificateinfo_t(), subject, keyPair));
    EXPECT_TRUE(request.ExportPEM(requestPath.c_str()));
    EXPECT_TRUE(ca.Sign(requestPath, leafPem));
    OpenSsl({"x509", "-in", leafPem, "-outform", "DER", "-out", leafDer});
    OpenSsl({"x509", "-in", ca.Certificate(), "-outform", "DER", "-out", caDer});
  }

  // Must stay the first member. Members are initialised in the order of declaration, and the paths
  // below are built from ca.Key().
  TestCa ca;
  std::string key = ca.Key() + ".leaf";
  std::string requestPath = ca.Key() + ".csr";
  std::string leafPem = ca.Key() + ".leaf.pem";
  std::string leafDer = ca.Key() + ".leaf.der";
  std::string caDer = ca.Key() + ".ca.der";
  CKeyPair keyPair;
};

TEST(CertificateFileTest, ReadsPemAndDerWithTheirChains) {
  Sandbox box;
  Material m(box);
  const std::string leaf = ReadText(m.leafPem);
  const std::string caPem = ReadText(m.ca.Certificate());
  const std::string key = ReadText(m.key);
  // A line of base64 lost from the middle of the CA's block: its DER no
  // longer adds up.
  std::string corrupted = caPem;
  // Finds the first line break at or after the middle and steps past it, to the start of a whole
  // line.
  const std::size_t line = corrupted.find('\n', corrupted.size() / 2) + 1;
  // Removes that line with its line break. The BEGIN and END lines stay, so the block still looks
  // like PEM and the fault shows only when its content is decoded.
  corrupted.erase(line, corrupted.find('\n', line) + 1 - line);

  // PKCS#7 chains as `openssl crl2pkcs7 -nocrl` writes them (.p7b).
  const std::string p7Pem = box.Path("chain.p7b");
  const std::string p7Der = box.Path("chain.p7b.der");
  const std::string p7Empty = box.Path("empty.p7b");
  // The leaf is named before the CA, and the expected subjects follow that order.
  OpenSsl({"crl2pkcs7", "-nocrl", "-certfile", m.leafPem, "-certfile", m.ca.Certificate(), "-out", p7Pem});
  OpenSsl({"crl2pkcs7", "-nocrl", "-certfile", m.leafPem, "-certfile", m.ca.Certificate(), "-outform",
           "DER", "-out", p7Der});
  // Without -certfile the result is a well-formed PKCS#7 structure that holds no certificates,
  // which is a different case from a broken file.
  OpenSsl({"crl2pkcs7", "-nocrl", "-out", p7Empty});
  const std::string chainPem = ReadText(p7Pem);
  const std::string chainDer = ReadText(p7Der);

  struct Case {
    const char* what;
    std::string content;
    CertificateFileStatus status;
    // In file order, with duplicates kept: the CA certificate followed by the chain lists CN=Test
    // CA twice. For every status but kRead the list is empty, even if a good certificate came
    // first.
    std::vector<std::string> subjects;
  };
  // What came before the fault decides the status. Half a PKCS#7 block alone is kNoCertificate,
  // but after a good leaf it is kDamaged, so a chain is not silently shortened. Trailing rubbish
  // differs by format: after a DER certificate it is kDamaged, after a DER PKCS#7 chain
  // kNoCertificate. Plain text and private keys between PEM blocks are skipped.
  const std::vector<Case> cases = {
      {"PKCS#7 PEM chain", chainPem, CertificateFileStatus::kRead, {"CN=leaf", "CN=Test CA"}},
      {"PKCS#7 DER chain", chainDer, CertificateFileStatus::kRead, {"CN=leaf", "CN=Test CA"}},
      {"PKCS#7 after a PEM certificate", caPem + chainPem, CertificateFileStatus::kRead,
       {"CN=Test CA", "CN=leaf", "CN=Test CA"}},
      {"PKCS#7 without certificates", ReadText(p7Empty), CertificateFileStatus::kNoCertificate, {}},
      {"PKCS#7 PEM cut short", chainPem.substr(0, chainPem.size() / 2),
       CertificateFileStatus::kNoCertificate, {}},
      {"PKCS#7 PEM cut short after a certificate", leaf + chainPem.substr(0, chainPem.size() / 2),
       CertificateFileStatus::kDamaged, {}},
      {"PKCS#7 DER cut short", chainDer.substr(0, chainDer.size() - 10),
       CertificateFileStatus::kNoCertificate, {}},
      {"PKCS#7 DER followed by rubbish", chainDer + "rubbish", CertificateFileStatus::kNoCertificate, {}},
      {"PEM leaf", leaf, CertificateFileStatus::kRead, {"CN=leaf"}},
      {"PEM leaf, text, chain", "subject=leaf\n" + leaf + "\nissuer bundle:\n" + caPem,
       CertificateFileStatus::kRead, {"CN=leaf", "CN=Test CA"}},
      {"PEM with a key among the certificates", key + leaf, CertificateFileStatus::kRead,
       {"CN=leaf"}},
      {"DER leaf", ReadText(m.leafDer), CertificateFileStatus::kRead, {"CN=leaf"}},
      {"DER leaf then DER chain", ReadText(m.leafDer) + ReadText(m.caDer),
       CertificateFileStatus::kRead, {"CN=leaf", "CN=Test CA"}},
      {"empty file", "", CertificateFileStatus::kNoCertificate, {}},
      {"text", "not a certificate\n", CertificateFileStatus::kNoCertificate, {}},
      {"key only", key, CertificateFileStatus::kNoCertificate, {}},
      {"PEM chain block damaged", leaf + corrupted, CertificateFileStatus::kDamaged, {}},
      {"PEM chain block cut short", leaf + caPem.substr(0, caPem.size() / 2),
       CertificateFileStatus::kDamaged, {}},
      {"PEM leaf cut short", leaf.substr(0, leaf.size() - 40), CertificateFileStatus::kNoCertificate,
       {}},
      {"DER cut short", ReadText(m.leafDer).substr(0, 200), CertificateFileStatus::kNoCertificate,
       {}},
      {"DER followed by rubbish", ReadText(m.leafDer) + "rubbish", CertificateFileStatus::kDamaged,
       {}},
      {"DER followed by half a certificate", ReadText(m.leafDer) + ReadText(m.caDer).substr(0, 100),
       CertificateFileStatus::kDamaged, {}},
  };
  const std::string path = box.Path("offered.crt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteText(path, c.content));
    // Starts with one empty certificate so that leftovers show: the reader has to replace the list
    // on success and clear it on failure, or an extra subject turns up below.
    std::vector<CCertificate> certificates(1);
    EXPECT_EQ(tovssl::ReadCertificateFile(path.c_str(), certificates), c.status);
    std::vector<std::string> subjects;
    for (const CCertificate& certificate : certificates) {
      subjects.push_back(certificate.GetSubjectRaw().str());
    }
    EXPECT_EQ(subjects, c.subjects);
  }

  std::vector<CCertificate> certificates;
  EXPECT_EQ(tovssl::ReadCertificateFile(box.Path("missing.crt").c_str(), certificates),
            CertificateFileStatus::kUnreadable);
  // A directory can be opened for reading on Linux, but reading from it fails, so this reaches a
  // later error than the missing file does. Both differ from an empty file, which is readable and
  // gives kNoCertificate.
  EXPECT_EQ(tovssl::ReadCertificateFile(box.Root().c_str(), certificates),
            CertificateFileStatus::kUnreadable);
  EXPECT_EQ(tovssl::ReadCertificateFile(nullptr, certificates), CertificateFileStatus::kUnreadable);
}

TEST(CertificateFileTest, ValidityThatHasNotBegun) {
  Sandbox box;
  Material m(box);
  // from and until are seconds relative to now. The nearest limit is 60 seconds away, so the time
  // the test itself takes does not change a result.
  const struct {
    const char* what;
    long from;
    long until;
    // The two flags are separate answers: a certificate is within its validity when both are
    // false, and a future one must not be reported as expired.
    bool notYetValid;
    bool expired;
  } cases[] = {
      {"valid now", -60, 3600, false, false},
      {"begins in an hour", 3600, 7200, true, false},
      {"ended an hour ago", -7200, -3600, false, true},
  };
  const std::string path = box.Path("issued.pem");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every round signs the same request and overwrites the same file, so the certificates share
    // one key and differ in their validity.
    ASSERT_TRUE(m.ca.SignValidity(m.requestPath, path, c.from, c.until));
    CCertificate certificate;
    ASSERT_TRUE(certificate.Import(path.c_str()));
    EXPECT_EQ(tovssl::IsNotYetValid(certificate), c.notYetValid);
    EXPECT_EQ(certificate.IsExpired(), c.expired);
    // Matching the key does not depend on the dates: it holds for the future and the expired
    // certificate too, so a caller needs both checks.
    EXPECT_TRUE(tovssl::IsCertificateForKey(certificate, m.keyPair));
  }
  // An empty certificate counts as not yet valid, so code that installs only on a false answer
  // refuses it as well.
  EXPECT_TRUE(tovssl::IsNotYetValid(CCertificate()));
}

}  // namespace
