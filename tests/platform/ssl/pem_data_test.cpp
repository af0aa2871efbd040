// pem_data_t reads what the openssl command writes, in file order, and
// offers its password to encrypted keys only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/pem_data.h"
#include "tests/support/peer_checks.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/support/thumbprint.h"

namespace {

using testing_support::OpenSsl;
using testing_support::ReadText;
using testing_support::WriteText;
using tovssl::pem_data_t;

// WrittenToTerminal runs `work` in a child process whose controlling
// terminal (and standard streams) is a fresh pseudo terminal, and returns
// what appeared on that terminal, with "(hung)" added when the child did not
// finish in time, as one waiting for a typed password would not.
std::string WrittenToTerminal(const std::function<void()>& work) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo terminal";
    if (master >= 0) ::close(master);
    return {};
  }
  const std::string slave = ::ptsname(master);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int tty = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    if (tty < 0) ::_exit(2);
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(tty, 2);
    work();
    ::_exit(0);
  }
  std::string seen;
  int status = 0;
  bool finished = false;
  // Twenty seconds in steps of 10 ms; the master also reports a hang-up
  // while no side holds the terminal open, so poll alone does not wait.
  for (int step = 0; step < 2000 && !finished; ++step) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
      char buffer[256];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
    }
    finished = ::waitpid(child, &status, WNOHANG) == child;
    if (!finished) ::usleep(10000);
  }
  // What the child wrote just before it ended.
  for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;) {
    char buffer[256];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  if (!finished) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    seen += "(hung)";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    seen += "(failed)";
  }
  ::close(master);
  return seen;
}

// WithIterations rewrites the iteration count of the encrypted PKCS#8 file
// `from` (PBES2 with PBKDF2, or a PKCS#5 v1 / PKCS#12 scheme) into `to`;
// all else stays as the openssl command wrote it.
::testing::AssertionResult WithIterations(const std::string& from, const std::string& to,
                                          std::int64_t iterations) {
  using Sig = std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)>;
  using Bio = std::unique_ptr<BIO, decltype(&BIO_free_all)>;
  Bio in(BIO_new_file(from.c_str(), "r"), BIO_free_all);
  Sig sealed(in ? PEM_read_bio_PKCS8(in.get(), nullptr, nullptr, nullptr) : nullptr, X509_SIG_free);
  if (!sealed) return ::testing::AssertionFailure() << "no encrypted PKCS#8 block in " << from;
  X509_ALGOR* scheme = nullptr;
  X509_SIG_getm(sealed.get(), &scheme, nullptr);
  bool set = false;
  if (OBJ_obj2nid(scheme->algorithm) == NID_pbes2) {
    std::unique_ptr<PBE2PARAM, decltype(&PBE2PARAM_free)> pbes2(
        static_cast<PBE2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme->parameter)),
        PBE2PARAM_free);
    std::unique_ptr<PBKDF2PARAM, decltype(&PBKDF2PARAM_free)> kdf(
        pbes2 ? static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(
                    ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter))
              : nullptr,
        PBKDF2PARAM_free);
    set = kdf && ASN1_INTEGER_set_int64(kdf->iter, iterations) == 1 &&
          ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf.get(),
                                  &pbes2->keyfunc->parameter) != nullptr &&
          ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbes2.get(), &scheme->parameter) !=
              nullptr;
  } else {
    std::unique_ptr<PBEPARAM, decltype(&PBEPARAM_free)> pbe(
        static_cast<PBEPARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), scheme->parameter)),
        PBEPARAM_free);
    set = pbe && ASN1_INTEGER_set_int64(pbe->iter, iterations) == 1 &&
          ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBEPARAM), pbe.get(), &scheme->parameter) !=
              nullptr;
  }
  Bio out(BIO_new_file(to.c_str(), "w"), BIO_free_all);
  if (!set || !out || PEM_write_bio_PKCS8(out.get(), sealed.get()) != 1) {
    return ::testing::AssertionFailure() << "cannot rewrite the count of " << from;
  }
  return ::testing::AssertionSuccess();
}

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
  const std::string rsa = testing_support::OpenSslThumbprint(Path("rsa_cert.pem"));
  const std::string ec = testing_support::OpenSslThumbprint(Path("ec_cert.pem"));

  for (const char* name : {"bundle.pem", "bundle_crlf.pem"}) {
    SCOPED_TRACE(name);
    pem_data_t data(Path(name).c_str(), "");
    ASSERT_EQ(data.certificates.size(), 3u);
    EXPECT_EQ(testing_support::Thumbprint(data.certificates[0]), rsa);
    EXPECT_EQ(testing_support::Thumbprint(data.certificates[1]), ec);
    EXPECT_EQ(testing_support::Thumbprint(data.certificates[2]), rsa);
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
  const std::string rsa = testing_support::OpenSslThumbprint(Path("rsa_cert.pem"));
  for (const char* name : {"old.pem", "trusted.pem"}) {
    pem_data_t data(Path(name).c_str());
    ASSERT_EQ(data.certificates.size(), 1u) << name;
    EXPECT_EQ(testing_support::Thumbprint(data.certificates[0]), rsa) << name;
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
  EXPECT_EQ(testing_support::Thumbprint(data.certificates[0]),
            testing_support::OpenSslThumbprint(Path("rsa_cert.pem")));
  ASSERT_EQ(data.privateKeys.size(), 1u);
  EXPECT_TRUE(KeyOf("ec_cert.pem", data.privateKeys, 0));
}

// Editors on Windows save a byte-order mark before the first line; the
// openssl command reads such a file, and so does every reader here.
TEST_F(PemFiles, ByteOrderMarkBeforeTheFirstLine) {
  const std::string bom = "\xEF\xBB\xBF";
  ASSERT_TRUE(WriteText(Path("bom_cert.pem"), bom + ReadText(Path("rsa_cert.pem"))));
  ASSERT_TRUE(WriteText(Path("bom_key_first.pem"), bom + Concatenate({"rsa.pem", "rsa_cert.pem"})));
  std::string crlf;
  for (char c : ReadText(Path("bom_cert.pem"))) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  ASSERT_TRUE(WriteText(Path("bom_crlf.pem"), crlf));
  const std::string rsa = testing_support::OpenSslThumbprint(Path("rsa_cert.pem"));
  for (const char* name : {"bom_cert.pem", "bom_key_first.pem", "bom_crlf.pem"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(testing_support::OpenSslThumbprint(Path(name)), rsa);  // the peer reads it
    pem_data_t data(Path(name).c_str());
    ASSERT_EQ(data.certificates.size(), 1u);
    EXPECT_EQ(testing_support::Thumbprint(data.certificates[0]), rsa);
    tovssl::CCertificate certificate;
    ASSERT_TRUE(certificate.Import(Path(name).c_str()));
    EXPECT_EQ(testing_support::Thumbprint(certificate), rsa);
  }
  pem_data_t withKey(Path("bom_key_first.pem").c_str());
  EXPECT_TRUE(KeyOf("rsa_cert.pem", withKey.privateKeys, 0));
  tovssl::CCertificate certificate;
  tovssl::CKeyPair keyPair;
  EXPECT_TRUE(certificate.ImportPEM(Path("bom_key_first.pem").c_str(), keyPair));
}

// A traditional DSA key is listed in its place among the others, also
// legacy-encrypted; the store knows only RSA and EC, so its type is
// neither.
TEST_F(PemFiles, TraditionalDsaKeyAmongOthers) {
  OpenSsl({"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048",
           "-out", Path("dsa_params.pem")});
  OpenSsl({"genpkey", "-paramfile", Path("dsa_params.pem"), "-out", Path("dsa_pkcs8.pem")});
  OpenSsl({"dsa", "-in", Path("dsa_pkcs8.pem"), "-out", Path("dsa.pem")});
  OpenSsl({"dsa", "-in", Path("dsa_pkcs8.pem"), "-aes128", "-passout", "pass:s3cret", "-out",
           Path("dsa_legacy.pem")});
  OpenSsl({"req", "-x509", "-key", Path("dsa.pem"), "-subj", "/CN=dsa", "-days", "2", "-out",
           Path("dsa_cert.pem")});
  ASSERT_NE(ReadText(Path("dsa.pem")).find("BEGIN DSA PRIVATE KEY"), std::string::npos);
  ASSERT_NE(ReadText(Path("dsa_legacy.pem")).find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
  ASSERT_TRUE(WriteText(Path("keys.pem"),
                        Concatenate({"rsa.pem", "dsa.pem", "ec.pem", "dsa_legacy.pem"})));

  pem_data_t data(Path("keys.pem").c_str(), "s3cret");
  ASSERT_EQ(data.privateKeys.size(), 4u);
  EXPECT_TRUE(KeyOf("rsa_cert.pem", data.privateKeys, 0));
  EXPECT_TRUE(KeyOf("dsa_cert.pem", data.privateKeys, 1));
  EXPECT_TRUE(KeyOf("ec_cert.pem", data.privateKeys, 2));
  EXPECT_TRUE(KeyOf("dsa_cert.pem", data.privateKeys, 3));
  EXPECT_EQ(pem_data_t(Path("keys.pem").c_str(), "wrong").privateKeys.size(), 3u);

  tovssl::CKeyPair dsa;
  dsa.SetPrivateKey(std::move(data.privateKeys[1]));
  EXPECT_NE(dsa.GetPrivateKeyType(), 0);
  EXPECT_NE(dsa.GetPrivateKeyType(), 1);
  EXPECT_NE(dsa.GetPrivateKeyType(), 2);

  ASSERT_TRUE(WriteText(Path("dsa_bundle.pem"), Concatenate({"dsa_cert.pem", "dsa.pem"})));
  tovssl::CCertificate certificate;
  tovssl::CKeyPair keyPair;
  EXPECT_TRUE(certificate.ImportPEM(Path("dsa_bundle.pem").c_str(), keyPair));
}

// An encrypted PKCS#8 block names its own iteration count. One above the
// bound is refused before any derivation, with the right password and with
// a wrong one: the count of 2^31-1 would otherwise hold this test for
// about twelve minutes per read. A count at the bound still reads.
TEST_F(PemFiles, KeyDerivationAboveTheBoundIsRefusedUnread) {
  OpenSsl({"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-iter", "10000000", "-in", Path("rsa.pem"),
           "-passout", "pass:s3cret", "-out", Path("at_bound.pem")});
  OpenSsl({"pkcs8", "-topk8", "-v1", "PBE-SHA1-3DES", "-iter", "2048", "-in", Path("rsa.pem"),
           "-passout", "pass:s3cret", "-out", Path("v1.pem")});
  pem_data_t atBound(Path("at_bound.pem").c_str(), "s3cret");
  ASSERT_EQ(atBound.privateKeys.size(), 1u);
  EXPECT_TRUE(KeyOf("rsa_cert.pem", atBound.privateKeys, 0));
  pem_data_t v1(Path("v1.pem").c_str(), "s3cret");
  ASSERT_EQ(v1.privateKeys.size(), 1u);  // the older scheme is read at all
  EXPECT_TRUE(KeyOf("rsa_cert.pem", v1.privateKeys, 0));

  struct Case {
    const char* from;
    std::int64_t iterations;
  } cases[] = {{"at_bound.pem", 10'000'001},
               {"at_bound.pem", 2147483647},
               {"v1.pem", 10'000'001},
               {"v1.pem", 2147483647}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " asking for " + std::to_string(c.iterations));
    ASSERT_TRUE(WithIterations(Path(c.from), Path("hostile.pem"), c.iterations));
    // Among other blocks, which still read.
    ASSERT_TRUE(WriteText(Path("bundle.pem"), Concatenate({"hostile.pem", "ec_cert.pem", "ec.pem"})));
    for (const char* password : {"s3cret", "wrong"}) {
      pem_data_t data(Path("bundle.pem").c_str(), password);
      EXPECT_EQ(data.certificates.size(), 1u);
      ASSERT_EQ(data.privateKeys.size(), 1u);
      EXPECT_TRUE(KeyOf("ec_cert.pem", data.privateKeys, 0));
    }
    tovssl::CCertificate certificate;
    tovssl::CKeyPair keyPair;
    ASSERT_TRUE(WriteText(Path("with_cert.pem"), Concatenate({"rsa_cert.pem", "hostile.pem"})));
    EXPECT_FALSE(certificate.ImportPEM(Path("with_cert.pem").c_str(), keyPair));
  }
}

// Encrypted keys without their password, or with a wrong one, stay closed
// without a word on the terminal: nothing of the toolkit falls back to
// OpenSSL's prompt.
TEST_F(PemFiles, NothingPromptsOnATerminal) {
  OpenSsl({"pkey", "-in", Path("rsa.pem"), "-aes256", "-passout", "pass:s3cret", "-out",
           Path("pkcs8_encrypted.pem")});
  OpenSsl({"rsa", "-in", Path("rsa.pem"), "-traditional", "-aes256", "-passout", "pass:s3cret",
           "-out", Path("rsa_legacy.pem")});
  const std::string withKey = Path("with_key.pem");
  ASSERT_TRUE(
      WriteText(withKey, Concatenate({"rsa_cert.pem", "rsa_legacy.pem", "pkcs8_encrypted.pem"})));
  // Exits 1 when any of the readers opened a key.
  const auto readAll = [&] {
    bool opened = false;
    for (const char* file : {"pkcs8_encrypted.pem", "rsa_legacy.pem"}) {
      for (const char* password : {"", "wrong"}) {
        opened |= !pem_data_t(Path(file).c_str(), password).privateKeys.empty();
      }
      opened |= !pem_data_t(Path(file).c_str()).privateKeys.empty();
    }
    tovssl::CCertificate certificate;
    tovssl::CKeyPair keyPair;
    opened |= certificate.ImportPEM(withKey.c_str(), keyPair);
    if (opened) ::_exit(1);
  };
  EXPECT_EQ(WrittenToTerminal(readAll), "");
}

}  // namespace
