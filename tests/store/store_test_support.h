// Helpers shared by the store operation tests: a sandbox with every store
// feature installed, certificate files made by a real peer, and snapshots
// of a store's files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "instance/password_callback.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/pem_data.h"
#include "platform/timestamp.h"
#include "store/context.h"
#include "tests/support/listing.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/support/thumbprint.h"

namespace storetest {

// Feature ids of the five store features.
constexpr std::uint32_t kVarnholt = 1009;          // encrypted key
constexpr std::uint32_t kUnifiedGateway = 192;     // unencrypted key, local
constexpr std::uint32_t kControllerPlus = 191;     // no instance certificate
constexpr std::uint32_t kSubstation = 172;         // instances "MMS" and "TLS"
constexpr std::uint32_t kTelemetry = 186;

// Writes certificate files with the python cryptography module into the
// directory argv[1]. Each NAME.pem holds the certificate followed by its
// unencrypted PKCS#8 key, except where said (the import files after
// ed25519_key.pem, and good.der: the certificate of good.pem alone, DER).
inline const char kMakeFiles[] = R"PY(
import sys, datetime
from cryptography import x509
from cryptography.x509.oid import NameOID, ObjectIdentifier
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519
d = sys.argv[1]
utc = datetime.timezone.utc
now = datetime.datetime.now(utc)
day = datetime.timedelta(days=1)
past = (datetime.datetime(2001, 2, 3, tzinfo=utc), datetime.datetime(2002, 3, 4, tzinfo=utc))
current = (now - day, now + 30 * day)
future = (now + 10 * day, now + 40 * day)
def pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())
def build(subject, issuer, key, signer, validity, comment=None):
    b = (x509.CertificateBuilder()
         .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
         .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, issuer)]))
         .public_key(key.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(validity[0]).not_valid_after(validity[1]))
    if comment is not None:
        der = bytes([0x16, len(comment)]) + comment.encode()
        b = b.add_extension(x509.UnrecognizedExtension(
            ObjectIdentifier('2.16.840.1.113730.1.13'), der), critical=False)
    return b.sign(signer, hashes.SHA256()).public_bytes(serialization.Encoding.PEM)
def write(name, *parts):
    open(d + '/' + name, 'wb').write(b''.join(parts))
keys = [ec.generate_private_key(ec.SECP256R1()) for _ in range(8)]
a, b = keys[0], keys[1]
good = build('good', 'good', keys[2], keys[2], current, 'made for the tests')
write('good.pem', good, pem(keys[2]))
write('plain.pem', build('plain name', 'plain name', keys[3], keys[3], current), pem(keys[3]))
write('expired.pem', build('expired', 'expired', keys[4], keys[4], past, 'old one'), pem(keys[4]))
write('bad_signature.pem', build('imposter', 'imposter', a, b, current, 'forged'), pem(a))
write('expired_bad_signature.pem', build('old imposter', 'old imposter', a, b, past), pem(a))
write('other_issuer.pem', build('leaf', 'Some CA', keys[5], b, current, 'issued'), pem(keys[5]))
write('two_certificates.pem', build('first', 'first', keys[6], keys[6], past, 'first one'),
      build('second', 'second', keys[7], keys[7], current), pem(keys[6]))
write('certificate_only.pem', build('lonely', 'lonely', keys[6], keys[6], current))
write('ec_key.pem', pem(keys[6]))
write('ed25519_key.pem', pem(ed25519.Ed25519PrivateKey.generate()))
write('not_yet_valid.pem', build('future', 'future', keys[4], keys[4], future, 'soon'), pem(keys[4]))
write('not_yet_valid_bad_signature.pem', build('future imposter', 'future imposter', a, b, future), pem(a))
locked = serialization.BestAvailableEncryption(b'a password')
write('encrypted_key.pem', good, keys[2].private_bytes(serialization.Encoding.PEM,
      serialization.PrivateFormat.PKCS8, locked))
write('legacy_encrypted_key.pem', good, keys[2].private_bytes(serialization.Encoding.PEM,
      serialization.PrivateFormat.TraditionalOpenSSL, locked))
write('mismatch.pem', good, pem(keys[3]))
write('mismatch_and_encrypted_key.pem', good, pem(keys[3]), keys[2].private_bytes(
      serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, locked))
write('key_first.pem', pem(keys[3]), pem(keys[2]), good)
write('good.der', x509.load_pem_x509_certificate(good).public_bytes(serialization.Encoding.DER))
print('OK')
)PY";

// A store's files: name below the storage directory -> bytes.
using Snapshot = testing_support::FileSnapshot;

// The sandbox with every store feature installed and the test files made.
class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* module : {"varnholtinterface.so", "telemetry_client.so", "unified_gateway.so",
                               "controller_plus_ethernet.so", "substation_messaging_client.so"}) {
      ASSERT_TRUE(testing_support::WriteText(sandbox_.AppDir() + module, ""));
    }
    std::filesystem::create_directories(Data(""));
    const testing_support::RunResult made = testing_support::RunPython(kMakeFiles, {Data("")});
    ASSERT_EQ(made.out, "OK\n");
  }

  // Path of a test file made by the peer.
  std::string Data(const std::string& name) const { return sandbox_.Path("data/" + name); }

  // Every regular file below `dir`, by relative name.
  static Snapshot Files(const std::string& dir) { return testing_support::FilesBelow(dir); }

  static Snapshot Files(const tovcert::store::ContextHandle& context) {
    return Files(context->GetCertificateStorageDirectory().str());
  }

  // The names of a snapshot's files.
  static std::vector<std::string> Names(const Snapshot& files) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    return names;
  }

  // The key provider's password of `featureId`, written to a 0600 file for
  // the openssl command's -passin file:.
  std::string PasswordFile(std::uint32_t featureId) {
    libsecure::CPassword password;
    libsecure::GetKeyProvider()->RetrieveInstancePassword(featureId, password);
    tovwin::CString text;
    password.GetPlainText(text);
    const std::string path = sandbox_.Path("password.txt");
    EXPECT_TRUE(testing_support::WriteText(path, text.str() + "\n"));
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
    text.Wipe();
    return path;
  }

  // The first certificate of a PEM file.
  static tovssl::CCertificate First(const std::string& path) {
    tovssl::pem_data_t pem(path.c_str(), "");
    EXPECT_FALSE(pem.certificates.empty()) << path;
    return pem.certificates.empty() ? tovssl::CCertificate() : pem.certificates.front();
  }

  static std::string Thumbprint(const tovssl::CCertificate& certificate) {
    return testing_support::Thumbprint(certificate);
  }

  testing_support::Sandbox sandbox_;
};

// Lifespan of a certificate the store created: notAfter less notBefore,
// less the day by which notBefore is set back.
inline std::int64_t Lifespan(const tovssl::CCertificate& certificate) {
  return tovplatform::CTimeStamp(certificate.GetStop()).GetUnixSeconds() -
         tovplatform::CTimeStamp(certificate.GetStart()).GetUnixSeconds() - 24 * 3600;
}

// A password callback that counts its calls and gives a fixed password.
struct CountingCallback {
  int calls = 0;
  std::string password = "a password for the tests";
  tovcert::store::RetrieveInstancePasswordCb Get() {
    return [this](std::uint32_t, libsecure::CPassword& out) {
      ++calls;
      out.SetPlainText(password.c_str());
    };
  }
};

}  // namespace storetest
