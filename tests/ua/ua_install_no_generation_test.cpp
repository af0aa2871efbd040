// Install(UACertConfig) in every installation state: it generates a key
// only where something is written, and otherwise answers as creating first
// and installing afterwards did, with the same files and key storage byte
// for byte. Key generation is made to fail through the fault seam, so a
// call that succeeds under it generated no key.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/registry.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_info.h"
#include "platform/util.h"
#include "tests/support/key_bytes.h"
#include "tests/support/listing.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/thumbprint.h"
#include "ua/ua_cert_instance.h"

namespace {

using testing_support::FilesBelow;
using testing_support::ReadText;
using testing_support::Sandbox;
using testing_support::ScopedFault;
using testing_support::ThumbprintOf;
using testing_support::WriteText;
using tovcert::ua::CUACertInstance;
using tovcert::ua::UACertConfig;

constexpr std::int32_t kDay = 86400;

enum class State {
  kComplete,
  kKeyOnly,
  kCertificateOnly,
  kKeyDoesNotOpen,
  kEmpty,
  kCheckFails,
};

using Snapshot = testing_support::FileSnapshot;

// True when the certificate file at `path` carries the key stored under
// `keyName`.
bool CarriesStoredKey(const std::string& path, const char* keyName) {
  tovssl::CCertificate certificate;
  CGrowableBuffer bytes;
  tovssl::CKeyPair stored;
  if (!certificate.Import(path.c_str()) ||
      !libsecure::keyutils::LoadKeyFromRegistry(keyName, bytes) || !stored.BinToPk(bytes)) {
    return false;
  }
  const tovssl::CScopedEvpKey key = certificate.GetPublicKey();
  return key && EVP_PKEY_eq(key.get(), stored.GetKey()) == 1;
}

TEST(UAInstallNoGenerationTest, EveryState) {
  Sandbox box;
  tovssl::CCertificate oldCertificate;
  tovssl::CKeyPair oldKey;
  {
    tovssl::certificateinfo_t general;
    general.SetValidForSec(3600);
    tovssl::commoninfo_t subject;
    subject.SetCommonName("old");
    ASSERT_TRUE(oldCertificate.CreateSha256(general, subject, oldKey, 2048));
  }

  const struct Row {
    const char* what;
    State state;
    const char* name;
    std::int32_t lifespan;
    bool result;
    bool writes;  // a new certificate and key are stored (a key is generated)
    bool keyKept = false;  // a new certificate is written for the stored key; no key generated
  } rows[] = {
      {"key stored, certificate present", State::kComplete, "Complete", kDay, true, false},
      // A stored key without its certificate may be the only copy of an
      // identity: it is kept, and a certificate made for it.
      {"key stored, certificate absent", State::kKeyOnly, "Key Only", kDay, true, false, true},
      {"no key, certificate present", State::kCertificateOnly, "Certificate Only", kDay, true,
       true},
      {"a key that does not open, certificate absent", State::kKeyDoesNotOpen, "Unopenable", kDay,
       true, true},
      {"nothing installed", State::kEmpty, "Empty", kDay, true, true},
      // What creation refuses is refused over a complete installation too.
      {"complete, lifespan 0", State::kComplete, "Lifespan Zero", 0, false, false},
      {"complete, negative lifespan", State::kComplete, "Lifespan Negative", -1, false, false},
      {"complete, a name the URI cannot carry", State::kComplete, "Gr\xc3\xbcn", kDay, false,
       false},
      {"key check fails, certificate absent", State::kCheckFails, "Check Fails", kDay, false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CUACertInstance instance(row.name);
    if (row.state != State::kEmpty && row.state != State::kKeyDoesNotOpen) {
      ASSERT_TRUE(instance.Install(oldCertificate, oldKey));
    }
    std::filesystem::create_directories(instance.CertificateDirectory.str());
    ASSERT_TRUE(WriteText(instance.CrlFileSpec.str(), "crl"));
    std::string secret;
    switch (row.state) {
      case State::kKeyOnly:
      case State::kCheckFails:
        ASSERT_TRUE(std::filesystem::remove(instance.CertificateFileSpec.str()));
        break;
      case State::kCertificateOnly: {
        tovwin::CRegKey key;
        ASSERT_EQ(key.Open(tovwin::kRegistryRootFile, tovutil::GetProductRegistryKey(), 0),
                  tovwin::kRegSuccess);
        ASSERT_EQ(key.RecurseDeleteKey(instance.KeyName), tovwin::kRegSuccess);
        break;
      }
      case State::kKeyDoesNotOpen: {
        tovwin::CRegKey key;
        ASSERT_EQ(key.Create(tovwin::kRegistryRootFile,
                             (tovutil::GetProductRegistryKey().str() + "\\" + instance.KeyName.str()).c_str()),
                  tovwin::kRegSuccess);
        ASSERT_EQ(key.SetStringValue("Key", "AAAA"), tovwin::kRegSuccess);
        break;
      }
      case State::kComplete:
      case State::kEmpty: break;
    }
    if (row.state == State::kCheckFails) {
      const std::string path = box.RegistryDir() + "machine.secret";
      secret = ReadText(path);
      std::ofstream(path, std::ios::binary | std::ios::app) << 'x';
      if (libsecure::keyutils::FindPrivateKey(instance.KeyName) !=
          libsecure::KeyPresence::kCheckFailed) {
        // This key provider reads a damaged secret as an absent key.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << secret;
        continue;
      }
    }
    const Snapshot before = FilesBelow(box.Root());
    const std::string certificateBefore = ThumbprintOf(instance.CertificateFileSpec.str());

    if (row.keyKept) {
      const std::string keyBefore = testing_support::StoredKey(instance.KeyName);
      ASSERT_FALSE(keyBefore.empty());
      {
        const ScopedFault noKeys = ScopedFault::Always(tovplatform::fault::Op::kKeyGenerate);
        EXPECT_TRUE(instance.Install(UACertConfig{row.lifespan}));
      }
      EXPECT_EQ(testing_support::StoredKey(instance.KeyName), keyBefore);
      EXPECT_TRUE(CarriesStoredKey(instance.CertificateFileSpec.str(), instance.KeyName));
      continue;
    }
    {
      const ScopedFault noKeys = ScopedFault::Always(tovplatform::fault::Op::kKeyGenerate);
      EXPECT_EQ(instance.Install(UACertConfig{row.lifespan}), row.result && !row.writes);
      EXPECT_EQ(FilesBelow(box.Root()), before);
    }
    if (!row.writes) {
      EXPECT_EQ(instance.Install(UACertConfig{row.lifespan}), row.result);
      EXPECT_EQ(FilesBelow(box.Root()), before);
      continue;
    }
    EXPECT_EQ(instance.Install(UACertConfig{row.lifespan}), row.result);
    const std::string written = ThumbprintOf(instance.CertificateFileSpec.str());
    EXPECT_FALSE(written.empty());
    EXPECT_NE(written, certificateBefore);
    EXPECT_TRUE(CarriesStoredKey(instance.CertificateFileSpec.str(), instance.KeyName));
  }
}

}  // namespace
