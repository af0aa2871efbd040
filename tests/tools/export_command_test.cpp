// certstore export as its users run it, judged by real peers: the openssl
// command reads what it writes (PEM, DER, PKCS#12 of today's form and the
// legacy one), and python3's cryptography (the API of Debian 12's 38) and
// the JDK's keytool find the store's certificate and key in the PKCS#12
// file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/listing.h"
#include "tests/support/peer_checks.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/tools/certstore_ca_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using testing_support::FileMode;
using testing_support::FilesAndModesBelow;
using testing_support::OpenSsl;
using testing_support::ReadText;
using testing_support::RunOpenSsl;
using testing_support::WriteText;
using tooltest::ToolResult;

// Fingerprint is openssl's SHA-1 fingerprint line of the first
// certificate in `path` (PEM).
std::string Fingerprint(const std::string& path) {
  return OpenSsl({"x509", "-in", path, "-noout", "-fingerprint", "-sha1"});
}

class CertstoreExport : public tooltest::CertstoreCa {
 protected:
  void SetUp() override {
    CertstoreCa::SetUp();
    InstallModules();
    ASSERT_EQ(Tool({"install"}).status, 0);
    ASSERT_TRUE(WriteText(File("p12.pass"), "export pass\n"));
    // Varnholt's key is kept encrypted, Telemetry Client's in the clear:
    // both are exported.
    certificate_ = StoreFile("Varnholt", "Varnholt.PEM");
  }
  std::string certificate_;
};

TEST_F(CertstoreExport, PublicFormsAreWhatOpenSslReads) {
  auto pem = Json({"export", "Varnholt", "--out", File("v.pem")});
  EXPECT_EQ(pem["changed"], "true");
  EXPECT_EQ(FileMode(File("v.pem")), 0644);
  EXPECT_EQ(Fingerprint(File("v.pem")), Fingerprint(certificate_));
  EXPECT_EQ(ReadText(File("v.pem")).find("PRIVATE"), std::string::npos);
  ASSERT_EQ(Tool({"export", "Varnholt", "--out", File("v.der"), "--format", "DER"}).status, 0);
  EXPECT_EQ(OpenSsl({"x509", "-inform", "DER", "-in", File("v.der"), "-noout", "-fingerprint", "-sha1"}),
            Fingerprint(certificate_));
  // To standard output: the same bytes as the file.
  const ToolResult out = Tool({"export", "Varnholt", "--out", "-"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, ReadText(File("v.pem")));

  // A CA-issued certificate with its chain: --chain adds the CA.
  ASSERT_EQ(Tool({"request", "Unified Gateway", "--out", File("ug.csr")}).status, 0);
  ASSERT_TRUE(ca_->Sign(File("ug.csr"), File("issued.pem"), 30));
  ASSERT_TRUE(WriteText(File("issued-chain.pem"), ReadText(File("issued.pem")) + ReadText(ca_->Certificate())));
  ASSERT_EQ(Tool({"accept", "Unified Gateway", File("issued-chain.pem")}).status, 0);
  ASSERT_EQ(Tool({"export", "Unified Gateway", "--out", File("leaf.pem")}).status, 0);
  ASSERT_EQ(Tool({"export", "Unified Gateway", "--out", File("chain.pem"), "--chain"}).status, 0);
  EXPECT_EQ(ReadText(File("leaf.pem")), ReadText(File("issued.pem")));
  EXPECT_EQ(ReadText(File("chain.pem")), ReadText(File("issued-chain.pem")));
  EXPECT_EQ(RunOpenSsl({"verify", "-CAfile", ca_->Certificate(), File("leaf.pem")}).status, 0);
}

TEST_F(CertstoreExport, Pkcs12WithTheKeyIsReadByOpenSslAndPython) {
  const std::string storeKeyPublic = OpenSsl({"x509", "-in", certificate_, "-noout", "-pubkey"});
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "--legacy" : "today's form");
    const std::string p12 = File(legacy ? "v-legacy.p12" : "v.p12");
    std::vector<std::string> args = {"export", "Varnholt", "--out", p12, "--format", "p12", "--with-key",
                                     "--password-file", File("p12.pass")};
    if (legacy) args.push_back("--legacy");
    ASSERT_EQ(Tool(args).status, 0);
    EXPECT_EQ(FileMode(p12), 0600);

    std::vector<std::string> info = {"pkcs12", "-info", "-noout", "-in", p12, "-passin", "pass:export pass"};
    if (legacy) {
      // The old form needs the old ciphers: openssl 3 reads it only with them.
      EXPECT_NE(RunOpenSsl(info).status, 0);
      info.push_back("-legacy");
    }
    const std::string shown = OpenSsl(info);
    EXPECT_NE(shown.find(legacy ? "MAC: sha1" : "MAC: sha256"), std::string::npos) << shown;
    EXPECT_NE(shown.find(legacy ? "pbeWithSHA1And3-KeyTripleDES-CBC" : "PBES2, PBKDF2, AES-256-CBC"),
              std::string::npos)
        << shown;
    // The certificate and the key inside are the store's.
    std::vector<std::string> dump = {"pkcs12", "-in", p12, "-passin", "pass:export pass", "-nodes", "-out",
                                     File("dump.pem")};
    if (legacy) dump.push_back("-legacy");
    OpenSsl(dump);
    EXPECT_EQ(Fingerprint(File("dump.pem")), Fingerprint(certificate_));
    EXPECT_EQ(OpenSsl({"pkey", "-in", File("dump.pem"), "-pubout"}), storeKeyPublic);
    EXPECT_FALSE(testing_support::OpenSslFails({"pkcs12", "-in", p12, "-passin", "pass:export pass", "-noout",
                                                legacy ? "-legacy" : "-nokeys"}));
  }

  // python3 cryptography, with the API of Debian 12's 38: the same
  // certificate, and a key whose public half is the certificate's.
  testing_support::PythonChecks(R"(
import sys
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.serialization import pkcs12
data = open(sys.argv[1], 'rb').read()
key, cert, extra = pkcs12.load_key_and_certificates(data, b'export pass')
store = x509.load_pem_x509_certificate(open(sys.argv[2], 'rb').read())
assert cert == store, 'another certificate'
spki = serialization.PublicFormat.SubjectPublicKeyInfo
assert key.public_key().public_bytes(serialization.Encoding.DER, spki) == \
    store.public_key().public_bytes(serialization.Encoding.DER, spki), 'another key'
assert extra == [], extra
try:
    pkcs12.load_key_and_certificates(data, b'wrong')
    raise SystemExit('a wrong password opened it')
except ValueError:
    pass
print('OK')
)",
                                {File("v.p12"), certificate_});
}

// The JDK's keytool reads both forms of the PKCS#12 export as one key
// entry with the store's certificate, and with --chain the CA's after it;
// the key opens for it too: it copies the entry into a keystore of its
// own writing, in which openssl finds the store's key.
TEST_F(CertstoreExport, Pkcs12WithTheKeyIsReadByKeytool) {
  if (testing_support::KeytoolCommand().empty()) GTEST_SKIP() << "keytool is not installed";
  ASSERT_EQ(Tool({"request", "Unified Gateway", "--out", File("ug.csr")}).status, 0);
  ASSERT_TRUE(ca_->Sign(File("ug.csr"), File("issued.pem"), 30));
  ASSERT_TRUE(WriteText(File("issued-chain.pem"), ReadText(File("issued.pem")) + ReadText(ca_->Certificate())));
  ASSERT_EQ(Tool({"accept", "Unified Gateway", File("issued-chain.pem")}).status, 0);

  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* chainLength;
  } cases[] = {
      {"today's form", {"export", "Varnholt"}, "1"},
      {"--legacy", {"export", "Varnholt", "--legacy"}, "1"},
      {"a CA-issued certificate with --chain", {"export", "Unified Gateway", "--chain"}, "2"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p12 = File("k" + std::to_string(++n) + ".p12");
    const std::string copy = File("copy" + std::to_string(n) + ".p12");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", p12, "--format", "p12", "--with-key", "--password-file", File("p12.pass")});
    ASSERT_EQ(Tool(args).status, 0);
    // The store's certificate as its public export gives it.
    ASSERT_EQ(Tool({"export", c.args[1], "--out", File("public.pem"), "--force"}).status, 0);
    std::string sha256 = OpenSsl({"x509", "-in", File("public.pem"), "-noout", "-fingerprint", "-sha256"});
    sha256 = sha256.substr(sha256.find('=') + 1);
    sha256.erase(std::remove(sha256.begin(), sha256.end(), ':'), sha256.end());
    sha256.erase(std::remove(sha256.begin(), sha256.end(), '\n'), sha256.end());

    const std::vector<std::string> store = {"-storetype", "PKCS12", "-keystore", p12, "-storepass", "export pass"};
    std::vector<std::string> list = {"-list", "-v"};
    list.insert(list.end(), store.begin(), store.end());
    const std::string listed = testing_support::Keytool(list);
    EXPECT_NE(listed.find("Your keystore contains 1 entry"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Entry type: PrivateKeyEntry"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Certificate chain length: " + std::string(c.chainLength)), std::string::npos) << listed;
    EXPECT_EQ(testing_support::KeytoolFingerprint(listed, "SHA256"), sha256) << listed;
    list.back() = "not the password";
    EXPECT_NE(testing_support::RunKeytool(list).status, 0) << "a wrong password opened it";

    testing_support::Keytool({"-importkeystore", "-noprompt", "-srcstoretype", "PKCS12", "-srckeystore", p12,
                              "-srcstorepass", "export pass", "-deststoretype", "PKCS12", "-destkeystore", copy,
                              "-deststorepass", "copy pass"});
    OpenSsl({"pkcs12", "-in", copy, "-passin", "pass:copy pass", "-nodes", "-nocerts", "-out", File("key.pem")});
    EXPECT_EQ(OpenSsl({"pkey", "-in", File("key.pem"), "-pubout"}),
              OpenSsl({"x509", "-in", File("public.pem"), "-noout", "-pubkey"}));
  }
}

TEST_F(CertstoreExport, RefusalsWriteNothing) {
  ASSERT_TRUE(WriteText(File("there.pem"), "already here\n"));
  ASSERT_TRUE(WriteText(File("empty.pass"), "\n"));
  // What is there but no file is never replaced, not even with --force.
  ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(File("folder"));
  const auto before = FilesAndModesBelow(sandbox_.ProfileDir());
  const std::vector<std::string> p12 = {"--format", "p12", "--with-key"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::vector<tooltest::Case> refusals = {
      {{"export", "Varnholt"}, 2, "--out"},
      {{"export", "Varnholt", "--out", File("x.pem"), "--format", "text"}, 2, "--format"},
      {{"export", "Varnholt", "--out", File("x.pem"), "--with-key"}, 2, "go together"},
      {{"export", "Varnholt", "--out", File("x.p12"), "--format", "p12"}, 2, "go together"},
      {{"export", "Varnholt", "--out", File("x.pem"), "--legacy"}, 2, "--legacy goes with --format p12"},
      {with({"export", "Varnholt", "--out", "-"}, p12), 2, "not to standard output"},
      {{"export", "Varnholt", "--out", "-", "--json"}, 2, "--json"},
      {with({"export", "Varnholt", "--out", File("x.p12")}, p12), 2, "give --password-file or --password-env"},
      {with({"export", "Varnholt", "--out", File("x.p12"), "--password-file", File("empty.pass")}, p12), 1,
       "the password is empty"},
      {{"export", "Varnholt", "--out", certificate_, "--force"}, 1, "lies in the certificate stores"},
      {with({"export", "Varnholt", "--out", StoreFile("Varnholt", "copy.p12"), "--password-file",
             File("p12.pass")},
            p12),
       1, "lies in the certificate stores"},
      {{"export", "Varnholt", "--out", File("there.pem")}, 1, "--force replaces it"},
      {{"export", "Varnholt", "--out", File("fifo"), "--force"}, 1, "fifo: is a FIFO, not a file"},
      {{"export", "Varnholt", "--out", File("folder"), "--force"}, 1, "folder: is a directory, not a file"},
      {with({"export", "Varnholt", "--out", File("fifo"), "--force", "--password-file", File("p12.pass")}, p12), 1,
       "is a FIFO"},
      {{"export", "Controller Plus Ethernet", "--out", File("x.pem")}, 1, "trust store only"},
  };
  for (const tooltest::Case& refusal : refusals) {
    Cases({refusal});
    EXPECT_EQ(FilesAndModesBelow(sandbox_.ProfileDir()), before) << refusal.expect;
  }
  EXPECT_EQ(ReadText(File("there.pem")), "already here\n");
  EXPECT_TRUE(std::filesystem::is_fifo(File("fifo")));
  EXPECT_TRUE(std::filesystem::is_empty(File("folder")));
  for (const char* name : {"x.pem", "x.p12"}) EXPECT_FALSE(testing_support::PathExists(File(name))) << name;
  // A link into the stores is followed, and refused too.
  ASSERT_EQ(::symlink(certificate_.c_str(), File("link.pem").c_str()), 0);
  Cases({{{"export", "Varnholt", "--out", File("link.pem"), "--force"}, 1, "lies in the certificate stores"}});
  EXPECT_EQ(FilesAndModesBelow(sandbox_.ProfileDir()), before);
  // --force replaces a file of the user's.
  ASSERT_EQ(Tool({"export", "Varnholt", "--out", File("there.pem"), "--force"}).status, 0);
  EXPECT_EQ(Fingerprint(File("there.pem")), Fingerprint(certificate_));
}

}  // namespace
