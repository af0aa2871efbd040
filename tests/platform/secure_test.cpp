// The key provider: the machine secret, instance passwords and the
// protected key storage in "hklm.ini".
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/secure.h"
#include "tests/support/byte_text.h"
#include "tests/support/key_bytes.h"
#include "tests/support/listing.h"
#include "tests/support/run.h"
#include "tests/support/run_together.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"

namespace {

using testing_support::FileMode;
using testing_support::PathExists;
using testing_support::ReadText;

// The tests spell out this path because the key functions take just the last part of it: a key
// saved as "UA Main Site" lands in the section kProductKey + "\\UA Main Site".
constexpr const char* kProductKey = "Software\\Example Company\\Example Server\\1.0";

// Returns the provider's password as plain text; an empty string means that the provider gave
// none. Where no secret exists yet, the call makes machine.secret as a side effect, which several
// tests use to put one in place.
std::string Password(std::uint32_t id) {
  libsecure::CPassword password;
  libsecure::GetKeyProvider()->RetrieveInstancePassword(id, password);
  tovwin::CString text;
  password.GetPlainText(text);
  return text.str();
}

// What the peer program answers, run as a separate process (fork and exec).
std::string Peer(const std::string& command, const std::string& argument) {
  // The status is checked with EXPECT because gtest's ASSERT macros return without a value and so
  // cannot stand in a function that returns one.
  const testing_support::RunResult result = testing_support::Run({LIBCERT_SECURE_PEER, command, argument});
  EXPECT_EQ(result.status, 0) << result.out;
  return result.out;
}

// An empty text passes too, since it holds no character outside the set; the caller checks the
// length as well.
bool IsBase64Url(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST(KeyProvider, SecretIsMadeOnceAndPasswordsAreStableAcrossProcesses) {
  testing_support::Sandbox sandbox;
  // RegistryDir() ends in a slash, so file names are appended to it directly.
  const std::string secret_path = sandbox.RegistryDir() + "machine.secret";
  ASSERT_FALSE(PathExists(secret_path));

  const std::string first = Password(1);
  // The 32 bytes make ten groups of three, giving 40 characters, and two bytes over, giving 3
  // more.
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
  // The ids 1, 0x100 and 0x01000000 set a single bit in different bytes, and 0 and 0xFFFFFFFF are
  // the ends of the range, so a derivation that dropped a byte of the id would make two passwords
  // equal and the set smaller than six.
  for (std::uint32_t id : {0u, 1u, 2u, 0x100u, 0x01000000u, 0xFFFFFFFFu}) passwords.insert(Password(id));
  EXPECT_EQ(passwords.size(), 6u);
  // The peer parses its argument with base 0, so "0x100" is taken as hexadecimal, 256.
  EXPECT_EQ(Peer("password", "0x100"), Password(0x100));

  struct stat after {};
  ASSERT_EQ(::stat(secret_path.c_str(), &after), 0);
  // The same inode shows that the file was not replaced, which equal contents alone would not
  // tell.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadText(secret_path), secret);
}

TEST(KeyProvider, AnotherMachineSecretGivesOtherPasswords) {
  testing_support::Sandbox sandbox;
  const std::string first = Password(5);
  // Thirty-two bytes is the length the provider gives its own secret, so the replacement differs
  // in content and not in form.
  ASSERT_TRUE(testing_support::WriteText(sandbox.RegistryDir() + "machine.secret",
                                         std::string(32, '\x5A')));
  // The same process asks again, so the provider has to read the file afresh instead of keeping
  // the secret from the first call.
  EXPECT_NE(Password(5), first);
  // A damaged secret is never replaced (the stored keys depend on it), and
  // no password comes from it.
  ASSERT_TRUE(testing_support::WriteText(sandbox.RegistryDir() + "machine.secret", "short"));
  EXPECT_EQ(Password(5), "");
  EXPECT_EQ(ReadText(sandbox.RegistryDir() + "machine.secret"), "short");
}

TEST(KeyProviderConcurrency, ProcessesStartingTogetherAgreeOnOneSecret) {
  testing_support::Sandbox sandbox;
  // The pipe is made before the processes start so that they inherit its writing end.
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  const std::vector<int> statuses = testing_support::RunTogether(4, [&](int) {
    // Each line is 44 bytes and goes out in one write. Writes to a pipe of up to PIPE_BUF bytes
    // are atomic, so the lines of the four processes cannot mix.
    const std::string line = Password(7) + "\n";
    return ::write(results[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
  });
  ::close(results[1]);
  ASSERT_EQ(statuses, (std::vector<int>{0, 0, 0, 0}));
  std::string lines;
  char chunk[512];
  // Reading ends when read returns 0, which needs every writing end closed; had the parent kept
  // its own open, the loop would block for good. The 176 bytes fit in the pipe, so no writer waits
  // for this reader.
  for (ssize_t n; (n = ::read(results[0], chunk, sizeof chunk)) > 0;) lines.append(chunk, static_cast<std::size_t>(n));
  ::close(results[0]);

  // The parent derives its password from the file that survived the race. A process that had used
  // a secret of its own, later overwritten, would have printed a different line.
  const std::string expected = Password(7) + "\n";
  EXPECT_EQ(lines, expected + expected + expected + expected);
  EXPECT_EQ(testing_support::FilesIn(sandbox.RegistryDir()), std::vector<std::string>{"machine.secret"});  // no temporary left behind
}

// Builds the same 329 bytes on each call: a 29-byte readable marker, which a test can search for
// in the stored file, and 300 binary bytes.
CGrowableBuffer KeyBytes() {
  CGrowableBuffer bytes(16);
  const std::string marker = "PRIVATE-KEY-MARKER-0123456789";
  bytes.Append(marker.data(), marker.size());
  // As 37 is odd, the first 256 steps give every byte value once (11, 48, 85 and so on), zero
  // included, so code that took the key for a C string would cut it short.
  for (int i = 0; i < 300; ++i) {
    const unsigned char b = static_cast<unsigned char>(i * 37 + 11);
    bytes.Append(&b, 1);
  }
  return bytes;
}

TEST(KeyStorage, SavedKeyIsStoredEncryptedAndComesBackIntact) {
  testing_support::Sandbox sandbox;
  const CGrowableBuffer bytes = KeyBytes();
  libsecure::keyutils::SaveKeyToRegistry(bytes, "UA Main Site");

  const std::string ini = ReadText(sandbox.RegistryDir() + "hklm.ini");
  // The match spans the line break, so the value has to stand directly below its section's header.
  EXPECT_NE(ini.find(std::string("[") + kProductKey + "\\UA Main Site]\nKey="), std::string::npos) << ini;
  EXPECT_EQ(ini.find("PRIVATE-KEY-MARKER"), std::string::npos);
  // The first 24 base64 characters stand for 18 bytes, exactly "PRIVATE-KEY-MARKER". A key that
  // was merely encoded would begin with them.
  EXPECT_EQ(ini.find(testing_support::Base64(testing_support::Bytes(bytes)).substr(0, 24)), std::string::npos);
  EXPECT_EQ(FileMode(sandbox.RegistryDir() + "hklm.ini"), 0600);

  EXPECT_TRUE(libsecure::keyutils::IsPrivateKeyInstalled("UA Main Site"));
  // The seal is bound to the name in lower case, as the reader script further down shows, so
  // another spelling finds the entry and can open it too.
  EXPECT_TRUE(libsecure::keyutils::IsPrivateKeyInstalled("ua main site"));  // one registry key
  EXPECT_FALSE(libsecure::keyutils::IsPrivateKeyInstalled("UA Other Site"));
  EXPECT_EQ(Peer("installed", "UA Main Site"), "yes");
  CGrowableBuffer loaded;
  ASSERT_TRUE(libsecure::keyutils::LoadKeyFromRegistry("UA Main Site", loaded));
  // The sizes must agree before memcmp runs, or it could read past the end of a shorter buffer.
  ASSERT_EQ(loaded.GetSize(), bytes.GetSize());
  EXPECT_EQ(std::memcmp(loaded.GetData(), bytes.GetData(), bytes.GetSize()), 0);

  // Removal as the key installers do it: delete the subkey below the product key.
  tovwin::CRegKey product;
  // The key is opened for change because a key opened to read refuses RecurseDeleteKey.
  ASSERT_EQ(product.Open("hklm.ini", kProductKey, tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  ASSERT_EQ(product.RecurseDeleteKey("UA Main Site"), tovwin::kRegSuccess);
  EXPECT_FALSE(libsecure::keyutils::IsPrivateKeyInstalled("UA Main Site"));
  // The buffer still holds the key from the successful load above. A failed load has to empty it,
  // so that a caller is not left with a key that is gone.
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
  // The stored value is base64 of a version byte 1, a 12-byte nonce, and the ciphertext with its
  // 16-byte tag: the 329 test bytes become 1 + 12 + 329 + 16 = 358. The version byte and the
  // lower-case name are authenticated along with it. Both HMACs use the same secret, and their
  // different labels keep the passwords apart from the storage key. The feature id enters as four
  // bytes, highest first. A raw string is needed so that Python, not C++, interprets the
  // backslashes.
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
  // Writes each byte as two lower-case digits, high half first, as Python's hex() does: 'P', 0x50,
  // becomes "50".
  for (std::size_t i = 0; i < bytes.GetSize(); ++i) {
    static const char kDigits[] = "0123456789abcdef";
    hex.push_back(kDigits[bytes.GetData()[i] >> 4]);
    hex.push_back(kDigits[bytes.GetData()[i] & 15]);
  }
  // The script prints the password first and the decrypted key second, each ending in a newline.
  EXPECT_EQ(result.out, Password(0x2A) + "\n" + hex + "\n");
}

TEST(KeyStorage, NothingIsStoredForAnEmptyKeyOrName) {
  testing_support::Sandbox sandbox;
  // The 16 passed to the constructor adds no content; the buffer is still empty.
  EXPECT_FALSE(libsecure::GetKeyProvider()->SaveKey(CGrowableBuffer(16), "UA Main Site"));
  EXPECT_FALSE(libsecure::GetKeyProvider()->SaveKey(KeyBytes(), ""));
  EXPECT_FALSE(libsecure::GetKeyProvider()->SaveKey(KeyBytes(), nullptr));
  EXPECT_FALSE(libsecure::keyutils::IsPrivateKeyInstalled("UA Main Site"));
  // The refusal comes before any write, so not even an empty registry file appears.
  EXPECT_FALSE(PathExists(sandbox.RegistryDir() + "hklm.ini"));
}

// Writes the value through the registry itself, past the provider's sealing, so a test can store
// what SaveKey would not produce. A failed ASSERT leaves only this helper; the calling test
// carries on with the failure recorded.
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
  // The cases fail at different steps: some values do not decode to a sealed key at all, while
  // others decode but do not pass authentication. The copied value is intact and fails only
  // because the seal is bound to the name "Site".
  const Case cases[] = {
      {"one character changed", "Site",
       [](const testing_support::Sandbox&, const std::string& stored) {
         std::string changed = stored;
         // Swapping in 'A' or 'B' always changes the character and keeps the base64 valid.
         // Character 30 falls in bytes 22 and 23, past the 13 bytes of version and nonce, so it is
         // the ciphertext that changes.
         changed[30] = changed[30] == 'A' ? 'B' : 'A';
         SetStored("Site", changed);
       }},
      {"truncated", "Site",
       [](const testing_support::Sandbox&, const std::string& stored) {
         // Eight characters are two whole base64 groups, so the rest still decodes: 480 characters
         // become 472, and 358 bytes become 354. The seal, not the decoder, has to notice.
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
    ASSERT_EQ(key.Open("hklm.ini", (std::string(kProductKey) + "\\Site").c_str(), tovwin::kRegOpenToRead),
              tovwin::kRegSuccess);
    ASSERT_EQ(key.QueryStringValue("Key", stored), tovwin::kRegSuccess);
    c.tamper(sandbox, stored.str());

    EXPECT_FALSE(libsecure::keyutils::IsPrivateKeyInstalled(c.checked));
    // A value that was read but does not open counts as absent; kCheckFailed is kept for when the
    // reading itself fails.
    EXPECT_EQ(libsecure::keyutils::FindPrivateKey(c.checked), libsecure::KeyPresence::kAbsent);
    CGrowableBuffer loaded;
    EXPECT_FALSE(libsecure::keyutils::LoadKeyFromRegistry(c.checked, loaded));
    EXPECT_TRUE(loaded.IsEmpty());
  }
}

// What the registry directory holds: each entry's mode and contents.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  // With an error code the iterator does not throw for a missing directory, and the snapshot is
  // simply empty, as the case without a registry needs.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string path = entry.path().string();
    std::string& seen = entries[entry.path().filename().string()];
    seen = std::to_string(FileMode(path)) + ":";
    struct stat st {};
    // lstat looks at a link itself, not its target. Only regular files below 1 MiB are read, so
    // the registry grown past 64 MiB is compared by mode, owner and size. A 32-byte secret of root
    // gives "384:", its contents, then ":0:32", 384 being 0600 in decimal.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 20)) seen += ReadText(path);
    if (::lstat(path.c_str(), &st) == 0) seen += ":" + std::to_string(st.st_uid) + ":" + std::to_string(st.st_size);
  }
  return entries;
}

// Turns the answer into a word so that a failed comparison prints something readable.
std::string Presence(libsecure::KeyPresence presence) {
  switch (presence) {
    case libsecure::KeyPresence::kPresent: return "present";
    case libsecure::KeyPresence::kAbsent: return "absent";
    case libsecure::KeyPresence::kCheckFailed: return "check failed";
  }
  return "?";
}

// Serves as both user and group id in the chown cases; it only has to differ from the user running
// the tests, which is root whenever those cases run.
constexpr uid_t kOtherUser = 65534;

// A key is "absent" only when it truly is not there or does not open. When
// the check itself cannot be made (the secret or the registry cannot be
// read, is damaged or cannot be trusted) the answer says so, for a caller
// would otherwise delete a working certificate and make a new identity.
// Answering never creates, replaces or changes a file.
TEST(KeyStorage, FindKeyTellsAFailedCheckFromAnAbsentKey) {
  using libsecure::KeyPresence;
  using Setup = std::function<bool(const std::string& dir)>;
  // Returns true whatever happens, just to chain with &&; a save that failed would show in the
  // answer the case expects.
  auto save = [](const char* name) {
    libsecure::keyutils::SaveKeyToRegistry(KeyBytes(), name);
    return true;
  };
  // Rewrites the file with the text added, then sets 0600 again so that the added text, not the
  // mode, is what the provider objects to.
  auto append = [](const std::string& path, const std::string& text) {
    return testing_support::WriteText(path, ReadText(path) + text) && ::chmod(path.c_str(), 0600) == 0;
  };
  struct Case {
    const char* what;
    bool needs_root;
    Setup setup;
    KeyPresence expected;
  };
  // A missing secret gives "absent", since nothing stored can be opened without it, and the lookup
  // must not make a new one. A damaged registry gives "present" if the key found still opens, and
  // "check failed" otherwise. In the hiding case the later "Key=AAAA" overrides the real value and
  // decodes to three bytes that cannot open, yet the damage keeps the answer from being "absent".
  const Case cases[] = {
      {"no registry at all", false, [](const std::string&) { return true; }, KeyPresence::kAbsent},
      {"only another key stored", false, [&](const std::string&) { return save("Other"); }, KeyPresence::kAbsent},
      {"key without its value", false,
       [&](const std::string&) {
         tovwin::CRegKey key;
         return save("Site") &&
                key.Open("hklm.ini", (std::string(kProductKey) + "\\Site").c_str(),
                         tovwin::kRegOpenToChange) == 0 &&
                key.DeleteValue("Key") == 0;
       },
       KeyPresence::kAbsent},
      {"sealed under another secret", false,
       [&](const std::string& dir) {
         return save("Site") && testing_support::WriteText(dir + "machine.secret", std::string(32, 'k'));
       },
       KeyPresence::kAbsent},
      {"no secret any more", false,
       [&](const std::string& dir) { return save("Site") && ::unlink((dir + "machine.secret").c_str()) == 0; },
       KeyPresence::kAbsent},
      {"stored key present", false, [&](const std::string&) { return save("Site"); }, KeyPresence::kPresent},
      {"secret with one byte appended", false,
       [&](const std::string& dir) { return save("Site") && append(dir + "machine.secret", "x"); },
       KeyPresence::kCheckFailed},
      {"secret much too long", false,
       [&](const std::string& dir) { return save("Site") && append(dir + "machine.secret", std::string(4096, 'x')); },
       KeyPresence::kCheckFailed},
      {"secret cut short", false,
       [&](const std::string& dir) { return save("Site") && ::truncate((dir + "machine.secret").c_str(), 31) == 0; },
       KeyPresence::kCheckFailed},
      {"secret that cannot be read (a directory)", false,
       [&](const std::string& dir) {
         const std::string secret = dir + "machine.secret";
         // A directory in the file's place cannot be read even by root, whom missing permission
         // bits would not stop.
         return save("Site") && ::unlink(secret.c_str()) == 0 && ::mkdir(secret.c_str(), 0700) == 0;
       },
       KeyPresence::kCheckFailed},
      {"secret writable by its group", false,
       [&](const std::string& dir) { return save("Site") && ::chmod((dir + "machine.secret").c_str(), 0660) == 0; },
       KeyPresence::kCheckFailed},
      {"secret of another user", true,
       [&](const std::string& dir) {
         return save("Site") && ::chown((dir + "machine.secret").c_str(), kOtherUser, kOtherUser) == 0;
       },
       KeyPresence::kCheckFailed},
      {"registry over the reader's 64 MiB", false,
       [&](const std::string& dir) { return save("Site") && ::truncate((dir + "hklm.ini").c_str(), (64 << 20) + 1) == 0; },
       KeyPresence::kCheckFailed},
      {"registry that cannot be read (a directory)", false,
       [&](const std::string& dir) {
         const std::string ini = dir + "hklm.ini";
         return save("Site") && std::rename(ini.c_str(), (dir + "old.ini").c_str()) == 0 &&
                ::mkdir(ini.c_str(), 0700) == 0;
       },
       KeyPresence::kCheckFailed},
      {"registry of another user", true,
       [&](const std::string& dir) { return save("Site") && ::chown((dir + "hklm.ini").c_str(), kOtherUser, kOtherUser) == 0; },
       KeyPresence::kCheckFailed},
      {"registry directory writable by others", false,
       [&](const std::string& dir) { return save("Site") && ::chmod(dir.c_str(), 0777) == 0; },
       KeyPresence::kCheckFailed},
      {"damaged registry without the key", false,
       [&](const std::string& dir) { return save("Other") && append(dir + "hklm.ini", "[Software\\Site\n"); },
       KeyPresence::kCheckFailed},
      {"damaged registry whose line hides the key's value", false,
       [&](const std::string& dir) { return save("Site") && append(dir + "hklm.ini", "garbage\nKey=AAAA\n"); },
       KeyPresence::kCheckFailed},
      {"damaged registry, the key read and opening", false,
       [&](const std::string& dir) { return save("Site") && append(dir + "hklm.ini", "garbage\n"); },
       KeyPresence::kPresent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) {
      GTEST_LOG_(INFO) << "skipped, needs root to chown: " << c.what;
      continue;
    }
    testing_support::Sandbox sandbox;
    ASSERT_TRUE(c.setup(sandbox.RegistryDir()));
    // Taken after the setup, so whatever saving and tampering left behind belongs to the starting
    // state.
    const std::map<std::string, std::string> before = Snapshot(sandbox.RegistryDir());

    EXPECT_EQ(Presence(libsecure::keyutils::FindPrivateKey("Site")), Presence(c.expected));
    // The functions that answer with a bool give false both for an absent key and for a failed
    // check; FindPrivateKey and LoadPrivateKey are the ones that tell them apart.
    EXPECT_EQ(libsecure::GetKeyProvider()->HasKey("Site"), c.expected == KeyPresence::kPresent);
    EXPECT_EQ(libsecure::keyutils::IsPrivateKeyInstalled("Site"), c.expected == KeyPresence::kPresent);
    CGrowableBuffer loaded;
    EXPECT_EQ(libsecure::keyutils::LoadKeyFromRegistry("Site", loaded), c.expected == KeyPresence::kPresent);
    EXPECT_EQ(loaded.GetSize(), c.expected == KeyPresence::kPresent ? KeyBytes().GetSize() : 0u);
    // Loading tells the same, in one read.
    CGrowableBuffer both;
    EXPECT_EQ(Presence(libsecure::keyutils::LoadPrivateKey("Site", both)), Presence(c.expected));
    EXPECT_EQ(both.GetSize(), loaded.GetSize());
    EXPECT_EQ(Snapshot(sandbox.RegistryDir()), before);
  }
}

// Running out of file descriptors (as under `ulimit -n`) is a check that
// could not be made, never an absent key.
TEST(KeyStorage, FindKeyWithoutFileDescriptorsIsAFailedCheck) {
  testing_support::Sandbox sandbox;
  libsecure::keyutils::SaveKeyToRegistry(KeyBytes(), "Site");
  ASSERT_EQ(libsecure::keyutils::FindPrivateKey("Site"), libsecure::KeyPresence::kPresent);
  // Runs in a process of its own, because the lowered limit and the used-up descriptors would
  // otherwise break the rest of the test program.
  const std::vector<int> statuses = testing_support::RunTogether(1, [](int) {
    const rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
    // Duplicates descriptor 0 until none is left. The errno check after the loop makes sure it
    // ended for that reason and not because descriptor 0 was closed.
    while (::dup(0) >= 0) {
    }
    if (errno != EMFILE) return 11;
    const libsecure::KeyPresence found = libsecure::keyutils::FindPrivateKey("Site");
    // The exit status names the outcome: 0 for the failed check expected, 1 for absent, 2 for
    // present, while 10 and 11 mean that the setup did not work.
    return found == libsecure::KeyPresence::kCheckFailed ? 0 : found == libsecure::KeyPresence::kAbsent ? 1 : 2;
  });
  EXPECT_EQ(statuses, std::vector<int>{0});
  EXPECT_EQ(libsecure::keyutils::FindPrivateKey("Site"), libsecure::KeyPresence::kPresent);
}

// A registry directory or secret that someone else controls (made before
// the server first ran, say) is never used: no password comes from a
// secret that another user may know, and nothing is stored there.
TEST(KeyProvider, RegistryDirectoryOrSecretThatOthersControlIsNeverUsed) {
  struct Case {
    const char* what;
    bool needs_root;
    // Returns 0 on success, like the system calls it wraps.
    std::function<int(const std::string& dir)> make;
  };
  const Case cases[] = {
      {"directory writable by others", false, [](const std::string& dir) { return ::chmod(dir.c_str(), 0777); }},
      {"directory of another user", true, [](const std::string& dir) { return ::chown(dir.c_str(), kOtherUser, kOtherUser); }},
      {"secret writable by others", false,
       [](const std::string& dir) { return ::chmod((dir + "machine.secret").c_str(), 0602); }},
      {"secret of another user", true,
       [](const std::string& dir) { return ::chown((dir + "machine.secret").c_str(), kOtherUser, kOtherUser); }},
      {"secret as a link to a secret elsewhere", false,
       [](const std::string& dir) {
         const std::string secret = dir + "machine.secret";
         // The secret moves to the parent of the registry directory, and the link's relative
         // target is resolved from the directory holding the link, so it leads to that same file.
         // Contents, owner and mode stay acceptable; only the link gives cause to refuse.
         return std::rename(secret.c_str(), (dir + "../planted.secret").c_str()) == 0
                    ? ::symlink("../planted.secret", secret.c_str())
                    : -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) {
      GTEST_LOG_(INFO) << "skipped, needs root to chown: " << c.what;
      continue;
    }
    testing_support::Sandbox sandbox;
    const std::string dir = sandbox.RegistryDir();
    // The planted secret, as another user would leave it.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // Length and mode are those of a proper secret, so a refusal can come only from what the case
    // changes next.
    ASSERT_TRUE(testing_support::WriteText(dir + "machine.secret", std::string(32, 'p')));
    ASSERT_EQ(::chmod((dir + "machine.secret").c_str(), 0600), 0);
    ASSERT_EQ(c.make(dir), 0);
    const std::map<std::string, std::string> before = Snapshot(dir);

    EXPECT_EQ(Password(1), "");
    EXPECT_FALSE(libsecure::GetKeyProvider()->SaveKey(KeyBytes(), "Site"));
    // No key was ever stored here, so either of the other two answers is accepted.
    EXPECT_NE(libsecure::keyutils::FindPrivateKey("Site"), libsecure::KeyPresence::kPresent);
    EXPECT_EQ(Snapshot(dir), before);
  }
}

// Storing a key reads and writes the registry once, not once to create its
// key and again to set its value: the second write is made to fail, and
// the key is stored all the same.
TEST(KeyStorage, SavingAKeyWritesTheRegistryOnce) {
  testing_support::Sandbox sandbox;
  ASSERT_FALSE(Password(1).empty());  // the secret is in place: no write left for it
  {
    // The fault lives only in this inner block, so the lookups below run without it.
    testing_support::ScopedFault second_write(tovplatform::fault::Op::kWrite, 2);
    EXPECT_TRUE(libsecure::GetKeyProvider()->SaveKey(KeyBytes(), "Site"));
  }
  EXPECT_EQ(libsecure::keyutils::FindPrivateKey("Site"), libsecure::KeyPresence::kPresent);
  EXPECT_NE(ReadText(sandbox.RegistryDir() + "hklm.ini").find("\\Site]\nKey="), std::string::npos);
}

TEST(Password, CopiesAndReplacementsKeepTheirOwnText) {
  libsecure::CPassword password("first");
  // Copied before the original changes, so it must still give "first" after SetPlainText; the
  // assignment further down then replaces that text.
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

// A registry directory that is a link to a directory that is not there
// (a volume not mounted yet, say) holds the keys somewhere that cannot be
// reached: that is a check that could not be made, not an absent key, for
// which a caller would delete a working certificate. Nothing is created,
// neither at the link nor where it leads.
TEST(KeyStorage, RegistryDirectoryLinkedToAMissingDirectoryIsAFailedCheck) {
  testing_support::Sandbox sandbox;
  libsecure::keyutils::SaveKeyToRegistry(KeyBytes(), "Site");
  ASSERT_EQ(libsecure::keyutils::FindPrivateKey("Site"), libsecure::KeyPresence::kPresent);
  const std::string dir = sandbox.RegistryDir();
  // Drops the trailing slash, because rename and symlink have to act on the directory's own name,
  // and a path ending in a slash would be followed through the link.
  const std::string link = dir.substr(0, dir.size() - 1);
  const std::string away = sandbox.Path("unmounted");
  ASSERT_EQ(std::rename(link.c_str(), away.c_str()), 0);
  ASSERT_EQ(::symlink(away.c_str(), link.c_str()), 0);
  // While its target exists the linked directory works, so the failure below comes from the
  // missing target and not from the link as such.
  ASSERT_EQ(libsecure::keyutils::FindPrivateKey("Site"), libsecure::KeyPresence::kPresent);
  // Moving the target away leaves the link dangling while the stored key still exists under
  // "kept".
  ASSERT_EQ(std::rename(away.c_str(), sandbox.Path("kept").c_str()), 0);

  EXPECT_EQ(Presence(libsecure::keyutils::FindPrivateKey("Site")), Presence(libsecure::KeyPresence::kCheckFailed));
  CGrowableBuffer loaded;
  EXPECT_EQ(Presence(libsecure::keyutils::LoadPrivateKey("Site", loaded)),
            Presence(libsecure::KeyPresence::kCheckFailed));
  tovwin::CRegKey key;
  // Plain absence would be kRegFileNotFound, which is what a registry directory that does not
  // exist at all gives.
  EXPECT_EQ(key.Open("hklm.ini", kProductKey, tovwin::kRegOpenToRead), tovwin::kRegAccessDenied);
  EXPECT_FALSE(libsecure::GetKeyProvider()->SaveKey(KeyBytes(), "Other"));
  // Asking for a password normally makes a missing secret; here that must fail with an empty
  // answer instead of creating the directory the link points to.
  EXPECT_EQ(Password(1), "");
  EXPECT_FALSE(PathExists(away));
}

}  // namespace
