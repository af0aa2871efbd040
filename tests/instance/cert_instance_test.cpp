// Instance certificates on disk: installation in every state, removal with
// the copies, the generic instance's layout and the organisation name.
#include "instance/cert_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/fault_seam_internal.h"
#include "platform/registry.h"
#include "platform/secure.h"
#include "platform/ssl/pem_data.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"

namespace {

using testing_support::FileMode;
using testing_support::PathExists;
using testing_support::ReadText;
using testing_support::RunOpenSsl;
using testing_support::Sandbox;
using testing_support::WriteText;
using tovcert::CCertInstance;
using Info = tovcert::CCertInstance::cert_instance_info_t;

// A certificate with its key pair, made by the openssl command (EC keys:
// quick to make).
struct Pair {
  tovssl::CCertificate certificate;
  tovssl::CKeyPair keyPair;
  std::string thumbprint;
};

void MakePair(const Sandbox& box, const std::string& stem, Pair& pair) {
  const std::string cert = box.Path(stem + ".crt");
  const std::string key = box.Path(stem + ".key");
  auto made = RunOpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-nodes", "-keyout", key, "-subj", "/CN=" + stem, "-days", "10", "-out",
                          cert});
  ASSERT_EQ(made.status, 0) << made.out;
  ASSERT_TRUE(pair.certificate.Import(cert.c_str()));
  tovssl::pem_data_t pem(key.c_str());
  ASSERT_EQ(pem.privateKeys.size(), 1u);
  pair.keyPair.SetPrivateKey(std::move(pem.privateKeys.front()));
  tovwin::CString thumbprint;
  ASSERT_TRUE(pair.certificate.GetThumbprint(thumbprint));
  pair.thumbprint = thumbprint.str();
}

// The thumbprint of the certificate in the file at `path`, "" when none.
std::string ThumbprintOf(const std::string& path) {
  tovssl::CCertificate certificate;
  tovwin::CString thumbprint;
  if (!certificate.Import(path.c_str()) || !certificate.GetThumbprint(thumbprint)) return "";
  return thumbprint.str();
}

// The PKCS#8 encoding of the only key in the PEM file at `path`, "" when
// there is none.
std::string KeyIn(const std::string& path) {
  tovssl::pem_data_t pem(path.c_str());
  if (pem.privateKeys.size() != 1) return "";
  tovssl::CKeyPair keyPair;
  keyPair.SetPrivateKey(std::move(pem.privateKeys.front()));
  CGrowableBuffer bytes;
  keyPair.PkToBinPKCS8(bytes);
  return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

std::string KeyOf(const tovssl::CKeyPair& keyPair) {
  CGrowableBuffer bytes;
  keyPair.PkToBinPKCS8(bytes);
  return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

// The files of a store-like instance below `profile`: certificate, CRL and
// key in one folder.
struct StoreFiles {
  explicit StoreFiles(const std::string& profileDir)
      : profile(profileDir),
        certificate(profileDir + "store/certs/instance.pem"),
        crl(profileDir + "store/certs/instance.crl"),
        key(profileDir + "store/certs/instance.key") {}

  std::unique_ptr<CCertInstance> Instance(bool withInstaller) const {
    auto info = std::make_unique<Info>();
    info->Group = "Group";
    info->Name = "Store";
    info->ProfileDirectory = profile.c_str();
    info->Extension = ".pem";
    info->CertificateFileSpec = certificate.c_str();
    info->CrlFileSpec = crl.c_str();
    info->StorageDirectory = (profile + "store/certs/").c_str();
    if (withInstaller) {
      info->KeyInstaller =
          std::make_unique<tovcert::store::UnencryptedFilePemPrivateKeyInstaller>(key.c_str());
    }
    return std::make_unique<CCertInstance>(std::move(info));
  }

  std::string profile, certificate, crl, key;
};

class CertInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakePair(box_, "old", old_);
    MakePair(box_, "new", new_);
  }

  Sandbox box_;
  Pair old_;
  Pair new_;
};

TEST_F(CertInstanceTest, InstallInEveryState) {
  const struct Row {
    const char* state;
    bool installer;
    bool keyInstalled;  // a key file holding the old key
    bool partialKey;    // a key file holding no key
    bool certificate;   // the old certificate file, with a copy
    bool keepsOld;      // the old certificate (and key) stay
  } rows[] = {
      {"key installed, certificate present", true, true, false, true, true},
      {"key installed, certificate absent", true, true, false, false, false},
      {"no key, certificate present", true, false, false, true, false},
      {"partial key, certificate absent", true, false, true, false, false},
      {"no installer, certificate present", false, false, false, true, true},
      {"no installer, certificate absent", false, false, false, false, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    const StoreFiles files(box_.ProfileDir() + "row" + std::to_string(n++) + "/");
    const std::string copy = files.profile + "copies/" + old_.thumbprint + ".pem";
    std::filesystem::create_directories(files.profile + "store/certs");
    std::filesystem::create_directories(files.profile + "copies");
    ASSERT_TRUE(WriteText(files.crl, "crl"));
    if (row.certificate) {
      ASSERT_TRUE(old_.certificate.ExportPEM(files.certificate.c_str(), false));
      ASSERT_TRUE(old_.certificate.ExportPEM(copy.c_str(), false));
    }
    if (row.keyInstalled) {
      ASSERT_TRUE(tovcert::store::UnencryptedFilePemPrivateKeyInstaller(files.key.c_str())
                      .Install(old_.keyPair));
    }
    if (row.partialKey) {
      ASSERT_TRUE(WriteText(files.key, "-----BEGIN PRIVATE KEY-----\nAAAA"));
    }
    const std::string before = ReadText(files.certificate);

    EXPECT_TRUE(files.Instance(row.installer)->Install(new_.certificate, new_.keyPair));

    const bool removed = row.installer && !row.keyInstalled;
    EXPECT_EQ(PathExists(files.crl), !removed);
    EXPECT_EQ(PathExists(copy), row.certificate && !removed);
    if (row.keepsOld) {
      EXPECT_EQ(ReadText(files.certificate), before);
    } else {
      EXPECT_EQ(ThumbprintOf(files.certificate), new_.thumbprint);
      // A store certificate file holds the certificate alone.
      EXPECT_EQ(tovssl::pem_data_t(files.certificate.c_str()).privateKeys.size(), 0u);
      EXPECT_EQ(FileMode(files.certificate), 0644);
    }
    if (!row.installer) {
      EXPECT_FALSE(PathExists(files.key));
    } else {
      EXPECT_EQ(KeyIn(files.key), KeyOf(row.keepsOld ? old_.keyPair : new_.keyPair));
    }
  }
}

TEST_F(CertInstanceTest, FailedWritesReportFalseAndWriteNoCertificate) {
  using tovplatform::fault::Op;
  for (Op op : {Op::kCreateDirectory, Op::kKeyWrite, Op::kCertWrite}) {
    SCOPED_TRACE(static_cast<unsigned>(op));
    const StoreFiles files(box_.ProfileDir() + "op" + std::to_string(static_cast<unsigned>(op)) +
                           "/");
    auto instance = files.Instance(true);
    {
      testing_support::ScopedFault fault(op);
      EXPECT_FALSE(instance->Install(new_.certificate, new_.keyPair));
    }
    EXPECT_FALSE(PathExists(files.certificate));
    if (op == Op::kCreateDirectory) {
      EXPECT_FALSE(PathExists(files.key));
    }

    // The next install completes the instance.
    EXPECT_TRUE(instance->Install(new_.certificate, new_.keyPair));
    EXPECT_EQ(ThumbprintOf(files.certificate), new_.thumbprint);
    EXPECT_EQ(KeyIn(files.key), KeyOf(new_.keyPair));
  }
}

TEST_F(CertInstanceTest, KeyWriteFailureOverAnInstalledKeyLeavesNoMismatchedPair) {
  const StoreFiles files(box_.ProfileDir());
  std::filesystem::create_directories(files.profile + "store/certs");
  ASSERT_TRUE(tovcert::store::UnencryptedFilePemPrivateKeyInstaller(files.key.c_str())
                  .Install(old_.keyPair));

  auto instance = files.Instance(true);
  testing_support::ScopedFault fault(tovplatform::fault::Op::kKeyWrite);
  EXPECT_FALSE(instance->Install(new_.certificate, new_.keyPair));
  EXPECT_FALSE(PathExists(files.certificate));
  EXPECT_EQ(KeyIn(files.key), KeyOf(old_.keyPair));
}

TEST_F(CertInstanceTest, RemoveDeletesCopiesByThumbprintAndExtensionWithinTheProfile) {
  const StoreFiles files(box_.ProfileDir());
  auto instance = files.Instance(true);
  ASSERT_TRUE(instance->Install(old_.certificate, old_.keyPair));
  ASSERT_TRUE(WriteText(files.crl, "crl"));

  const std::string nested = files.profile + "a/b/c/" + old_.thumbprint + ".pem";
  const std::string otherExtension = files.profile + "a/" + old_.thumbprint + ".der";
  const std::string outside = box_.Path("outside/");
  const std::string outsideCopy = outside + old_.thumbprint + ".pem";
  const std::string fileLinkTarget = outside + "target.pem";
  const std::string fileLink = files.profile + "links/" + old_.thumbprint + ".pem";
  std::filesystem::create_directories(files.profile + "a/b/c");
  std::filesystem::create_directories(files.profile + "links");
  std::filesystem::create_directories(outside);
  ASSERT_TRUE(old_.certificate.ExportPEM(nested.c_str(), false));
  ASSERT_EQ(chmod(nested.c_str(), 0444), 0);
  ASSERT_TRUE(old_.certificate.Export(otherExtension.c_str()));
  ASSERT_TRUE(old_.certificate.ExportPEM(outsideCopy.c_str(), false));
  ASSERT_TRUE(old_.certificate.ExportPEM(fileLinkTarget.c_str(), false));
  // A linked directory and a linked file inside the profile, both leading
  // out of it.
  std::filesystem::create_directory_symlink(outside, files.profile + "linked");
  std::filesystem::create_symlink(fileLinkTarget, fileLink);

  EXPECT_TRUE(instance->Remove());

  EXPECT_FALSE(PathExists(files.certificate));
  EXPECT_FALSE(PathExists(files.crl));
  EXPECT_FALSE(PathExists(files.key));
  EXPECT_FALSE(PathExists(nested));
  EXPECT_TRUE(PathExists(otherExtension));
  EXPECT_TRUE(PathExists(outsideCopy));
  EXPECT_TRUE(PathExists(files.profile + "linked"));
  EXPECT_EQ(ThumbprintOf(fileLinkTarget), old_.thumbprint);
}

TEST_F(CertInstanceTest, RemoveWithoutAReadableCertificateFileKeepsTheCopies) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged certificate file" : "missing certificate file");
    const StoreFiles files(box_.ProfileDir() + (damaged ? "damaged/" : "missing/"));
    auto instance = files.Instance(true);
    ASSERT_TRUE(instance->Install(old_.certificate, old_.keyPair));
    ASSERT_TRUE(WriteText(files.crl, "crl"));
    const std::string copy = files.profile + old_.thumbprint + ".pem";
    ASSERT_TRUE(old_.certificate.ExportPEM(copy.c_str(), false));
    if (damaged) {
      ASSERT_TRUE(WriteText(files.certificate, "-----BEGIN CERTIFICATE-----\nAAAA\n"));
    } else {
      ASSERT_TRUE(std::filesystem::remove(files.certificate));
    }

    EXPECT_TRUE(instance->Remove());
    EXPECT_FALSE(PathExists(files.certificate));
    EXPECT_FALSE(PathExists(files.crl));
    EXPECT_FALSE(PathExists(files.key));
    EXPECT_TRUE(PathExists(copy));
    EXPECT_TRUE(instance->Remove());
  }
}

TEST_F(CertInstanceTest, GenericInstanceLayout) {
  setenv("TOV_PRODUCT_NAME", "Big Product", 1);
  const std::string profile = box_.ProfileDir();
  CCertInstance instance("Plant Group", "Main Site", profile.c_str(), ".pem", "certs");

  ASSERT_TRUE(instance.Install(old_.certificate, old_.keyPair));

  const std::string certificate = profile + "Main Site/cert/big_product_plant_group_main_site.pem";
  const std::string crl = profile + "Main Site/cert/big_product_plant_group_main_site.crl";
  ASSERT_TRUE(PathExists(certificate));
  // The PEM file carries the key too, so it is private.
  EXPECT_EQ(FileMode(certificate), 0600);
  EXPECT_EQ(ThumbprintOf(certificate), old_.thumbprint);
  EXPECT_EQ(KeyIn(certificate), KeyOf(old_.keyPair));
  // The key is in the key provider's storage under "{group} {name}".
  CGrowableBuffer stored;
  ASSERT_TRUE(libsecure::keyutils::LoadKeyFromRegistry("Plant Group Main Site", stored));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.GetData()), stored.GetSize()),
            KeyOf(old_.keyPair));
  const std::string registry = ReadText(box_.RegistryDir() + "hklm.ini");
  EXPECT_NE(registry.find("[Software\\Example Company\\Big Product\\1.0\\Plant Group Main Site]"),
            std::string::npos)
      << registry;

  EXPECT_FALSE(instance.Load());

  ASSERT_TRUE(WriteText(crl, "crl"));
  EXPECT_TRUE(instance.Remove());
  EXPECT_FALSE(PathExists(certificate));
  EXPECT_FALSE(PathExists(crl));
  EXPECT_FALSE(libsecure::keyutils::IsPrivateKeyInstalled("Plant Group Main Site"));
}

TEST_F(CertInstanceTest, PemInAnyCaseIsPemOtherExtensionsAreDer) {
  const struct {
    const char* extension;
    bool pem;
  } cases[] = {{".pem", true}, {".PEM", true}, {".Pem", true},
               {".der", false}, {".crt", false}, {".pem.bak", false}, {"", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string name = "Site " + std::to_string(n++);
    const std::string profile = box_.ProfileDir();
    CCertInstance instance("Group", name.c_str(), profile.c_str(), c.extension, "certs");
    ASSERT_TRUE(instance.Install(old_.certificate, old_.keyPair));

    const std::string path = profile + name + "/cert/example_server_group_site_" +
                             std::to_string(n - 1) + c.extension;
    const std::string text = ReadText(path);
    ASSERT_FALSE(text.empty());
    if (c.pem) {
      EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
      EXPECT_EQ(KeyIn(path), KeyOf(old_.keyPair));
      EXPECT_EQ(FileMode(path), 0600);
    } else {
      EXPECT_EQ(static_cast<unsigned char>(text[0]), 0x30);
      auto read = RunOpenSsl({"x509", "-inform", "DER", "-in", path, "-noout"});
      EXPECT_EQ(read.status, 0) << read.out;
      EXPECT_EQ(FileMode(path), 0644);
    }
    EXPECT_EQ(ThumbprintOf(path), old_.thumbprint);
  }
}

// The organisation is read from the registry once per process; each of
// these runs in a process of its own.
void SetRegisteredOrganization(const char* value) {
  tovwin::CRegKey key;
  ASSERT_EQ(key.Create("hklm.ini", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
            tovwin::kRegSuccess);
  ASSERT_EQ(key.SetStringValue("RegisteredOrganization", value), tovwin::kRegSuccess);
}

TEST(OrganizationTest, UnknownThenUnchangedAfterTheValueAppears) {
  Sandbox box;
  EXPECT_STREQ(CCertInstance::GetOrganization(), "Unknown");
  SetRegisteredOrganization("Example Works Ltd");
  EXPECT_STREQ(CCertInstance::GetOrganization(), "Unknown");
}

TEST(OrganizationTest, RegisteredValueWhenPresentFromTheStart) {
  Sandbox box;
  SetRegisteredOrganization("Example Works Ltd");
  EXPECT_STREQ(CCertInstance::GetOrganization(), "Example Works Ltd");
  SetRegisteredOrganization("Someone Else");
  EXPECT_STREQ(CCertInstance::GetOrganization(), "Example Works Ltd");
}

}  // namespace
