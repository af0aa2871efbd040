// Private key files and key encodings, read back by the openssl command.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fault_seam_internal.h"
#include "platform/growable_buffer.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/key_writer.h"
#include "platform/ssl/pem_data.h"
#include "tests/support/directory_watch.h"
#include "tests/support/key_bytes.h"
#include "tests/support/listing.h"
#include "tests/support/openssl_keys.h"
#include "tests/support/peer_checks.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/umask0.h"

namespace {

using testing_support::OpenSsl;
using testing_support::OpenSslFails;
using testing_support::AttributeChanges;
using testing_support::FileMode;
using testing_support::ReadText;
using testing_support::WriteText;
using tovplatform::fault::Op;
using tovssl::CKeyPair;
using tovssl::pem_data_t;

class KeyFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return sandbox_.Path(name); }

  // A key pair with a key that the openssl command generated.
  CKeyPair Generated(const std::string& name, const std::vector<std::string>& genpkeyArgs) {
    CKeyPair keyPair = testing_support::MakeKeyPair(Path(name), genpkeyArgs);
    EXPECT_TRUE(keyPair.HasPrivateKey());
    return keyPair;
  }

  CKeyPair EcKey() { return Generated("ec.pem", testing_support::kEcP256Key); }

  testing_support::Sandbox sandbox_;
};

TEST_F(KeyFiles, EncryptedKeyOpensWithItsPasswordOnly) {
  testing_support::Umask0 umask0;
  CKeyPair keyPair = EcKey();
  const std::string path = Path("key.pem");
  ASSERT_TRUE(WriteText(path, "an older, wider file\n"));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(tovssl::WritePrivateKeyPEM(path.c_str(), "c0rrect horse", keyPair));
  EXPECT_EQ(FileMode(path), 0600);
  EXPECT_EQ(ReadText(path).find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), 0u);

  EXPECT_NE(OpenSsl({"pkey", "-in", path, "-passin", "pass:c0rrect horse"}).find("BEGIN PRIVATE KEY"),
            std::string::npos);
  EXPECT_TRUE(OpenSslFails({"pkey", "-in", path, "-passin", "pass:wrong"}));
  const std::string structure = OpenSsl({"asn1parse", "-in", path});
  for (const char* part : {":PBES2", ":PBKDF2", ":hmacWithSHA256", ":aes-256-cbc"}) {
    EXPECT_NE(structure.find(part), std::string::npos) << part << " missing in\n" << structure;
  }

  pem_data_t right(path.c_str(), "c0rrect horse");
  ASSERT_EQ(right.privateKeys.size(), 1u);
  EXPECT_EQ(EVP_PKEY_eq(right.privateKeys[0].get(), keyPair.GetKey()), 1);
  EXPECT_TRUE(pem_data_t(path.c_str(), "c0rrect horsE").privateKeys.empty());
  EXPECT_TRUE(pem_data_t(path.c_str()).privateKeys.empty());
}

// Passwords longer than OpenSSL's password buffer are written whole, as
// the reader takes them: the key opens with exactly that password, here,
// in the openssl command and in python's cryptography.
TEST_F(KeyFiles, LongPasswordsAreTakenWhole) {
  CKeyPair keyPair = EcKey();
  for (const std::size_t length : {1023u, 1024u, 1025u, 4096u}) {
    SCOPED_TRACE(length);
    std::string password;
    for (std::size_t i = 0; i < length; ++i) password += static_cast<char>('a' + i % 26);
    const std::string path = Path("long" + std::to_string(length) + ".pem");
    ASSERT_TRUE(tovssl::WritePrivateKeyPEM(path.c_str(), password.c_str(), keyPair));

    pem_data_t right(path.c_str(), password.c_str());
    ASSERT_EQ(right.privateKeys.size(), 1u);
    EXPECT_EQ(EVP_PKEY_eq(right.privateKeys[0].get(), keyPair.GetKey()), 1);
    // Cut off where a 1,024-byte buffer would cut it, it opens nothing.
    EXPECT_TRUE(pem_data_t(path.c_str(), password.substr(0, 1023).c_str()).privateKeys.empty() ||
                length == 1023);
    // The openssl command opens the envelope itself (its pkcs8 command,
    // not pkey, which reads a password into a 1,024-byte buffer), to the
    // key that was written.
    const std::string opened = Path("opened" + std::to_string(length) + ".pem");
    OpenSsl({"pkcs8", "-in", path, "-passin", "pass:" + password, "-out", opened});
    pem_data_t peer(opened.c_str());
    ASSERT_EQ(peer.privateKeys.size(), 1u);
    EXPECT_EQ(EVP_PKEY_eq(peer.privateKeys[0].get(), keyPair.GetKey()), 1);
    EXPECT_TRUE(OpenSslFails({"pkcs8", "-in", path, "-passin", "pass:" + password.substr(0, length - 1),
                              "-out", Path("shorter.pem")}));
    testing_support::PythonChecks(R"PY(
import sys
from cryptography.hazmat.primitives import serialization
data = open(sys.argv[1], 'rb').read()
try:
    serialization.load_pem_private_key(data, password=sys.argv[2].encode())
except ValueError as error:
    # Older releases (Debian 12's cryptography 38) load keys with
    # passwords of at most 1,023 bytes; openssl judged this one.
    if 'not supported by this backend' not in str(error):
        raise
    print('OK')
    sys.exit(0)
try:
    serialization.load_pem_private_key(data, password=sys.argv[2][:-1].encode())
    print('opened with a shorter password')
except ValueError:
    print('OK')
)PY",
                          {path, password});
  }
}

TEST_F(KeyFiles, UnencryptedKeyIsPkcs8) {
  testing_support::Umask0 umask0;
  CKeyPair keyPair = EcKey();
  const std::string path = Path("plain.pem");
  ASSERT_TRUE(tovssl::WriteUnencryptedPrivateKeyPEM(path.c_str(), keyPair));
  EXPECT_EQ(FileMode(path), 0600);
  const std::string text = ReadText(path);
  EXPECT_EQ(text.find("-----BEGIN PRIVATE KEY-----"), 0u);
  EXPECT_EQ(OpenSsl({"pkey", "-in", path}), text);  // openssl writes it back unchanged
}

// Every writer of a file that holds a key creates it 0600 and never
// changes its mode afterwards, whatever the umask lets through.
TEST_F(KeyFiles, KeyFilesAre0600FromTheFirstByte) {
  testing_support::Umask0 umask0;
  CKeyPair keyPair = EcKey();
  OpenSsl({"req", "-x509", "-key", Path("ec.pem"), "-subj", "/CN=k", "-days", "2", "-out",
           Path("cert.pem")});
  tovssl::CCertificate certificate;
  ASSERT_TRUE(certificate.Import(Path("cert.pem").c_str()));
  ASSERT_EQ(::mkdir(Path("keys").c_str(), 0755), 0);
  struct Case {
    const char* file;
    std::function<bool(const char*)> write;
  } cases[] = {
      {"encrypted.pem", [&](const char* p) { return tovssl::WritePrivateKeyPEM(p, "pw", keyPair); }},
      {"plain.pem", [&](const char* p) { return tovssl::WriteUnencryptedPrivateKeyPEM(p, keyPair); }},
      {"with_key.pem", [&](const char* p) { return certificate.ExportPEM(p, keyPair); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Path("keys/") + c.file;
    // Once new, once replacing a wider file.
    for (int round = 0; round < 2; ++round) {
      if (round == 1) {
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      }
      bool written = false;
      EXPECT_EQ(AttributeChanges(Path("keys"), [&] { written = c.write(path.c_str()); }),
                std::vector<std::string>{});
      EXPECT_TRUE(written);
      EXPECT_EQ(FileMode(path), 0600);
    }
  }
}

TEST_F(KeyFiles, WritersRefuseWhatTheyCannotWrite) {
  CKeyPair keyPair = EcKey();
  CKeyPair empty;
  EXPECT_FALSE(tovssl::WritePrivateKeyPEM(Path("a.pem").c_str(), "", keyPair));
  EXPECT_FALSE(tovssl::WritePrivateKeyPEM(Path("a.pem").c_str(), nullptr, keyPair));
  EXPECT_FALSE(tovssl::WritePrivateKeyPEM(Path("a.pem").c_str(), "pw", empty));
  EXPECT_FALSE(tovssl::WriteUnencryptedPrivateKeyPEM(Path("a.pem").c_str(), empty));
  EXPECT_FALSE(tovssl::WriteUnencryptedPrivateKeyPEM(Path("no/such/dir/a.pem").c_str(), keyPair));
  EXPECT_FALSE(testing_support::PathExists(Path("a.pem")));
}

// A key writer that fails, on its seam or part way through the write,
// leaves the old key whole, never half a key, and no temporary file.
TEST_F(KeyFiles, FailedWriteLeavesTheOldKey) {
  CKeyPair keyPair = EcKey();
  ASSERT_EQ(::mkdir(Path("keys").c_str(), 0755), 0);
  const std::string path = Path("keys/key.pem");
  Generated("old.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
  const std::string old = ReadText(Path("old.pem"));
  struct Case {
    const char* what;
    bool (*write)(const char*, const CKeyPair&);
  } cases[] = {
      {"encrypted", [](const char* p, const CKeyPair& k) { return tovssl::WritePrivateKeyPEM(p, "pw", k); }},
      {"unencrypted", [](const char* p, const CKeyPair& k) { return tovssl::WriteUnencryptedPrivateKeyPEM(p, k); }},
  };
  for (const Case& c : cases) {
    for (Op op : {Op::kKeyWrite, Op::kWrite}) {
      SCOPED_TRACE(std::string(c.what) + (op == Op::kWrite ? " crashing mid-write" : " refused"));
      ASSERT_TRUE(WriteText(path, old));
      {
        testing_support::ScopedFault fault(op);
        EXPECT_FALSE(c.write(path.c_str(), keyPair));
      }
      EXPECT_EQ(ReadText(path), old);
      EXPECT_EQ(testing_support::FilesIn(Path("keys")), std::vector<std::string>{"key.pem"});
      EXPECT_TRUE(c.write(path.c_str(), keyPair));
      EXPECT_NE(ReadText(path), old);
    }
  }
}

// PkToBin is the key type's own DER (PKCS#1, SEC1) and PkToBinPKCS8 the
// PKCS#8 DER: byte for byte what the openssl command writes for them.
TEST_F(KeyFiles, KeyEncodingsAreThoseOfOpenSsl) {
  CKeyPair rsa = Generated("rsa.pem", testing_support::kRsa2048Key);
  CKeyPair ec = EcKey();
  EXPECT_EQ(rsa.GetPrivateKeyType(), CKeyPair::kRsa);
  EXPECT_EQ(ec.GetPrivateKeyType(), CKeyPair::kEc);
  EXPECT_EQ(Generated("ed.pem", {"-algorithm", "ED25519"}).GetPrivateKeyType(), CKeyPair::kOther);
  EXPECT_EQ(CKeyPair().GetPrivateKeyType(), CKeyPair::kNone);

  OpenSsl({"rsa", "-in", Path("rsa.pem"), "-traditional", "-outform", "DER", "-out", Path("rsa.pkcs1")});
  OpenSsl({"ec", "-in", Path("ec.pem"), "-outform", "DER", "-out", Path("ec.sec1")});
  for (const char* key : {"rsa", "ec"}) {
    OpenSsl({"pkcs8", "-topk8", "-nocrypt", "-in", Path(key + std::string(".pem")), "-outform",
             "DER", "-out", Path(key + std::string(".pkcs8"))});
  }
  const auto bytes = [](const CKeyPair& keyPair, bool pkcs8) {
    CGrowableBuffer buffer(16);
    buffer.Append("stale", 5);  // the encodings replace what the buffer held
    EXPECT_TRUE(pkcs8 ? keyPair.PkToBinPKCS8(buffer) : keyPair.PkToBin(buffer));
    return testing_support::Bytes(buffer);
  };
  EXPECT_EQ(bytes(rsa, false), ReadText(Path("rsa.pkcs1")));
  EXPECT_EQ(bytes(ec, false), ReadText(Path("ec.sec1")));
  EXPECT_EQ(bytes(rsa, true), ReadText(Path("rsa.pkcs8")));
  EXPECT_EQ(bytes(ec, true), ReadText(Path("ec.pkcs8")));

  CGrowableBuffer untouched;
  untouched.Append("x", 1);
  EXPECT_FALSE(CKeyPair().PkToBin(untouched));
  EXPECT_FALSE(CKeyPair().PkToBinPKCS8(untouched));
  EXPECT_EQ(testing_support::Bytes(untouched), "x");
}

TEST(OpenSslVersion, IsTheLibrarysOwnText) {
  const std::string ours = tovssl::GetOpenSSLVersion().str();
  const std::string command = OpenSsl({"version"});
  EXPECT_EQ(ours.rfind("OpenSSL 3.", 0), 0u) << ours;
  // "openssl version" prints its own build's text, then the library's in
  // parentheses when the two differ.
  EXPECT_TRUE(command == ours + "\n" || command.find("(Library: " + ours + ")") != std::string::npos ||
              command.rfind(ours + " ", 0) == 0)
      << command << " vs " << ours;
}

}  // namespace
