// The key-safety audit: after `certstore install` and `certstore ua create`
// (and the server's generic instance certificate, made through the
// library), imports from a PKCS#12 file and from a certificate with a key
// file, exports of a certificate and of a PKCS#12 file with its key, and
// the OPC UA instance's request to a site CA with the CA's answer accepted
// (as PEM and as PKCS#12), every file and directory the library and the
// tool wrote is walked:
//   - a file that holds a private key (or the registry and the key
//     provider's secret) is readable and writable by its owner only;
//   - an unencrypted private key lies only where the design allows one:
//     the key file of a feature store whose key is kept in the clear, and
//     the generic instance's PEM file;
//   - neither the key provider's per-feature passwords nor any key's bytes
//     (PKCS#8 and traditional DER, their base64, a stretch of the DER in
//     hex) appear in the clear anywhere else, "hklm.ini" included;
//   - no directory is writable by others, and no temporary file is left.
// The audit is then shown to catch each of these faults, planted.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "instance/cert_instance.h"
#include "platform/growable_buffer.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/pem_data.h"
#include "platform/util.h"
#include "store/context.h"
#include "store/feature_list.h"
#include "tests/support/byte_text.h"
#include "tests/support/key_bytes.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_ca.h"
#include "tests/tools/certstore_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Base64;
using testing_support::Bytes;
using testing_support::Hex;
using testing_support::Pkcs8Of;
using testing_support::ReadText;
using testing_support::WriteText;

// IsUnencryptedDerKey: the whole file is a private key in DER, readable
// without a password.
bool IsUnencryptedDerKey(const std::string& content) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(content.data());
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(content.size()));
  const bool found = key != nullptr;
  EVP_PKEY_free(key);
  return found;
}

// IsPkcs12: the whole file is a PKCS#12 structure, which may seal a key.
bool IsPkcs12(const std::string& content) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(content.data());
  PKCS12* file = d2i_PKCS12(nullptr, &p, static_cast<long>(content.size()));
  const bool found = file != nullptr;
  PKCS12_free(file);
  return found;
}

// A key the audit looks for: its encodings, and the files where it may
// lie in the clear.
struct KeyTrace {
  std::string what;
  std::vector<std::string> forms;  // byte strings that must not appear
  std::set<std::string> homes;     // files allowed to hold it unencrypted
};

// Forms gives the encodings of a key given as DER (any form OpenSSL reads).
std::vector<std::string> Forms(const std::string& der) {
  std::vector<std::string> forms;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(key, nullptr);
  if (key == nullptr) return forms;
  std::vector<std::string> encodings;
  unsigned char* out = nullptr;
  int n = i2d_PrivateKey(key, &out);  // traditional (PKCS#1 for RSA)
  if (n > 0) encodings.emplace_back(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_clear_free(out, n > 0 ? static_cast<std::size_t>(n) : 0);
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  out = nullptr;
  n = info ? i2d_PKCS8_PRIV_KEY_INFO(info, &out) : 0;
  if (n > 0) encodings.emplace_back(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_clear_free(out, n > 0 ? static_cast<std::size_t>(n) : 0);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(key);
  EXPECT_EQ(encodings.size(), 2u);
  for (const std::string& e : encodings) {
    forms.push_back(e);
    forms.push_back(Base64(e));
    // A stretch from the middle (private material, whatever framing
    // surrounds it), raw and in hex.
    const std::string middle = e.substr(e.size() / 2, 32);
    forms.push_back(middle);
    forms.push_back(Hex(middle, false));
    forms.push_back(Hex(middle, true));
  }
  return forms;
}

// Audit walks everything below `root` except the `skip` directories and
// returns one line per finding.
std::vector<std::string> Audit(const std::string& root, const std::set<std::string>& skip,
                               const std::set<std::string>& unencryptedAllowed,
                               const std::vector<std::string>& passwords, const std::vector<KeyTrace>& keys,
                               const std::string& registryDir, int* keyFiles = nullptr) {
  std::vector<std::string> findings;
  int holding = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    if (skip.count(path)) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    const std::string name = it->path().filename().string();
    if (name.find(".tmp-") != std::string::npos || name.rfind("TempFile", 0) == 0)
      findings.push_back(path + ": temporary file left behind");
    if (S_ISDIR(info.st_mode)) {
      if (info.st_mode & S_IWOTH) findings.push_back(path + ": directory writable by others");
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    const std::string content = ReadText(path);
    std::string joined;  // without line breaks, so base64 split into PEM lines reads whole
    for (char c : content)
      if (c != '\n' && c != '\r') joined += c;

    const tovssl::pem_data_t plain(path.c_str());  // no password: encrypted keys stay closed
    const bool unencrypted = !plain.privateKeys.empty() || IsUnencryptedDerKey(content);
    const bool holdsKey = unencrypted || content.find("PRIVATE KEY-----") != std::string::npos ||
                          IsPkcs12(content) || path.rfind(registryDir, 0) == 0;
    if (holdsKey) {
      ++holding;
      if (info.st_mode & (S_IRWXG | S_IRWXO))
        findings.push_back(path + ": holds a private key or secret but is readable by group or others");
    }
    if (unencrypted && !unencryptedAllowed.count(path)) findings.push_back(path + ": unencrypted private key");
    for (const std::string& password : passwords)
      if (joined.find(password) != std::string::npos) findings.push_back(path + ": a derived password in the clear");
    for (const KeyTrace& key : keys) {
      if (key.homes.count(path)) continue;
      for (const std::string& form : key.forms) {
        if (content.find(form) != std::string::npos || joined.find(form) != std::string::npos) {
          findings.push_back(path + ": bytes of " + key.what + " in the clear");
          break;
        }
      }
    }
  }
  if (keyFiles) *keyFiles = holding;
  return findings;
}

class KeySafetyAudit : public tooltest::Certstore {};

TEST_F(KeySafetyAudit, NoKeyOrPasswordLiesOpen) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"ua", "create", "Main Site"}).status, 0);
  // The server's generic instance certificate, a PEM file with its key.
  const std::string profile = tovutil::GetSharedAppProfileDir(true).str();
  tovcert::CCertInstance generic("Demo", "Main Site", profile.c_str(), ".pem", "certs");
  auto certificate = std::make_unique<tovssl::CCertificate>();
  ASSERT_TRUE(generic.Install(365u * 24 * 3600, certificate, 2048));
  const std::string genericPem = profile + "Main Site/cert/example_server_demo_main_site.pem";
  ASSERT_TRUE(fs::exists(genericPem));

  // Imports of the files other tools hand out, into an encrypted store and
  // one kept in the clear, each with a key of its own; exports of a
  // certificate and of a PKCS#12 file with its key.
  const std::string exports = sandbox_.Root() + "exports/";
  fs::create_directories(exports);
  ASSERT_TRUE(WriteText(File("pass"), "audit pass\n"));
  const std::vector<std::vector<std::string>> peers = {
      {"pkcs12", "-export", "-in", File("good.pem"), "-inkey", File("good.pem"), "-passout", "pass:audit pass",
       "-out", File("good.p12")},
      {"req", "-x509", "-newkey", "rsa:2048", "-keyout", File("fresh.key"), "-passout", "pass:audit pass",
       "-subj", "/CN=fresh", "-days", "30", "-out", File("fresh.crt")},
  };
  for (const auto& args : peers) {
    const auto made = testing_support::RunOpenSsl(args);
    ASSERT_EQ(made.status, 0) << made.out;
  }
  const std::vector<std::vector<std::string>> commands = {
      {"import", "Varnholt", File("good.p12"), "--password-file", File("pass")},
      {"import", "Telemetry Client", File("fresh.crt"), "--key", File("fresh.key"), "--key-password-file",
       File("pass")},
      {"export", "Varnholt", "--out", exports + "varnholt.pem"},
      {"export", "Varnholt", "--out", exports + "varnholt.p12", "--format", "p12", "--with-key",
       "--password-file", File("pass")},
      {"export", "Telemetry Client", "--out", exports + "telemetry.pfx", "--format", "p12", "--with-key",
       "--legacy", "--password-file", File("pass")},
      {"ua", "export", "Main Site", "--out", exports + "ua.der", "--format", "der"},
      {"ua", "export", "Main Site", "--out", exports + "ua.p12", "--format", "p12", "--with-key",
       "--password-file", File("pass")},
  };
  for (const auto& args : commands) {
    const auto ran = Tool(args);
    ASSERT_EQ(ran.status, 0) << args[0] << " " << args[1] << " " << args[2] << ": " << ran.err;
  }
  // The OPC UA instance's certificate from a site CA (kept with the test's
  // own files), its request written where the operator sends it from.
  fs::create_directories(File("ca/"));
  const testing_support::TestCa ca(File("ca/"), "Site CA");
  ASSERT_EQ(Tool({"ua", "request", "Main Site", "--out", exports + "ua.csr"}).status, 0);
  ASSERT_TRUE(ca.Sign(exports + "ua.csr", File("ua_issued.pem"), 30));
  ASSERT_TRUE(WriteText(File("ua_chain.pem"), ReadText(File("ua_issued.pem")) + ReadText(ca.Certificate())));
  const auto p12 = testing_support::RunOpenSsl({"pkcs12", "-export", "-nokeys", "-in", File("ua_chain.pem"),
                                                "-passout", "pass:audit pass", "-out", File("ua_issued.p12")});
  ASSERT_EQ(p12.status, 0) << p12.out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ua", "accept", "Main Site", File("ua_issued.p12"), "--password-file", File("pass")},
        std::vector<std::string>{"ua", "accept", "Main Site", File("ua_chain.pem")},
        std::vector<std::string>{"ua", "export", "Main Site", "--chain", "--out", exports + "ua_chain.pem"}}) {
    const auto ran = Tool(args);
    ASSERT_EQ(ran.status, 0) << args[1] << ": " << ran.err;
  }
  ASSERT_EQ(Json({"ua", "show", "Main Site"})["certificate.origin"], "\"ca_issued\"");

  // Through the library: the passwords, and every key with its homes.
  std::vector<std::string> passwords;
  std::vector<KeyTrace> keys;
  std::set<std::string> unencryptedAllowed = {genericPem};
  tovcert::store::FeatureList features;
  tovcert::store::GetFeatures(features);
  ASSERT_EQ(features.size(), 5u);
  for (const auto& feature : features) {
    libsecure::CPassword password;
    libsecure::GetKeyProvider()->RetrieveInstancePassword(feature->Id, password);
    tovwin::CString text;
    password.GetPlainText(text);
    ASSERT_GE(text.GetLength(), 20);
    passwords.push_back(text.str());
    text.Wipe();
    if (!feature->SupportsInstanceCertificate) continue;
    const std::size_t named = feature->InstanceCertificateFriendlyNames.size();
    const std::uint32_t count = named == 0 ? 1u : static_cast<std::uint32_t>(named);
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto context = tovcert::store::CreateContext(feature->Id, i);
      ASSERT_TRUE(context);
      const std::string keyFile = context->GetInstanceCertificatePrivateKeyFileSpec().str();
      tovssl::pem_data_t pem(keyFile.c_str(), feature->IsPrivateKeyEncrypted ? passwords.back().c_str() : "");
      ASSERT_EQ(pem.privateKeys.size(), 1u) << keyFile;
      tovssl::CKeyPair pair;
      pair.SetPrivateKey(std::move(pem.privateKeys.front()));
      KeyTrace trace{keyFile, Forms(Pkcs8Of(pair)), {}};
      if (!feature->IsPrivateKeyEncrypted) {
        trace.homes.insert(keyFile);
        unencryptedAllowed.insert(keyFile);
      }
      keys.push_back(trace);
    }
  }
  ASSERT_EQ(keys.size(), 5u);
  ASSERT_LT(unencryptedAllowed.size(), 6u) << "some store keys are encrypted";
  for (const char* name : {"UA Main Site", "Demo Main Site"}) {
    CGrowableBuffer bytes;
    ASSERT_TRUE(libsecure::keyutils::LoadKeyFromRegistry(name, bytes)) << name;
    KeyTrace trace{std::string("the stored key \"") + name + "\"", Forms(Bytes(bytes)), {}};
    if (std::string(name) == "Demo Main Site") trace.homes.insert(genericPem);
    keys.push_back(trace);
  }
  // The key the generic PEM file holds is the one the key provider keeps.
  {
    tovssl::pem_data_t pem(genericPem.c_str());
    ASSERT_EQ(pem.privateKeys.size(), 1u);
    tovssl::CKeyPair pair;
    pair.SetPrivateKey(std::move(pem.privateKeys.front()));
    EXPECT_TRUE(Forms(Pkcs8Of(pair)) == keys.back().forms);
  }

  const std::string root = sandbox_.Root();
  const std::set<std::string> skip = {root + "files", root + "app"};  // the test's own
  const std::string registry = sandbox_.RegistryDir();
  ASSERT_TRUE(fs::exists(registry + "hklm.ini"));
  int holding = 0;
  const std::vector<std::string> findings =
      Audit(root, skip, unencryptedAllowed, passwords, keys, registry, &holding);
  for (const std::string& finding : findings) ADD_FAILURE() << finding;
  // Five store keys, the generic PEM file, the three PKCS#12 exports and the
  // registry's files.
  EXPECT_GE(holding, 10);

  // Planted faults, each found.
  struct Plant {
    const char* what;
    std::string path;
    std::string content;
    int mode;
    std::string finding;
  };
  const std::string store = profile + "CertificateStore/Varnholt/certs/";
  const std::string encryptedKey = ReadText(store + "Varnholt_private_key.PEM");
  CGrowableBuffer ua;
  ASSERT_TRUE(libsecure::keyutils::LoadKeyFromRegistry("UA Main Site", ua));
  const Plant plants[] = {
      {"a readable key file", store + "copy_private_key.PEM", encryptedKey, 0644, "readable by group or others"},
      {"a readable PKCS#12 file", exports + "copy.p12", ReadText(exports + "varnholt.p12"), 0644,
       "readable by group or others"},
      {"an unencrypted key", store + "plain.pem", ReadText(genericPem), 0600, "unencrypted private key"},
      {"a key beside its home", store + "plain.pem", ReadText(genericPem), 0600, "bytes of the stored key \"Demo Main Site\""},
      {"a DER key", store + "key.der", Bytes(ua), 0600, "unencrypted private key"},
      {"a password", store + "notes.txt", "password=" + passwords[0] + "\n", 0644, "derived password"},
      {"key bytes in base64", registry + "dump.txt", Base64(Bytes(ua)), 0600, "bytes of the stored key \"UA Main Site\""},
      {"a temporary file", store + "Varnholt.PEM.tmp-1234-5678", "x", 0644, "temporary file"},
      {"a writable directory", profile + "open/", "", 0777, "directory writable by others"},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    if (plant.path.back() == '/') {
      fs::create_directories(plant.path);
      fs::permissions(plant.path, static_cast<fs::perms>(plant.mode));
    } else {
      ASSERT_TRUE(WriteText(plant.path, plant.content));
      fs::permissions(plant.path, static_cast<fs::perms>(plant.mode));
    }
    const auto found = Audit(root, skip, unencryptedAllowed, passwords, keys, registry);
    bool seen = false;
    for (const std::string& f : found) seen = seen || f.find(plant.finding) != std::string::npos;
    EXPECT_TRUE(seen) << plant.finding;
    fs::remove_all(plant.path);
  }
}

}  // namespace
