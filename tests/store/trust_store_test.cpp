// Trust stores on real files: order, the backup around a save, failing
// writes through the fault seam, and the file as the openssl command reads
// it.
#include "store/trust_store.h"

#include <gtest/gtest.h>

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
      {"moving the old file aside", Op::kMove, 1},
      {"the first export", Op::kCertWrite, 1},
      {"the second export", Op::kCertWrite, 2},
      {"the third export", Op::kCertWrite, 3},
      {"writing the file", Op::kWrite, 1},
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

// When the old file cannot be moved back, it stays under the first free
// temporary name (here the third) as the only copy.
TEST_F(TrustStoreTest, AnOldFileThatCannotBeMovedBackStaysInItsTemporaryFile) {
  ASSERT_TRUE(WriteText(storage_ + "TempFile0.PEM", "zero"));
  ASSERT_TRUE(WriteText(storage_ + "TempFile1.PEM", "one"));
  ASSERT_TRUE(SaveTrustStore(context_, Certificates({"plain.pem"})));
  const std::string old = ReadText(trust_);
  {
    ScopedFault exportFails(Op::kCertWrite, 2);
    ScopedFault moveBackFails(Op::kMove, 2);
    EXPECT_FALSE(SaveTrustStore(context_, Certificates({"good.pem", "expired.pem"})));
  }
  EXPECT_EQ(Files(context_),
            (Snapshot{{"TempFile0.PEM", "zero"}, {"TempFile1.PEM", "one"}, {"TempFile2.PEM", old}}));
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
