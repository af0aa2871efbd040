// The created OPC UA application instance certificate, checked by real
// peers: the openssl command, python3's cryptography module, and an OPC UA
// stack of its own (node-opcua) that must accept it for a secured session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "instance/cert_instance.h"
#include "platform/files.h"
#include "platform/growable_buffer.h"
#include "platform/secure.h"
#include "platform/ssl/key_writer.h"
#include "platform/util.h"
#include "tests/support/byte_text.h"
#include "tests/support/key_bytes.h"
#include "tests/support/peer_checks.h"
#include "tests/support/peer_facts.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "ua/ua_cert_instance.h"

namespace {

using testing_support::ExpectStrictlyValid;
using testing_support::Fact;
using testing_support::Facts;
using testing_support::FileMode;
using testing_support::PathExists;
using testing_support::PemBlock;
using testing_support::ReadText;
using testing_support::RunOpenSsl;
using testing_support::RunPython;
using testing_support::Sandbox;
using testing_support::StoredKey;
using tovcert::ua::CUACertInstance;
using tovcert::ua::UACertConfig;

constexpr std::int32_t kDay = 86400;

// Prints what a peer reads from the DER certificate argv[1] and the DER
// private key argv[2], one fact a line.
const char kDescribe[] = R"(
import sys
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID, ExtendedKeyUsageOID
cert = x509.load_der_x509_certificate(open(sys.argv[1], 'rb').read())
key_der = open(sys.argv[2], 'rb').read()
key = serialization.load_der_private_key(key_der, password=None)
print('traditional', key.private_bytes(serialization.Encoding.DER,
                                       serialization.PrivateFormat.TraditionalOpenSSL,
                                       serialization.NoEncryption()) == key_der)
san = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
for uri in san.get_values_for_type(x509.UniformResourceIdentifier):
    print('uri', uri)
for name in san.get_values_for_type(x509.DNSName):
    print('dns', name)
for address in san.get_values_for_type(x509.IPAddress):
    print('ip', address)
for attribute in cert.subject:
    print('subject', attribute.rfc4514_string())
print('selfissued', cert.issuer == cert.subject)
usage = cert.extensions.get_extension_for_class(x509.KeyUsage)
print('kucritical', usage.critical)
for name in ('digital_signature', 'content_commitment', 'key_encipherment',
             'data_encipherment', 'key_cert_sign'):
    print('ku', name, getattr(usage.value, name))
extended = cert.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value
print('eku server', ExtendedKeyUsageOID.SERVER_AUTH in extended)
print('eku client', ExtendedKeyUsageOID.CLIENT_AUTH in extended)
print('ca', cert.extensions.get_extension_for_class(x509.BasicConstraints).value.ca)
print('signature', cert.signature_hash_algorithm.name)
public = cert.public_key()
print('rsa', isinstance(public, rsa.RSAPublicKey) and public.key_size)
print('keymatch', public.public_numbers() == key.public_key().public_numbers())
# The *_utc forms came with cryptography 42, which deprecates the naive
# ones, the only ones older releases (Debian 12's 38) have.
utc = lambda name: getattr(cert, name + '_utc', None) or getattr(cert, name)
print('lifespan', int((utc('not_valid_after') - utc('not_valid_before')).total_seconds()))
raw = cert.extensions.get_extension_for_oid(x509.ObjectIdentifier('2.16.840.1.113730.1.13')).value.value
length, at = raw[1], 2
if length & 0x80:
    count = length & 0x7f
    length, at = int.from_bytes(raw[2:2 + count], 'big'), 2 + count
print('comment', raw[at:at + length].decode('ascii'))
)";

// Writes a secret file, 0600 from its first byte.
void WriteSecret(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(tovplatform::WriteNewFileAtomic(path.c_str(), bytes.data(), bytes.size(), 0600));
}

// An instance created by Install(UACertConfig) in a fresh sandbox.
class UASelfSignedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(instance_.Install(UACertConfig{kDay}));
    ASSERT_TRUE(PathExists(instance_.CertificateFileSpec.str()));
    key_ = StoredKey(instance_.KeyName);
    ASSERT_FALSE(key_.empty());
    // The key the server would use, exported for the peers.
    keyFile_ = box_.Path("exported.key.der");
    WriteSecret(keyFile_, key_);
  }

  Sandbox box_;
  CUACertInstance instance_{"Main Site"};
  std::string key_;
  std::string keyFile_;
};

TEST_F(UASelfSignedTest, PeersReadTheCertificateAsSet) {
  const std::string certificate = instance_.CertificateFileSpec.str();
  EXPECT_EQ(FileMode(certificate), 0644);
  EXPECT_EQ(FileMode(keyFile_), 0600);

  // openssl, strict, with the certificate as its own trust anchor.
  ExpectStrictlyValid(certificate, box_.Path("verify.pem"), "DER");
  // The stored key is the traditional RSA form, and openssl reads it.
  auto key = RunOpenSsl({"rsa", "-inform", "DER", "-in", keyFile_, "-check", "-noout"});
  EXPECT_EQ(key.status, 0) << key.out;

  auto described = RunPython(kDescribe, {certificate, keyFile_});
  ASSERT_EQ(described.status, 0) << described.out;
  const std::string& d = described.out;
  const std::string computer = tovutil::GetComputerName().str();
  EXPECT_EQ(Facts(d, "uri"), std::vector<std::string>{instance_._BuildUri().str()}) << d;
  EXPECT_EQ(Facts(d, "dns"), std::vector<std::string>{computer});
  EXPECT_TRUE(Facts(d, "ip").empty());
  // The attributes' order is the toolkit's.
  auto subject = Facts(d, "subject");
  std::sort(subject.begin(), subject.end());
  EXPECT_EQ(subject, (std::vector<std::string>{"CN=Example Server/UA Main Site", "DC=" + computer,
                                               "O=Unknown"}));
  EXPECT_STREQ(tovcert::CCertInstance::GetOrganization(), "Unknown");
  EXPECT_EQ(Fact(d, "selfissued"), "True");
  EXPECT_EQ(Fact(d, "kucritical"), "True");
  EXPECT_EQ(Facts(d, "ku"),
            (std::vector<std::string>{"digital_signature True", "content_commitment True",
                                      "key_encipherment True", "data_encipherment True",
                                      "key_cert_sign True"}));
  EXPECT_EQ(Fact(d, "eku server"), "True");
  EXPECT_EQ(Fact(d, "eku client"), "True");
  EXPECT_EQ(Fact(d, "ca"), "False");
  EXPECT_EQ(Fact(d, "signature"), "sha256");
  EXPECT_EQ(Fact(d, "rsa"), "2048");
  EXPECT_EQ(Fact(d, "keymatch"), "True");
  // Stored as PkToBin gives it: PKCS#1 RSAPrivateKey, not PKCS#8.
  EXPECT_EQ(Fact(d, "traditional"), "True");
  // notBefore lies a day before creation, notAfter the lifespan after it.
  EXPECT_EQ(Fact(d, "lifespan"), std::to_string(kDay + kDay));

  tovwin::CString user;
  tovutil::GetCurrentUser(user);
  const std::string prefix = "Generated by " + user.str() + "@" + computer + " on ";
  const std::string comment = Fact(d, "comment");
  const std::string suffix = " using " + tovssl::GetOpenSSLVersion().str();
  ASSERT_EQ(comment.rfind(prefix, 0), 0u) << comment;
  ASSERT_GT(comment.size(), prefix.size() + suffix.size());
  EXPECT_EQ(comment.substr(comment.size() - suffix.size()), suffix);
  // The time in between is one ISO 8601 UTC stamp.
  const std::string stamp =
      comment.substr(prefix.size(), comment.size() - prefix.size() - suffix.size());
  EXPECT_EQ(stamp.size(), std::string("2026-12-22T15:51:06.123Z").size()) << stamp;
  EXPECT_EQ(stamp.back(), 'Z');
}

// A complete installation is kept; one without its key is made afresh.
TEST_F(UASelfSignedTest, CreatingAgainKeepsOrReplaces) {
  const std::string first = ReadText(instance_.CertificateFileSpec.str());
  EXPECT_TRUE(instance_.Install(UACertConfig{kDay}));
  EXPECT_EQ(ReadText(instance_.CertificateFileSpec.str()), first);
  EXPECT_EQ(StoredKey(instance_.KeyName), key_);

  // The old certificate file back, without its key.
  ASSERT_TRUE(instance_.Remove());
  ASSERT_TRUE(tovplatform::WriteFileAtomic(instance_.CertificateFileSpec, first.data(),
                                           first.size(), 0644));
  EXPECT_TRUE(instance_.Install(UACertConfig{kDay}));
  EXPECT_NE(ReadText(instance_.CertificateFileSpec.str()), first);
  EXPECT_NE(StoredKey(instance_.KeyName), key_);
  EXPECT_FALSE(StoredKey(instance_.KeyName).empty());
}

std::string NodeCommand() { return LIBCERT_NODE_COMMAND; }
std::string InteropDir() { return LIBCERT_UA_INTEROP_DIR; }

// node-opcua takes the certificate and its key as the application instance
// certificate of a client with the application URI _BuildUri(); a
// node-opcua server that trusts only that certificate accepts a session
// with SignAndEncrypt under Basic256Sha256 and Aes128_Sha256_RsaOaep and
// answers a read; it refuses the same client announcing another URI, and a
// certificate it does not trust.
TEST_F(UASelfSignedTest, NodeOpcuaAcceptsItForASecuredSession) {
  if (NodeCommand().empty() || access(NodeCommand().c_str(), X_OK) != 0) {
    GTEST_SKIP() << "node is not installed";
  }
  if (!PathExists(InteropDir() + "/node_modules/node-opcua/package.json")) {
    GTEST_SKIP() << "node-opcua is not installed: run npm ci in " << InteropDir();
  }
  const std::string certFile = box_.Path("client.pem");
  const std::string keyFile = box_.Path("client.key");
  tovssl::CCertificate certificate;
  ASSERT_TRUE(certificate.Import(instance_.CertificateFileSpec));
  ASSERT_TRUE(certificate.ExportPEM(certFile.c_str(), false));
  WriteSecret(keyFile, PemBlock("RSA PRIVATE KEY", key_));

  // Another certificate with the same URI, which the server does not trust.
  const std::string otherCert = box_.Path("other.pem");
  const std::string otherKey = box_.Path("other.key");
  auto made = RunOpenSsl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", otherKey,
                          "-out", otherCert, "-subj", "/CN=Other", "-days", "2", "-addext",
                          "subjectAltName=URI:" + instance_._BuildUri().str(), "-addext",
                          "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment,"
                          "dataEncipherment,keyCertSign",
                          "-addext", "extendedKeyUsage=serverAuth,clientAuth"});
  ASSERT_EQ(made.status, 0) << made.out;

  const std::string work = box_.Path("node-opcua/");
  ASSERT_TRUE(tovplatform::CreatePath(work.c_str()));
  // node-opcua keeps files below the user's home when not told otherwise:
  // it gets the sandbox as its home.
  auto run = testing_support::Run(
      {"/usr/bin/env", "HOME=" + work, "XDG_CONFIG_HOME=" + work + "config",
       "XDG_DATA_HOME=" + work + "data", NodeCommand(), InteropDir() + "/ua_interop.js", work, certFile, keyFile,
       instance_._BuildUri().str(), otherCert, otherKey},
      200);
  EXPECT_EQ(run.status, 0) << run.out;
  for (const char* line :
       {"PASS accepted: session with Basic256Sha256 SignAndEncrypt, read Good",
        "PASS accepted: session with Aes128_Sha256_RsaOaep SignAndEncrypt, read Good",
        "PASS wrong URI refused:", "PASS untrusted certificate refused:", "ALL PASSED"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
}

}  // namespace
