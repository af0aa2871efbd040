// An OPC UA instance certificate issued by a site CA made with the openssl
// command: the request for the stored key, the certificate accepted in
// every form a CA hands out, with its chain after it in the instance's
// file; every refusal and every failing step leaving the instance byte for
// byte as it was.
#include "ua/ua_ca_issued.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault_seam_internal.h"
#include "platform/ssl/certificate_file.h"
#include "tests/support/key_bytes.h"
#include "tests/support/listing.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/test_ca.h"
#include "tests/support/thumbprint.h"
#include "ua/ua_export.h"

namespace {

using testing_support::ReadText;
using testing_support::RunOpenSsl;
using testing_support::Sandbox;
using testing_support::ScopedFault;
using testing_support::TestCa;
using testing_support::WriteText;
using tovcert::ua::AcceptUACertificate;
using tovcert::ua::CreateUACertificateRequest;
using tovcert::ua::CUACertInstance;
using tovcert::ua::UAAcceptStatus;
using tovcert::ua::UACertConfig;
using tovcert::ua::UARequestStatus;
using Op = tovplatform::fault::Op;

constexpr std::int32_t kYear = 365 * 24 * 3600;
constexpr char kName[] = "Main Site";

// Compares what the PEM request argv[1] asks for with what the DER
// certificate argv[2] says: subject, subjectAltName, public key.
const char kSameHolder[] = R"PY(
import sys
from cryptography import x509
from cryptography.hazmat.primitives import serialization
req = x509.load_pem_x509_csr(open(sys.argv[1], 'rb').read())
cert = x509.load_der_x509_certificate(open(sys.argv[2], 'rb').read())
problems = []
if req.subject != cert.subject:
    problems.append('subject %s, certificate %s' % (req.subject.rfc4514_string(), cert.subject.rfc4514_string()))
san = lambda holder: holder.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
if list(san(req)) != list(san(cert)):
    problems.append('names %r, certificate %r' % (list(san(req)), list(san(cert))))
raw = lambda k: k.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
if raw(req.public_key()) != raw(cert.public_key()):
    problems.append('public key differs')
print('\n'.join(problems) if problems else 'OK')
)PY";

// What the instance consists of: certificate and CRL bytes, the stored
// key, the names in its certificate directory.
struct Snapshot {
  std::string certificate;
  std::string crl;
  std::string key;
  std::vector<std::string> names;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const CUACertInstance& instance) {
  return {ReadText(instance.CertificateFileSpec.str()), ReadText(instance.CrlFileSpec.str()),
          testing_support::StoredKey(instance.KeyName), testing_support::NamesBelow(instance.CertificateDirectory.str())};
}

// Der is the DER encoding of the PEM certificate file `pem`, as openssl
// writes it.
std::string Der(const std::string& pem) {
  const std::string der = pem + ".der";
  const auto made = RunOpenSsl({"x509", "-in", pem, "-outform", "DER", "-out", der});
  EXPECT_EQ(made.status, 0) << made.out;
  return ReadText(der);
}

class UACaIssuedTest : public ::testing::Test {
 protected:
  // "Main Site" self-signed for a year with a CRL beside its certificate,
  // its request, and the CA's certificate for it.
  void SetUp() override {
    ASSERT_TRUE(instance_.Install(UACertConfig{kYear}));
    ASSERT_TRUE(WriteText(instance_.CrlFileSpec.str(), "crl of the self-signed certificate\n"));
    std::filesystem::create_directories(box_.Path("ca/"));
    ca_ = std::make_unique<TestCa>(box_.Path("ca/"), "Site CA");
    tovssl::CCertificateRequest request;
    ASSERT_EQ(CreateUACertificateRequest(instance_, request), UARequestStatus::kCreated);
    request_ = box_.Path("ua.csr");
    ASSERT_TRUE(request.ExportPEM(request_.c_str()));
    issued_ = box_.Path("issued.pem");
    ASSERT_TRUE(ca_->Sign(request_, issued_, 30));
    chain_ = box_.Path("chain.pem");
    ASSERT_TRUE(WriteText(chain_, ReadText(issued_) + ReadText(ca_->Certificate())));
    before_ = Take(instance_);
    ASSERT_FALSE(before_.key.empty());
  }

  Sandbox box_;
  CUACertInstance instance_{kName};
  std::unique_ptr<TestCa> ca_;
  std::string request_, issued_, chain_;
  Snapshot before_;
};

// The request names the instance as its certificate does, for its stored
// key; the CA's certificate goes in with the CA after it, DER one after
// the other, and the key, the other readers and a later Install keep to it.
TEST_F(UACaIssuedTest, RequestSignedByTheCaIsAcceptedWithItsChain) {
  const auto verified = RunOpenSsl({"req", "-in", request_, "-verify", "-noout"});
  EXPECT_EQ(verified.status, 0) << verified.out;
  const auto same = testing_support::RunPython(kSameHolder, {request_, instance_.CertificateFileSpec.str()});
  EXPECT_EQ(same.out, "OK\n");
  EXPECT_EQ(Take(instance_), before_) << "a request changes nothing";

  tovssl::CCertificate accepted;
  ASSERT_EQ(AcceptUACertificate(kName, chain_.c_str(), nullptr, &accepted), UAAcceptStatus::kAccepted);
  EXPECT_EQ(testing_support::Thumbprint(accepted), testing_support::ThumbprintOf(issued_));
  EXPECT_EQ(ReadText(instance_.CertificateFileSpec.str()), Der(issued_) + Der(ca_->Certificate()));
  struct stat info {};
  ASSERT_EQ(::stat(instance_.CertificateFileSpec.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  const Snapshot after = Take(instance_);
  EXPECT_EQ(after.key, before_.key);
  EXPECT_EQ(after.crl, "") << "the CRL belonged to the self-signed certificate";
  EXPECT_EQ(after.names, std::vector<std::string>{"example_server_ua_main_site.der"});

  // Readers of one certificate take the instance's own.
  tovssl::CCertificate first;
  ASSERT_TRUE(first.Import(instance_.CertificateFileSpec));
  EXPECT_EQ(testing_support::Thumbprint(first), testing_support::Thumbprint(accepted));
  EXPECT_FALSE(first.IsSelfSigned());
  EXPECT_EQ(first.GetIssuerRaw(), "CN=Site CA");
  std::string pem;
  ASSERT_EQ(tovcert::ua::ExportUACertificateBytes(instance_, {}, pem), tovcert::store::ExportStatus::kOk);
  EXPECT_EQ(pem, ReadText(issued_));
  tovcert::store::export_request_t withChain;
  withChain.chain = true;
  ASSERT_EQ(tovcert::ua::ExportUACertificateBytes(instance_, withChain, pem), tovcert::store::ExportStatus::kOk);
  EXPECT_EQ(pem, ReadText(chain_));

  // A complete installation is kept; the request for it is the same.
  EXPECT_TRUE(instance_.Install(UACertConfig{kYear}));
  EXPECT_EQ(Take(instance_), after);
  tovssl::CCertificateRequest again;
  ASSERT_EQ(CreateUACertificateRequest(instance_, again), UARequestStatus::kCreated);
  const std::string againFile = box_.Path("again.csr");
  ASSERT_TRUE(again.ExportPEM(againFile.c_str()));
  EXPECT_EQ(RunOpenSsl({"req", "-in", againFile, "-noout", "-pubkey"}).out,
            RunOpenSsl({"x509", "-in", issued_, "-noout", "-pubkey"}).out);
}

// The forms a CA answers in: PEM with the chain, DER alone, PKCS#7 as
// .p7b files hold it (issuers first), PKCS#12 under a password. The
// instance's certificate comes first in its file whatever the order.
TEST_F(UACaIssuedTest, EveryFormACaAnswersInIsAccepted) {
  const std::string ca = ca_->Certificate();
  ASSERT_TRUE(WriteText(box_.Path("issued.der"), Der(issued_)));
  ASSERT_EQ(RunOpenSsl({"crl2pkcs7", "-nocrl", "-certfile", ca, "-certfile", issued_, "-outform", "DER", "-out",
                        box_.Path("issued.p7b")})
                .status,
            0);
  ASSERT_EQ(RunOpenSsl({"pkcs12", "-export", "-nokeys", "-in", chain_, "-passout", "pass:ca answer", "-out",
                        box_.Path("issued.p12")})
                .status,
            0);
  tovplatform::SecretText password;
  password.Assign("ca answer");
  const struct {
    const char* form;
    std::string file;
    const tovplatform::SecretText* password;
    std::string content;
  } forms[] = {
      {"PEM with its chain", chain_, nullptr, Der(issued_) + Der(ca)},
      {"DER alone", box_.Path("issued.der"), nullptr, Der(issued_)},
      {"PKCS#7, issuers first", box_.Path("issued.p7b"), nullptr, Der(issued_) + Der(ca)},
      {"PKCS#12 without a key", box_.Path("issued.p12"), &password, Der(issued_) + Der(ca)},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.form);
    ASSERT_EQ(AcceptUACertificate(kName, form.file.c_str(), form.password), UAAcceptStatus::kAccepted);
    EXPECT_EQ(ReadText(instance_.CertificateFileSpec.str()), form.content);
    EXPECT_EQ(testing_support::StoredKey(instance_.KeyName), before_.key);
  }
}

// Each refusal names its reason and leaves the certificate, the CRL, the
// directory and the stored key as they were.
TEST_F(UACaIssuedTest, RefusalsLeaveTheInstanceByteForByte) {
  // Another key's request, and certificates for this key that a CA got
  // wrong.
  const auto other = RunOpenSsl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", box_.Path("other.key"),
                                 "-subj", "/CN=Other", "-out", box_.Path("other.csr")});
  ASSERT_EQ(other.status, 0) << other.out;
  ASSERT_TRUE(ca_->Sign(box_.Path("other.csr"), box_.Path("other_key.pem"), 30));
  ASSERT_TRUE(ca_->SignWithAltNames(request_, box_.Path("other_uri.pem"),
                                    "URI:" + instance_._BuildUri().str() + "-other,DNS:host"));
  ASSERT_TRUE(ca_->SignWithAltNames(request_, box_.Path("no_uri.pem"), "DNS:host"));
  ASSERT_TRUE(ca_->SignWithAltNames(request_, box_.Path("no_names.pem"), ""));
  ASSERT_TRUE(ca_->SignValidity(request_, box_.Path("expired.pem"), -7200, -3600));
  ASSERT_TRUE(ca_->SignValidity(request_, box_.Path("later.pem"), 86400, 2 * 86400));
  // The certificate whole, the CA's cut short inside its block.
  const std::string ca = ReadText(ca_->Certificate());
  const std::size_t cut = ca.find('\n', ca.size() / 2) + 1;
  const std::size_t end = ca.find("-----END");
  ASSERT_TRUE(WriteText(box_.Path("damaged.pem"), ReadText(issued_) + ca.substr(0, cut) + ca.substr(end)));
  ASSERT_EQ(RunOpenSsl({"pkcs12", "-export", "-nokeys", "-in", chain_, "-passout", "pass:right", "-out",
                        box_.Path("issued.p12")})
                .status,
            0);
  tovplatform::SecretText wrong;
  wrong.Assign("wrong");

  const struct {
    const char* what;
    std::string file;
    const tovplatform::SecretText* password;
    UAAcceptStatus status;
  } refusals[] = {
      {"a missing file", box_.Path("missing.pem"), nullptr, UAAcceptStatus::kUnreadable},
      {"the request itself", request_, nullptr, UAAcceptStatus::kNoCertificate},
      {"a chain cut short", box_.Path("damaged.pem"), nullptr, UAAcceptStatus::kDamaged},
      {"a PEM file taken for PKCS#12", chain_, &wrong, UAAcceptStatus::kNotPkcs12},
      {"the wrong PKCS#12 password", box_.Path("issued.p12"), &wrong, UAAcceptStatus::kWrongPassword},
      {"another key's certificate", box_.Path("other_key.pem"), nullptr, UAAcceptStatus::kKeyMismatch},
      {"another application URI", box_.Path("other_uri.pem"), nullptr, UAAcceptStatus::kUriMismatch},
      {"no URI", box_.Path("no_uri.pem"), nullptr, UAAcceptStatus::kUriMismatch},
      {"no subjectAltName", box_.Path("no_names.pem"), nullptr, UAAcceptStatus::kUriMismatch},
      {"expired", box_.Path("expired.pem"), nullptr, UAAcceptStatus::kExpired},
      {"not yet valid", box_.Path("later.pem"), nullptr, UAAcceptStatus::kNotYetValid},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    tovssl::CCertificate accepted;
    EXPECT_EQ(AcceptUACertificate(kName, refusal.file.c_str(), refusal.password, &accepted), refusal.status);
    EXPECT_TRUE(accepted.IsEmpty());
    EXPECT_EQ(Take(instance_), before_);
  }

  // An instance without a stored key has nothing to request or accept for,
  // and nothing of it is made.
  const CUACertInstance keyless("Keyless");
  tovssl::CCertificateRequest request;
  EXPECT_EQ(CreateUACertificateRequest(keyless, request), UARequestStatus::kNoPrivateKey);
  EXPECT_TRUE(request.IsEmpty());
  EXPECT_EQ(AcceptUACertificate("Keyless", issued_.c_str()), UAAcceptStatus::kNoPrivateKey);
  EXPECT_FALSE(testing_support::PathExists(std::string(CUACertInstance::GetProfileDir()) + "Keyless"));

  // A certificate directory others may write is neither read nor written.
  const auto usual = std::filesystem::status(instance_.CertificateDirectory.str()).permissions();
  std::filesystem::permissions(instance_.CertificateDirectory.str(), usual | std::filesystem::perms::others_write);
  EXPECT_EQ(CreateUACertificateRequest(instance_, request), UARequestStatus::kUntrustedDirectory);
  EXPECT_EQ(AcceptUACertificate(kName, chain_.c_str()), UAAcceptStatus::kUntrustedDirectory);
  std::filesystem::permissions(instance_.CertificateDirectory.str(), usual);
  EXPECT_EQ(Take(instance_), before_);
}

// A step that fails puts the old certificate and CRL back, byte for byte,
// and leaves nothing of the attempt behind.
TEST_F(UACaIssuedTest, EveryFailingStepRestoresCertificateAndCrl) {
  const struct {
    const char* what;
    Op op;
    unsigned nth;
    UAAcceptStatus status;
  } steps[] = {
      {"keeping the certificate aside", Op::kLink, 1, UAAcceptStatus::kBackupFailed},
      {"keeping the CRL aside", Op::kLink, 2, UAAcceptStatus::kBackupFailed},
      {"writing the record", Op::kWrite, 1, UAAcceptStatus::kBackupFailed},
      {"writing the certificate file", Op::kWrite, 2, UAAcceptStatus::kWriteFailed},
      {"renaming it into place", Op::kRename, 2, UAAcceptStatus::kWriteFailed},
      {"deleting the CRL", Op::kDelete, 1, UAAcceptStatus::kWriteFailed},
      {"marking the record committed", Op::kWrite, 3, UAAcceptStatus::kWriteFailed},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.what) + " (" + tovplatform::fault::Name(step.op) + ")");
    {
      ScopedFault fault(step.op, step.nth);
      EXPECT_EQ(AcceptUACertificate(kName, chain_.c_str()), step.status);
    }
    EXPECT_EQ(Take(instance_), before_);
  }
  EXPECT_EQ(AcceptUACertificate(kName, chain_.c_str()), UAAcceptStatus::kAccepted);
}

}  // namespace
