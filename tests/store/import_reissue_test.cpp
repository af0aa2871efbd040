// Import and reissue on real stores: the replacement as one unit, the
// backups' names, and every failing step through the fault seam.
#include "store/import_reissue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/fault_seam_internal.h"
#include "store/generation.h"
#include "store/verification.h"
#include "tests/store/store_test_support.h"
#include "tests/support/lock_holder.h"
#include "tests/support/run.h"
#include "tests/support/scoped_fault.h"

namespace tovcert::store {
namespace {

using storetest::CountingCallback;
using storetest::Snapshot;
using testing_support::RunOpenSsl;
using testing_support::ScopedFault;
using Op = tovplatform::fault::Op;
using Mode = ScopedFault::Mode;
using Result = std::unique_ptr<tovssl::CCertificate>;

class ImportReissueTest : public storetest::StoreTest {
 protected:
  // A complete store of `featureId` with a CRL file beside its certificate.
  ContextHandle PreparedStore(std::uint32_t featureId) {
    ContextHandle context = CreateContext(featureId, 0);
    EXPECT_TRUE(GenerateInstanceCertificate(context, 3600, DefaultRetrieveInstancePasswordCb));
    EXPECT_TRUE(testing_support::WriteText(context->GetCrlFileSpec().str(), "the store's CRL\n"));
    EXPECT_EQ(Files(context).size(), 3u);
    return context;
  }

  // What the store holds after a successful replacement by `result`: its
  // certificate and key, and nothing else.
  void ExpectReplacedBy(const ContextHandle& context, const Result& result, bool encrypted) {
    ASSERT_TRUE(result);
    const std::string stem = context->GetName().str();
    EXPECT_EQ(Names(Files(context)),
              (std::vector<std::string>{stem + ".PEM", stem + "_private_key.PEM"}));
    const std::string certificate = context->GetInstanceCertificateFileSpec().str();
    EXPECT_EQ(Thumbprint(First(certificate)), Thumbprint(*result));
    const std::string key = context->GetInstanceCertificatePrivateKeyFileSpec().str();
    const std::string passin =
        encrypted ? "file:" + PasswordFile(context->GetId()) : std::string("pass:");
    const testing_support::RunResult pub =
        RunOpenSsl({"pkey", "-in", key, "-pubout", "-passin", passin});
    ASSERT_EQ(pub.status, 0) << pub.out;
    EXPECT_EQ(pub.out, RunOpenSsl({"x509", "-in", certificate, "-noout", "-pubkey"}).out);
    if (encrypted) {
      EXPECT_NE(RunOpenSsl({"pkey", "-in", key, "-noout", "-passin", "pass:"}).status, 0);
    }
  }
};

TEST_F(ImportReissueTest, ImportReplacesCertificateKeyAndCrl) {
  for (std::uint32_t id : {storetest::kVarnholt, storetest::kUnifiedGateway}) {
    SCOPED_TRACE(id);
    ContextHandle context = PreparedStore(id);
    const Result imported =
        ImportInstanceCertificate(context, Data("good.pem").c_str(), DefaultRetrieveInstancePasswordCb);
    ExpectReplacedBy(context, imported, id == storetest::kVarnholt);
    ASSERT_TRUE(imported);
    EXPECT_EQ(Thumbprint(*imported), Thumbprint(First(Data("good.pem"))));
  }
}

TEST_F(ImportReissueTest, ImportIntoAnEmptyStore) {
  ContextHandle context = CreateContext(storetest::kTelemetry, 0);
  ExpectReplacedBy(context,
                   ImportInstanceCertificate(context, Data("plain.pem").c_str(),
                                             DefaultRetrieveInstancePasswordCb),
                   true);
}

TEST_F(ImportReissueTest, AFileThatCannotBeImportedChangesNothing) {
  ContextHandle context = PreparedStore(storetest::kVarnholt);
  const Snapshot before = Files(context);
  ASSERT_TRUE(testing_support::WriteText(Data("text.pem"), "not PEM at all\n"));
  for (const char* name : {"missing.pem", "text.pem", "certificate_only.pem", "ec_key.pem"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ImportInstanceCertificate(context, Data(name).c_str(),
                                           DefaultRetrieveInstancePasswordCb));
    EXPECT_EQ(Files(context), before);
  }
}

TEST_F(ImportReissueTest, ReissueReplacesEvenAValidCertificate) {
  for (std::uint32_t id : {storetest::kVarnholt, storetest::kUnifiedGateway}) {
    SCOPED_TRACE(id);
    ContextHandle context = PreparedStore(id);
    tovwin::CString text;
    ASSERT_EQ(VerifyInstance(context, text, DefaultRetrieveInstancePasswordCb), kVerifyPassed);
    const std::string old = Thumbprint(First(context->GetInstanceCertificateFileSpec().str()));
    const Result reissued =
        ReissueInstanceCertificate(context, 86400 * 2, DefaultRetrieveInstancePasswordCb);
    ExpectReplacedBy(context, reissued, id == storetest::kVarnholt);
    ASSERT_TRUE(reissued);
    EXPECT_NE(Thumbprint(*reissued), old);
    EXPECT_EQ(storetest::Lifespan(*reissued), 86400 * 2);
  }
}

// The backups take the first free names, certificate, key, CRL in that
// order, and leave a name that was taken alone; all the while the old
// files stay readable in place. Watched from inside the operation through
// the password callback, which runs while the key is written.
TEST_F(ImportReissueTest, BackupsTakeTheNextFreeNamesDuringTheOperation) {
  ContextHandle context = PreparedStore(storetest::kVarnholt);
  const Snapshot before = Files(context);
  const std::string storage = context->GetCertificateStorageDirectory().str();
  ASSERT_TRUE(testing_support::WriteText(storage + "TempFile0.PEM", "someone else's"));
  Snapshot during;
  const Result imported = ImportInstanceCertificate(
      context, Data("good.pem").c_str(), [&](std::uint32_t id, libsecure::CPassword& password) {
        during = Files(storage);
        DefaultRetrieveInstancePasswordCb(id, password);
      });
  ASSERT_TRUE(imported);
  ASSERT_EQ(during.count("Varnholt_replacement.rec"), 1u);
  during.erase("Varnholt_replacement.rec");
  EXPECT_EQ(during, (Snapshot{{"TempFile0.PEM", "someone else's"},
                              {"TempFile1.PEM", before.at("Varnholt.PEM")},
                              {"TempFile2.PEM", before.at("Varnholt_private_key.PEM")},
                              {"TempFile3.PEM", before.at("Varnholt.CRL")},
                              {"Varnholt.PEM", before.at("Varnholt.PEM")},
                              {"Varnholt_private_key.PEM", before.at("Varnholt_private_key.PEM")},
                              {"Varnholt.CRL", before.at("Varnholt.CRL")}}));
  EXPECT_EQ(Names(Files(context)), (std::vector<std::string>{"TempFile0.PEM", "Varnholt.PEM",
                                                             "Varnholt_private_key.PEM"}));
  EXPECT_EQ(testing_support::ReadText(storage + "TempFile0.PEM"), "someone else's");
}

// Each step of a replacement that can fail, failed in turn: the result is
// empty and the store holds its old certificate, key and CRL byte for byte,
// with no temporary file left.
TEST_F(ImportReissueTest, EveryFailingStepRestoresTheOldFiles) {
  struct Step {
    const char* what;
    Op op;
    unsigned nth;
    bool throwingCallback;
  };
  const Step steps[] = {
      {"keeping the certificate aside", Op::kLink, 1, false},
      {"keeping the key aside", Op::kLink, 2, false},
      {"keeping the CRL aside", Op::kLink, 3, false},
      {"writing the record", Op::kWrite, 1, false},
      {"creating the certificate's directory", Op::kCreateDirectory, 1, false},
      {"writing the key", Op::kKeyWrite, 1, false},
      {"writing the key file", Op::kWrite, 2, false},
      {"writing the certificate", Op::kCertWrite, 1, false},
      {"writing the certificate file", Op::kWrite, 3, false},
      {"deleting the CRL", Op::kDelete, 1, false},
      {"marking the record committed", Op::kWrite, 4, false},
      {"the password callback throwing", Op::kCount, 0, true},
  };
  const RetrieveInstancePasswordCb throwing = [](std::uint32_t, libsecure::CPassword&) {
    throw std::runtime_error("no password today");
  };
  using Operation = std::function<Result(const ContextHandle&, RetrieveInstancePasswordCb)>;
  const std::string importFile = Data("good.pem");
  const std::pair<const char*, Operation> operations[] = {
      {"import",
       [&](const ContextHandle& c, RetrieveInstancePasswordCb cb) {
         return ImportInstanceCertificate(c, importFile.c_str(), std::move(cb));
       }},
      {"reissue",
       [](const ContextHandle& c, RetrieveInstancePasswordCb cb) {
         return ReissueInstanceCertificate(c, 3600, std::move(cb));
       }},
  };
  for (std::uint32_t id : {storetest::kVarnholt, storetest::kUnifiedGateway}) {
    ContextHandle context = PreparedStore(id);
    const Snapshot before = Files(context);
    for (const auto& [name, operation] : operations) {
      for (const Step& step : steps) {
        // An unencrypted store never asks for its password.
        if (step.throwingCallback && id == storetest::kUnifiedGateway) continue;
        SCOPED_TRACE(std::string(name) + " into " + context->GetName().str() + ", " + step.what +
                     (step.throwingCallback ? "" : std::string(" (") +
                                                       tovplatform::fault::Name(step.op) + ")"));
        Result result;
        if (step.throwingCallback) {
          result = operation(context, throwing);
        } else {
          ScopedFault fault(step.op, step.nth);
          result = operation(context, DefaultRetrieveInstancePasswordCb);
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(Files(context), before);
      }
    }
    // And with nothing failing, each operation replaces the store.
    for (const auto& [name, operation] : operations) {
      SCOPED_TRACE(std::string(name) + " into " + context->GetName().str() + ", nothing failing");
      ExpectReplacedBy(context, operation(context, DefaultRetrieveInstancePasswordCb),
                       id == storetest::kVarnholt);
    }
  }
}

TEST_F(ImportReissueTest, ReissueThatCannotCreateACertificateRestoresTheOldFiles) {
  ContextHandle context = PreparedStore(storetest::kVarnholt);
  const Snapshot before = Files(context);
  // More than the largest signed 32-bit lifespan: no certificate is made.
  EXPECT_FALSE(ReissueInstanceCertificate(context, 0x80000000u, DefaultRetrieveInstancePasswordCb));
  EXPECT_EQ(Files(context), before);
}

// When putting an old file back fails too, it stays under its temporary
// name as the only copy, the answer names it, and the record stays: the
// next operation on the store puts it back, and nothing of the old store
// is lost.
TEST_F(ImportReissueTest, OldFilesThatCannotBeMovedBackStayInTheirTemporaryFiles) {
  for (bool reissue : {false, true}) {
    SCOPED_TRACE(reissue ? "reissue" : "import");
    ContextHandle context = PreparedStore(storetest::kVarnholt);
    const std::string storage = context->GetCertificateStorageDirectory().str();
    const Snapshot before = Files(context);
    tovwin::CString kept;
    {
      // The new key is in place when the certificate cannot be written.
      ScopedFault certificateWrite(Op::kCertWrite);
      const ScopedFault putBack = ScopedFault::Always(Op::kReplace);
      if (reissue) {
        EXPECT_EQ(ReissueInstance(context, 3600, DefaultRetrieveInstancePasswordCb, nullptr, &kept),
                  ReissueStatus::kRestoreFailed);
      } else {
        EXPECT_EQ(InstallImportCandidate(context, ReadImportFile(Data("good.pem").c_str()),
                                         DefaultRetrieveInstancePasswordCb, nullptr, &kept),
                  ImportStatus::kRestoreFailed);
      }
    }
    EXPECT_EQ(kept.str(), storage + "TempFile1.PEM");
    const Snapshot left = Files(context);
    EXPECT_EQ(left.at("TempFile1.PEM"), before.at("Varnholt_private_key.PEM"));
    EXPECT_NE(left.at("Varnholt_private_key.PEM"), before.at("Varnholt_private_key.PEM"));
    EXPECT_EQ(left.count("Varnholt_replacement.rec"), 1u);
    // The next operation, here a context for the store, puts it back.
    ASSERT_TRUE(CreateContext(storetest::kVarnholt, 0));
    EXPECT_EQ(Files(context), before);
  }
}

TEST_F(ImportReissueTest, DeclinesEmptyHandlesAndStoresWithoutInstanceCertificates) {
  CountingCallback callback;
  const ContextHandle controller = CreateContext(storetest::kControllerPlus, 0);
  ASSERT_TRUE(controller);
  ASSERT_TRUE(testing_support::WriteText(controller->GetInstanceCertificateFileSpec().str(), "c"));
  const Snapshot before = Files(sandbox_.ProfileDir());
  const ContextHandle empty;
  for (const ContextHandle* handlePointer : {&controller, &empty}) {
    const ContextHandle& handle = *handlePointer;
    EXPECT_FALSE(ImportInstanceCertificate(handle, Data("good.pem").c_str(), callback.Get()));
    EXPECT_FALSE(ReissueInstanceCertificate(handle, 3600, callback.Get()));
    EXPECT_FALSE(ImportInstanceCertificate(handle, Data("good.pem").c_str(), nullptr));
    EXPECT_FALSE(ReissueInstanceCertificate(handle, 3600, nullptr));
  }
  EXPECT_EQ(callback.calls, 0);
  EXPECT_EQ(Files(sandbox_.ProfileDir()), before);
}

TEST_F(ImportReissueTest, VerifyInstanceImportFileJudgesACertificateWithItsKey) {
  ASSERT_TRUE(testing_support::WriteText(Data("text.pem"), "not PEM\n"));
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"good.pem", kVerifyPassed},
      {"expired.pem", kVerifyExpired},
      {"bad_signature.pem", kVerifyBadSignature},
      {"expired_bad_signature.pem", kVerifyExpired},
      {"other_issuer.pem", kVerifyPassed},
      {"certificate_only.pem", kVerifyNothingToTest},
      {"ec_key.pem", kVerifyNothingToTest},
      {"text.pem", kVerifyNothingToTest},
      {"missing.pem", kVerifyNothingToTest},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(VerifyInstanceImportFile(Data(name).c_str()), expected);
  }
}

// Every kind of import file, read once: the named status, what the
// candidate carries, and the number VerifyInstanceImportFile makes of it.
TEST_F(ImportReissueTest, ReadImportFileNamesWhatTheFileHolds) {
  ASSERT_TRUE(testing_support::WriteText(Data("text.pem"), "not PEM at all\n"));
  std::filesystem::create_directories(Data("a_directory.pem"));
  struct Case {
    const char* file;
    ImportStatus status;
    bool certificate;  // the candidate carries a certificate
    std::uint32_t code;
  } cases[] = {
      {"good.pem", ImportStatus::kOk, true, kVerifyPassed},
      {"key_first.pem", ImportStatus::kOk, true, kVerifyPassed},  // its key among others, before it
      {"other_issuer.pem", ImportStatus::kOk, true, kVerifyPassed},
      {"missing.pem", ImportStatus::kUnreadable, false, kVerifyNothingToTest},
      {"a_directory.pem", ImportStatus::kUnreadable, false, kVerifyNothingToTest},
      {"text.pem", ImportStatus::kNoCertificate, false, kVerifyNothingToTest},
      {"ec_key.pem", ImportStatus::kNoCertificate, false, kVerifyNothingToTest},
      {"good.der", ImportStatus::kDerCertificate, true, kVerifyNothingToTest},
      {"certificate_only.pem", ImportStatus::kNoPrivateKey, true, kVerifyNothingToTest},
      {"encrypted_key.pem", ImportStatus::kEncryptedKey, true, kVerifyNothingToTest},
      {"legacy_encrypted_key.pem", ImportStatus::kEncryptedKey, true, kVerifyNothingToTest},
      {"mismatch.pem", ImportStatus::kKeyMismatch, true, kVerifyNothingToTest},
      {"mismatch_and_encrypted_key.pem", ImportStatus::kKeyMismatch, true, kVerifyNothingToTest},
      {"expired.pem", ImportStatus::kExpired, true, kVerifyExpired},
      {"expired_bad_signature.pem", ImportStatus::kExpired, true, kVerifyExpired},
      {"two_certificates.pem", ImportStatus::kExpired, true, kVerifyExpired},  // judged by the first
      {"bad_signature.pem", ImportStatus::kBadSignature, true, kVerifyBadSignature},
      {"not_yet_valid_bad_signature.pem", ImportStatus::kBadSignature, true, kVerifyBadSignature},
      {"not_yet_valid.pem", ImportStatus::kNotYetValid, true, kVerifyPassed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const import_candidate_t candidate = ReadImportFile(Data(c.file).c_str());
    EXPECT_EQ(candidate.status, c.status);
    EXPECT_EQ(!candidate.certificate.IsEmpty(), c.certificate);
    const bool pair = c.status == ImportStatus::kOk || c.code != kVerifyNothingToTest;
    EXPECT_EQ(candidate.CanInstall(), pair);
    EXPECT_EQ(candidate.keyPair.HasPrivateKey(), pair);
    if (c.certificate && c.status != ImportStatus::kDerCertificate) {
      EXPECT_EQ(Thumbprint(candidate.certificate), Thumbprint(First(Data(c.file))));
    }
    EXPECT_EQ(VerifyInstanceImportFile(Data(c.file).c_str()), c.code);
  }
}

// A refused candidate never reaches the store: with every move and write
// failing, the answer is still the file's reason, the callback is not
// asked and the store's files are as they were. So is a store that has
// no instance certificate, whatever the candidate.
TEST_F(ImportReissueTest, RefusedCandidatesLeaveTheStoreUntouched) {
  ContextHandle context = PreparedStore(storetest::kVarnholt);
  const Snapshot before = Files(context);
  CountingCallback callback;
  for (const char* name : {"missing.pem", "ec_key.pem", "good.der", "certificate_only.pem",
                           "encrypted_key.pem", "mismatch.pem"}) {
    SCOPED_TRACE(name);
    const import_candidate_t candidate = ReadImportFile(Data(name).c_str());
    ASSERT_FALSE(candidate.CanInstall());
    tovssl::CCertificate imported = First(Data("plain.pem"));
    const ScopedFault moves = ScopedFault::Always(Op::kMove);
    const ScopedFault writes = ScopedFault::Always(Op::kWrite);
    EXPECT_EQ(InstallImportCandidate(context, candidate, callback.Get(), &imported),
              candidate.status);
    EXPECT_EQ(Thumbprint(imported), Thumbprint(First(Data("plain.pem"))));
    EXPECT_EQ(Files(context), before);
  }
  const import_candidate_t good = ReadImportFile(Data("good.pem").c_str());
  const ContextHandle controller = CreateContext(storetest::kControllerPlus, 0);
  ASSERT_TRUE(controller);
  const Snapshot profile = Files(sandbox_.ProfileDir());
  const ContextHandle empty;
  for (const ContextHandle* handle : {&controller, &empty}) {
    EXPECT_EQ(InstallImportCandidate(*handle, good, callback.Get()), ImportStatus::kNotSupported);
    EXPECT_EQ(ReissueInstance(*handle, 3600, callback.Get()), ReissueStatus::kNotSupported);
  }
  EXPECT_EQ(Files(sandbox_.ProfileDir()), profile);
  EXPECT_EQ(callback.calls, 0);
}

// The candidate holds what was read: the file is not read again, and is
// installed whatever its certificate's dates and signature say (refusing
// those is the caller's choice).
TEST_F(ImportReissueTest, InstallImportCandidateInstallsWhatWasRead) {
  for (const char* name : {"good.pem", "expired.pem", "bad_signature.pem", "not_yet_valid.pem"}) {
    SCOPED_TRACE(name);
    ContextHandle context = PreparedStore(storetest::kVarnholt);
    const std::string copy = Data("offered.pem");
    std::filesystem::copy_file(Data(name), copy, std::filesystem::copy_options::overwrite_existing);
    const import_candidate_t candidate = ReadImportFile(copy.c_str());
    ASSERT_TRUE(candidate.CanInstall());
    ASSERT_TRUE(std::filesystem::remove(copy));
    tovssl::CCertificate imported;
    ASSERT_EQ(InstallImportCandidate(context, candidate, DefaultRetrieveInstancePasswordCb, &imported),
              ImportStatus::kOk);
    ExpectReplacedBy(context, std::make_unique<tovssl::CCertificate>(imported), true);
    EXPECT_EQ(Thumbprint(imported), Thumbprint(First(Data(name))));
  }
}

// Each failing step of a replacement, named: the old files are back, or,
// when moving them back fails too, kept under their temporary names; the
// certificate the caller passed for the result is left alone.
TEST_F(ImportReissueTest, FailedReplacementsSayWhatFailed) {
  struct Step {
    const char* what;
    Op op;
    unsigned nth;
    Mode mode;
    Op secondOp;  // kCount: none
    bool throwingCallback;
    ImportStatus import;
    ReissueStatus reissue;
  };
  const Step steps[] = {
      {"keeping the certificate aside", Op::kLink, 1, Mode::kOnce, Op::kCount, false,
       ImportStatus::kBackupFailed, ReissueStatus::kBackupFailed},
      {"keeping the key aside", Op::kLink, 2, Mode::kOnce, Op::kCount, false,
       ImportStatus::kBackupFailed, ReissueStatus::kBackupFailed},
      {"keeping the CRL aside", Op::kLink, 3, Mode::kOnce, Op::kCount, false,
       ImportStatus::kBackupFailed, ReissueStatus::kBackupFailed},
      {"keeping the key aside and every link after it", Op::kLink, 2, Mode::kFrom, Op::kCount,
       false, ImportStatus::kBackupFailed, ReissueStatus::kBackupFailed},
      {"creating the certificate's directory", Op::kCreateDirectory, 1, Mode::kOnce, Op::kCount,
       false, ImportStatus::kWriteFailed, ReissueStatus::kWriteFailed},
      {"writing the key", Op::kKeyWrite, 1, Mode::kOnce, Op::kCount, false,
       ImportStatus::kWriteFailed, ReissueStatus::kWriteFailed},
      {"writing the certificate", Op::kCertWrite, 1, Mode::kOnce, Op::kCount, false,
       ImportStatus::kWriteFailed, ReissueStatus::kWriteFailed},
      {"the password callback throwing", Op::kCount, 0, Mode::kOnce, Op::kCount, true,
       ImportStatus::kWriteFailed, ReissueStatus::kWriteFailed},
      {"writing the key, then every put back", Op::kReplace, 1, Mode::kFrom, Op::kKeyWrite,
       false, ImportStatus::kWriteFailed, ReissueStatus::kWriteFailed},
      {"writing the certificate, then every put back", Op::kReplace, 1, Mode::kFrom,
       Op::kCertWrite, false, ImportStatus::kRestoreFailed, ReissueStatus::kRestoreFailed},
  };
  const RetrieveInstancePasswordCb throwing = [](std::uint32_t, libsecure::CPassword&) {
    throw std::runtime_error("no password today");
  };
  const import_candidate_t candidate = ReadImportFile(Data("good.pem").c_str());
  ASSERT_EQ(candidate.status, ImportStatus::kOk);
  const std::string sentinel = Thumbprint(First(Data("plain.pem")));
  ContextHandle context = PreparedStore(storetest::kVarnholt);
  const Snapshot before = Files(context);
  const std::string storage = context->GetCertificateStorageDirectory().str();
  for (bool reissue : {false, true}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(reissue ? "reissue, " : "import, ") + step.what);
      tovssl::CCertificate result = First(Data("plain.pem"));
      const RetrieveInstancePasswordCb callback =
          step.throwingCallback ? throwing : DefaultRetrieveInstancePasswordCb;
      {
        std::unique_ptr<ScopedFault> first;
        std::unique_ptr<ScopedFault> second;
        if (step.op != Op::kCount) first = std::make_unique<ScopedFault>(step.op, step.nth, step.mode);
        if (step.secondOp != Op::kCount) second = std::make_unique<ScopedFault>(step.secondOp);
        if (reissue) {
          EXPECT_EQ(ReissueInstance(context, 3600, callback, &result), step.reissue);
        } else {
          EXPECT_EQ(InstallImportCandidate(context, candidate, callback, &result), step.import);
        }
      }
      EXPECT_EQ(Thumbprint(result), sentinel);
      if (step.import == ImportStatus::kRestoreFailed) {
        // The old key, replaced before the certificate failed, stays in
        // its temporary file, its only copy, until the next operation on
        // the store (here a context) puts it back.
        const Snapshot kept = Files(context);
        EXPECT_EQ(kept.at("TempFile1.PEM"), before.at("Varnholt_private_key.PEM"));
        ASSERT_TRUE(CreateContext(storetest::kVarnholt, 0));
      }
      EXPECT_EQ(Files(context), before);
    }
  }
  // A certificate that cannot be made is a failed write of a reissue.
  tovssl::CCertificate result;
  EXPECT_EQ(ReissueInstance(context, 0x80000000u, DefaultRetrieveInstancePasswordCb, &result),
            ReissueStatus::kWriteFailed);
  EXPECT_TRUE(result.IsEmpty());
  EXPECT_EQ(Files(context), before);
  // And with nothing failing, each replaces the store and hands out what
  // it installed.
  ASSERT_EQ(InstallImportCandidate(context, candidate, DefaultRetrieveInstancePasswordCb, &result),
            ImportStatus::kOk);
  ExpectReplacedBy(context, std::make_unique<tovssl::CCertificate>(result), true);
  ASSERT_EQ(ReissueInstance(context, 3600, DefaultRetrieveInstancePasswordCb, &result),
            ReissueStatus::kReissued);
  ExpectReplacedBy(context, std::make_unique<tovssl::CCertificate>(result), true);
}

// The other certificates of an import file follow its certificate in the
// store's certificate file, in file order, written whole: a failure at any
// of their blocks leaves the old files as they were. The numbered form
// keeps the certificate alone.
TEST_F(ImportReissueTest, AnImportFilesChainFollowsItsCertificate) {
  const std::string withChain = Data("with_chain.pem");
  ASSERT_TRUE(testing_support::WriteText(
      withChain, testing_support::ReadText(Data("good.pem")) +
                     RunOpenSsl({"x509", "-in", Data("plain.pem")}).out +
                     RunOpenSsl({"x509", "-in", Data("expired.pem")}).out));
  const import_candidate_t candidate = ReadImportFile(withChain.c_str());
  ASSERT_EQ(candidate.status, ImportStatus::kOk);
  const std::vector<std::string> expected = {Thumbprint(First(Data("good.pem"))),
                                             Thumbprint(First(Data("plain.pem"))),
                                             Thumbprint(First(Data("expired.pem")))};
  auto storeFile = [](const ContextHandle& context) {
    std::vector<std::string> thumbprints;
    for (const tovssl::CCertificate& certificate :
         tovssl::pem_data_t(context->GetInstanceCertificateFileSpec(), "").certificates) {
      thumbprints.push_back(Thumbprint(certificate));
    }
    return thumbprints;
  };

  ContextHandle context = PreparedStore(storetest::kVarnholt);
  const Snapshot before = Files(context);
  const struct {
    const char* what;
    Op op;
    unsigned nth;
  } failures[] = {
      {"the certificate's block", Op::kCertWrite, 1},
      {"the last chain block", Op::kCertWrite, 3},
      {"the certificate file", Op::kWrite, 3},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.what);
    ScopedFault fault(failure.op, failure.nth);
    EXPECT_EQ(InstallImportCandidate(context, candidate, DefaultRetrieveInstancePasswordCb),
              ImportStatus::kWriteFailed);
    EXPECT_EQ(Files(context), before);
  }

  tovssl::CCertificate imported;
  ASSERT_EQ(InstallImportCandidate(context, candidate, DefaultRetrieveInstancePasswordCb, &imported),
            ImportStatus::kOk);
  EXPECT_EQ(Thumbprint(imported), expected[0]);
  EXPECT_EQ(storeFile(context), expected);
  tovwin::CString text;
  EXPECT_EQ(VerifyInstance(context, text, DefaultRetrieveInstancePasswordCb), kVerifyPassed);

  ASSERT_TRUE(ImportInstanceCertificate(context, withChain.c_str(), DefaultRetrieveInstancePasswordCb));
  EXPECT_EQ(storeFile(context), std::vector<std::string>{expected[0]});
}

// Another process holding the storage directory's lock (a replacement of
// its own, stopped) is waited for only so long: each replacing operation
// then answers as for a backup that could not be made, and removal
// declines, all with the store byte for byte as it was. Once the lock is
// free the same operation succeeds.
class ImportReissueLockConcurrency : public ImportReissueTest {};

TEST_F(ImportReissueLockConcurrency, AHeldStoreIsGivenUpOnAndReplacedOnceFree) {
  ContextHandle context = PreparedStore(storetest::kVarnholt);
  const Snapshot before = Files(context);
  ::setenv("TOV_LOCK_WAIT_SECONDS", "1", 1);
  {
    testing_support::LockHolder holder(context->GetCertificateStorageDirectory().str());
    ASSERT_TRUE(holder.Holding());
    EXPECT_EQ(ReissueInstance(context, 3600, DefaultRetrieveInstancePasswordCb), ReissueStatus::kBackupFailed);
    EXPECT_EQ(InstallImportCandidate(context, ReadImportFile(Data("good.pem").c_str()),
                                     DefaultRetrieveInstancePasswordCb),
              ImportStatus::kBackupFailed);
    EXPECT_FALSE(GenerateInstanceCertificate(context, 3600, DefaultRetrieveInstancePasswordCb));
    EXPECT_FALSE(RemoveInstanceCertificate(context, DefaultRetrieveInstancePasswordCb));
    EXPECT_EQ(Files(context), before);
  }
  ExpectReplacedBy(context, ReissueInstanceCertificate(context, 3600, DefaultRetrieveInstancePasswordCb), true);
}

}  // namespace
}  // namespace tovcert::store
