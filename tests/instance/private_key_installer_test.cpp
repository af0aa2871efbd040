// The three private key installers, on real files and the real key
// provider, read back by the toolkit and the openssl command.
#include "instance/private_key_installer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault_seam_internal.h"
#include "platform/growable_buffer.h"
#include "platform/registry.h"
#include "platform/secure.h"
#include "platform/ssl/pem_data.h"
#include "platform/util.h"
#include "tests/support/byte_text.h"
#include "tests/support/key_bytes.h"
#include "tests/support/openssl_keys.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"

namespace {

using testing_support::Base64;
using testing_support::Bytes;
using testing_support::Pkcs8InFile;
using testing_support::Pkcs8Of;
using testing_support::ReadText;
using testing_support::RunOpenSsl;
using testing_support::Sandbox;
using tovcert::store::FilePemPrivateKeyInstaller;
using tovcert::store::IPrivateKeyInstaller;
using tovcert::store::RegistryPrivateKeyInstaller;
using tovcert::store::RetrieveInstancePasswordCb;
using tovcert::store::UnencryptedFilePemPrivateKeyInstaller;

constexpr std::uint32_t kFeatureId = 42;

class PrivateKeyInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeKey(key_a_);
    MakeKey(key_b_);
  }

  // MakeKey fills `keyPair` with a fresh EC key made by the openssl command.
  void MakeKey(tovssl::CKeyPair& keyPair) {
    keyPair = testing_support::MakeKeyPair(box_.Path("made" + std::to_string(made_++) + ".pem"));
  }

  // A callback that answers `password` and counts its calls.
  RetrieveInstancePasswordCb Answering(const char* password) {
    return [this, password](std::uint32_t id, libsecure::CPassword& out) {
      ++calls_;
      last_id_ = id;
      out.SetPlainText(password);
    };
  }

  static std::string ProductKeyPath() { return tovutil::GetProductRegistryKey().str(); }

  Sandbox box_;
  tovssl::CKeyPair key_a_;
  tovssl::CKeyPair key_b_;
  int made_ = 0;
  int calls_ = 0;
  std::uint32_t last_id_ = 0;
};

// ExpectRemovedTwice: Remove deletes the key file, the key then reads as
// not installed, and a second Remove changes nothing.
void ExpectRemovedTwice(IPrivateKeyInstaller& installer, const std::string& path) {
  installer.Remove();
  EXPECT_FALSE(testing_support::PathExists(path));
  EXPECT_FALSE(installer.IsPrivateKeyInstalled());
  installer.Remove();
  EXPECT_FALSE(testing_support::PathExists(path));
}

TEST_F(PrivateKeyInstallerTest, EncryptedFileRoundTrip) {
  const std::string path = box_.Path("instance.key");
  FilePemPrivateKeyInstaller installer(path.c_str(), kFeatureId, Answering("secret A"));

  ASSERT_TRUE(installer.Install(key_a_));
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(last_id_, kFeatureId);
  EXPECT_EQ(testing_support::FileMode(path), 0600);
  EXPECT_NE(ReadText(path).find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
  EXPECT_EQ(Pkcs8InFile(path, "secret A"), Pkcs8Of(key_a_));
  auto opened = RunOpenSsl({"pkey", "-in", path, "-passin", "pass:secret A", "-noout"});
  EXPECT_EQ(opened.status, 0) << opened.out;

  EXPECT_TRUE(installer.IsPrivateKeyInstalled());
  EXPECT_EQ(calls_, 2);

  // Install replaces the key that is there.
  ASSERT_TRUE(installer.Install(key_b_));
  EXPECT_EQ(Pkcs8InFile(path, "secret A"), Pkcs8Of(key_b_));

  ExpectRemovedTwice(installer, path);
}

TEST_F(PrivateKeyInstallerTest, UnencryptedFileRoundTrip) {
  const std::string path = box_.Path("instance.key");
  UnencryptedFilePemPrivateKeyInstaller installer(path.c_str());

  ASSERT_TRUE(installer.Install(key_a_));
  EXPECT_EQ(testing_support::FileMode(path), 0600);
  EXPECT_NE(ReadText(path).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  auto opened = RunOpenSsl({"pkey", "-in", path, "-noout"});
  EXPECT_EQ(opened.status, 0) << opened.out;
  EXPECT_TRUE(installer.IsPrivateKeyInstalled());

  ASSERT_TRUE(installer.Install(key_b_));
  EXPECT_EQ(Pkcs8InFile(path, ""), Pkcs8Of(key_b_));

  ExpectRemovedTwice(installer, path);
}

TEST_F(PrivateKeyInstallerTest, RegistryRoundTrip) {
  const std::string name = "Group Main Site";
  RegistryPrivateKeyInstaller installer(ProductKeyPath().c_str(), name.c_str());
  EXPECT_FALSE(installer.IsPrivateKeyInstalled());

  ASSERT_TRUE(installer.Install(key_a_));
  EXPECT_TRUE(installer.IsPrivateKeyInstalled());
  CGrowableBuffer stored;
  ASSERT_TRUE(libsecure::keyutils::LoadKeyFromRegistry(name.c_str(), stored));
  EXPECT_EQ(Bytes(stored), Pkcs8Of(key_a_));

  ASSERT_TRUE(installer.Install(key_b_));
  ASSERT_TRUE(libsecure::keyutils::LoadKeyFromRegistry(name.c_str(), stored));
  EXPECT_EQ(Bytes(stored), Pkcs8Of(key_b_));

  installer.Remove();
  EXPECT_FALSE(installer.IsPrivateKeyInstalled());
  installer.Remove();
  EXPECT_FALSE(installer.IsPrivateKeyInstalled());
}

TEST_F(PrivateKeyInstallerTest, RegistryKeyIsNotInTheRegistryFileInTheClear) {
  RegistryPrivateKeyInstaller installer(ProductKeyPath().c_str(), "Clear Check");
  ASSERT_TRUE(installer.Install(key_a_));

  const std::string registry = ReadText(box_.RegistryDir() + "hklm.ini");
  ASSERT_FALSE(registry.empty());
  const std::string der = Pkcs8Of(key_a_);
  EXPECT_EQ(registry.find(der), std::string::npos);
  // Any 48 bytes of the key in base64, from each of the three alignments.
  for (std::size_t offset = 0; offset < 3; ++offset) {
    EXPECT_EQ(registry.find(Base64(der.substr(offset, 48))), std::string::npos) << offset;
  }
  // Nor in hex.
  std::string hex;
  for (unsigned char c : der.substr(0, 32)) {
    static const char kHex[] = "0123456789abcdef";
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  EXPECT_EQ(registry.find(hex), std::string::npos);
}

TEST_F(PrivateKeyInstallerTest, RegistryInstallReportsAFailedStore) {
  RegistryPrivateKeyInstaller installer(ProductKeyPath().c_str(), "Failing Store");
  {
    auto fault = testing_support::ScopedFault::Always(tovplatform::fault::Op::kWrite);
    EXPECT_FALSE(installer.Install(key_a_));
  }
  EXPECT_FALSE(installer.IsPrivateKeyInstalled());

  tovssl::CKeyPair empty;
  EXPECT_FALSE(installer.Install(empty));
  EXPECT_FALSE(installer.IsPrivateKeyInstalled());
}

TEST_F(PrivateKeyInstallerTest, RegistryRemoveOfAMissingPathDoesNothing) {
  RegistryPrivateKeyInstaller installed(ProductKeyPath().c_str(), "Kept Key");
  ASSERT_TRUE(installed.Install(key_a_));
  const std::string registry = ReadText(box_.RegistryDir() + "hklm.ini");

  RegistryPrivateKeyInstaller elsewhere("Software\\Nobody\\Nothing", "Kept Key");
  elsewhere.Remove();
  RegistryPrivateKeyInstaller missingName(ProductKeyPath().c_str(), "No Such Key");
  missingName.Remove();

  EXPECT_TRUE(installed.IsPrivateKeyInstalled());
  EXPECT_EQ(ReadText(box_.RegistryDir() + "hklm.ini"), registry);
}

TEST_F(PrivateKeyInstallerTest, KeyReadsAsInstalledOnlyWithItsPassword) {
  const std::string path = box_.Path("instance.key");
  ASSERT_TRUE(FilePemPrivateKeyInstaller(path.c_str(), kFeatureId, Answering("right")).Install(key_a_));

  EXPECT_TRUE(FilePemPrivateKeyInstaller(path.c_str(), kFeatureId, Answering("right"))
                  .IsPrivateKeyInstalled());
  EXPECT_FALSE(FilePemPrivateKeyInstaller(path.c_str(), kFeatureId, Answering("wrong"))
                   .IsPrivateKeyInstalled());
  EXPECT_FALSE(FilePemPrivateKeyInstaller(path.c_str(), kFeatureId, Answering(""))
                   .IsPrivateKeyInstalled());
  EXPECT_FALSE(UnencryptedFilePemPrivateKeyInstaller(path.c_str()).IsPrivateKeyInstalled());
}

TEST_F(PrivateKeyInstallerTest, FileWithoutAKeyReadsAsNotInstalled) {
  const std::string certificate = box_.Path("certificate.pem");
  auto made = RunOpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-nodes", "-keyout", box_.Path("elsewhere.key"), "-subj", "/CN=Only",
                          "-out", certificate});
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string damaged = box_.Path("damaged.key");
  std::string text = ReadText(box_.Path("elsewhere.key"));
  text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
  ASSERT_TRUE(testing_support::WriteText(damaged, text.substr(0, text.size() / 2 + 10)));

  for (const std::string& path : {certificate, damaged}) {
    EXPECT_FALSE(UnencryptedFilePemPrivateKeyInstaller(path.c_str()).IsPrivateKeyInstalled())
        << path;
    EXPECT_FALSE(FilePemPrivateKeyInstaller(path.c_str(), kFeatureId, Answering("any"))
                     .IsPrivateKeyInstalled())
        << path;
  }
}

// FindPrivateKey tells a key file that cannot be read from one that holds
// no key: only the second is an absent key. LoadPrivateKey agrees in every
// case.
TEST_F(PrivateKeyInstallerTest, FindPrivateKeyTellsAFailedCheckFromAnAbsentKey) {
  using libsecure::KeyPresence;
  ASSERT_TRUE(FilePemPrivateKeyInstaller(box_.Path("encrypted.key").c_str(), kFeatureId,
                                         Answering("right"))
                  .Install(key_a_));
  ASSERT_TRUE(UnencryptedFilePemPrivateKeyInstaller(box_.Path("plain.key").c_str()).Install(key_a_));
  ASSERT_TRUE(testing_support::WriteText(box_.Path("no key.pem"), "no key in here\n"));
  std::filesystem::create_directories(box_.Path("directory.key"));
  ASSERT_EQ(::mkfifo(box_.Path("fifo.key").c_str(), 0600), 0);
  ASSERT_TRUE(testing_support::WriteText(box_.Path("file"), "x"));

  const struct {
    const char* what;
    const char* file;
    bool encrypted;
    const char* password;
    bool noDescriptors;
    KeyPresence expected;
  } cases[] = {
      {"encrypted key", "encrypted.key", true, "right", false, KeyPresence::kPresent},
      {"plain key", "plain.key", false, "", false, KeyPresence::kPresent},
      {"wrong password", "encrypted.key", true, "wrong", false, KeyPresence::kAbsent},
      {"no password", "encrypted.key", true, "", false, KeyPresence::kCheckFailed},
      {"no password, plain key", "plain.key", true, "", false, KeyPresence::kPresent},
      {"encrypted key read as plain", "encrypted.key", false, "", false, KeyPresence::kAbsent},
      {"file without a key, encrypted", "no key.pem", true, "right", false, KeyPresence::kAbsent},
      {"file without a key, plain", "no key.pem", false, "", false, KeyPresence::kAbsent},
      {"missing file, encrypted", "missing.key", true, "right", false, KeyPresence::kAbsent},
      {"missing file, plain", "missing.key", false, "", false, KeyPresence::kAbsent},
      {"missing directory", "file/below.key", false, "", false, KeyPresence::kAbsent},
      {"directory at the path, encrypted", "directory.key", true, "right", false,
       KeyPresence::kCheckFailed},
      {"directory at the path, plain", "directory.key", false, "", false, KeyPresence::kCheckFailed},
      {"FIFO at the path", "fifo.key", false, "", false, KeyPresence::kCheckFailed},
      {"no descriptor left, encrypted", "encrypted.key", true, "right", true,
       KeyPresence::kCheckFailed},
      {"no descriptor left, plain", "plain.key", false, "", true, KeyPresence::kCheckFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = box_.Path(c.file);
    std::unique_ptr<IPrivateKeyInstaller> installer;
    if (c.encrypted) {
      installer = std::make_unique<FilePemPrivateKeyInstaller>(path.c_str(), kFeatureId,
                                                               Answering(c.password));
    } else {
      installer = std::make_unique<UnencryptedFilePemPrivateKeyInstaller>(path.c_str());
    }
    // Each check runs in a child, which may run out of descriptors.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.noDescriptors) {
        struct rlimit few {};
        ::getrlimit(RLIMIT_NOFILE, &few);
        few.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &few);
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
      }
      calls_ = 0;
      const KeyPresence found = installer->FindPrivateKey();
      const int findCalls = calls_;
      bool agrees = installer->IsPrivateKeyInstalled() == (found == KeyPresence::kPresent);
      // LoadPrivateKey answers the same, asking as often, and hands over
      // the key of the file exactly when it is in place.
      tovssl::CKeyPair loaded;
      calls_ = 0;
      agrees = agrees && installer->LoadPrivateKey(loaded) == found && calls_ == findCalls &&
               loaded.HasPrivateKey() == (found == KeyPresence::kPresent);
      if (agrees && loaded.HasPrivateKey()) {
        CGrowableBuffer bytes;
        agrees = loaded.PkToBinPKCS8(bytes) && Bytes(bytes) == Pkcs8InFile(path, c.password);
      }
      ::_exit(agrees ? static_cast<int>(found) : 99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(c.expected));
  }
}

TEST_F(PrivateKeyInstallerTest, RegistryLoadHandsOverTheStoredKey) {
  RegistryPrivateKeyInstaller installer(ProductKeyPath().c_str(), "Group Name");
  tovssl::CKeyPair loaded;
  EXPECT_EQ(installer.LoadPrivateKey(loaded), libsecure::KeyPresence::kAbsent);
  EXPECT_FALSE(loaded.HasPrivateKey());

  ASSERT_TRUE(installer.Install(key_a_));
  EXPECT_EQ(installer.LoadPrivateKey(loaded), libsecure::KeyPresence::kPresent);
  EXPECT_EQ(Pkcs8Of(loaded), Pkcs8Of(key_a_));

  installer.Remove();
  tovssl::CKeyPair untouched;
  EXPECT_EQ(installer.LoadPrivateKey(untouched), libsecure::KeyPresence::kAbsent);
  EXPECT_FALSE(untouched.HasPrivateKey());
}

TEST_F(PrivateKeyInstallerTest, MissingKeyFileNeverAsksForThePassword) {
  const std::string path = box_.Path("missing.key");
  FilePemPrivateKeyInstaller counting(path.c_str(), kFeatureId, Answering("unused"));
  EXPECT_FALSE(counting.IsPrivateKeyInstalled());
  EXPECT_EQ(calls_, 0);

  FilePemPrivateKeyInstaller empty(path.c_str(), kFeatureId, RetrieveInstancePasswordCb());
  EXPECT_FALSE(empty.IsPrivateKeyInstalled());
  empty.Remove();
}

TEST_F(PrivateKeyInstallerTest, EmptyCallbackRaisesWhereAPasswordIsNeeded) {
  const std::string path = box_.Path("instance.key");
  FilePemPrivateKeyInstaller empty(path.c_str(), kFeatureId, RetrieveInstancePasswordCb());
  EXPECT_THROW(empty.Install(key_a_), std::bad_function_call);
  EXPECT_FALSE(testing_support::PathExists(path));

  ASSERT_TRUE(UnencryptedFilePemPrivateKeyInstaller(path.c_str()).Install(key_a_));
  EXPECT_THROW(empty.IsPrivateKeyInstalled(), std::bad_function_call);
  EXPECT_EQ(Pkcs8InFile(path, ""), Pkcs8Of(key_a_));
}

TEST_F(PrivateKeyInstallerTest, EmptyPasswordWritesNoKey) {
  const std::string path = box_.Path("instance.key");
  FilePemPrivateKeyInstaller installer(path.c_str(), kFeatureId, Answering(""));
  EXPECT_FALSE(installer.Install(key_a_));
  EXPECT_FALSE(testing_support::PathExists(path));
}

TEST_F(PrivateKeyInstallerTest, FailedFileWriteKeepsTheOldKey) {
  using tovplatform::fault::Op;
  const std::string dir = box_.Path("keys/");
  const std::string path = dir + "instance.key";
  std::filesystem::create_directories(dir);
  FilePemPrivateKeyInstaller encrypted(path.c_str(), kFeatureId, Answering("pw"));
  UnencryptedFilePemPrivateKeyInstaller plain(path.c_str());
  const struct {
    IPrivateKeyInstaller& installer;
    const char* password;
  } forms[] = {{encrypted, "pw"}, {plain, ""}};

  // The encoder refusing, and the write failing once the new key is on
  // disk beside the old one but not yet in its place.
  for (Op op : {Op::kKeyWrite, Op::kWrite}) {
    for (const auto& form : forms) {
      SCOPED_TRACE(std::string("op ") + std::to_string(static_cast<unsigned>(op)) + ", password \"" +
                   form.password + "\"");
      ASSERT_TRUE(form.installer.Install(key_a_));
      testing_support::ScopedFault fault(op);
      EXPECT_FALSE(form.installer.Install(key_b_));
      EXPECT_EQ(Pkcs8InFile(path, form.password), Pkcs8Of(key_a_));
      // Nothing of the new key is left beside the old one.
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(names, std::vector<std::string>{"instance.key"});
    }
  }
}

TEST_F(PrivateKeyInstallerTest, ReplacedKeyFileIsPrivateWhateverTheOldModeWas) {
  const std::string path = box_.Path("instance.key");
  FilePemPrivateKeyInstaller encrypted(path.c_str(), kFeatureId, Answering("pw"));
  UnencryptedFilePemPrivateKeyInstaller plain(path.c_str());
  for (tovcert::store::IPrivateKeyInstaller& installer :
       std::vector<std::reference_wrapper<tovcert::store::IPrivateKeyInstaller>>{encrypted, plain}) {
    ASSERT_TRUE(testing_support::WriteText(path, "an old, readable key file"));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(installer.Install(key_a_));
    EXPECT_EQ(testing_support::FileMode(path), 0600);
  }
}

}  // namespace
