// PKCS#12 files as the openssl command writes them, read by the toolkit,
// and the toolkit's own read back by the openssl command; private keys in
// files of their own, in every form the openssl command writes.
#include <gtest/gtest.h>
#include <openssl/provider.h>
#include <sys/stat.h>

#include <filesystem>

#include <string>
#include <vector>

#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_checks.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/pkcs12_file.h"
#include "platform/ssl/private_key_file.h"
#include "tests/support/openssl_keys.h"
#include "tests/support/peer_checks.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::CertificateWithKey;
using testing_support::OpenSsl;
using testing_support::ReadText;
using testing_support::Sandbox;
using testing_support::WriteText;
using tovssl::CCertificate;
using tovssl::CKeyPair;
using tovssl::Pkcs12FileStatus;

// Checks the reading and writing of PKCS#12 files, and the reading of private key files, against
// the openssl command, which makes the input files and prints what the toolkit wrote. The fixture
// makes two unrelated self-signed certificates in a sandbox: the leaf, and the issuer, which only
// fills the place of a chain and signed nothing for the leaf. Certificates are compared by
// thumbprint, and a key is tied to its certificate with IsCertificateForKey. Refusals are told
// apart by status, and the output objects are checked as well, since a refused read may still hand
// out a certificate.
std::string Thumbprint(const CCertificate& certificate) {
  tovwin::CString text;
  EXPECT_TRUE(certificate.GetThumbprint(text));
  return text.str();
}

// A leaf with its key and a second certificate that stands for its chain.
class Pkcs12FileTest : public ::testing::Test {
 protected:
  // A fatal assertion inside MakeSelfSigned only leaves that helper. The wrapper makes it a fatal
  // failure of SetUp too, and GoogleTest then skips the test body, which would otherwise run
  // without the leaf or issuer files.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing_support::MakeSelfSigned(box_, "leaf", leaf_));
    ASSERT_NO_FATAL_FAILURE(testing_support::MakeSelfSigned(box_, "issuer", issuer_));
  }

  // Export has `openssl pkcs12 -export` write the leaf, its key and the
  // issuer under "pw", with `extra` arguments.
  std::string Export(const std::string& name, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"pkcs12", "-export", "-in", box_.Path("leaf.crt"), "-inkey",
                                     box_.Path("leaf.key"), "-certfile", box_.Path("issuer.crt"),
                                     "-passout", "pass:pw", "-out", box_.Path(name)};
    // The extra options go last, after the value of -out, so a flag such as -legacy or -nokeys
    // cannot be taken for the value of another option.
    args.insert(args.end(), extra.begin(), extra.end());
    OpenSsl(args);
    return box_.Path(name);
  }

  Sandbox box_;
  CertificateWithKey leaf_;
  CertificateWithKey issuer_;
};

TEST_F(Pkcs12FileTest, ReadsTodaysAndLegacyFilesOfOpenSsl) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "-legacy" : "OpenSSL 3's defaults");
    const std::string path = Export(legacy ? "legacy.p12" : "modern.p12",
                                    legacy ? std::vector<std::string>{"-legacy"} : std::vector<std::string>{});
    // Were the flag to lose its effect, this pass would read a second modern file and still
    // succeed. OpenSSL 3 keeps RC2 in its legacy provider, so the command needs -legacy to open
    // the file again.
    if (legacy) {
      // The file really uses the old ciphers.
      EXPECT_NE(OpenSsl({"pkcs12", "-info", "-legacy", "-noout", "-in", path, "-passin", "pass:pw"})
                    .find("RC2"),
                std::string::npos);
    }
    CCertificate certificate;
    CKeyPair keyPair;
    std::vector<CCertificate> chain;
    ASSERT_EQ(tovssl::ReadPkcs12File(path.c_str(), "pw", certificate, keyPair, chain),
              Pkcs12FileStatus::kRead);
    EXPECT_EQ(Thumbprint(certificate), leaf_.thumbprint);
    EXPECT_TRUE(tovssl::IsCertificateForKey(certificate, keyPair));
    // The size is asserted before chain[0] is used. One entry means that the leaf is returned
    // apart and not repeated in the chain.
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(Thumbprint(chain[0]), issuer_.thumbprint);
  }
  // A file made with an empty password opens with the empty password.
  const std::string open = box_.Path("open.p12");
  OpenSsl({"pkcs12", "-export", "-in", box_.Path("leaf.crt"), "-inkey", box_.Path("leaf.key"), "-passout",
           "pass:", "-out", open});
  CCertificate certificate;
  CKeyPair keyPair;
  std::vector<CCertificate> chain;
  EXPECT_EQ(tovssl::ReadPkcs12File(open.c_str(), "", certificate, keyPair, chain), Pkcs12FileStatus::kRead);
  // The outputs are reused from the read above and may still hold its result, so this call is
  // judged by its status alone.
  EXPECT_EQ(tovssl::ReadPkcs12File(open.c_str(), "pw", certificate, keyPair, chain),
            Pkcs12FileStatus::kWrongPassword);

  // The old ciphers were found in the toolkit's own context: the process's
  // default context never had the legacy provider.
  EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
}

TEST_F(Pkcs12FileTest, RefusesWithTheReasonAndSetsNothing) {
  const std::string good = Export("good.p12", {});
  // Export passes -inkey here too; -nokeys keeps the key out of the file, which leaves the leaf
  // and issuer certificates.
  const std::string noKey = Export("nokey.p12", {"-nokeys"});
  // The leaf's key with only the issuer's certificate: a key without its
  // certificate (openssl refuses to pair them, so the key goes alone).
  OpenSsl({"pkcs12", "-export", "-nocerts", "-inkey", box_.Path("leaf.key"), "-certfile",
           box_.Path("issuer.crt"), "-passout", "pass:pw", "-out", box_.Path("mismatch.p12")});
  OpenSsl({"pkcs12", "-export", "-nocerts", "-inkey", box_.Path("leaf.key"), "-passout", "pass:pw",
           "-out", box_.Path("keyonly.p12")});
  std::string cut = ReadText(good);
  // The outer DER length still promises 20 bytes more than the file now has, so the file is
  // refused as malformed and not as a wrong password, although the password given for it is right.
  cut.resize(cut.size() - 20);
  ASSERT_TRUE(WriteText(box_.Path("cut.p12"), cut));
  const struct {
    const char* what;
    std::string path;
    std::string password;
    Pkcs12FileStatus status;
    // Whether the certificate output is set in spite of the refusal. It is true in the two rows
    // where the file holds a certificate but no key that belongs to it, so a caller must look at
    // the status, not at the certificate, to know whether the read succeeded.
    bool certificate;
  } cases[] = {
      {"wrong password", good, "not pw", Pkcs12FileStatus::kWrongPassword, false},
      {"empty password for a protected file", good, "", Pkcs12FileStatus::kWrongPassword, false},
      {"no key", noKey, "pw", Pkcs12FileStatus::kNoPrivateKey, true},
      {"a key, another certificate", box_.Path("mismatch.p12"), "pw", Pkcs12FileStatus::kKeyMismatch, true},
      {"a key without certificates", box_.Path("keyonly.p12"), "pw", Pkcs12FileStatus::kNoCertificate, false},
      {"PEM, not PKCS#12", box_.Path("leaf.crt"), "pw", Pkcs12FileStatus::kNotPkcs12, false},
      {"cut short", box_.Path("cut.p12"), "pw", Pkcs12FileStatus::kNotPkcs12, false},
      {"missing", box_.Path("missing.p12"), "pw", Pkcs12FileStatus::kUnreadable, false},
      {"a directory", box_.Root(), "pw", Pkcs12FileStatus::kUnreadable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // New objects for each row, so that nothing set by one read can pass for the result of the
    // next.
    CCertificate certificate;
    CKeyPair keyPair;
    std::vector<CCertificate> chain;
    EXPECT_EQ(tovssl::ReadPkcs12File(c.path.c_str(), c.password, certificate, keyPair, chain), c.status);
    // Holds for the key-only and mismatched files as well: they do contain a key and the password
    // is right, but the key is not handed out without its certificate.
    EXPECT_FALSE(keyPair.HasPrivateKey());
    EXPECT_EQ(!certificate.IsEmpty(), c.certificate);
  }
}

TEST_F(Pkcs12FileTest, WritesWhatOpenSslReads) {
  const std::vector<CCertificate> chain = {issuer_.certificate};
  for (const auto protection : {tovssl::Pkcs12Protection::kModern, tovssl::Pkcs12Protection::kLegacy}) {
    const bool legacy = protection == tovssl::Pkcs12Protection::kLegacy;
    SCOPED_TRACE(legacy ? "legacy" : "modern");
    const std::string path = box_.Path(legacy ? "out-legacy.p12" : "out.p12");
    // The last argument is the permission to replace an existing file. False is enough here, since
    // the two passes write to different names.
    ASSERT_TRUE(tovssl::WritePkcs12File(path.c_str(), "secret pw", leaf_.certificate, leaf_.keyPair, chain,
                                        protection, false));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The file holds a private key, so only its owner may read or write it. The mask drops the
    // file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<std::string> args = {"pkcs12", "-info", "-noout", "-in", path, "-passin", "pass:secret pw"};
    // Without the flag OpenSSL 3 does not load the provider that has 40-bit RC2, and the command
    // could not open the legacy file.
    if (legacy) args.push_back("-legacy");
    const std::string printed = OpenSsl(args);
    EXPECT_NE(printed.find(legacy ? "MAC: sha1" : "MAC: sha256"), std::string::npos) << printed;
    // The legacy file must show two ciphers, RC2 here and triple DES below; the modern one must
    // show AES-256 with PBKDF2 as its key derivation.
    EXPECT_NE(printed.find(legacy ? "pbeWithSHA1And40BitRC2-CBC" : "AES-256-CBC"), std::string::npos) << printed;
    EXPECT_NE(printed.find(legacy ? "pbeWithSHA1And3-KeyTripleDES-CBC" : "PBKDF2"), std::string::npos)
        << printed;
    // What it wrote, read back.
    CCertificate certificate;
    CKeyPair keyPair;
    std::vector<CCertificate> read;
    ASSERT_EQ(tovssl::ReadPkcs12File(path.c_str(), "secret pw", certificate, keyPair, read),
              Pkcs12FileStatus::kRead);
    EXPECT_EQ(Thumbprint(certificate), leaf_.thumbprint);
    // Compares with the fixture's leaf rather than the certificate just read, so the key is proved
    // to be the one that was written.
    EXPECT_TRUE(tovssl::IsCertificateForKey(leaf_.certificate, keyPair));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(Thumbprint(read[0]), issuer_.thumbprint);
  }

  // Refused: the file already there (unless replacing), an empty password,
  // a key that is not the certificate's; nothing is written.
  const std::string path = box_.Path("out.p12");
  // This is the file from the modern pass, written under another password and with the issuer in
  // it.
  const std::string before = ReadText(path);
  EXPECT_FALSE(tovssl::WritePkcs12File(path.c_str(), "pw", leaf_.certificate, leaf_.keyPair, {},
                                       tovssl::Pkcs12Protection::kModern, false));
  EXPECT_EQ(ReadText(path), before);
  EXPECT_FALSE(tovssl::WritePkcs12File(box_.Path("empty.p12").c_str(), "", leaf_.certificate,
                                       leaf_.keyPair, {}, tovssl::Pkcs12Protection::kModern, false));
  EXPECT_FALSE(tovssl::WritePkcs12File(box_.Path("other.p12").c_str(), "pw", leaf_.certificate,
                                       issuer_.keyPair, {}, tovssl::Pkcs12Protection::kModern, false));
  EXPECT_FALSE(std::filesystem::exists(box_.Path("empty.p12")));
  EXPECT_FALSE(std::filesystem::exists(box_.Path("other.p12")));
  // Same arguments as the first refused write except for the replace flag, which alone makes the
  // difference.
  ASSERT_TRUE(tovssl::WritePkcs12File(path.c_str(), "pw", leaf_.certificate, leaf_.keyPair, {},
                                      tovssl::Pkcs12Protection::kModern, true));
  EXPECT_NE(ReadText(path), before);
}

TEST_F(Pkcs12FileTest, ReadsKeyFilesInEveryForm) {
  const std::string plain = box_.Path("leaf.key");
  const auto out = [&](const std::string& name) { return box_.Path(name); };
  OpenSsl({"pkey", "-in", plain, "-outform", "DER", "-out", out("pkcs8.der")});
  OpenSsl({"pkcs8", "-topk8", "-in", plain, "-v2", "aes-256-cbc", "-passout", "pass:kpw", "-out",
           out("enc8.pem")});
  OpenSsl({"pkcs8", "-topk8", "-in", plain, "-v2", "aes-256-cbc", "-passout", "pass:kpw", "-outform", "DER",
           "-out", out("enc8.der")});
  // The ec command writes the traditional form and takes only EC keys, so these three commands
  // rely on MakeSelfSigned giving the leaf an EC key.
  OpenSsl({"ec", "-in", plain, "-out", out("trad.pem")});
  // Here the encryption is described in PEM header lines. Traditional DER has no place for them,
  // hence no encrypted traditional DER row in the table.
  OpenSsl({"ec", "-in", plain, "-aes256", "-passout", "pass:kpw", "-out", out("trad-enc.pem")});
  OpenSsl({"ec", "-in", plain, "-outform", "DER", "-out", out("trad.der")});
  using tovssl::PrivateKeyFileStatus;
  // A wrong password and a missing one give the same status, kEncryptedKey, so a caller cannot
  // tell them apart by it. A readable file without a key gives kNoKey, and a file that is not
  // there kUnreadable.
  const struct {
    const char* what;
    std::string path;
    std::string password;
    PrivateKeyFileStatus status;
  } cases[] = {
      {"PKCS#8 PEM", plain, "", PrivateKeyFileStatus::kRead},
      {"PKCS#8 DER", out("pkcs8.der"), "", PrivateKeyFileStatus::kRead},
      {"encrypted PKCS#8 PEM", out("enc8.pem"), "kpw", PrivateKeyFileStatus::kRead},
      {"encrypted PKCS#8 DER", out("enc8.der"), "kpw", PrivateKeyFileStatus::kRead},
      {"traditional PEM", out("trad.pem"), "", PrivateKeyFileStatus::kRead},
      {"traditional PEM, encrypted", out("trad-enc.pem"), "kpw", PrivateKeyFileStatus::kRead},
      {"traditional DER", out("trad.der"), "", PrivateKeyFileStatus::kRead},
      {"encrypted PKCS#8 PEM, wrong password", out("enc8.pem"), "nope", PrivateKeyFileStatus::kEncryptedKey},
      {"encrypted PKCS#8 DER, no password", out("enc8.der"), "", PrivateKeyFileStatus::kEncryptedKey},
      {"traditional encrypted, no password", out("trad-enc.pem"), "", PrivateKeyFileStatus::kEncryptedKey},
      {"a certificate", box_.Path("leaf.crt"), "", PrivateKeyFileStatus::kNoKey},
      {"missing", out("missing.key"), "", PrivateKeyFileStatus::kUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CKeyPair keyPair;
    EXPECT_EQ(tovssl::ReadPrivateKeyFile(c.path.c_str(), c.password, keyPair), c.status);
    // A successful read must give the leaf's own key, not just some key. After a refusal the match
    // must be false, which also runs IsCertificateForKey on a key pair that no read has filled.
    EXPECT_EQ(tovssl::IsCertificateForKey(leaf_.certificate, keyPair),
              c.status == PrivateKeyFileStatus::kRead);
  }
}

}  // namespace
