// Trust stores on real files: order, the backup around a save, failing
// writes through the fault seam, and the file as the openssl command reads
// it.
#include "store/trust_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fault_seam_internal.h"
#include "tests/store/store_test_support.h"
#include "tests/support/run.h"
#include "tests/support/scoped_fault.h"

namespace tovcert::store {
namespace {

using storetest::Snapshot;
using testing_support::ReadText;
using testing_support::RunOpenSsl;
using testing_support::ScopedFault;
using testing_support::WriteText;
using Op = tovplatform::fault::Op;

class TrustStoreTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    context_ = CreateContext(storetest::kVarnholt, 0);
    ASSERT_TRUE(context_);
    trust_ = context_->GetTrustFileSpec().str();
    storage_ = context_->GetCertificateStorageDirectory().str();
  }

  std::vector<tovssl::CCertificate> Certificates(const std::vector<std::string>& files) {
    std::vector<tovssl::CCertificate> certificates;
    for (const std::string& file : files) certificates.push_back(First(Data(file)));
    return certificates;
  }

  static std::vector<std::string> Thumbprints(const std::vector<tovssl::CCertificate>& list) {
    std::vector<std::string> thumbprints;
    for (const auto& certificate : list) thumbprints.push_back(Thumbprint(certificate));
    return thumbprints;
  }

  std::vector<tovssl::CCertificate> Loaded(bool* result = nullptr) {
    std::vector<tovssl::CCertificate> loaded;
    const bool ok = LoadTrustStore(
        context_, [&](tovssl::CCertificate&& certificate) { loaded.push_back(std::move(certificate)); });
    if (result) *result = ok;
    return loaded;
  }

  ContextHandle context_;
  std::string trust_;
  std::string storage_;
};

TEST_F(TrustStoreTest, SavedInOrderReadByOpenSslAndLoadedInOrder) {
  const auto certificates = Certificates({"good.pem", "expired.pem", "other_issuer.pem"});
  ASSERT_TRUE(SaveTrustStore(context_, certificates));
  EXPECT_EQ(testing_support::FileMode(trust_), 0644);
  EXPECT_EQ(Names(Files(context_)), (std::vector<std::string>{"Varnholt_trust_store.PEM"}));

  const std::string p7 = sandbox_.Path("trust.p7");
  ASSERT_EQ(RunOpenSsl({"crl2pkcs7", "-nocrl", "-certfile", trust_, "-out", p7}).status, 0);
  const testing_support::RunResult printed =
      RunOpenSsl({"pkcs7", "-in", p7, "-print_certs", "-noout"});
  ASSERT_EQ(printed.status, 0) << printed.out;
  std::vector<std::string> subjects;
  for (std::size_t at = printed.out.find("subject="); at != std::string::npos;
       at = printed.out.find("subject=", at + 1)) {
    subjects.push_back(printed.out.substr(at, printed.out.find('\n', at) - at));
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"subject=CN = good", "subject=CN = expired",
                                                "subject=CN = leaf"}));

  bool loadedOk = false;
  // Expired certificates are delivered like any other.
  EXPECT_EQ(Thumbprints(Loaded(&loadedOk)), Thumbprints(certificates));
  EXPECT_TRUE(loadedOk);
}

TEST_F(TrustStoreTest, SavingAnEmptyListRemovesTheFile) {
  ASSERT_TRUE(SaveTrustStore(context_, Certificates({"good.pem"})));
  EXPECT_TRUE(SaveTrustStore(context_, {}));
  EXPECT_TRUE(Files(context_).empty());
  bool loadedOk = true;
  EXPECT_TRUE(Loaded(&loadedOk).empty());
  EXPECT_FALSE(loadedOk);
}

// Each step of a save that can fail, failed in turn: false, and the old
// trust file is back byte for byte with no temporary file left.
TEST_F(TrustStoreTest, EveryFailingStepKeepsTheOldTrustFile) {
  ASSERT_TRUE(WriteText(storage_ + "TempFile0.PEM", "zero"));
  ASSERT_TRUE(WriteText(storage_ + "TempFile1.PEM", "one"));
  ASSERT_TRUE(SaveTrustStore(context_, Certificates({"plain.pem", "bad_signature.pem"})));
  const Snapshot before = Files(context_);
  ASSERT_EQ(before.size(), 3u);
  const struct {
    const char* what;
    Op op;
    unsigned nth;
  } steps[] = {
      {"keeping the old file aside", Op::kLink, 1},
      {"writing the record", Op::kWrite, 1},
      {"the first export", Op::kCertWrite, 1},
      {"the second export", Op::kCertWrite, 2},
      {"the third export", Op::kCertWrite, 3},
      {"writing the file", Op::kWrite, 2},
      {"marking the record committed", Op::kWrite, 3},
  };
  const auto certificates = Certificates({"good.pem", "expired.pem", "other_issuer.pem"});
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.what) + " (" + tovplatform::fault::Name(step.op) + ")");
    {
      ScopedFault fault(step.op, step.nth);
      EXPECT_FALSE(SaveTrustStore(context_, certificates));
    }
    EXPECT_EQ(Files(context_), before);
  }
  // With nothing failing the new list replaces the old one, and the
  // names that were taken stay as they were.
  ASSERT_TRUE(SaveTrustStore(context_, certificates));
  EXPECT_EQ(Thumbprints(Loaded()), Thumbprints(certificates));
  const Snapshot after = Files(context_);
  EXPECT_EQ(after.at("TempFile0.PEM"), "zero");
  EXPECT_EQ(after.at("TempFile1.PEM"), "one");
  EXPECT_EQ(after.size(), 3u);
}

// When the new file is in place but the save cannot be committed and the
// old file cannot be put back either, the old file stays under the first
// free temporary name (here the third) as the only copy, with the record
// that says so; the next operation on the store puts it back.
TEST_F(TrustStoreTest, AnOldFileThatCannotBeMovedBackStaysInItsTemporaryFile) {
  ASSERT_TRUE(WriteText(storage_ + "TempFile0.PEM", "zero"));
  ASSERT_TRUE(WriteText(storage_ + "TempFile1.PEM", "one"));
  ASSERT_TRUE(SaveTrustStore(context_, Certificates({"plain.pem"})));
  const std::string old = ReadText(trust_);
  {
    ScopedFault commitFails(Op::kWrite, 3);
    ScopedFault putBackFails = ScopedFault::Always(Op::kReplace);
    EXPECT_FALSE(SaveTrustStore(context_, Certificates({"good.pem", "expired.pem"})));
  }
  const Snapshot kept = Files(context_);
  EXPECT_EQ(kept.at("TempFile2.PEM"), old);
  EXPECT_EQ(kept.at("TempFile0.PEM"), "zero");
  EXPECT_EQ(kept.at("TempFile1.PEM"), "one");
  EXPECT_EQ(kept.count("Varnholt_replacement.rec"), 1u);
  // Any next operation on the store brings the old list back.
  ASSERT_TRUE(CreateContext(storetest::kVarnholt, 0));
  EXPECT_EQ(Files(context_),
            (Snapshot{{"TempFile0.PEM", "zero"}, {"TempFile1.PEM", "one"},
                      {"Varnholt_trust_store.PEM", old}}));
}

// A certificate of about a mebibyte (an extension of 1 MiB of zeros), so
// that a list near the readers' limit holds few certificates.
constexpr char kMakeLarge[] = R"PY(
import sys, datetime
from cryptography import x509
from cryptography.x509.oid import NameOID, ObjectIdentifier
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
key = ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'large')])
now = datetime.datetime.now(datetime.timezone.utc)
day = datetime.timedelta(days=1)
certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now - day).not_valid_after(now + day)
               .add_extension(x509.UnrecognizedExtension(ObjectIdentifier('1.3.6.1.4.1.55555.1'),
                                                         bytes(1 << 20)), critical=False)
               .sign(key, hashes.SHA256()))
open(sys.argv[1], 'wb').write(certificate.public_bytes(serialization.Encoding.PEM))
print('OK')
)PY";

// A list whose trust file the reader would refuse is not saved: false, and
// the old file stays, never moved. A list just within the limit is saved
// and loads whole.
TEST_F(TrustStoreTest, AListTooLargeToBeReadAgainIsRefused) {
  const std::string largeFile = sandbox_.Path("large.pem");
  ASSERT_EQ(testing_support::RunPython(kMakeLarge, {largeFile}).out, "OK\n");
  const tovssl::CCertificate large = First(largeFile);
  const tovssl::CCertificate small = First(Data("plain.pem"));
  std::size_t largeSize = 0;
  std::size_t smallSize = 0;
  ASSERT_TRUE(tovssl::CCertificate::PEMListSize({large}, largeSize));
  ASSERT_TRUE(tovssl::CCertificate::PEMListSize({small}, smallSize));
  // Large certificates up to the limit, then small ones, as many as fit.
  const std::size_t limit = tovssl::kMaxInputSize;
  std::vector<tovssl::CCertificate> within(limit / largeSize, large);
  within.insert(within.end(), (limit % largeSize) / smallSize, small);
  std::size_t withinSize = 0;
  ASSERT_TRUE(tovssl::CCertificate::PEMListSize(within, withinSize));
  ASSERT_LE(withinSize, limit);
  ASSERT_GT(withinSize + smallSize, limit);
  std::vector<tovssl::CCertificate> beyond = within;
  beyond.push_back(small);

  ASSERT_TRUE(SaveTrustStore(context_, Certificates({"good.pem", "expired.pem"})));
  const Snapshot before = Files(context_);
  struct stat old {};
  ASSERT_EQ(::stat(trust_.c_str(), &old), 0);
  EXPECT_FALSE(SaveTrustStore(context_, beyond));
  EXPECT_EQ(Files(context_), before);
  // Moved aside and back, the file would keep its bytes and its inode, not
  // its change time.
  struct stat now {};
  ASSERT_EQ(::stat(trust_.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, old.st_ino);
  EXPECT_EQ(now.st_ctim.tv_sec, old.st_ctim.tv_sec);
  EXPECT_EQ(now.st_ctim.tv_nsec, old.st_ctim.tv_nsec);

  ASSERT_TRUE(SaveTrustStore(context_, within));
  ASSERT_EQ(::stat(trust_.c_str(), &now), 0);
  EXPECT_EQ(static_cast<std::size_t>(now.st_size), withinSize);
  std::size_t loaded = 0;
  std::size_t largeLoaded = 0;
  const std::string largeThumbprint = Thumbprint(large);
  EXPECT_TRUE(LoadTrustStore(context_, [&](tovssl::CCertificate&& certificate) {
    ++loaded;
    if (Thumbprint(certificate) == largeThumbprint) ++largeLoaded;
  }));
  EXPECT_EQ(loaded, within.size());
  EXPECT_EQ(largeLoaded, limit / largeSize);
}

TEST_F(TrustStoreTest, LoadFailsOnNothingAndOnAFailingCallable) {
  bool loadedOk = true;
  EXPECT_TRUE(Loaded(&loadedOk).empty());  // no trust file
  EXPECT_FALSE(loadedOk);
  ASSERT_TRUE(WriteText(trust_, "no PEM here\n"));
  EXPECT_TRUE(Loaded(&loadedOk).empty());
  EXPECT_FALSE(loadedOk);

  // Keys only: a trust store without certificates.
  ASSERT_TRUE(WriteText(trust_, ReadText(Data("ec_key.pem"))));
  EXPECT_TRUE(Loaded(&loadedOk).empty());
  EXPECT_TRUE(loadedOk);

  ASSERT_TRUE(SaveTrustStore(context_, Certificates({"good.pem", "plain.pem", "expired.pem"})));
  EXPECT_FALSE(LoadTrustStore(context_, nullptr));
  int calls = 0;
  EXPECT_FALSE(LoadTrustStore(context_, [&](tovssl::CCertificate&&) {
    if (++calls == 2) throw std::runtime_error("refused");
  }));
  EXPECT_EQ(calls, 2);
}

TEST_F(TrustStoreTest, DeclinesAnEmptyHandle) {
  ASSERT_TRUE(SaveTrustStore(context_, Certificates({"good.pem"})));
  const Snapshot before = Files(sandbox_.ProfileDir());
  const ContextHandle empty;
  int calls = 0;
  EXPECT_FALSE(LoadTrustStore(empty, [&](tovssl::CCertificate&&) { ++calls; }));
  EXPECT_FALSE(SaveTrustStore(empty, Certificates({"plain.pem"})));
  EXPECT_FALSE(SaveTrustStore(empty, {}));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Files(sandbox_.ProfileDir()), before);
}

TEST_F(TrustStoreTest, VerifyTrustImportFileCountsExpiredAndBadSignatures) {
  const std::string file = sandbox_.Path("offered.pem");
  ASSERT_TRUE(WriteText(file, ReadText(Data("expired.pem")) + ReadText(Data("bad_signature.pem")) +
                                  ReadText(Data("good.pem")) +
                                  ReadText(Data("expired_bad_signature.pem")) +
                                  ReadText(Data("other_issuer.pem"))));
  std::int32_t expired = 99;
  std::int32_t badSignature = -5;
  EXPECT_TRUE(VerifyTrustImportFile(file.c_str(), expired, badSignature));
  EXPECT_EQ(expired, 2);
  EXPECT_EQ(badSignature, 1);

  ASSERT_TRUE(WriteText(file, ReadText(Data("good.pem"))));
  EXPECT_TRUE(VerifyTrustImportFile(file.c_str(), expired, badSignature));
  EXPECT_EQ(expired, 0);
  EXPECT_EQ(badSignature, 0);

  for (const std::string& none : {Data("ec_key.pem"), Data("missing.pem")}) {
    SCOPED_TRACE(none);
    expired = 7;
    badSignature = 8;
    EXPECT_FALSE(VerifyTrustImportFile(none.c_str(), expired, badSignature));
    EXPECT_EQ(expired, 7);
    EXPECT_EQ(badSignature, 8);
  }
}

}  // namespace
}  // namespace tovcert::store
