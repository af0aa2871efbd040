// CA-issued instance certificates on real stores: a request for the
// store's key that openssl verifies and a test CA signs, the issued
// certificate accepted and served over TLS to a client that trusts only
// the CA, every refusal and every failing write leaving the store as it
// was.
#include "store/ca_issued.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fault_seam_internal.h"
#include "platform/ssl/certificate_info.h"
#include "platform/ssl/certificate_request.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/pem_data.h"
#include "platform/util.h"
#include "store/generation.h"
#include "store/verification.h"
#include "tests/store/store_test_support.h"
#include "tests/support/openssl_keys.h"
#include "tests/support/run.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/test_ca.h"
#include "tests/support/tls_peer.h"

namespace tovcert::store {
namespace {

using storetest::CountingCallback;
using storetest::Snapshot;
using testing_support::ReadText;
using testing_support::RunOpenSsl;
using testing_support::ScopedFault;
using testing_support::TestCa;
using testing_support::WriteText;
using Op = tovplatform::fault::Op;

// Compares what the request argv[1] asks for with what the store's own
// certificate argv[2] says: subject, subjectAltName, public key.
const char kSameHolder[] = R"PY(
import sys
from cryptography import x509
from cryptography.hazmat.primitives import serialization
req = x509.load_pem_x509_csr(open(sys.argv[1], 'rb').read())
cert = x509.load_pem_x509_certificate(open(sys.argv[2], 'rb').read())
problems = []
if req.subject != cert.subject:
    problems.append('subject %s, certificate %s' % (req.subject.rfc4514_string(),
                                                   cert.subject.rfc4514_string()))
san = lambda holder: holder.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
if list(san(req)) != list(san(cert)):
    problems.append('names %r, certificate %r' % (list(san(req)), list(san(cert))))
raw = lambda k: k.public_bytes(serialization.Encoding.DER,
                               serialization.PublicFormat.SubjectPublicKeyInfo)
if raw(req.public_key()) != raw(cert.public_key()):
    problems.append('public key differs')
print('\n'.join(problems) if problems else 'OK')
)PY";

// Exercises the path from a store's own key to a certificate signed by a CA. PreparedStore makes a
// self-signed store with a CRL, Request writes a signing request for its key, the test CA answers
// it, and AcceptInstanceCertificate puts the answer in place of the self-signed certificate. Tests
// of refusals, failing writes and exceptions take a snapshot of the store's files first and
// compare it afterwards, so a lost, added or changed file shows up. SetUp must have made the CA
// before a test has anything signed.
class CaIssuedTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    // GoogleTest calls only the most derived SetUp, so the base fixture's has to be called here,
    // before the sandbox is used.
    storetest::StoreTest::SetUp();
    std::filesystem::create_directories(sandbox_.Path("ca/"));
    ca_ = std::make_unique<TestCa>(sandbox_.Path("ca/"));
  }

  // A complete self-signed store of `featureId` with a CRL file beside
  // its certificate.
  ContextHandle PreparedStore(std::uint32_t featureId, std::uint32_t index = 0) {
    ContextHandle context = CreateContext(featureId, index);
    // The checks are non-fatal, since the ASSERT macros cannot be used in a function that returns
    // a value. After a failure the test goes on with an incomplete store.
    EXPECT_TRUE(GenerateInstanceCertificate(context, 3600, DefaultRetrieveInstancePasswordCb));
    // The text need not be a real CRL: the tests here look only at whether the file is there and
    // at its bytes. Without it, accepting a certificate would have no CRL to keep aside or delete.
    EXPECT_TRUE(WriteText(context->GetCrlFileSpec().str(), "the store's CRL\n"));
    EXPECT_EQ(OwnFiles(context).size(), 3u);
    return context;
  }

  // The store's own three files, by path (other instances may share its
  // storage directory).
  static Snapshot OwnFiles(const ContextHandle& context) {
    Snapshot files;
    for (const tovwin::CString& path :
         {context->GetInstanceCertificateFileSpec(), context->GetCrlFileSpec(),
          context->GetInstanceCertificatePrivateKeyFileSpec()}) {
      // An absent file gets no entry, so a deleted file differs from an empty one and size()
      // counts the files that exist.
      if (testing_support::PathExists(path.str())) files[path.str()] = ReadText(path.str());
    }
    return files;
  }

  // The store's request, written to `name` in the sandbox.
  std::string Request(const ContextHandle& context, const std::string& name = "store.csr") {
    tovssl::CCertificateRequest request;
    EXPECT_EQ(CreateInstanceCertificateRequest(context, request, DefaultRetrieveInstancePasswordCb),
              RequestStatus::kCreated);
    // A second request under the same name takes the place of the first, so a test must have the
    // first one signed before it asks for another.
    const std::string path = sandbox_.Path(name);
    EXPECT_TRUE(request.ExportPEM(path.c_str()));
    return path;
  }

  // The store's key without its password, for openssl s_server.
  std::string PlainKey(const ContextHandle& context) {
    const std::string plain = sandbox_.Path("plain_key.pem");
    // openssl reads the password of an encrypted store key from the feature's password file. For
    // an unencrypted key it gets an empty password, which it has no use for.
    const std::string passin = context->GetIsPrivateKeyEncrypted()
                                   ? "file:" + PasswordFile(context->GetId())
                                   : std::string("pass:");
    // pkey writes the key unencrypted because no cipher option is given.
    const testing_support::RunResult converted =
        RunOpenSsl({"pkey", "-in", context->GetInstanceCertificatePrivateKeyFileSpec().str(),
                    "-passin", passin, "-out", plain});
    EXPECT_EQ(converted.status, 0) << converted.out;
    return plain;
  }

  // Held by pointer because the CA is made only in SetUp, once the directory it works in exists.
  std::unique_ptr<TestCa> ca_;
};

TEST_F(CaIssuedTest, RequestSignedByTheCaIsAcceptedVerifiedAndServed) {
  const std::string computer = tovutil::GetComputerName().str();
  // The names under which the TLS client connects. The two stores also cover both kinds of key
  // file: that of kVarnholt is encrypted, that of kUnifiedGateway is not.
  const struct {
    std::uint32_t id;
    std::vector<std::string> serverNames;
  } stores[] = {
      {storetest::kVarnholt, {computer}},
      {storetest::kUnifiedGateway, {computer, "localhost", "127.0.0.1"}},
  };
  for (const auto& store : stores) {
    ContextHandle context = PreparedStore(store.id);
    SCOPED_TRACE(context->GetName().str());
    const std::string stem = context->GetName().str();
    const std::string certificateFile = context->GetInstanceCertificateFileSpec().str();
    const std::string keyFile = context->GetInstanceCertificatePrivateKeyFileSpec().str();
    const std::string keyBytes = ReadText(keyFile);
    EXPECT_EQ(GetInstanceCertificateOrigin(context), CertificateOrigin::kSelfSigned);

    // The request: verified by openssl, the holder the store's own
    // certificate names, and nothing on disk changed by making it.
    const Snapshot before = Files(context);
    const std::string request = Request(context);
    EXPECT_EQ(Files(context), before);
    // A request is signed with the private key that belongs to the public key in it. Checking that
    // signature proves that the store's private key was really used.
    const testing_support::RunResult verified =
        RunOpenSsl({"req", "-verify", "-noout", "-in", request});
    EXPECT_EQ(verified.status, 0) << verified.out;
    const testing_support::RunResult same =
        testing_support::RunPython(kSameHolder, {request, certificateFile});
    EXPECT_EQ(same.out, "OK\n");

    // The CA's answer, with its chain.
    const std::string issued = sandbox_.Path("issued.pem");
    ASSERT_TRUE(ca_->Sign(request, issued));
    const std::string withChain = sandbox_.Path("issued_chain.pem");
    // The issued certificate comes first and the CA's after it, the order in which a TLS server
    // sends a chain.
    ASSERT_TRUE(WriteText(withChain, ReadText(issued) + ReadText(ca_->Certificate())));

    tovssl::CCertificate accepted;
    ASSERT_EQ(AcceptInstanceCertificate(context, withChain.c_str(),
                                        DefaultRetrieveInstancePasswordCb, &accepted),
              AcceptStatus::kAccepted);
    // The CRL written by PreparedStore is gone along with the certificate that was replaced, so
    // the store has two files where it had three.
    EXPECT_EQ(Names(Files(context)),
              (std::vector<std::string>{stem + ".PEM", stem + "_private_key.PEM"}));
    EXPECT_EQ(ReadText(keyFile), keyBytes) << "the store's key was rewritten";
    EXPECT_EQ(testing_support::FileMode(certificateFile), 0644);
    const tovssl::pem_data_t installed(certificateFile.c_str(), "");
    // Asserted, because the next lines index both entries.
    ASSERT_EQ(installed.certificates.size(), 2u);
    EXPECT_EQ(Thumbprint(installed.certificates[0]), Thumbprint(First(issued)));
    EXPECT_EQ(Thumbprint(installed.certificates[1]), Thumbprint(First(ca_->Certificate())));
    // The output parameter is the store's new certificate, not the CA's that came with it.
    EXPECT_EQ(Thumbprint(accepted), Thumbprint(First(issued)));

    tovssl::CCertificate current;
    EXPECT_EQ(GetInstanceCertificateOrigin(context, &current), CertificateOrigin::kCaIssued);
    EXPECT_EQ(current.GetIssuerRaw().str(), "CN=Test CA");
    tovwin::CString text;
    EXPECT_EQ(VerifyInstance(context, text, DefaultRetrieveInstancePasswordCb), kVerifyPassed);
    // openssl verify checks only the first certificate of the file, so this also depends on the
    // issued certificate being in front.
    const testing_support::RunResult chain = RunOpenSsl(
        {"verify", "-x509_strict", "-CAfile", ca_->Certificate(), certificateFile});
    EXPECT_EQ(chain.status, 0) << chain.out;

    // The server gets the installed certificate file itself and a copy of the key without its
    // password, so the handshakes use the very file that the accept wrote.
    const std::string out = testing_support::Handshakes(certificateFile, PlainKey(context),
                                                        ca_->Certificate(), store.serverNames);
    for (const std::string& name : store.serverNames) {
      // The space after the name keeps a longer name with the same beginning from counting as a
      // match.
      EXPECT_NE(out.find("ok " + name + " "), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;

    // A complete CA-issued store is left alone by generation.
    const Snapshot accepted_store = Files(context);
    // Called with the same arguments as in PreparedStore, it reports success but must not put a
    // self-signed certificate back.
    EXPECT_TRUE(GenerateInstanceCertificate(context, 3600, DefaultRetrieveInstancePasswordCb));
    EXPECT_EQ(Files(context), accepted_store);
  }
}

TEST_F(CaIssuedTest, DerAndOddlyOrderedFilesAreAccepted) {
  ContextHandle context = PreparedStore(storetest::kVarnholt);
  const std::string request = Request(context);
  const std::string der = sandbox_.Path("issued.der");
  // The validity is given in seconds from now: -60 to 3600 starts a minute ago and ends in an
  // hour, so the certificate is valid at once.
  ASSERT_TRUE(ca_->SignValidity(request, der, -60, 3600, "DER"));
  ASSERT_EQ(AcceptInstanceCertificate(context, der.c_str(), DefaultRetrieveInstancePasswordCb),
            AcceptStatus::kAccepted);
  const std::string certificateFile = context->GetInstanceCertificateFileSpec().str();
  // The DER file held only the issued certificate, so only that one is installed; the CA's
  // certificate is not added from elsewhere.
  EXPECT_EQ(tovssl::pem_data_t(certificateFile.c_str()).certificates.size(), 1u);

  // The chain before the certificate, and a private key in the file that
  // is not the store's: the certificate for the store's key goes first,
  // and no key reaches the certificate file.
  const std::string issued = sandbox_.Path("issued.pem");
  ASSERT_TRUE(ca_->Sign(request, issued));
  const std::string mixed = sandbox_.Path("mixed.pem");
  // The order is CA certificate, CA key, a line of plain text, issued certificate. Taking the
  // first certificate as the store's would end in a key mismatch, so the choice has to be made by
  // the key.
  ASSERT_TRUE(WriteText(mixed, ReadText(ca_->Certificate()) + ReadText(ca_->Key()) +
                                   "issued by the site CA:\n" + ReadText(issued)));
  // The store already has a CA-issued certificate and no CRL after the accept above, so this also
  // covers replacing one issued certificate with another.
  ASSERT_EQ(AcceptInstanceCertificate(context, mixed.c_str(), DefaultRetrieveInstancePasswordCb),
            AcceptStatus::kAccepted);
  const tovssl::pem_data_t installed(certificateFile.c_str());
  ASSERT_EQ(installed.certificates.size(), 2u);
  EXPECT_EQ(Thumbprint(installed.certificates[0]), Thumbprint(First(issued)));
  EXPECT_TRUE(installed.privateKeys.empty());
  // The raw text is searched as well, since a key that the parser passed over would still be in
  // the file.
  EXPECT_EQ(ReadText(certificateFile).find("PRIVATE KEY"), std::string::npos);
}

TEST_F(CaIssuedTest, RefusalsLeaveTheStoreByteForByte) {
  ContextHandle context = PreparedStore(storetest::kVarnholt);
  const std::string request = Request(context);

  // A certificate the CA issued for another key.
  const std::string otherKey = sandbox_.Path("other.key");
  ASSERT_TRUE(testing_support::MakeKeyFile(otherKey, {"-algorithm", "RSA"}));
  tovssl::CKeyPair other;
  // The parsed data is a temporary that ends with this statement, so the key is moved out of it.
  other.SetPrivateKey(std::move(tovssl::pem_data_t(otherKey.c_str()).privateKeys.front()));
  tovssl::commoninfo_t subject;
  subject.SetCommonName("someone else");
  tovssl::CCertificateRequest otherRequest;
  ASSERT_TRUE(otherRequest.CreateSha256(tovssl::certificateinfo_t(), subject, other));
  const std::string otherCsr = sandbox_.Path("other.csr");
  ASSERT_TRUE(otherRequest.ExportPEM(otherCsr.c_str()));
  const std::string forOther = sandbox_.Path("for_other.pem");
  // The same CA signs this one, so it is refused only because it belongs to another key.
  ASSERT_TRUE(ca_->Sign(otherCsr, forOther));

  const std::string expired = sandbox_.Path("expired.pem");
  // Valid from two hours ago to one hour ago; the next one starts in an hour. Both are for the
  // store's own key, so the dates alone are the reason for refusing them.
  ASSERT_TRUE(ca_->SignValidity(request, expired, -7200, -3600));
  const std::string early = sandbox_.Path("early.pem");
  ASSERT_TRUE(ca_->SignValidity(request, early, 3600, 7200));
  const std::string issued = sandbox_.Path("issued.pem");
  ASSERT_TRUE(ca_->Sign(request, issued));

  // The issued certificate with a line of base64 lost, alone and followed
  // by a good chain; the good certificate followed by a damaged chain.
  std::string cut = ReadText(issued);
  // Finds the first whole line after the middle. With line breaks at offsets 700 and 765, line is
  // 701 and 765 + 1 - 701 = 65 characters go: 64 of base64 and the line break. The BEGIN and END
  // lines stay, so the file still looks like a certificate but decodes to 48 bytes too few.
  const std::size_t line = cut.find('\n', cut.size() / 2) + 1;
  cut.erase(line, cut.find('\n', line) + 1 - line);
  const std::string damaged = sandbox_.Path("damaged.pem");
  ASSERT_TRUE(WriteText(damaged, cut));
  const std::string damagedLeaf = sandbox_.Path("damaged_leaf.pem");
  ASSERT_TRUE(WriteText(damagedLeaf, cut + ReadText(ca_->Certificate())));
  const std::string damagedChain = sandbox_.Path("damaged_chain.pem");
  ASSERT_TRUE(WriteText(damagedChain, ReadText(issued) + cut));
  const std::string text = sandbox_.Path("text.pem");
  ASSERT_TRUE(WriteText(text, "please sign\n"));

  // Damage is reported by what else the file holds. With no readable certificate at all the answer
  // is kNoCertificate; with a readable one beside the damaged one it is kDamaged, even when the
  // readable one is the right certificate for the store.
  const struct {
    const char* what;
    std::string path;
    AcceptStatus status;
  } cases[] = {
      {"certificate for another key", forOther, AcceptStatus::kKeyMismatch},
      {"another key with the CA's chain",
       [&] {
         // Written by a lambda that is called on the spot, so the file for this row exists before
         // the loop starts.
         const std::string path = sandbox_.Path("for_other_chain.pem");
         EXPECT_TRUE(WriteText(path, ReadText(forOther) + ReadText(ca_->Certificate())));
         return path;
       }(),
       AcceptStatus::kKeyMismatch},
      {"expired", expired, AcceptStatus::kExpired},
      {"not valid yet", early, AcceptStatus::kNotYetValid},
      {"damaged certificate", damaged, AcceptStatus::kNoCertificate},
      {"damaged certificate before a good chain", damagedLeaf, AcceptStatus::kDamaged},
      {"damaged chain", damagedChain, AcceptStatus::kDamaged},
      {"no certificate at all", text, AcceptStatus::kNoCertificate},
      {"the store's own key file", context->GetInstanceCertificatePrivateKeyFileSpec().str(),
       AcceptStatus::kNoCertificate},
      {"missing file", sandbox_.Path("missing.pem"), AcceptStatus::kUnreadable},
  };
  // One snapshot serves for all rows, so a change made by one refusal would also show in the rows
  // after it.
  const Snapshot before = Files(context);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tovssl::CCertificate accepted;
    EXPECT_EQ(AcceptInstanceCertificate(context, c.path.c_str(), DefaultRetrieveInstancePasswordCb,
                                        &accepted),
              c.status);
    // A refused certificate is not handed out, even where it could be read and was found to be
    // expired or for another key.
    EXPECT_TRUE(accepted.IsEmpty());
    EXPECT_EQ(Files(context), before);
  }
}

// Writes the certificate argv[1] (PEM) followed by argv[3] certificates of
// a megabyte each to argv[2].der (DER, one after another) and argv[2].p7b
// (a PKCS#7 chain in DER), as a CA could hand out a long chain.
constexpr char kMakeLongChain[] = R"PY(
import sys, datetime
from cryptography import x509
from cryptography.x509.oid import NameOID, ObjectIdentifier
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import pkcs7
leaf = x509.load_pem_x509_certificate(open(sys.argv[1], 'rb').read())
key = ec.generate_private_key(ec.SECP256R1())
now = datetime.datetime.now(datetime.timezone.utc)
day = datetime.timedelta(days=1)
def large(i):
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'issuer %d' % i)])
    return (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - day).not_valid_after(now + day)
            .add_extension(x509.UnrecognizedExtension(ObjectIdentifier('1.3.6.1.4.1.55555.1'),
                                                      bytes(1 << 20)), critical=False)
            .sign(key, hashes.SHA256()))
chain = [leaf] + [large(i) for i in range(int(sys.argv[3]))]
open(sys.argv[2] + '.der', 'wb').write(b''.join(c.public_bytes(serialization.Encoding.DER) for c in chain))
open(sys.argv[2] + '.p7b', 'wb').write(pkcs7.serialize_certificates(chain, serialization.Encoding.DER))
print('OK')
)PY";

// DER and PKCS#7 grow by more than a third when the store writes them as
// PEM. A file the reader takes whose certificates would make a certificate
// file it refuses is turned down before anything moves, by the check as by
// the accept; a long chain whose PEM fits is accepted and reads back whole.
TEST_F(CaIssuedTest, AChainTooLargeToBeReadBackAsPemIsRefused) {
  ContextHandle context = PreparedStore(storetest::kVarnholt);
  const std::string issued = sandbox_.Path("issued.pem");
  ASSERT_TRUE(ca_->Sign(Request(context), issued));
  const std::string beyond = sandbox_.Path("beyond");
  const std::string within = sandbox_.Path("within");
  // Each extra certificate carries 1 << 20 bytes in an extension, so 60 of them take about 60 MiB
  // in DER. PEM turns three bytes into four characters and adds line breaks, which makes a little
  // over 80 MiB; 40 of them come to about 54 MiB. The test needs a reader limit between the DER
  // and the PEM size of the longer chain, so changing kMaxInputSize may call for other counts.
  ASSERT_EQ(testing_support::RunPython(kMakeLongChain, {issued, beyond, "60"}, 240).out, "OK\n");
  ASSERT_EQ(testing_support::RunPython(kMakeLongChain, {issued, within, "40"}, 240).out, "OK\n");

  const Snapshot before = Files(context);
  for (const char* extension : {".der", ".p7b"}) {
    SCOPED_TRACE(extension);
    const std::string path = beyond + extension;
    // The input itself is within the reader's limit, so the refusals below are about the PEM that
    // would be written, not about the file given.
    ASSERT_LE(std::filesystem::file_size(path), tovssl::kMaxInputSize);
    tovssl::CCertificate accepted;
    // The check has to give the same answer as the accept, or a caller who checks first would
    // still meet the refusal later.
    EXPECT_EQ(CheckAcceptInstanceCertificate(context, path.c_str(), DefaultRetrieveInstancePasswordCb, &accepted),
              AcceptStatus::kTooLarge);
    EXPECT_EQ(AcceptInstanceCertificate(context, path.c_str(), DefaultRetrieveInstancePasswordCb, &accepted),
              AcceptStatus::kTooLarge);
    EXPECT_TRUE(accepted.IsEmpty());
    // Compared whole, not printed: a written file would be 80 MiB.
    EXPECT_TRUE(Files(context) == before) << "the store's files changed";
  }

  ASSERT_EQ(AcceptInstanceCertificate(context, (within + ".der").c_str(), DefaultRetrieveInstancePasswordCb),
            AcceptStatus::kAccepted);
  const std::string certificateFile = context->GetInstanceCertificateFileSpec().str();
  // Larger than the DER file it came from, which shows that the store encoded the chain as PEM and
  // did not copy the input.
  EXPECT_GT(std::filesystem::file_size(certificateFile), std::filesystem::file_size(within + ".der"));
  const tovssl::pem_data_t installed(certificateFile.c_str());
  // The issued certificate and the 40 large ones.
  ASSERT_EQ(installed.certificates.size(), 41u);
  EXPECT_EQ(Thumbprint(installed.certificates.front()), Thumbprint(First(issued)));
  tovwin::CString text;
  EXPECT_EQ(VerifyInstance(context, text, DefaultRetrieveInstancePasswordCb), kVerifyPassed);
}

TEST_F(CaIssuedTest, EveryFailingStepRestoresCertificateAndCrl) {
  struct Step {
    const char* what;
    Op op;
    // Which use of the operation fails, counted from 1 after the fault is set.
    unsigned nth;
    AcceptStatus status;
  };
  // The numbers follow the order of the steps in one accept. Links are made for the certificate,
  // then the CRL. Writes go to the record, the certificate file and the record again, hence kWrite
  // 1, 2 and 3. A failure before the new certificate is written gives kBackupFailed, a later one
  // kWriteFailed. An operation added to the accept shifts the counts, and these rows must follow.
  const Step steps[] = {
      {"keeping the certificate aside", Op::kLink, 1, AcceptStatus::kBackupFailed},
      {"keeping the CRL aside", Op::kLink, 2, AcceptStatus::kBackupFailed},
      {"writing the record", Op::kWrite, 1, AcceptStatus::kBackupFailed},
      {"writing the certificate", Op::kCertWrite, 1, AcceptStatus::kWriteFailed},
      {"writing the chain", Op::kCertWrite, 2, AcceptStatus::kWriteFailed},
      {"writing the certificate file", Op::kWrite, 2, AcceptStatus::kWriteFailed},
      {"deleting the CRL", Op::kDelete, 1, AcceptStatus::kWriteFailed},
      {"marking the record committed", Op::kWrite, 3, AcceptStatus::kWriteFailed},
  };
  for (std::uint32_t id : {storetest::kVarnholt, storetest::kUnifiedGateway}) {
    ContextHandle context = PreparedStore(id);
    SCOPED_TRACE(context->GetName().str());
    const std::string issued = sandbox_.Path("issued.pem");
    ASSERT_TRUE(ca_->Sign(Request(context), issued));
    const std::string withChain = sandbox_.Path("issued_chain.pem");
    // The chain gives the accept a second certificate to write; without it the row for kCertWrite
    // 2 would meet no failure.
    ASSERT_TRUE(WriteText(withChain, ReadText(issued) + ReadText(ca_->Certificate())));
    const Snapshot before = Files(context);
    // The steps run one after another on the same store, so each starts from what the step before
    // it restored.
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.what) + " (" + tovplatform::fault::Name(step.op) + ")");
      {
        // The inner block ends the fault before the store's files are compared and before the next
        // step sets its own.
        ScopedFault fault(step.op, step.nth);
        EXPECT_EQ(AcceptInstanceCertificate(context, withChain.c_str(),
                                            DefaultRetrieveInstancePasswordCb),
                  step.status);
      }
      // In the last row the certificate has been written and the CRL deleted when the third write
      // fails, and still both must be back with their old bytes.
      EXPECT_EQ(Files(context), before);
    }
    // With nothing failing, the certificate goes in.
    EXPECT_EQ(AcceptInstanceCertificate(context, withChain.c_str(),
                                        DefaultRetrieveInstancePasswordCb),
              AcceptStatus::kAccepted);
    // Certificate and key are left, the CRL is gone. That this accept succeeds also shows that the
    // failed ones left nothing behind that blocks a later one.
    EXPECT_EQ(Files(context).size(), 2u);
  }
}

TEST_F(CaIssuedTest, TheStoreKeyIsReadWithTheFeaturePasswordOnly) {
  ContextHandle context = PreparedStore(storetest::kVarnholt);
  const std::string issued = sandbox_.Path("issued.pem");
  ASSERT_TRUE(ca_->Sign(Request(context), issued));
  const Snapshot before = Files(context);

  // A wrong password opens no key.
  CountingCallback wrong;
  tovssl::CCertificateRequest request;
  EXPECT_EQ(CreateInstanceCertificateRequest(context, request, wrong.Get()),
            RequestStatus::kNoPrivateKey);
  EXPECT_TRUE(request.IsEmpty());
  EXPECT_EQ(AcceptInstanceCertificate(context, issued.c_str(), wrong.Get()),
            AcceptStatus::kNoPrivateKey);
  // One call came from the request and one from the accept: after a wrong password neither asks
  // again.
  EXPECT_EQ(wrong.calls, 2);
  EXPECT_EQ(Files(context), before);

  // The callback's exception reaches the caller before anything is
  // touched.
  const RetrieveInstancePasswordCb throwing = [](std::uint32_t, libsecure::CPassword&) {
    throw std::runtime_error("no password today");
  };
  EXPECT_THROW((void)AcceptInstanceCertificate(context, issued.c_str(), throwing), std::runtime_error);
  EXPECT_THROW((void)CreateInstanceCertificateRequest(context, request, throwing), std::runtime_error);
  EXPECT_EQ(Files(context), before);

  // Without a key file the password is not asked for.
  std::filesystem::remove(context->GetInstanceCertificatePrivateKeyFileSpec().str());
  // A new counter, since the first already stands at 2.
  CountingCallback counting;
  EXPECT_EQ(CreateInstanceCertificateRequest(context, request, counting.Get()),
            RequestStatus::kNoPrivateKey);
  EXPECT_EQ(AcceptInstanceCertificate(context, issued.c_str(), counting.Get()),
            AcceptStatus::kNoPrivateKey);
  EXPECT_EQ(counting.calls, 0);

  // An unencrypted store never asks for it.
  ContextHandle gateway = PreparedStore(storetest::kUnifiedGateway);
  CountingCallback unused;
  EXPECT_EQ(CreateInstanceCertificateRequest(gateway, request, unused.Get()),
            RequestStatus::kCreated);
  EXPECT_EQ(unused.calls, 0);
}

TEST_F(CaIssuedTest, DeclinesEmptyHandlesAndStoresWithoutInstanceCertificates) {
  // Index 1 is prepared first. Index 0 of the same feature follows at the end, as the store that
  // must refuse this certificate.
  ContextHandle substation = PreparedStore(storetest::kSubstation, 1);
  const std::string issued = sandbox_.Path("issued.pem");
  ASSERT_TRUE(ca_->Sign(Request(substation), issued));

  CountingCallback counting;
  ContextHandle empty;
  // This handle is not empty, but its store has no instance certificate, so it must be declined
  // just like the default handle.
  ContextHandle controller = CreateContext(storetest::kControllerPlus, 0);
  for (const ContextHandle* context : {&empty, &controller}) {
    tovssl::CCertificateRequest request;
    EXPECT_EQ(CreateInstanceCertificateRequest(*context, request, counting.Get()),
              RequestStatus::kNotSupported);
    EXPECT_TRUE(request.IsEmpty());
    EXPECT_EQ(AcceptInstanceCertificate(*context, issued.c_str(), counting.Get()),
              AcceptStatus::kNotSupported);
    // A null callback makes no difference here, because the store is declined before a password is
    // needed.
    EXPECT_EQ(AcceptInstanceCertificate(*context, issued.c_str(), nullptr),
              AcceptStatus::kNotSupported);
    tovssl::CCertificate certificate;
    EXPECT_EQ(GetInstanceCertificateOrigin(*context, &certificate), CertificateOrigin::kNone);
    EXPECT_TRUE(certificate.IsEmpty());
  }
  EXPECT_EQ(counting.calls, 0);
  // Declining must not create any files for the store either.
  EXPECT_TRUE(Files(controller).empty());

  // The index-1 store's request names that instance, and only that
  // instance takes the certificate.
  ContextHandle mms = PreparedStore(storetest::kSubstation, 0);
  // OwnFiles is used rather than Files because the two instances may share a directory, where
  // accepting for index 1 changes files that are not this store's.
  const Snapshot mmsBefore = OwnFiles(mms);
  // The certificate is in date and comes from the same CA for the same feature, so the key is what
  // tells the two instances apart.
  EXPECT_EQ(AcceptInstanceCertificate(mms, issued.c_str(), DefaultRetrieveInstancePasswordCb),
            AcceptStatus::kKeyMismatch);
  EXPECT_EQ(AcceptInstanceCertificate(substation, issued.c_str(),
                                      DefaultRetrieveInstancePasswordCb),
            AcceptStatus::kAccepted);
  // Compared after both calls, so it covers the refusal by this store and the accept by the other
  // instance.
  EXPECT_EQ(OwnFiles(mms), mmsBefore);
}

}  // namespace
}  // namespace tovcert::store
