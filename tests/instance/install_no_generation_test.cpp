// Install with a lifespan in every installation state, with each kind of
// key storage: it generates a key only where something is written (or no
// installed key can make the caller's certificate), and otherwise behaves
// as creating first and installing afterwards: the same results, the same
// files byte for byte, the same password requests, and a new certificate
// in the caller's object. Key generation is made to fail through the fault
// seam, so a call that succeeds under it generated no key.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "instance/cert_instance.h"
#include "platform/registry.h"
#include "platform/secure.h"
#include "platform/ssl/certificate_info.h"
#include "platform/ssl/pem_data.h"
#include "platform/util.h"
#include "tests/support/listing.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/thumbprint.h"

namespace {

using testing_support::FilesBelow;
using testing_support::PathExists;
using testing_support::ReadText;
using testing_support::Sandbox;
using testing_support::ScopedFault;
using testing_support::Thumbprint;
using testing_support::ThumbprintOf;
using testing_support::WriteText;
using tovcert::CCertInstance;
using Info = tovcert::CCertInstance::cert_instance_info_t;

constexpr std::uint32_t kLifespan = 86400;
constexpr tovssl::CKeyPair::seed_security_t kSeed = 2048;
constexpr char kPassword[] = "instance password";

enum class Storage { kEncrypted, kPlain, kRegistry, kNone };

const char* StorageName(Storage storage) {
  switch (storage) {
    case Storage::kEncrypted: return "encrypted key file";
    case Storage::kPlain: return "unencrypted key file";
    case Storage::kRegistry: return "key provider (generic instance)";
    case Storage::kNone: return "no key installer";
  }
  return "?";
}

enum class State { kComplete, kKeyOnly, kCertificateOnly, kPartialKey, kCheckFails, kEmpty };

const char* StateName(State state) {
  switch (state) {
    case State::kComplete: return "key installed, certificate present";
    case State::kKeyOnly: return "key installed, certificate absent";
    case State::kCertificateOnly: return "no key, certificate present";
    case State::kPartialKey: return "key that does not open, certificate absent";
    case State::kCheckFails: return "key check fails, certificate present";
    case State::kEmpty: return "nothing installed";
  }
  return "?";
}

using Snapshot = testing_support::FileSnapshot;

// True when `certificate` carries the public half of `keyPair`.
bool CarriesKey(const tovssl::CCertificate& certificate, const tovssl::CKeyPair& keyPair) {
  const tovssl::CScopedEvpKey key = certificate.GetPublicKey();
  return key && keyPair.HasPrivateKey() && EVP_PKEY_eq(key.get(), keyPair.GetKey()) == 1;
}

// One instance of one storage kind in its own folder of the profile.
class Subject {
 public:
  Subject(const Sandbox& box, Storage storage, int n)
      : storage_(storage), name_("Case" + std::to_string(n)) {
    const std::string profile = box.ProfileDir() + name_ + "/";
    if (storage == Storage::kRegistry) {
      instance_ = std::make_unique<CCertInstance>("Group", name_.c_str(), profile.c_str(), ".pem",
                                                  "certs");
      std::string base = "example_server_group_" + name_;
      for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      certificate_ = profile + name_ + "/cert/" + base + ".pem";
      crl_ = certificate_.substr(0, certificate_.size() - 4) + ".crl";
      return;
    }
    certificate_ = profile + "certs/instance.pem";
    crl_ = profile + "certs/instance.crl";
    key_ = profile + "certs/instance.key";
    std::filesystem::create_directories(profile + "certs");
    auto info = std::make_unique<Info>();
    info->Group = "Group";
    info->Name = name_.c_str();
    info->ProfileDirectory = profile.c_str();
    info->Extension = ".pem";
    info->CertificateFileSpec = certificate_.c_str();
    info->CrlFileSpec = crl_.c_str();
    info->StorageDirectory = (profile + "certs/").c_str();
    if (storage == Storage::kEncrypted) {
      info->KeyInstaller = std::make_unique<tovcert::store::FilePemPrivateKeyInstaller>(
          key_.c_str(), 7, [this](std::uint32_t, libsecure::CPassword& password) {
            ++calls;
            password.SetPlainText(kPassword);
          });
    } else if (storage == Storage::kPlain) {
      info->KeyInstaller =
          std::make_unique<tovcert::store::UnencryptedFilePemPrivateKeyInstaller>(key_.c_str());
    }
    instance_ = std::make_unique<CCertInstance>(std::move(info));
  }

  CCertInstance& Instance() { return *instance_; }
  const std::string& Certificate() const { return certificate_; }
  std::string CommonName() const { return "Example Server/Group " + name_; }

  // Brings the instance into `state`, starting from `certificate` with
  // `keyPair` installed.
  void Prepare(State state, const tovssl::CCertificate& certificate,
               const tovssl::CKeyPair& keyPair) {
    if (state != State::kEmpty && state != State::kPartialKey) {
      ASSERT_TRUE(instance_->Install(certificate, keyPair));
    }
    std::filesystem::create_directories(std::filesystem::path(crl_).parent_path());
    ASSERT_TRUE(WriteText(crl_, "crl"));
    switch (state) {
      case State::kKeyOnly: ASSERT_TRUE(std::filesystem::remove(certificate_)); break;
      case State::kCertificateOnly: RemoveKey(); break;
      case State::kPartialKey: WriteUnopenableKey(); break;
      case State::kCheckFails:
        ASSERT_NE(storage_, Storage::kRegistry);
        ASSERT_TRUE(std::filesystem::remove(key_));
        std::filesystem::create_directories(key_);
        break;
      case State::kComplete:
      case State::kEmpty: break;
    }
    calls = 0;
  }

  // The installed key, read without the instance.
  tovssl::CKeyPair InstalledKey() const {
    tovssl::CKeyPair keyPair;
    if (storage_ == Storage::kRegistry) {
      CGrowableBuffer bytes;
      if (libsecure::keyutils::LoadKeyFromRegistry(KeyName().c_str(), bytes)) keyPair.BinToPk(bytes);
    } else if (storage_ != Storage::kNone) {
      tovssl::pem_data_t pem(key_.c_str(), kPassword);
      if (pem.privateKeys.size() == 1) keyPair.SetPrivateKey(std::move(pem.privateKeys.front()));
    }
    return keyPair;
  }

  int calls = 0;

 private:
  std::string KeyName() const { return "Group " + name_; }

  void RemoveKey() {
    if (storage_ == Storage::kRegistry) {
      tovcert::store::RegistryPrivateKeyInstaller(tovutil::GetProductRegistryKey(),
                                                  KeyName().c_str())
          .Remove();
    } else {
      ASSERT_TRUE(std::filesystem::remove(key_));
    }
  }

  void WriteUnopenableKey() {
    if (storage_ == Storage::kRegistry) {
      tovwin::CRegKey key;
      ASSERT_EQ(key.Create(tovwin::kRegistryRootFile,
                           tovutil::GetProductRegistryKey() + "\\" + KeyName().c_str()),
                tovwin::kRegSuccess);
      ASSERT_EQ(key.SetStringValue("Key", "AAAA"), tovwin::kRegSuccess);
    } else {
      ASSERT_TRUE(WriteText(key_, "-----BEGIN PRIVATE KEY-----\nAAAA"));
    }
  }

  Storage storage_;
  std::string name_;
  std::string certificate_, crl_, key_;
  std::unique_ptr<CCertInstance> instance_;
};

TEST(InstallNoGenerationTest, EveryStateWithEveryKeyStorage) {
  Sandbox box;
  // The installation the states start from, made once.
  tovssl::CCertificate oldCertificate;
  tovssl::CKeyPair oldKey;
  {
    tovssl::certificateinfo_t general;
    general.SetValidForSec(3600);
    tovssl::commoninfo_t subject;
    subject.SetCommonName("old");
    ASSERT_TRUE(oldCertificate.CreateSha256(general, subject, oldKey, kSeed));
  }

  const struct Row {
    Storage storage;
    State state;
    bool result;
    bool writes;     // a new certificate goes to disk (with a new key, when one is generated)
    bool generates;  // a key is generated (so the call fails while generation does); a key
                     // without its certificate is kept, and the certificate made for it
    int calls;       // password requests
  } rows[] = {
      {Storage::kEncrypted, State::kComplete, true, false, false, 1},
      {Storage::kEncrypted, State::kKeyOnly, true, true, false, 1},
      {Storage::kEncrypted, State::kCertificateOnly, true, true, true, 1},
      {Storage::kEncrypted, State::kPartialKey, true, true, true, 2},
      {Storage::kEncrypted, State::kCheckFails, false, false, false, 0},
      {Storage::kEncrypted, State::kEmpty, true, true, true, 1},
      {Storage::kPlain, State::kComplete, true, false, false, 0},
      {Storage::kPlain, State::kKeyOnly, true, true, false, 0},
      {Storage::kPlain, State::kCertificateOnly, true, true, true, 0},
      {Storage::kPlain, State::kPartialKey, true, true, true, 0},
      {Storage::kPlain, State::kCheckFails, false, false, false, 0},
      {Storage::kRegistry, State::kComplete, true, false, false, 0},
      {Storage::kRegistry, State::kKeyOnly, true, true, false, 0},
      {Storage::kRegistry, State::kCertificateOnly, true, true, true, 0},
      {Storage::kRegistry, State::kPartialKey, true, true, true, 0},
      {Storage::kRegistry, State::kEmpty, true, true, true, 0},
      // Without an installer no installed key can make the caller's
      // certificate, so one is generated for it, and nothing is written.
      {Storage::kNone, State::kComplete, true, false, true, 0},
      {Storage::kNone, State::kEmpty, true, true, true, 0},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(StorageName(row.storage)) + ", " + StateName(row.state));
    Subject subject(box, row.storage, n++);
    subject.Prepare(row.state, oldCertificate, oldKey);
    const Snapshot before = FilesBelow(box.Root());
    const std::string onDiskBefore = ThumbprintOf(subject.Certificate());

    // While key generation fails: a call that generates a key fails with
    // nothing changed; one that does not gives its final answer.
    auto holder = std::make_unique<tovssl::CCertificate>();
    {
      const ScopedFault noKeys = ScopedFault::Always(tovplatform::fault::Op::kKeyGenerate);
      const bool result = subject.Instance().Install(kLifespan, holder, kSeed);
      if (row.generates || !row.writes) {
        EXPECT_EQ(FilesBelow(box.Root()), before);
      }
      if (row.generates) {
        EXPECT_FALSE(result);
        EXPECT_TRUE(holder->IsEmpty());
      } else {
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(subject.calls, row.calls);
      }
    }
    if (row.generates) {
      subject.calls = 0;
      EXPECT_EQ(subject.Instance().Install(kLifespan, holder, kSeed), row.result);
      EXPECT_EQ(subject.calls, row.calls);
    }

    if (!row.result) {
      // The key could not be checked: the caller's object stays empty.
      EXPECT_TRUE(holder->IsEmpty());
      continue;
    }
    // The caller's object holds a new self-signed certificate for the
    // instance.
    ASSERT_FALSE(holder->IsEmpty());
    tovssl::commoninfo_t names;
    holder->GetSubject(names);
    EXPECT_EQ(names.CommonName.str(), subject.CommonName());
    EXPECT_TRUE(holder->IsSelfSigned());
    EXPECT_TRUE(holder->IsSignatureValid(holder->GetPublicKey()));
    EXPECT_NE(Thumbprint(*holder), Thumbprint(oldCertificate));

    if (row.writes) {
      // It is the certificate on disk.
      EXPECT_EQ(ThumbprintOf(subject.Certificate()), Thumbprint(*holder));
    } else {
      // Nothing changed; the certificate on disk stays.
      EXPECT_EQ(FilesBelow(box.Root()), before);
      EXPECT_EQ(ThumbprintOf(subject.Certificate()), onDiskBefore);
    }
    // Either way it carries the installed key: the new one, or the one
    // that was in place.
    if (row.storage != Storage::kNone) {
      EXPECT_TRUE(CarriesKey(*holder, subject.InstalledKey()));
    }
    // A key without its certificate is never written over: it may be the
    // only copy of an identity.
    if (row.state == State::kKeyOnly) {
      EXPECT_TRUE(CarriesKey(*holder, oldKey));
    }
  }
}

}  // namespace
