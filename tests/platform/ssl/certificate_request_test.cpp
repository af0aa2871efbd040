// Certification requests made by CCertificateRequest, judged by the openssl
// command (verification, signing by a test CA) and python3's cryptography
// module (every field and requested extension).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_checks.h"
#include "platform/ssl/certificate_info.h"
#include "platform/ssl/certificate_request.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/pem_data.h"
#include "tests/support/listing.h"
#include "tests/support/openssl_keys.h"
#include "tests/support/peer_checks.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/test_ca.h"
#include "tests/support/umask0.h"

namespace {

using testing_support::OpenSsl;
using testing_support::FileMode;
using testing_support::KeyPairIn;
using testing_support::ReadText;
using testing_support::Sandbox;
using testing_support::ScopedFault;
using testing_support::WriteText;
using tovssl::CCertificate;
using tovssl::CCertificateRequest;
using tovssl::certificateinfo_t;
using tovssl::CKeyPair;
using tovssl::commoninfo_t;

// The names set here are repeated as literals in kRequestCheck and in the test of the issued
// certificate, so a change has to be made in all three places.
certificateinfo_t General() {
  certificateinfo_t general;
  general.SetURI("urn:host1:Example:Server");
  general.SetDNSCollection({"host1", "localhost", "localhost.localdomain"});
  general.SetIPCollection({"127.0.0.1", "::1"});
  // The comment and the validity have no place in a request. They are set to show that they are
  // left out: the check allows exactly four extensions.
  general.SetNetscapeComment("not part of a request");
  general.SetValidForSec(3600);
  return general;
}

commoninfo_t Subject() {
  commoninfo_t subject;
  // The slash is part of the name and must come through as it is, not be taken for a separator
  // between subject fields.
  subject.SetCommonName("Example Server/ Varnholt");
  // Ends up in the subject as DC=host1. The check prints the subject in RFC 4514 order, last
  // element first, so DC stands at the end there although it comes first in the encoding.
  subject.SetDomainName("host1");
  subject.SetOrganization("Example Company");
  subject.SetCountry("US");
  return subject;
}

// Returns the path and not the key, because the tests need the file both for KeyPairIn and as an
// argument to the Python check.
std::string NewRsaKey(const Sandbox& box, const std::string& name) {
  const std::string path = box.Path(name);
  testing_support::MakeKeyFile(path, testing_support::kRsa2048Key);
  return path;
}

// Checks the request argv[1] for the key argv[2]: subject, names, the
// requested extensions and the signature.
const char kRequestCheck[] = R"PY(
import sys, ipaddress
from cryptography import x509
from cryptography.x509.oid import NameOID, ExtendedKeyUsageOID
from cryptography.hazmat.primitives import serialization

req = x509.load_pem_x509_csr(open(sys.argv[1], 'rb').read())
key = serialization.load_pem_private_key(open(sys.argv[2], 'rb').read(), None)
problems = []
def expect(what, got, want):
    if got != want:
        problems.append('%s: got %r, want %r' % (what, got, want))
raw = lambda k: k.public_bytes(serialization.Encoding.DER,
                               serialization.PublicFormat.SubjectPublicKeyInfo)
expect('signature valid', req.is_signature_valid, True)
expect('signature hash', req.signature_hash_algorithm.name, 'sha256')
expect('public key', raw(req.public_key()), raw(key.public_key()))
expect('subject', req.subject.rfc4514_string(),
       'CN=Example Server/ Varnholt,O=Example Company,C=US,DC=host1')
ext = {e.oid: e for e in req.extensions}
expect('extension count', len(ext), 4)
san = ext[x509.SubjectAlternativeName.oid].value
expect('uri', san.get_values_for_type(x509.UniformResourceIdentifier), ['urn:host1:Example:Server'])
expect('dns', san.get_values_for_type(x509.DNSName), ['host1', 'localhost', 'localhost.localdomain'])
expect('ip', san.get_values_for_type(x509.IPAddress),
       [ipaddress.ip_address('127.0.0.1'), ipaddress.ip_address('::1')])
bc = ext[x509.BasicConstraints.oid]
expect('basic constraints', (bc.critical, bc.value.ca), (True, False))
ku = ext[x509.KeyUsage.oid]
expect('key usage critical', ku.critical, True)
expect('key usage', (ku.value.digital_signature, ku.value.content_commitment,
                     ku.value.key_encipherment, ku.value.data_encipherment,
                     ku.value.key_cert_sign, ku.value.crl_sign, ku.value.key_agreement),
       (True, True, True, True, False, False, False))
eku = ext[x509.ExtendedKeyUsage.oid].value
expect('extended key usage', list(eku), [ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH])
print('\n'.join(problems) if problems else 'OK')
)PY";

TEST(CertificateRequestTest, RequestCarriesSubjectNamesUsagesAndKey) {
  testing_support::Umask0 umask;
  Sandbox box;
  const std::string key = NewRsaKey(box, "key.pem");
  const CKeyPair keyPair = KeyPairIn(key);
  ASSERT_TRUE(keyPair.HasPrivateKey());

  CCertificateRequest request;
  ASSERT_TRUE(request.CreateSha256(General(), Subject(), keyPair));
  const std::string path = box.Path("request.pem");
  ASSERT_TRUE(request.ExportPEM(path.c_str()));
  // The mode says something about ExportPEM only when the umask masks nothing: under the common
  // 022 a file created with 0666 would come out as 0644 too.
  EXPECT_EQ(FileMode(path), 0644);

  tovwin::CString text;
  ASSERT_TRUE(request.ToPEM(text));
  EXPECT_EQ(text.str(), ReadText(path));
  // rfind with position 0 can match only at the very start, so this is a prefix test that does not
  // search the rest of the text.
  EXPECT_EQ(text.str().rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);
  // The request holds the public key only.
  EXPECT_EQ(text.str().find("PRIVATE KEY"), std::string::npos);

  // A request is signed with its own key, so it can be verified without a CA certificate.
  OpenSsl({"req", "-verify", "-noout", "-in", path});
  // The paths arrive as argv[1] and argv[2]. The script gathers all mismatches before printing, so
  // one run shows every wrong field, and OK if there is none.
  testing_support::PythonChecks(kRequestCheck, {path, key});
}

TEST(CertificateRequestTest, CertificateIssuedForTheRequestMatchesTheKeyOnly) {
  Sandbox box;
  const std::string key = NewRsaKey(box, "key.pem");
  const CKeyPair keyPair = KeyPairIn(key);
  CCertificateRequest request;
  ASSERT_TRUE(request.CreateSha256(General(), Subject(), keyPair));
  const std::string requestPath = box.Path("request.pem");
  ASSERT_TRUE(request.ExportPEM(requestPath.c_str()));

  const testing_support::TestCa ca(box.Root());
  const std::string issued = box.Path("issued.pem");
  ASSERT_TRUE(ca.Sign(requestPath, issued));
  // The request asks for both server and client authentication, so the issued certificate has to
  // pass for both purposes, under OpenSSL's strict checks.
  OpenSsl({"verify", "-x509_strict", "-purpose", "sslserver", "-CAfile", ca.Certificate(), issued});
  OpenSsl({"verify", "-x509_strict", "-purpose", "sslclient", "-CAfile", ca.Certificate(), issued});

  CCertificate certificate;
  ASSERT_TRUE(certificate.Import(issued.c_str()));
  EXPECT_FALSE(certificate.IsSelfSigned());
  EXPECT_TRUE(tovssl::IsCertificateForKey(certificate, keyPair));
  EXPECT_FALSE(tovssl::IsNotYetValid(certificate));
  // Read back from the issued certificate, so these values have passed through the request and the
  // CA's signing.
  certificateinfo_t general;
  certificate.GetGeneral(general);
  EXPECT_EQ(general.URI.str(), "urn:host1:Example:Server");
  EXPECT_EQ(general.DNSNames.size(), 3u);
  // The address went in as ::1 and comes back with all eight groups written out. Comparing it with
  // the text that was set would fail although the address is the same.
  EXPECT_EQ(general.IPAddresses, (std::vector<tovwin::CString>{"127.0.0.1", "0:0:0:0:0:0:0:1"}));

  // Neither another RSA key nor a key of another kind matches it; the
  // request's own public key does.
  EXPECT_FALSE(tovssl::IsCertificateForKey(certificate, KeyPairIn(NewRsaKey(box, "other.pem"))));
  const std::string ecKey = box.Path("ec.pem");
  testing_support::MakeKeyFile(ecKey);
  EXPECT_FALSE(tovssl::IsCertificateForKey(certificate, KeyPairIn(ecKey)));
  // An empty key or an empty certificate matches nothing; both must give false.
  EXPECT_FALSE(tovssl::IsCertificateForKey(certificate, CKeyPair()));
  EXPECT_FALSE(tovssl::IsCertificateForKey(CCertificate(), keyPair));
  CKeyPair requestKey;
  // The setter is handed the request's public key here. That this still matches shows that the
  // comparison needs only the public half, so a true result does not prove that a private key is
  // present.
  requestKey.SetPrivateKey(request.GetPublicKey());
  EXPECT_TRUE(tovssl::IsCertificateForKey(certificate, requestKey));
}

// Runs the same script as the RSA test, so an EC key must give the same subject, extensions and
// key usages, with SHA-256 as the signature hash.
TEST(CertificateRequestTest, EcKeyRequestVerifies) {
  Sandbox box;
  const std::string key = box.Path("ec.pem");
  testing_support::MakeKeyFile(key);
  CCertificateRequest request;
  ASSERT_TRUE(request.CreateSha256(General(), Subject(), KeyPairIn(key)));
  const std::string path = box.Path("request.pem");
  ASSERT_TRUE(request.ExportPEM(path.c_str()));
  testing_support::PythonChecks(kRequestCheck, {path, key});
}

TEST(CertificateRequestTest, RefusedInputLeavesTheRequestAsItWas) {
  Sandbox box;
  const CKeyPair keyPair = KeyPairIn(NewRsaKey(box, "key.pem"));
  CCertificateRequest request;
  ASSERT_TRUE(request.CreateSha256(General(), Subject(), keyPair));
  // The reference for the cases below: after each refusal the request must still export exactly
  // this text.
  tovwin::CString before;
  ASSERT_TRUE(request.ToPEM(before));

  struct Case {
    const char* what;
    // Each case owns full copies of valid input and then spoils one field, so a refusal can be put
    // down to that field.
    certificateinfo_t general;
    commoninfo_t subject;
  };
  std::vector<Case> cases;
  cases.push_back({"DNS name outside ASCII", General(), Subject()});
  // The two escaped bytes are the UTF-8 form of one non-ASCII letter. The s that follows is not a
  // hex digit, so the escape ends where it should.
  cases.back().general.SetDNSCollection({"h\xC3\xB6st"});
  cases.push_back({"URI outside ASCII", General(), Subject()});
  cases.back().general.SetURI("urn:h\xC3\xB6st");
  cases.push_back({"address that is not one", General(), Subject()});
  // The first address is good and the second is a host name: one bad entry refuses the whole
  // request and is not just dropped from the list.
  cases.back().general.SetIPCollection({"127.0.0.1", "localhost"});
  cases.push_back({"country of three letters", General(), Subject()});
  // X.509 country codes have exactly two letters.
  cases.back().subject.SetCountry("USA");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(request.CreateSha256(c.general, c.subject, keyPair));
    tovwin::CString after;
    ASSERT_TRUE(request.ToPEM(after));
    // All cases reuse one request object, so this also shows that no refusal leaves a half-built
    // request behind for the next.
    EXPECT_EQ(after.str(), before.str());
  }

  CCertificateRequest empty;
  // The names are valid here and only the key is missing. The object never held a request, so it
  // has to stay empty.
  EXPECT_FALSE(empty.CreateSha256(General(), Subject(), CKeyPair()));
  EXPECT_TRUE(empty.IsEmpty());
  // Filled beforehand to show that a failed ToPEM clears its output, so a caller who ignores the
  // result does not go on with old text.
  tovwin::CString text = "left over";
  EXPECT_FALSE(empty.ToPEM(text));
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_FALSE(empty.ExportPEM(box.Path("empty.pem").c_str()));
  // The refusal has to come before the file is created, or an empty file would be left at the
  // path.
  EXPECT_FALSE(testing_support::PathExists(box.Path("empty.pem")));
}

TEST(CertificateRequestTest, FailedWriteLeavesTheFileUntouched) {
  Sandbox box;
  CCertificateRequest request;
  ASSERT_TRUE(request.CreateSha256(General(), Subject(), KeyPairIn(NewRsaKey(box, "key.pem"))));
  // A directory of its own, so that the listing below shows only what ExportPEM left there and not
  // the key file.
  const std::string dir = box.Path("out/");
  std::filesystem::create_directories(dir);
  const std::string path = dir + "request.pem";
  for (auto op : {ScopedFault::Op::kCertWrite, ScopedFault::Op::kWrite}) {
    SCOPED_TRACE(tovplatform::fault::Name(op));
    // Written anew for each fault, so the second round does not depend on how the first one ended.
    ASSERT_TRUE(WriteText(path, "old request\n"));
    {
      // The fault is confined to this block, so it is gone before the checks read the file and
      // list the directory.
      ScopedFault fault(op);
      EXPECT_FALSE(request.ExportPEM(path.c_str()));
    }
    EXPECT_EQ(ReadText(path), "old request\n");
    // The old content alone is not enough: a failed export must also remove any temporary file it
    // made beside the target.
    EXPECT_EQ(testing_support::FilesIn(dir), std::vector<std::string>{"request.pem"})
        << "a temporary file was left behind";
  }
}

}  // namespace
