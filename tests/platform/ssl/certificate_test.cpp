// CCertificate over files that peers wrote: import, export, the getters
// and the judging rules, and bad input of every kind.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/fault_seam_internal.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/pem_data.h"
#include "tests/support/listing.h"
#include "tests/support/openssl_keys.h"
#include "tests/support/peer_checks.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/thumbprint.h"
#include "tests/support/umask0.h"

namespace {

using testing_support::OpenSsl;
using testing_support::FileMode;
using testing_support::ReadText;
using testing_support::WriteText;
using tovplatform::fault::Op;
using tovssl::CCertificate;
using tovssl::CKeyPair;
using tovssl::CScopedEvpKey;
using tovssl::pem_data_t;

// Writes certificates that the openssl command cannot make, all with EC
// keys; argv: the directory.
const char kMakeCertificates[] = R"PY(
import sys, datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
d = sys.argv[1]
utc = datetime.timezone.utc
now = datetime.datetime.now(utc)
day = datetime.timedelta(days=1)
def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
def build(file, subject, issuer, key, signer, nb, na):
    cert = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(nb).not_valid_after(na).sign(signer, hashes.SHA256()))
    open(d + '/' + file, 'wb').write(cert.public_bytes(serialization.Encoding.PEM))
a = ec.generate_private_key(ec.SECP256R1())
b = ec.generate_private_key(ec.SECP256R1())
build('expired.pem', 'expired', 'expired', a, a,
      datetime.datetime(2001, 2, 3, 4, 5, 6, tzinfo=utc), datetime.datetime(2002, 3, 4, 5, 6, 7, tzinfo=utc))
build('far.pem', 'far', 'far', a, a, now - day, datetime.datetime(2060, 1, 2, 3, 4, 5, tzinfo=utc))
build('other_key.pem', 'imposter', 'imposter', a, b, now - day, now + day)
build('other_issuer.pem', 'leaf', 'Some CA', a, b, now - day, now + day)
build('b.pem', 'b', 'b', b, b, now - day, now + day)
print('OK')
)PY";

class CertificateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", Path("good.key"), "-subj", "/O=Example/CN=good", "-days", "2", "-out",
             Path("good.pem")});
    OpenSsl({"x509", "-in", Path("good.pem"), "-outform", "DER", "-out", Path("good.der")});
  }

  std::string Path(const std::string& name) const { return sandbox_.Path(name); }

  CCertificate Imported(const std::string& name) const {
    CCertificate certificate;
    EXPECT_TRUE(certificate.Import(Path(name).c_str())) << name;
    return certificate;
  }

  // A key pair holding the key of `keyFile`.
  CKeyPair KeyPairOf(const std::string& keyFile) const {
    pem_data_t data(Path(keyFile).c_str());
    CKeyPair keyPair;
    if (!data.privateKeys.empty()) keyPair.SetPrivateKey(std::move(data.privateKeys[0]));
    EXPECT_TRUE(keyPair.HasPrivateKey()) << keyFile;
    return keyPair;
  }

  testing_support::Sandbox sandbox_;
};

TEST_F(CertificateFiles, ImportReadsDerAndPem) {
  const std::string expected = testing_support::OpenSslThumbprint(Path("good.pem"));
  EXPECT_EQ(testing_support::Thumbprint(Imported("good.der")), expected);
  EXPECT_EQ(testing_support::Thumbprint(Imported("good.pem")), expected);
  // PEM with text and a key before the certificate, as some tools write it.
  ASSERT_TRUE(WriteText(Path("noisy.pem"),
                        "0 comment\n" + ReadText(Path("good.key")) + ReadText(Path("good.pem"))));
  EXPECT_EQ(testing_support::Thumbprint(Imported("noisy.pem")), expected);
}

TEST_F(CertificateFiles, ThumbprintNamesAndVersionMatchOpenSsl) {
  OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
           "-keyout", Path("ca.key"), "-utf8", "-subj",
           "/C=DE/O=Gr\xC3\xBC\xC3\x9F" "e\\, A\\+B/OU=Unit; one/CN=Zo\xC3\xAB \"CA\"", "-days", "2",
           "-out", Path("ca.pem")});
  OpenSsl({"req", "-new", "-key", Path("good.key"), "-subj", "/CN=leaf #1/O=Example", "-out",
           Path("leaf.csr")});
  // Without extensions "openssl x509 -req" makes a version 1 certificate.
  OpenSsl({"x509", "-req", "-in", Path("leaf.csr"), "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"),
           "-days", "2", "-out", Path("leaf.pem")});
  const auto name = [&](const std::string& file, const char* which, const char* options) {
    std::string out = OpenSsl({"x509", "-in", Path(file), "-noout", which, "-nameopt", options});
    out = out.substr(out.find('=') + 1);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };

  CCertificate leaf = Imported("leaf.pem");
  CCertificate ca = Imported("ca.pem");
  EXPECT_EQ(testing_support::Thumbprint(leaf), testing_support::OpenSslThumbprint(Path("leaf.pem")));
  EXPECT_EQ(testing_support::Thumbprint(leaf).size(), 40u);
  EXPECT_EQ(leaf.GetSubjectRaw().str(), name("leaf.pem", "-subject", "RFC2253"));
  EXPECT_EQ(leaf.GetIssuerRaw().str(), name("leaf.pem", "-issuer", "RFC2253,-esc_msb"));
  EXPECT_EQ(ca.GetSubjectRaw().str(), name("ca.pem", "-subject", "RFC2253,-esc_msb"));
  EXPECT_EQ(ca.GetSubjectRaw().str(),
            "CN=Zo\xC3\xAB \\\"CA\\\",OU=Unit\\; one,O=Gr\xC3\xBC\xC3\x9F" "e\\, A\\+B,C=DE");
  EXPECT_EQ(leaf.GetX509Version(), 1);
  EXPECT_EQ(ca.GetX509Version(), 3);
  EXPECT_FALSE(leaf.IsSelfSigned());
  EXPECT_TRUE(leaf.IsSignatureValid(ca.GetPublicKey()));
  EXPECT_FALSE(leaf.IsSignatureValid(leaf.GetPublicKey()));

  tovssl::commoninfo_t subject;
  ca.GetSubject(subject);
  EXPECT_EQ(subject.Organization.str(), "Gr\xC3\xBC\xC3\x9F" "e, A+B");
  EXPECT_EQ(subject.OrganizationalUnit.str(), "Unit; one");
  EXPECT_EQ(subject.CommonName.str(), "Zo\xC3\xAB \"CA\"");
  EXPECT_EQ(subject.Country.str(), "DE");
}

// GetGeneral on a certificate that the openssl command made: the first
// URI, every DNS name and IP address in order (IPv6 as OpenSSL prints it),
// other kinds of name left out, and the comment.
TEST_F(CertificateFiles, GetGeneralReadsWhatOpenSslWrote) {
  OpenSsl({"req", "-x509", "-key", Path("good.key"), "-subj", "/CN=peer", "-days", "2",
           "-addext",
           "subjectAltName=email:a@example.com,URI:urn:first,DNS:one.example,IP:2001:db8::a:1,"
           "URI:urn:second,DNS:two.example,IP:10.0.0.1",
           "-addext", "nsComment=made by openssl", "-out", Path("peer.pem")});
  const std::string printed =
      OpenSsl({"x509", "-in", Path("peer.pem"), "-noout", "-ext", "subjectAltName"});
  ASSERT_NE(printed.find("IP Address:2001:DB8:0:0:0:0:A:1,"), std::string::npos) << printed;

  tovssl::certificateinfo_t general;
  Imported("peer.pem").GetGeneral(general);
  const auto texts = [](const std::vector<tovwin::CString>& list) {
    std::vector<std::string> out;
    for (const tovwin::CString& text : list) out.push_back(text.str());
    return out;
  };
  EXPECT_EQ(general.URI.str(), "urn:first");
  EXPECT_EQ(texts(general.DNSNames), (std::vector<std::string>{"one.example", "two.example"}));
  EXPECT_EQ(texts(general.IPAddresses),
            (std::vector<std::string>{"2001:DB8:0:0:0:0:A:1", "10.0.0.1"}));
  EXPECT_EQ(general.DNS.str(), "one.example");
  EXPECT_EQ(general.NetscapeComment.str(), "made by openssl");
  EXPECT_EQ(general.ValidForSec, 2 * 86400);

  // Without extensions every field is empty.
  Imported("good.pem").GetGeneral(general);
  EXPECT_TRUE(general.URI.IsEmpty() && general.DNSNames.empty() && general.IPAddresses.empty() &&
              general.DNS.IsEmpty() && general.NetscapeComment.IsEmpty());
}

TEST_F(CertificateFiles, JudgesSignatureNameAndTime) {
  testing_support::PythonChecks(kMakeCertificates, {sandbox_.Root()});
  std::string der = ReadText(Path("good.der"));
  der.back() = static_cast<char>(der.back() ^ 0x01);  // inside the signature value
  ASSERT_TRUE(WriteText(Path("bad_signature.der"), der));
  // notAfter (the second UTCTime) made unreadable; OpenSSL still decodes it.
  der = ReadText(Path("good.der"));
  const std::size_t notAfter = der.find("\x17\x0d", der.find("\x17\x0d") + 1);
  ASSERT_NE(notAfter, std::string::npos);
  der.replace(notAfter + 2, 13, "99999999999XZ");
  ASSERT_TRUE(WriteText(Path("bad_time.der"), der));
  const CScopedEvpKey signer = Imported("b.pem").GetPublicKey();  // the other key
  // A key of another type: OpenSSL's verification answers -1, not 0.
  testing_support::MakeKeyFile(Path("ed25519.key"), {"-algorithm", "ED25519"});
  pem_data_t ed25519(Path("ed25519.key").c_str());
  ASSERT_EQ(ed25519.privateKeys.size(), 1u);

  struct Case {
    const char* file;
    bool expired;
    bool selfSigned;
    bool validWithOwnKey;
    bool validWithOtherKey;
  };
  const Case cases[] = {
      {"good.pem", false, true, true, false},
      {"bad_signature.der", false, true, false, false},
      {"expired.pem", true, true, true, false},
      {"far.pem", false, true, true, false},
      {"other_key.pem", false, true, false, true},  // names itself, signed by another key
      {"other_issuer.pem", false, false, false, true},
      {"bad_time.der", true, true, false, false},  // unreadable notAfter: expired
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CCertificate certificate = Imported(c.file);
    EXPECT_EQ(certificate.IsExpired(), c.expired);
    EXPECT_EQ(certificate.IsSelfSigned(), c.selfSigned);
    EXPECT_EQ(certificate.IsSignatureValid(certificate.GetPublicKey()), c.validWithOwnKey);
    EXPECT_EQ(certificate.IsSignatureValid(signer), c.validWithOtherKey);
    EXPECT_FALSE(certificate.IsSignatureValid(ed25519.privateKeys[0]));
  }
}

TEST_F(CertificateFiles, ValidityDatesInUtc) {
  testing_support::PythonChecks(kMakeCertificates, {sandbox_.Root()});
  const auto fields = [](const _SYSTEMTIME& t) {
    return std::vector<int>{t.wYear, t.wMonth, t.wDayOfWeek, t.wDay,
                            t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
  };
  CCertificate expired = Imported("expired.pem");
  EXPECT_EQ(fields(expired.GetStart()), (std::vector<int>{2001, 2, 6, 3, 4, 5, 6, 0}));
  EXPECT_EQ(fields(expired.GetStop()), (std::vector<int>{2002, 3, 1, 4, 5, 6, 7, 0}));
  // After 2049 the time is a GeneralizedTime.
  EXPECT_EQ(fields(Imported("far.pem").GetStop()), (std::vector<int>{2060, 1, 5, 2, 3, 4, 5, 0}));
  EXPECT_EQ(fields(CCertificate().GetStop()), (std::vector<int>(8, 0)));
}

// Input that holds no certificate: every reader refuses it without a
// crash, an exception or a prompt, and changes nothing.
TEST_F(CertificateFiles, BadInputIsRefusedAndChangesNothing) {
  const std::string pem = ReadText(Path("good.pem"));
  const std::string der = ReadText(Path("good.der"));
  ASSERT_EQ(::mkdir(Path("directory.pem").c_str(), 0755), 0);
  struct Case {
    const char* file;
    const char* content;  // null: leave the file as it is (or missing)
  } cases[] = {
      {"missing.pem", nullptr},
      {"directory.pem", nullptr},
      {"empty.pem", ""},
      {"garbage.pem", "\x30\x82\x01 this is no certificate \xFF\xFE\n-----BEGIN\n"},
      {"truncated.pem", nullptr},
      {"truncated.der", nullptr},
      {"not_der.pem", "-----BEGIN CERTIFICATE-----\nSGVsbG8sIHdvcmxkIQ==\n-----END CERTIFICATE-----\n"},
  };
  ASSERT_TRUE(WriteText(Path("truncated.pem"), pem.substr(0, pem.size() / 2)));
  ASSERT_TRUE(WriteText(Path("truncated.der"), der.substr(0, der.size() - 10)));

  CCertificate certificate = Imported("good.pem");
  const std::string thumbprint = testing_support::Thumbprint(certificate);
  CKeyPair keyPair = KeyPairOf("good.key");
  const evp_pkey_st* key = keyPair.GetKey();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.content != nullptr) {
      ASSERT_TRUE(WriteText(Path(c.file), c.content));
    }
    const std::string path = Path(c.file);
    EXPECT_FALSE(certificate.Import(path.c_str()));
    EXPECT_FALSE(certificate.ImportPEM(path.c_str(), keyPair));
    EXPECT_EQ(testing_support::Thumbprint(certificate), thumbprint);
    EXPECT_EQ(keyPair.GetKey(), key);
    for (const char* password : {"", "password"}) {
      pem_data_t data(path.c_str(), password);
      EXPECT_TRUE(data.certificates.empty());
      EXPECT_TRUE(data.privateKeys.empty());
    }
  }
  // An empty certificate answers every getter with its empty value.
  CCertificate empty;
  tovwin::CString text = "stale";
  EXPECT_FALSE(empty.GetThumbprint(text));
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_TRUE(empty.IsExpired());
  EXPECT_FALSE(empty.IsSelfSigned());
  EXPECT_FALSE(empty.IsSignatureValid(certificate.GetPublicKey()));
  EXPECT_FALSE(empty.GetPublicKey());
  EXPECT_EQ(empty.GetX509Version(), 0);
  EXPECT_TRUE(empty.GetSubjectRaw().IsEmpty());
  EXPECT_FALSE(empty.Export(Path("empty.der").c_str()));
  EXPECT_FALSE(empty.ExportPEM(Path("empty.pem").c_str(), true));
}

TEST_F(CertificateFiles, ImportPemFindsTheMatchingUnencryptedKey) {
  testing_support::MakeKeyFile(Path("stranger.key"));
  OpenSsl({"pkey", "-in", Path("good.key"), "-aes256", "-passout", "pass:s3cret", "-out",
           Path("good_encrypted.key")});
  const std::string cert = ReadText(Path("good.pem"));
  const std::string key = ReadText(Path("good.key"));
  const std::string stranger = ReadText(Path("stranger.key"));
  const std::string encrypted = ReadText(Path("good_encrypted.key"));
  struct Case {
    const char* what;
    std::string content;
    bool imports;
  } cases[] = {
      {"certificate, key", cert + key, true},
      {"key, certificate", key + cert, true},
      {"stranger, certificate, key", stranger + cert + key, true},
      {"stranger, key, certificate", stranger + key + cert, true},
      {"certificate, stranger", cert + stranger, false},
      {"certificate, encrypted key", cert + encrypted, false},
      {"key only", key, false},
      {"certificate only", cert, false},
  };
  const std::string thumbprint = testing_support::OpenSslThumbprint(Path("good.pem"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteText(Path("bundle.pem"), c.content));
    CCertificate certificate;
    CKeyPair keyPair = KeyPairOf("stranger.key");
    const evp_pkey_st* before = keyPair.GetKey();
    ASSERT_EQ(certificate.ImportPEM(Path("bundle.pem").c_str(), keyPair), c.imports);
    if (c.imports) {
      EXPECT_EQ(testing_support::Thumbprint(certificate), thumbprint);
      EXPECT_EQ(EVP_PKEY_eq(certificate.GetPublicKey().get(), keyPair.GetKey()), 1);
    } else {
      EXPECT_TRUE(certificate.IsEmpty());
      EXPECT_EQ(keyPair.GetKey(), before);
    }
  }
}

TEST_F(CertificateFiles, ExportsAreReadByOpenSslWithTheirModes) {
  testing_support::Umask0 umask0;
  CCertificate good = Imported("good.pem");
  CKeyPair keyPair = KeyPairOf("good.key");
  const std::string thumbprint = testing_support::Thumbprint(good);

  ASSERT_TRUE(good.Export(Path("out.der").c_str()));
  EXPECT_EQ(FileMode(Path("out.der")), 0644);
  EXPECT_EQ(ReadText(Path("out.der")), ReadText(Path("good.der")));
  EXPECT_EQ(testing_support::Thumbprint(Imported("out.der")), thumbprint);

  ASSERT_TRUE(WriteText(Path("out.pem"), "old content\n"));
  ASSERT_TRUE(good.ExportPEM(Path("out.pem").c_str(), false));
  EXPECT_EQ(FileMode(Path("out.pem")), 0644);
  EXPECT_EQ(ReadText(Path("out.pem")), ReadText(Path("good.pem")));

  ASSERT_TRUE(good.ExportPEM(Path("with_key.pem").c_str(), keyPair));
  EXPECT_EQ(FileMode(Path("with_key.pem")), 0600);
  const std::string both = ReadText(Path("with_key.pem"));
  EXPECT_EQ(both.find("-----BEGIN CERTIFICATE-----"), 0u);
  EXPECT_NE(both.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  OpenSsl({"pkey", "-in", Path("with_key.pem"), "-noout"});
  CCertificate again;
  CKeyPair keyAgain;
  ASSERT_TRUE(again.ImportPEM(Path("with_key.pem").c_str(), keyAgain));
  EXPECT_EQ(testing_support::Thumbprint(again), thumbprint);
  EXPECT_EQ(EVP_PKEY_eq(keyAgain.GetKey(), keyPair.GetKey()), 1);
}

TEST_F(CertificateFiles, AppendKeepsEveryBlockInOrderAndTheFileMode) {
  testing_support::Umask0 umask0;
  testing_support::PythonChecks(kMakeCertificates, {sandbox_.Root()});
  CCertificate good = Imported("good.pem");
  CCertificate far = Imported("far.pem");
  const std::string trust = Path("trust.pem");
  ASSERT_TRUE(good.ExportPEM(trust.c_str(), true));
  ASSERT_TRUE(far.ExportPEM(trust.c_str(), true));
  ASSERT_TRUE(good.ExportPEM(trust.c_str(), true));
  EXPECT_EQ(FileMode(trust), 0644);
  pem_data_t data(trust.c_str());
  ASSERT_EQ(data.certificates.size(), 3u);
  EXPECT_EQ(testing_support::Thumbprint(data.certificates[0]), testing_support::Thumbprint(good));
  EXPECT_EQ(testing_support::Thumbprint(data.certificates[1]), testing_support::Thumbprint(far));
  EXPECT_EQ(testing_support::Thumbprint(data.certificates[2]), testing_support::Thumbprint(good));
  testing_support::PythonChecks(R"PY(
import re, sys
from cryptography import x509
# One block at a time: load_pem_x509_certificates is newer than Debian 12's
# cryptography 38.
blocks = re.findall(rb'-----BEGIN CERTIFICATE-----.+?-----END CERTIFICATE-----',
                    open(sys.argv[1], 'rb').read(), re.S)
certs = [x509.load_pem_x509_certificate(block) for block in blocks]
print('OK' if len(certs) == 3 else 'found %d certificates' % len(certs))
)PY",
                        {trust});

  // A file that holds a key is never widened by appending to it.
  CKeyPair keyPair = KeyPairOf("good.key");
  ASSERT_TRUE(far.ExportPEM(Path("with_key.pem").c_str(), keyPair));
  ASSERT_TRUE(good.ExportPEM(Path("with_key.pem").c_str(), true));
  EXPECT_EQ(FileMode(Path("with_key.pem")), 0600);
  EXPECT_EQ(pem_data_t(Path("with_key.pem").c_str()).certificates.size(), 2u);
  EXPECT_EQ(pem_data_t(Path("with_key.pem").c_str()).privateKeys.size(), 1u);

  // A certificate file that someone made writable for all comes back 0644.
  ASSERT_EQ(::chmod(trust.c_str(), 0666), 0);
  ASSERT_TRUE(far.ExportPEM(trust.c_str(), true));
  EXPECT_EQ(FileMode(trust), 0644);
  EXPECT_EQ(pem_data_t(trust.c_str()).certificates.size(), 4u);
}

// Appending to a symbolic link reads nothing and writes nothing: the link
// stays, and what it leads to is untouched.
TEST_F(CertificateFiles, AppendRefusesASymbolicLink) {
  CCertificate good = Imported("good.pem");
  const std::string target = Path("elsewhere.pem");
  ASSERT_TRUE(WriteText(target, "-----BEGIN CERTIFICATE-----\nnot ours\n-----END CERTIFICATE-----\n"));
  const struct {
    const char* what;
    std::string leadsTo;
  } cases[] = {
      {"link to a file", target},
      {"link to a missing file", Path("missing.pem")},
      {"link to a directory", sandbox_.Root()},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string link = Path("link" + std::to_string(n++) + ".pem");
    ASSERT_EQ(::symlink(c.leadsTo.c_str(), link.c_str()), 0);
    EXPECT_FALSE(good.ExportPEM(link.c_str(), true));
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadText(target), "-----BEGIN CERTIFICATE-----\nnot ours\n-----END CERTIFICATE-----\n");
    EXPECT_FALSE(testing_support::PathExists(Path("missing.pem")));
  }
}

// A writer that fails, on its own seam or part way through the write,
// answers false and leaves the old file whole and no temporary file.
TEST_F(CertificateFiles, FailedExportLeavesTheOldFile) {
  CCertificate good = Imported("good.pem");
  CKeyPair keyPair = KeyPairOf("good.key");
  ASSERT_TRUE(::mkdir(Path("out").c_str(), 0755) == 0);
  const std::string path = Path("out/target");
  struct Case {
    const char* what;
    Op op;
    bool (*write)(const CCertificate&, const CKeyPair&, const char*);
  } cases[] = {
      {"Export", Op::kCertWrite,
       [](const CCertificate& c, const CKeyPair&, const char* p) { return c.Export(p); }},
      {"ExportPEM", Op::kCertWrite,
       [](const CCertificate& c, const CKeyPair&, const char* p) { return c.ExportPEM(p, false); }},
      {"ExportPEM append", Op::kCertWrite,
       [](const CCertificate& c, const CKeyPair&, const char* p) { return c.ExportPEM(p, true); }},
      {"ExportPEM with key", Op::kExport,
       [](const CCertificate& c, const CKeyPair& k, const char* p) { return c.ExportPEM(p, k); }},
  };
  for (const Case& c : cases) {
    for (Op op : {c.op, Op::kWrite}) {
      SCOPED_TRACE(std::string(c.what) + (op == Op::kWrite ? " crashing mid-write" : " refused"));
      ASSERT_TRUE(WriteText(path, ReadText(Path("good.pem"))));
      {
        testing_support::ScopedFault fault(op);
        EXPECT_FALSE(c.write(good, keyPair, path.c_str()));
      }
      EXPECT_EQ(ReadText(path), ReadText(Path("good.pem")));
      EXPECT_EQ(testing_support::FilesIn(Path("out")), std::vector<std::string>{"target"});
      EXPECT_TRUE(c.write(good, keyPair, path.c_str()));  // the seam fired once only
    }
  }
}

}  // namespace
