// Renewing an OPC UA instance certificate: a new key and certificate as
// one unit, the old ones back byte for byte when any step fails, and the
// states in which there is nothing to renew.
#include "ua/ua_reissue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <algorithm>
#include <ctime>

#include "descriptors/certificate.h"
#include "platform/growable_buffer.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "tests/support/key_bytes.h"
#include "tests/support/listing.h"
#include "tests/support/lock_holder.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"

namespace {

using testing_support::FileMode;
using testing_support::PathExists;
using testing_support::ReadText;
using testing_support::Sandbox;
using testing_support::ScopedFault;
using testing_support::WriteText;
using tovcert::ua::CUACertInstance;
using tovcert::ua::ReissueUACertificate;
using tovcert::ua::UACertConfig;
using tovcert::ua::UAReissueStatus;

constexpr std::int32_t kYear = 365 * 24 * 3600;

// What the instance consists of: certificate and CRL bytes, the stored key.
struct Snapshot {
  std::string certificate;
  std::string crl;
  std::string key;
  std::vector<std::string> names;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const CUACertInstance& instance) {
  return {ReadText(instance.CertificateFileSpec.str()), ReadText(instance.CrlFileSpec.str()),
          testing_support::StoredKey(instance.KeyName),
          testing_support::NamesBelow(instance.CertificateDirectory.str())};
}

class UAReissueTest : public ::testing::Test {
 protected:
  // "Main Site" installed for a year, with a CRL beside its certificate
  // and a copy of its certificate in another instance's folder.
  void SetUp() override {
    UACertConfig config;
    config.LifespanSeconds = kYear;
    ASSERT_TRUE(instance_.Install(config));
    ASSERT_TRUE(WriteText(instance_.CrlFileSpec.str(), "crl of the old certificate\n"));
    copy_ = std::string(CUACertInstance::GetProfileDir()) + "Other/cert/copy.der";
    std::filesystem::create_directories(std::filesystem::path(copy_).parent_path());
    std::filesystem::copy_file(instance_.CertificateFileSpec.str(), copy_);
    before_ = Take(instance_);
    ASSERT_FALSE(before_.key.empty());
  }

  Sandbox box_;
  CUACertInstance instance_{"Main Site"};
  std::string copy_;
  Snapshot before_;
};

TEST_F(UAReissueTest, ReplacesCertificateAndKeyTogether) {
  UACertConfig config;
  config.LifespanSeconds = 2 * 24 * 3600;
  ASSERT_EQ(ReissueUACertificate("Main Site", config), UAReissueStatus::kReissued);

  const Snapshot after = Take(instance_);
  EXPECT_NE(after.certificate, before_.certificate);
  EXPECT_NE(after.key, before_.key);
  EXPECT_FALSE(PathExists(instance_.CrlFileSpec.str()));
  EXPECT_EQ(FileMode(instance_.CertificateFileSpec.str()), 0644);
  // Only the new certificate is left in the folder: no moved-aside file.
  EXPECT_EQ(testing_support::NamesBelow(instance_.CertificateDirectory.str()),
            std::vector<std::string>{std::filesystem::path(instance_.CertificateFileSpec.str()).filename()});
  EXPECT_EQ(ReadText(copy_), before_.certificate);

  // The new certificate names the instance as Install does, runs for the
  // lifespan given, and is for the newly stored key (openssl compares).
  tovssl::CCertificate certificate;
  ASSERT_TRUE(certificate.Import(instance_.CertificateFileSpec.c_str()));
  EXPECT_NE(certificate.GetSubjectRaw().str().find("CN=Example Server/UA Main Site"), std::string::npos)
      << certificate.GetSubjectRaw().str();
  tovcert::CCertificate summary;
  ASSERT_TRUE(summary.InitializeFromCert(certificate));
  EXPECT_NEAR(static_cast<double>(summary.ExpirationDate.GetUnixSeconds() - std::time(nullptr)),
              2.0 * 24 * 3600, 120.0);
  ASSERT_TRUE(WriteText(box_.Path("key.der"), after.key));
  const auto fromKey = testing_support::RunOpenSsl({"pkey", "-inform", "DER", "-in", box_.Path("key.der"), "-pubout"});
  const auto fromCertificate =
      testing_support::RunOpenSsl({"x509", "-inform", "DER", "-in", instance_.CertificateFileSpec.str(), "-noout", "-pubkey"});
  ASSERT_EQ(fromKey.status, 0) << fromKey.out;
  EXPECT_EQ(fromKey.out, fromCertificate.out);
  std::filesystem::remove(box_.Path("key.der"));
}

TEST_F(UAReissueTest, NothingToRenewLeavesEverythingAlone) {
  UACertConfig config;
  config.LifespanSeconds = kYear;
  EXPECT_EQ(ReissueUACertificate("Other Site", config), UAReissueStatus::kNoCertificate);
  EXPECT_FALSE(PathExists(std::string(CUACertInstance::GetProfileDir()) + "Other Site"));
  CUACertInstance other("Other Site");
  EXPECT_EQ(libsecure::keyutils::FindPrivateKey(other.KeyName), libsecure::KeyPresence::kAbsent);

  // A certificate file whose key is gone: there is no old key to return
  // to, so nothing starts.
  CUACertInstance keyless("Keyless");
  ASSERT_TRUE(keyless.Install(config));
  const std::string certificate = ReadText(keyless.CertificateFileSpec.str());
  // Remove takes the key; the certificate file, moved away meanwhile,
  // comes back without it.
  std::filesystem::rename(keyless.CertificateFileSpec.str(), box_.Path("keep.der"));
  keyless.Remove();
  std::filesystem::rename(box_.Path("keep.der"), keyless.CertificateFileSpec.str());
  ASSERT_EQ(libsecure::keyutils::FindPrivateKey(keyless.KeyName), libsecure::KeyPresence::kAbsent);
  EXPECT_EQ(ReissueUACertificate("Keyless", config), UAReissueStatus::kNoPrivateKey);
  EXPECT_EQ(ReadText(keyless.CertificateFileSpec.str()), certificate);

  // A lifespan the creation refuses is a failure with the old pair kept.
  config.LifespanSeconds = 0;
  EXPECT_EQ(ReissueUACertificate("Main Site", config), UAReissueStatus::kFailed);
  EXPECT_EQ(Take(instance_), before_);
}

TEST_F(UAReissueTest, EveryFailingStepPutsTheOldPairBack) {
  using Op = tovplatform::fault::Op;
  struct FaultCase {
    const char* what;
    Op op;
    unsigned nth;
    ScopedFault::Mode mode;
    UAReissueStatus status;
  };
  const FaultCase cases[] = {
      {"certificate not kept aside", Op::kLink, 1, ScopedFault::Mode::kOnce, UAReissueStatus::kBackupFailed},
      {"CRL not kept aside", Op::kLink, 2, ScopedFault::Mode::kOnce, UAReissueStatus::kBackupFailed},
      {"old key not kept aside", Op::kWrite, 1, ScopedFault::Mode::kOnce, UAReissueStatus::kBackupFailed},
      {"no write at all", Op::kWrite, 1, ScopedFault::Mode::kAlways, UAReissueStatus::kBackupFailed},
      {"record not written", Op::kWrite, 2, ScopedFault::Mode::kOnce, UAReissueStatus::kBackupFailed},
      {"new key not stored", Op::kWrite, 3, ScopedFault::Mode::kOnce, UAReissueStatus::kFailed},
      {"new certificate not written", Op::kCertWrite, 1, ScopedFault::Mode::kOnce, UAReissueStatus::kFailed},
      {"new certificate file not written", Op::kWrite, 4, ScopedFault::Mode::kOnce, UAReissueStatus::kFailed},
      {"CRL not deleted", Op::kDelete, 1, ScopedFault::Mode::kOnce, UAReissueStatus::kFailed},
      {"record not committed", Op::kWrite, 5, ScopedFault::Mode::kOnce, UAReissueStatus::kFailed},
      // A full disk from the new key on: what is stored stays true.
      {"no file sync from the new key on", Op::kFileSync, 3, ScopedFault::Mode::kFrom, UAReissueStatus::kFailed},
  };
  UACertConfig config;
  config.LifespanSeconds = kYear;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ScopedFault fault(c.op, c.nth, c.mode);
      EXPECT_EQ(ReissueUACertificate("Main Site", config), c.status);
    }
    const Snapshot now = Take(instance_);
    EXPECT_EQ(now.certificate, before_.certificate);
    EXPECT_EQ(now.crl, before_.crl);
    EXPECT_EQ(now.key, before_.key);
    EXPECT_EQ(libsecure::keyutils::FindPrivateKey(instance_.KeyName), libsecure::KeyPresence::kPresent);
    // The next operation finds nothing of the attempt: a side copy of the
    // old key that a full disk kept from being deleted goes with the
    // record that names it.
    EXPECT_EQ(Take(CUACertInstance("Main Site")), before_);
    EXPECT_EQ(libsecure::keyutils::FindPrivateKey((instance_.KeyName + "/previous").c_str()),
              libsecure::KeyPresence::kAbsent);
  }
  // And afterwards the renewal works.
  EXPECT_EQ(ReissueUACertificate("Main Site", config), UAReissueStatus::kReissued);
  EXPECT_NE(Take(instance_).key, before_.key);
}

// Another process holding the certificate directory's lock is waited for
// only so long: the reissue then answers that nothing could be moved
// aside, with the instance as it was, and succeeds once the lock is free.
class UAReissueLockConcurrency : public UAReissueTest {};

TEST_F(UAReissueLockConcurrency, AHeldInstanceIsGivenUpOnAndReissuedOnceFree) {
  UACertConfig config;
  config.LifespanSeconds = kYear;
  ::setenv("TOV_LOCK_WAIT_SECONDS", "1", 1);
  {
    testing_support::LockHolder holder(instance_.CertificateDirectory.str());
    ASSERT_TRUE(holder.Holding());
    EXPECT_EQ(ReissueUACertificate("Main Site", config), UAReissueStatus::kBackupFailed);
    EXPECT_EQ(Take(instance_), before_);
  }
  EXPECT_EQ(ReissueUACertificate("Main Site", config), UAReissueStatus::kReissued);
  EXPECT_NE(Take(instance_).certificate, before_.certificate);
}

}  // namespace
