// pem_data_t reads what the openssl command writes, in file order, and
// offers its password to encrypted keys only.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "platform/ssl/pem_data.h"
#include "tests/platform/ssl/ssl_test_support.h"

namespace {

using ssltest::OpenSsl;
using testing_support::ReadText;
using testing_support::WriteText;
using tovssl::pem_data_t;

// Keys and certificates written by the openssl command, one sandbox each.
class PemFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenSsl({"genrsa", "-traditional", "-out", Path("rsa.pem"), "2048"});
    OpenSsl({"ecparam", "-name", "prime256v1", "-genkey", "-out", Path("ec_with_params.pem")});
    OpenSsl({"ec", "-in", Path("ec_with_params.pem"), "-out", Path("ec.pem")});
    OpenSsl({"req", "-x509", "-key", Path("rsa.pem"), "-subj", "/CN=rsa", "-days", "2", "-out",
             Path("rsa_cert.pem")});
    OpenSsl({"req", "-x509", "-key", Path("ec.pem"), "-subj", "/CN=ec", "-days", "2", "-out",
             Path("ec_cert.pem")});
  }

  std::string Path(const std::string& name) const { return sandbox_.Path(name); }

  // The key of the certificate file `certName` is the one in `keys[at]`.
  ::testing::AssertionResult KeyOf(const std::string& certName,
                                   const std::vector<tovssl::CScopedEvpKey>& keys,
                                   std::size_t at) const {
    pem_data_t cert(Path(certName).c_str());
    if (cert.certificates.size() != 1) return ::testing::AssertionFailure() << "no certificate";
    if (keys.size() <= at) return ::testing::AssertionFailure() << "no key at " << at;
    tovssl::CScopedEvpKey pub = cert.certificates[0].GetPublicKey();
    if (EVP_PKEY_eq(pub.get(), keys[at].get()) != 1) {
      return ::testing::AssertionFailure() << "key " << at << " is not the key of " << certName;
    }
    return ::testing::AssertionSuccess();
  }

  std::string Concatenate(const std::vector<std::string>& names) const {
    std::string text;
    for (const std::string& name : names) text += ReadText(Path(name));
    return text;
  }

  testing_support::Sandbox sandbox_;
};

TEST_F(PemFiles, ReadsEveryKeyFormOfTheOpenSslCommand) {
  OpenSsl({"pkey", "-in", Path("rsa.pem"), "-out", Path("pkcs8.pem")});
  OpenSsl({"pkey", "-in", Path("rsa.pem"), "-aes256", "-passout", "pass:s3cret", "-out",
           Path("pkcs8_encrypted.pem")});
  OpenSsl({"rsa", "-in", Path("rsa.pem"), "-traditional", "-aes256", "-passout", "pass:s3cret",
           "-out", Path("rsa_legacy.pem")});
  OpenSsl({"ec", "-in", Path("ec.pem"), "-aes128", "-passout", "pass:s3cret", "-out",
           Path("ec_legacy.pem")});
  ASSERT_NE(ReadText(Path("rsa_legacy.pem")).find("Proc-Type: 4,ENCRYPTED"), std::string::npos);

  struct Case {
    const char* file;
    const char* password;
    const char* certificateOfKey;  // null: no key may be read
  };
  const Case cases[] = {
      {"rsa.pem", "", "rsa_cert.pem"},
      {"rsa.pem", "not used", "rsa_cert.pem"},  // plain keys ignore the password
      {"ec.pem", "", "ec_cert.pem"},
      {"ec_with_params.pem", "", "ec_cert.pem"},  // the "EC PARAMETERS" block is skipped
      {"pkcs8.pem", "", "rsa_cert.pem"},
      {"pkcs8.pem", "not used", "rsa_cert.pem"},
      {"pkcs8_encrypted.pem", "s3cret", "rsa_cert.pem"},
      {"pkcs8_encrypted.pem", "", nullptr},
      {"pkcs8_encrypted.pem", "wrong", nullptr},
      {"rsa_legacy.pem", "s3cret", "rsa_cert.pem"},
      {"rsa_legacy.pem", "", nullptr},
      {"rsa_legacy.pem", "wrong", nullptr},
      {"ec_legacy.pem", "s3cret", "ec_cert.pem"},
      {"ec_legacy.pem", "wrong", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " with \"" + c.password + "\"");
    pem_data_t data(Path(c.file).c_str(), c.password);
    EXPECT_TRUE(data.certificates.empty());
    if (c.certificateOfKey == nullptr) {
      EXPECT_TRUE(data.privateKeys.empty());
    } else {
      ASSERT_EQ(data.privateKeys.size(), 1u);
      EXPECT_TRUE(KeyOf(c.certificateOfKey, data.privateKeys, 0));
    }
  }
  // The form without a password is the empty password.
  EXPECT_TRUE(pem_data_t(Path("pkcs8_encrypted.pem").c_str()).privateKeys.empty());
  EXPECT_EQ(pem_data_t(Path("pkcs8.pem").c_str()).privateKeys.size(), 1u);
}

TEST_F(PemFiles, KeysUnderLegacyCiphersStayClosed) {
  // Single DES needs OpenSSL's legacy provider, which the toolkit never
  // loads, whatever the system configuration says.
  testing_support::RunOpenSsl({"rsa", "-provider", "legacy", "-provider", "default", "-in",
                               Path("rsa.pem"), "-traditional", "-des", "-passout", "pass:s3cret",
                               "-out", Path("des.pem")});
  if (ReadText(Path("des.pem")).find("DEK-Info: DES-CBC,") == std::string::npos) {
    GTEST_SKIP() << "this openssl command cannot write single-DES keys";
  }
  EXPECT_TRUE(pem_data_t(Path("des.pem").c_str(), "s3cret").privateKeys.empty());
}

TEST_F(PemFiles, BundleKeepsFileOrderAlsoWithCrlf) {
  OpenSsl({"pkey", "-in", Path("rsa.pem"), "-out", Path("pkcs8.pem")});
  OpenSsl({"x509", "-in", Path("ec_cert.pem"), "-trustout", "-addtrust", "serverAuth", "-out",
           Path("ec_trusted.pem")});
  ASSERT_NE(ReadText(Path("ec_trusted.pem")).find("BEGIN TRUSTED CERTIFICATE"), std::string::npos);
  const std::string bundle =
      Concatenate({"ec.pem", "rsa_cert.pem", "pkcs8.pem", "ec_trusted.pem", "rsa_cert.pem"});
  std::string crlf;
  for (char c : bundle) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  ASSERT_TRUE(WriteText(Path("bundle.pem"), bundle));
  ASSERT_TRUE(WriteText(Path("bundle_crlf.pem"), crlf));
  const std::string rsa = ssltest::OpenSslThumbprint(Path("rsa_cert.pem"));
  const std::string ec = ssltest::OpenSslThumbprint(Path("ec_cert.pem"));

  for (const char* name : {"bundle.pem", "bundle_crlf.pem"}) {
    SCOPED_TRACE(name);
    pem_data_t data(Path(name).c_str(), "");
    ASSERT_EQ(data.certificates.size(), 3u);
    EXPECT_EQ(ssltest::Thumbprint(data.certificates[0]), rsa);
    EXPECT_EQ(ssltest::Thumbprint(data.certificates[1]), ec);
    EXPECT_EQ(ssltest::Thumbprint(data.certificates[2]), rsa);
    ASSERT_EQ(data.privateKeys.size(), 2u);
    EXPECT_TRUE(KeyOf("ec_cert.pem", data.privateKeys, 0));
    EXPECT_TRUE(KeyOf("rsa_cert.pem", data.privateKeys, 1));
  }
}

TEST_F(PemFiles, OldAndTrustedCertificateLabels) {
  std::string old = ReadText(Path("rsa_cert.pem"));
  for (const char* from : {"BEGIN CERTIFICATE", "END CERTIFICATE"}) {
    const std::string label(from);
    old.replace(old.find(label), label.size(),
                label.substr(0, label.find(' ')) + " X509 CERTIFICATE");
  }
  ASSERT_TRUE(WriteText(Path("old.pem"), old));
  OpenSsl({"x509", "-in", Path("rsa_cert.pem"), "-trustout", "-out", Path("trusted.pem")});
  const std::string rsa = ssltest::OpenSslThumbprint(Path("rsa_cert.pem"));
  for (const char* name : {"old.pem", "trusted.pem"}) {
    pem_data_t data(Path(name).c_str());
    ASSERT_EQ(data.certificates.size(), 1u) << name;
    EXPECT_EQ(ssltest::Thumbprint(data.certificates[0]), rsa) << name;
  }
}

TEST_F(PemFiles, BlockThatDoesNotDecodeIsSkipped) {
  const std::string broken =
      "-----BEGIN CERTIFICATE-----\nSGVsbG8sIHdvcmxkIQ==\n-----END CERTIFICATE-----\n"
      "-----BEGIN PRIVATE KEY-----\n!!!! not base64 !!!!\n-----END PRIVATE KEY-----\n"
      "-----BEGIN UNKNOWN THING-----\nSGVsbG8sIHdvcmxkIQ==\n-----END UNKNOWN THING-----\n";
  // Blocks cut short, without their END line: they must not take the next
  // block with them.
  const std::string cert = ReadText(Path("ec_cert.pem"));
  const std::string key = ReadText(Path("rsa.pem"));
  const std::string cut = cert.substr(0, cert.find('\n', cert.size() / 2) + 1) +
                          key.substr(0, key.find('\n', key.size() / 2) + 1);
  ASSERT_TRUE(WriteText(Path("mixed.pem"),
                        broken + cut + Concatenate({"rsa_cert.pem"}) + cut +
                            Concatenate({"ec.pem"}) + cut));
  pem_data_t data(Path("mixed.pem").c_str());
  ASSERT_EQ(data.certificates.size(), 1u);
  EXPECT_EQ(ssltest::Thumbprint(data.certificates[0]),
            ssltest::OpenSslThumbprint(Path("rsa_cert.pem")));
  ASSERT_EQ(data.privateKeys.size(), 1u);
  EXPECT_TRUE(KeyOf("ec_cert.pem", data.privateKeys, 0));
}

}  // namespace
