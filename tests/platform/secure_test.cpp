// The key provider: the machine secret, instance passwords and the
// protected key storage in "hklm.ini".
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/secure.h"
#include "tests/platform/fork_helpers.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::FileMode;
using testing_support::PathExists;
using testing_support::ReadText;

constexpr const char* kProductKey = "Software\\Example Company\\Example Server\\1.0";

std::string Password(std::uint32_t id) {
  libsecure::CPassword password;
  libsecure::GetKeyProvider()->RetrieveInstancePassword(id, password);
  tovwin::CString text;
  password.GetPlainText(text);
  return text.str();
}

// What the peer program answers, run as a separate process (fork and exec).
std::string Peer(const std::string& command, const std::string& argument) {
  const testing_support::RunResult result = testing_support::Run({LIBCERT_SECURE_PEER, command, argument});
  EXPECT_EQ(result.status, 0) << result.out;
  return result.out;
}

bool IsBase64Url(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST(KeyProvider, SecretIsMadeOnceAndPasswordsAreStableAcrossProcesses) {
  testing_support::Sandbox sandbox;
  const std::string secret_path = sandbox.RegistryDir() + "machine.secret";
  ASSERT_FALSE(PathExists(secret_path));

  const std::string first = Password(1);
  EXPECT_EQ(first.size(), 43u);  // 256 bits, base64url without padding
  EXPECT_TRUE(IsBase64Url(first)) << "not base64url";
  EXPECT_EQ(FileMode(secret_path), 0600);
  const std::string secret = ReadText(secret_path);
  ASSERT_EQ(secret.size(), 32u);
  struct stat before {};
  ASSERT_EQ(::stat(secret_path.c_str(), &before), 0);

  EXPECT_EQ(Password(1), first);
  EXPECT_EQ(Peer("password", "1"), first);
  std::set<std::string> passwords;
  for (std::uint32_t id : {0u, 1u, 2u, 0x100u, 0x01000000u, 0xFFFFFFFFu}) passwords.insert(Password(id));
  EXPECT_EQ(passwords.size(), 6u);
  EXPECT_EQ(Peer("password", "0x100"), Password(0x100));

  struct stat after {};
  ASSERT_EQ(::stat(secret_path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadText(secret_path), secret);
}

TEST(KeyProvider, AnotherMachineSecretGivesOtherPasswords) {
  testing_support::Sandbox sandbox;
  const std::string first = Password(5);
  ASSERT_TRUE(testing_support::WriteText(sandbox.RegistryDir() + "machine.secret",
                                         std::string(32, '\x5A')));
  EXPECT_NE(Password(5), first);
  // A damaged secret is never replaced (the stored keys depend on it), and
  // no password comes from it.
  ASSERT_TRUE(testing_support::WriteText(sandbox.RegistryDir() + "machine.secret", "short"));
  EXPECT_EQ(Password(5), "");
  EXPECT_EQ(ReadText(sandbox.RegistryDir() + "machine.secret"), "short");
}

TEST(KeyProviderConcurrency, ProcessesStartingTogetherAgreeOnOneSecret) {
  testing_support::Sandbox sandbox;
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  const std::vector<int> statuses = testing_support::RunTogether(4, [&](int) {
    const std::string line = Password(7) + "\n";
    return ::write(results[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
  });
  ::close(results[1]);
  ASSERT_EQ(statuses, (std::vector<int>{0, 0, 0, 0}));
  std::string lines;
  char chunk[512];
  for (ssize_t n; (n = ::read(results[0], chunk, sizeof chunk)) > 0;) lines.append(chunk, static_cast<std::size_t>(n));
  ::close(results[0]);

  const std::string expected = Password(7) + "\n";
  EXPECT_EQ(lines, expected + expected + expected + expected);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.RegistryDir())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"machine.secret"});  // no temporary left behind
}

CGrowableBuffer KeyBytes() {
  CGrowableBuffer bytes(16);
  const std::string marker = "PRIVATE-KEY-MARKER-0123456789";
  bytes.Append(marker.data(), marker.size());
  for (int i = 0; i < 300; ++i) {
    const unsigned char b = static_cast<unsigned char>(i * 37 + 11);
    bytes.Append(&b, 1);
  }
  return bytes;
}

std::string Base64Of(const CGrowableBuffer& bytes) {
  std::string out(4 * ((bytes.GetSize() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.GetData(),
                                static_cast<int>(bytes.GetSize()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(KeyStorage, SavedKeyIsStoredEncryptedAndComesBackIntact) {
  testing_support::Sandbox sandbox;
  const CGrowableBuffer bytes = KeyBytes();
  libsecure::keyutils::SaveKeyToRegistry(bytes, "UA Main Site");

  const std::string ini = ReadText(sandbox.RegistryDir() + "hklm.ini");
  EXPECT_NE(ini.find(std::string("[") + kProductKey + "\\UA Main Site]\nKey="), std::string::npos) << ini;
  EXPECT_EQ(ini.find("PRIVATE-KEY-MARKER"), std::string::npos);
  EXPECT_EQ(ini.find(Base64Of(bytes).substr(0, 24)), std::string::npos);
  EXPECT_EQ(FileMode(sandbox.RegistryDir() + "hklm.ini"), 0600);

  EXPECT_TRUE(libsecure::keyutils::IsPrivateKeyInstalled("UA Main Site"));
  EXPECT_TRUE(libsecure::keyutils::IsPrivateKeyInstalled("ua main site"));  // one registry key
  EXPECT_FALSE(libsecure::keyutils::IsPrivateKeyInstalled("UA Other Site"));
  EXPECT_EQ(Peer("installed", "UA Main Site"), "yes");
  CGrowableBuffer loaded;
  ASSERT_TRUE(libsecure::keyutils::LoadKeyFromRegistry("UA Main Site", loaded));
  ASSERT_EQ(loaded.GetSize(), bytes.GetSize());
  EXPECT_EQ(std::memcmp(loaded.GetData(), bytes.GetData(), bytes.GetSize()), 0);

  // Removal as the key installers do it: delete the subkey below the product key.
  tovwin::CRegKey product;
  ASSERT_EQ(product.Open("hklm.ini", kProductKey, 0), tovwin::kRegSuccess);
  ASSERT_EQ(product.RecurseDeleteKey("UA Main Site"), tovwin::kRegSuccess);
  EXPECT_FALSE(libsecure::keyutils::IsPrivateKeyInstalled("UA Main Site"));
  EXPECT_FALSE(libsecure::keyutils::LoadKeyFromRegistry("UA Main Site", loaded));
  EXPECT_TRUE(loaded.IsEmpty());
}

// The stored form read by an independent implementation, from nothing but
// the machine secret: instance passwords are HMAC-SHA256 in base64url and
// stored keys AES-256-GCM bound to their name. Keys stored by an earlier
// build must stay readable, so the form must not drift.
TEST(KeyStorage, StoredFormIsReadableFromTheSecretAlone) {
  testing_support::Sandbox sandbox;
  const CGrowableBuffer bytes = KeyBytes();
  libsecure::keyutils::SaveKeyToRegistry(bytes, "UA Main Site");
  static const char kReader[] = R"(
import base64, hashlib, hmac, struct, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
directory, key_path, name, feature = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4], 0)
secret = open(directory + 'machine.secret', 'rb').read()
password = hmac.new(secret, b'libsecure instance password\0' + struct.pack('>I', feature), hashlib.sha256).digest()
print(base64.urlsafe_b64encode(password).rstrip(b'=').decode())
section, stored = None, None
for line in open(directory + 'hklm.ini').read().split('\n'):
    if line.startswith('[') and line.endswith(']'):
        section = line[1:-1]
    elif section is not None and section.lower() == key_path.lower() and line.startswith('Key='):
        stored = base64.b64decode(line[4:], validate=True)
key = hmac.new(secret, b'libsecure key storage\0', hashlib.sha256).digest()
assert stored[0] == 1
print(AESGCM(key).decrypt(stored[1:13], stored[13:], b'\x01' + name.lower().encode()).hex())
)";
  const testing_support::RunResult result = testing_support::RunPython(
      kReader, {sandbox.RegistryDir(), std::string(kProductKey) + "\\UA Main Site", "UA Main Site", "0x2A"});
  ASSERT_EQ(result.status, 0) << result.out;
  std::string hex;
  for (std::size_t i = 0; i < bytes.GetSize(); ++i) {
    static const char kDigits[] = "0123456789abcdef";
    hex.push_back(kDigits[bytes.GetData()[i] >> 4]);
    hex.push_back(kDigits[bytes.GetData()[i] & 15]);
  }
  EXPECT_EQ(result.out, Password(0x2A) + "\n" + hex + "\n");
}

TEST(KeyStorage, NothingIsStoredForAnEmptyKeyOrName) {
  testing_support::Sandbox sandbox;
  EXPECT_FALSE(libsecure::GetKeyProvider()->SaveKey(CGrowableBuffer(16), "UA Main Site"));
  EXPECT_FALSE(libsecure::GetKeyProvider()->SaveKey(KeyBytes(), ""));
  EXPECT_FALSE(libsecure::GetKeyProvider()->SaveKey(KeyBytes(), nullptr));
  EXPECT_FALSE(libsecure::keyutils::IsPrivateKeyInstalled("UA Main Site"));
  EXPECT_FALSE(PathExists(sandbox.RegistryDir() + "hklm.ini"));
}

void SetStored(const std::string& name, const std::string& value) {
  tovwin::CRegKey key;
  ASSERT_EQ(key.Create("hklm.ini", (std::string(kProductKey) + "\\" + name).c_str()), tovwin::kRegSuccess);
  ASSERT_EQ(key.SetStringValue("Key", value.c_str()), tovwin::kRegSuccess);
}

TEST(KeyStorage, TamperedStoredKeyIsNotInstalled) {
  struct Case {
    const char* what;
    const char* checked;  // the name asked for afterwards
    std::function<void(const testing_support::Sandbox&, const std::string& stored)> tamper;
  };
  const Case cases[] = {
      {"one character changed", "Site",
       [](const testing_support::Sandbox&, const std::string& stored) {
         std::string changed = stored;
         changed[30] = changed[30] == 'A' ? 'B' : 'A';
         SetStored("Site", changed);
       }},
      {"truncated", "Site",
       [](const testing_support::Sandbox&, const std::string& stored) {
         SetStored("Site", stored.substr(0, stored.size() - 8));
       }},
      {"not base64", "Site", [](const testing_support::Sandbox&, const std::string&) { SetStored("Site", "!!!!"); }},
      {"empty", "Site", [](const testing_support::Sandbox&, const std::string&) { SetStored("Site", ""); }},
      {"copied to another name", "Other Site",
       [](const testing_support::Sandbox&, const std::string& stored) { SetStored("Other Site", stored); }},
      {"another machine secret", "Site",
       [](const testing_support::Sandbox& sandbox, const std::string&) {
         ASSERT_TRUE(testing_support::WriteText(sandbox.RegistryDir() + "machine.secret", std::string(32, 'k')));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::Sandbox sandbox;
    libsecure::keyutils::SaveKeyToRegistry(KeyBytes(), "Site");
    tovwin::CRegKey key;
    tovwin::CString stored;
    ASSERT_EQ(key.Open("hklm.ini", (std::string(kProductKey) + "\\Site").c_str(), 1), tovwin::kRegSuccess);
    ASSERT_EQ(key.QueryStringValue("Key", stored), tovwin::kRegSuccess);
    c.tamper(sandbox, stored.str());

    EXPECT_FALSE(libsecure::keyutils::IsPrivateKeyInstalled(c.checked));
    CGrowableBuffer loaded;
    EXPECT_FALSE(libsecure::keyutils::LoadKeyFromRegistry(c.checked, loaded));
    EXPECT_TRUE(loaded.IsEmpty());
  }
}

TEST(Password, CopiesAndReplacementsKeepTheirOwnText) {
  libsecure::CPassword password("first");
  libsecure::CPassword copy(password);
  password.SetPlainText("second");
  tovwin::CString text;
  copy.GetPlainText(text);
  EXPECT_STREQ(text, "first");
  copy = password;
  copy.GetPlainText(text);
  EXPECT_STREQ(text, "second");
  EXPECT_FALSE(copy.IsEmpty());
  EXPECT_TRUE(libsecure::CPassword().IsEmpty());
  text.Wipe();
  EXPECT_TRUE(text.IsEmpty());
}

}  // namespace
