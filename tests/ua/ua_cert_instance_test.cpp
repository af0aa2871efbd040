// The OPC UA instance certificate on disk: its layout, the application URI,
// installation in every state of key and certificate file, and removal
// with the copies under the OPC UA root.
//
// The OPC UA root is fixed by the first call of the process, and every test
// case runs in a process of its own: each case keeps to one sandbox and
// tells its instances apart by their names.
#include "ua/ua_cert_instance.h"
#include "ua/ua_ca_issued.h"
#include "ua/ua_reissue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_seam_internal.h"
#include "platform/growable_buffer.h"
#include "platform/lock_wait_internal.h"
#include "platform/registry.h"
#include "platform/secure.h"
#include "platform/ssl/pem_data.h"
#include "platform/util.h"
#include "tests/support/key_bytes.h"
#include "tests/support/listing.h"
#include "tests/support/lock_holder.h"
#include "tests/support/old_and_new_certificates.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/test_ca.h"
#include "tests/support/thumbprint.h"

namespace {

using testing_support::Bytes;
using testing_support::FileMode;
using testing_support::PathExists;
using testing_support::ReadText;
using testing_support::RunOpenSsl;
using testing_support::Sandbox;
using testing_support::ScopedFault;
using testing_support::StoredKey;
using testing_support::ThumbprintOf;
using testing_support::WriteText;
using tovcert::ua::CUACertInstance;
using tovcert::ua::UACertConfig;

// The key pair in the encoding the OPC UA instance stores.
std::string KeyOf(const tovssl::CKeyPair& keyPair) {
  CGrowableBuffer bytes;
  EXPECT_TRUE(keyPair.PkToBin(bytes));
  return Bytes(bytes);
}

void WriteFile(const std::string& path, const std::string& text) {
  ASSERT_TRUE(testing_support::WriteTextMakingDirectories(path, text)) << path;
}

// Deletes the key stored for `instance`, leaving its files.
void DeleteKey(const CUACertInstance& instance) {
  tovwin::CRegKey key;
  ASSERT_EQ(key.Open(tovwin::kRegistryRootFile, tovutil::GetProductRegistryKey(), tovwin::kRegOpenToChange),
            tovwin::kRegSuccess);
  ASSERT_EQ(key.RecurseDeleteKey(instance.KeyName), tovwin::kRegSuccess);
  ASSERT_EQ(libsecure::keyutils::FindPrivateKey(instance.KeyName), libsecure::KeyPresence::kAbsent);
}

class UACertInstanceTest : public testing_support::OldAndNewCertificates {
 protected:
  void SetUp() override {
    OldAndNewCertificates::SetUp();
    root_ = CUACertInstance::GetProfileDir();
  }

  // `instance` fully installed with the old pair.
  void InstallOld(CUACertInstance& instance) {
    ASSERT_TRUE(instance.Install(old_.certificate, old_.keyPair));
    ASSERT_EQ(ThumbprintOf(instance.CertificateFileSpec.str()), old_.thumbprint);
    ASSERT_EQ(StoredKey(instance.KeyName), KeyOf(old_.keyPair));
  }

  std::string root_;
};

// The layout of the example instance "Main Site", to the byte.
TEST(UACertLayoutTest, WorkedExample) {
  Sandbox box;
  const std::string shared = box.Path("srv/appdata/");
  setenv("TOV_SHARED_PROFILE_DIR", shared.c_str(), 1);
  const std::string computer = tovutil::GetComputerName().str();

  const CUACertInstance instance("Main Site");
  const std::string root = shared + "UA/";
  EXPECT_EQ(std::string(CUACertInstance::GetProfileDir()), root);
  EXPECT_EQ(instance.Name.str(), "Main Site");
  EXPECT_EQ(instance.CertificateFileSpec.str(),
            root + "Main Site/cert/example_server_ua_main_site.der");
  EXPECT_EQ(instance.CrlFileSpec.str(), root + "Main Site/cert/example_server_ua_main_site.crl");
  EXPECT_EQ(instance.CertificateDirectory.str(), root + "Main Site/cert/");
  EXPECT_EQ(instance.RejectedDirectory.str(), root + "Main Site/RejectedCertificates/");
  EXPECT_EQ(instance.KeyName.str(), "UA Main Site");
  EXPECT_EQ(instance._BuildUri().str(), "urn:" + computer + ":Example.Server:UA%20Main%20Site");
  EXPECT_EQ(instance._BuildCommonName().str(), "Example Server/UA Main Site");
  // Constructing lays nothing out on disk.
  EXPECT_FALSE(PathExists(shared));

  // Every blank of the URI is encoded, also the PROGID's; the product name's
  // blanks become '_' in the file name only.
  setenv("TOV_PROGID", "Example Server App", 1);
  setenv("TOV_PRODUCT_NAME", "Other Product", 1);
  const CUACertInstance other("Second  Site");
  EXPECT_EQ(other._BuildUri().str(),
            "urn:" + computer + ":Example%20Server%20App:UA%20Second%20%20Site");
  EXPECT_EQ(other._BuildCommonName().str(), "Other Product/UA Second  Site");
  EXPECT_EQ(other.CertificateFileSpec.str(),
            root + "Second  Site/cert/other_product_ua_second__site.der");
}

// The root is fixed by the first call: a later change of the shared profile
// directory is not seen, by the call nor by new instances.
TEST(UACertLayoutTest, ProfileDirIsFixedByTheFirstCall) {
  Sandbox box;
  setenv("TOV_SHARED_PROFILE_DIR", box.Path("first/").c_str(), 1);
  const char* first = CUACertInstance::GetProfileDir();
  EXPECT_EQ(std::string(first), box.Path("first/UA/"));

  setenv("TOV_SHARED_PROFILE_DIR", box.Path("second/").c_str(), 1);
  EXPECT_EQ(CUACertInstance::GetProfileDir(), first);
  EXPECT_EQ(std::string(CUACertInstance::GetProfileDir()), box.Path("first/UA/"));
  EXPECT_EQ(CUACertInstance("X").CertificateDirectory.str(), box.Path("first/UA/X/cert/"));
}

// First calls that race agree on one root, filled once (the
// ThreadSanitizer build runs this).
TEST(UACertLayoutConcurrency, RacingFirstCallsAgreeOnOneRoot) {
  Sandbox box;
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<const char*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      seen[i] = CUACertInstance::GetProfileDir();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const char* root : seen) {
    EXPECT_EQ(root, seen.front());
    EXPECT_EQ(std::string(root), box.ProfileDir() + "UA/");
  }
}

// Every state of key and certificate file, one instance per row.
TEST_F(UACertInstanceTest, InstallInEveryState) {
  const struct {
    const char* name;
    bool keyStored;
    bool certificatePresent;
    bool expectNew;  // the new pair ends up installed
    bool result;
  } rows[] = {
      {"Key And Certificate", true, true, false, true},
      // A stored key without its certificate may be the only copy of an
      // identity: it is never written over by another key.
      {"Key Only", true, false, false, false},
      {"Certificate Only", false, true, true, true},
      {"Nothing", false, false, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CUACertInstance instance(row.name);
    // A copy of the old certificate in another instance's folder, and a
    // CRL: what Remove clears.
    const std::string copy = root_ + "Elsewhere " + row.name + "/cert/" + old_.thumbprint + ".der";
    if (row.keyStored || row.certificatePresent) {
      InstallOld(instance);
      if (!row.keyStored) DeleteKey(instance);
      if (!row.certificatePresent) {
        ASSERT_EQ(unlink(instance.CertificateFileSpec), 0);
      }
    }
    WriteFile(instance.CrlFileSpec.str(), "crl");
    WriteFile(copy, ReadText(box_.Path("old.crt")));
    const std::string before = ReadText(instance.CertificateFileSpec.str());

    EXPECT_EQ(instance.Install(new_.certificate, new_.keyPair), row.result);

    if (!row.result) {
      EXPECT_FALSE(PathExists(instance.CertificateFileSpec.str()));
      EXPECT_EQ(StoredKey(instance.KeyName), KeyOf(old_.keyPair));
      // The certificate made for that key it takes.
      EXPECT_TRUE(instance.Install(old_.certificate, new_.keyPair));
      EXPECT_EQ(ThumbprintOf(instance.CertificateFileSpec.str()), old_.thumbprint);
      EXPECT_EQ(StoredKey(instance.KeyName), KeyOf(old_.keyPair));
    } else if (row.expectNew) {
      EXPECT_EQ(ThumbprintOf(instance.CertificateFileSpec.str()), new_.thumbprint);
      EXPECT_EQ(StoredKey(instance.KeyName), KeyOf(new_.keyPair));
      EXPECT_EQ(FileMode(instance.CertificateFileSpec.str()), 0644);
    } else {
      EXPECT_EQ(ReadText(instance.CertificateFileSpec.str()), before);
      EXPECT_EQ(StoredKey(instance.KeyName), KeyOf(old_.keyPair));
    }
    // Only a missing key clears the old installation away.
    EXPECT_EQ(PathExists(instance.CrlFileSpec.str()), row.keyStored);
    EXPECT_EQ(PathExists(copy), row.keyStored || !row.certificatePresent);
    EXPECT_FALSE(PathExists(instance.RejectedDirectory.str()));
  }
}

// When the key is not stored, no certificate is written and the install
// fails; the next install starts again from a clean slate.
TEST_F(UACertInstanceTest, KeyNotStoredWritesNoCertificate) {
  {
    SCOPED_TRACE("the key provider cannot write");
    CUACertInstance instance("Write Fails");
    {
      // The first write of the install is the key provider's; the
      // certificate's would succeed.
      ScopedFault fault(ScopedFault::Op::kWrite);
      EXPECT_FALSE(instance.Install(new_.certificate, new_.keyPair));
    }
    EXPECT_FALSE(PathExists(instance.CertificateFileSpec.str()));
    EXPECT_EQ(StoredKey(instance.KeyName), "");
    EXPECT_TRUE(instance.Install(new_.certificate, new_.keyPair));
    EXPECT_EQ(ThumbprintOf(instance.CertificateFileSpec.str()), new_.thumbprint);
    EXPECT_EQ(StoredKey(instance.KeyName), KeyOf(new_.keyPair));
  }
  {
    SCOPED_TRACE("no private key to store");
    CUACertInstance instance("Empty Key");
    EXPECT_FALSE(instance.Install(new_.certificate, tovssl::CKeyPair()));
    EXPECT_FALSE(PathExists(instance.CertificateFileSpec.str()));
    EXPECT_EQ(StoredKey(instance.KeyName), "");
  }
  {
    SCOPED_TRACE("the certificate cannot be written");
    CUACertInstance instance("Export Fails");
    {
      ScopedFault fault(ScopedFault::Op::kCertWrite);
      EXPECT_FALSE(instance.Install(new_.certificate, new_.keyPair));
    }
    EXPECT_FALSE(PathExists(instance.CertificateFileSpec.str()));
  }
  {
    SCOPED_TRACE("the directory cannot be made");
    CUACertInstance instance("Directory Fails");
    {
      ScopedFault fault(ScopedFault::Op::kCreateDirectory);
      EXPECT_FALSE(instance.Install(new_.certificate, new_.keyPair));
    }
    EXPECT_FALSE(PathExists(instance.CertificateFileSpec.str()));
    EXPECT_EQ(StoredKey(instance.KeyName), "");
  }
}

// A certificate whose key is gone and that cannot be deleted is no
// installation: the install fails and stores no key, and once the disk
// deletes again the next install replaces it.
TEST_F(UACertInstanceTest, AnOldCertificateThatCannotBeDeletedIsNoInstallation) {
  CUACertInstance instance("Undeletable");
  InstallOld(instance);
  DeleteKey(instance);
  const std::string before = ReadText(instance.CertificateFileSpec.str());
  {
    const auto fault = ScopedFault::Always(ScopedFault::Op::kDelete);
    EXPECT_FALSE(instance.Install(new_.certificate, new_.keyPair));
    UACertConfig config;
    config.LifespanSeconds = 3600;
    EXPECT_FALSE(instance.Install(config));
  }
  EXPECT_EQ(ReadText(instance.CertificateFileSpec.str()), before);
  EXPECT_EQ(StoredKey(instance.KeyName), "");

  EXPECT_TRUE(instance.Install(new_.certificate, new_.keyPair));
  EXPECT_EQ(ThumbprintOf(instance.CertificateFileSpec.str()), new_.thumbprint);
  EXPECT_EQ(StoredKey(instance.KeyName), KeyOf(new_.keyPair));
}

// A directory at the certificate file's path is no certificate: installing
// fails and writes nothing, stored key or not, and there is nothing to
// renew.
TEST_F(UACertInstanceTest, ADirectoryAtTheCertificatePathIsNoCertificate) {
  for (const bool keyStored : {false, true}) {
    SCOPED_TRACE(keyStored ? "key stored" : "no key");
    CUACertInstance instance(keyStored ? "Directory With Key" : "Directory");
    if (keyStored) {
      InstallOld(instance);
      ASSERT_EQ(unlink(instance.CertificateFileSpec), 0);
    }
    std::filesystem::create_directories(instance.CertificateFileSpec.str());
    const std::string key = StoredKey(instance.KeyName);
    UACertConfig config;
    config.LifespanSeconds = 3600;

    EXPECT_FALSE(instance.Install(new_.certificate, new_.keyPair));
    EXPECT_FALSE(instance.Install(config));
    EXPECT_EQ(tovcert::ua::ReissueUACertificate(instance.Name, config),
              tovcert::ua::UAReissueStatus::kNoCertificate);

    EXPECT_TRUE(std::filesystem::is_directory(instance.CertificateFileSpec.str()));
    EXPECT_EQ(testing_support::NamesBelow(instance.CertificateDirectory.str()),
              std::vector<std::string>{std::filesystem::path(instance.CertificateFileSpec.str()).filename()});
    EXPECT_TRUE(StoredKey(instance.KeyName) == key) << "the stored key changed";
  }
}

// When the key provider cannot tell whether the key is stored (a damaged
// machine secret), nothing is removed and nothing written.
TEST_F(UACertInstanceTest, FailedKeyCheckRemovesAndWritesNothing) {
  CUACertInstance instance("Damaged Secret");
  InstallOld(instance);
  const std::string copy = root_ + "Elsewhere/cert/" + old_.thumbprint + ".der";
  WriteFile(copy, ReadText(box_.Path("old.crt")));
  WriteFile(instance.CrlFileSpec.str(), "crl");
  ASSERT_EQ(unlink(instance.CertificateFileSpec), 0);  // a reason to write
  const std::string registry = ReadText(box_.RegistryDir() + "hklm.ini");
  {
    std::ofstream secret(box_.RegistryDir() + "machine.secret", std::ios::binary | std::ios::app);
    secret << 'x';
  }
  ASSERT_EQ(libsecure::keyutils::FindPrivateKey(instance.KeyName), libsecure::KeyPresence::kCheckFailed);

  EXPECT_FALSE(instance.Install(new_.certificate, new_.keyPair));
  EXPECT_FALSE(PathExists(instance.CertificateFileSpec.str()));
  EXPECT_TRUE(PathExists(instance.CrlFileSpec.str()));
  EXPECT_TRUE(PathExists(copy));
  EXPECT_EQ(ReadText(box_.RegistryDir() + "hklm.ini"), registry);
}

TEST_F(UACertInstanceTest, RemoveDeletesCopiesUnderTheWholeRoot) {
  CUACertInstance instance("Main Site");
  InstallOld(instance);
  CUACertInstance other("Other Site");
  ASSERT_TRUE(other.Install(new_.certificate, new_.keyPair));
  const std::string oldPem = ReadText(box_.Path("old.crt"));

  const std::string deleted[] = {
      root_ + "Other Site/cert/" + old_.thumbprint + ".der",
      root_ + "Other Site/trusted/deeper/" + old_.thumbprint + ".der",
      root_ + old_.thumbprint + ".der",
  };
  const std::string kept[] = {
      root_ + "Other Site/cert/" + old_.thumbprint + ".pem",
      root_ + "Other Site/cert/" + new_.thumbprint + ".der",
      instance.RejectedDirectory.str() + "peer.der",
      box_.Path("outside/" + old_.thumbprint + ".der"),
  };
  for (const auto& path : deleted) WriteFile(path, oldPem);
  for (const auto& path : kept) WriteFile(path, oldPem);
  // A read-only copy is deleted all the same.
  ASSERT_EQ(chmod(deleted[0].c_str(), 0444), 0);
  // Links below the root are neither followed nor changed: a link to a
  // directory outside holding a copy, and a link named like a copy whose
  // read-only target lies outside.
  const std::string target = box_.Path("outside/" + old_.thumbprint + ".der");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(symlink(box_.Path("outside").c_str(), (root_ + "Linked Dir").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), (root_ + "Other Site/" + old_.thumbprint + ".der").c_str()), 0);
  WriteFile(instance.CrlFileSpec.str(), "crl");

  EXPECT_TRUE(instance.Remove());

  for (const auto& path : deleted) EXPECT_FALSE(PathExists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(PathExists(path)) << path;
  EXPECT_TRUE(PathExists(root_ + "Other Site/" + old_.thumbprint + ".der"));
  EXPECT_EQ(FileMode(target), 0444);
  EXPECT_EQ(ReadText(target), oldPem);
  EXPECT_FALSE(PathExists(instance.CertificateFileSpec.str()));
  EXPECT_FALSE(PathExists(instance.CrlFileSpec.str()));
  // The directories stay; the rejected certificates are not touched.
  EXPECT_TRUE(PathExists(instance.CertificateDirectory.str()));
  EXPECT_TRUE(PathExists(instance.RejectedDirectory.str() + "peer.der"));
  // The key subkey is gone, and only it.
  EXPECT_EQ(libsecure::keyutils::FindPrivateKey(instance.KeyName), libsecure::KeyPresence::kAbsent);
  EXPECT_EQ(ReadText(box_.RegistryDir() + "hklm.ini").find("UA Main Site"), std::string::npos);
  EXPECT_EQ(StoredKey(other.KeyName), KeyOf(new_.keyPair));
  EXPECT_EQ(ThumbprintOf(other.CertificateFileSpec.str()), new_.thumbprint);
}

// Without a readable certificate file the copies cannot be named: they
// stay, while the CRL and the key go.
TEST_F(UACertInstanceTest, RemoveWithoutACertificateFile) {
  CUACertInstance instance("Main Site");
  InstallOld(instance);
  const std::string copy = root_ + "Other Site/cert/" + old_.thumbprint + ".der";
  WriteFile(copy, "copy");
  WriteFile(instance.CrlFileSpec.str(), "crl");
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable certificate file" : "no certificate file");
    if (unreadable) {
      WriteFile(instance.CertificateFileSpec.str(), "not a certificate");
    } else {
      ASSERT_EQ(unlink(instance.CertificateFileSpec), 0);
    }
    EXPECT_TRUE(instance.Remove());
    EXPECT_FALSE(PathExists(instance.CertificateFileSpec.str()));
    EXPECT_FALSE(PathExists(instance.CrlFileSpec.str()));
    EXPECT_EQ(libsecure::keyutils::FindPrivateKey(instance.KeyName),
              libsecure::KeyPresence::kAbsent);
    EXPECT_TRUE(PathExists(copy));
  }
  // Nothing to remove at all is no failure either.
  EXPECT_TRUE(CUACertInstance("Never Installed").Remove());
}

// The lifespan reaches the toolkit as it is; it refuses 0 and below, and
// nothing is written, removed or stored.
TEST_F(UACertInstanceTest, LifespanNotPositiveIsRefusedWritingNothing) {
  CUACertInstance installed("Installed");
  ASSERT_TRUE(installed.Install(old_.certificate, old_.keyPair));
  ASSERT_EQ(unlink(installed.CertificateFileSpec), 0);
  WriteFile(installed.CrlFileSpec.str(), "crl");
  const std::string registry = ReadText(box_.RegistryDir() + "hklm.ini");
  for (const std::int32_t lifespan : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(lifespan);
    CUACertInstance fresh("Fresh");
    EXPECT_FALSE(fresh.Install(UACertConfig{lifespan}));
    EXPECT_FALSE(PathExists(fresh.CertificateDirectory.str()));
    EXPECT_FALSE(installed.Install(UACertConfig{lifespan}));
    EXPECT_FALSE(PathExists(installed.CertificateFileSpec.str()));
    EXPECT_TRUE(PathExists(installed.CrlFileSpec.str()));
    EXPECT_EQ(ReadText(box_.RegistryDir() + "hklm.ini"), registry);
  }
}

// An OPC UA root, instance folder or certificate directory that someone
// else may write (or that is someone else's) is refused by every call that
// uses the instance: nothing is read, written or deleted, the stored key
// included, and a missing instance gets no folder.
TEST_F(UACertInstanceTest, DirectoriesSomeoneElseMayWriteAreRefused) {
  using std::filesystem::perms;
  using tovcert::store::DirectoryTrust;
  struct Case {
    const char* what;
    std::string below;  // the directory below the OPC UA root ("" is the root)
    perms mode;
    bool foreign;
    DirectoryTrust expect;
  };
  const perms usual = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
  const std::vector<Case> cases = {
      {"the certificate directory open to all", "Site/cert/", perms::all, false, DirectoryTrust::kWritableByOthers},
      {"the instance's folder, sticky", "Site/", perms::all | perms::sticky_bit, false,
       DirectoryTrust::kWritableByOthers},
      {"the OPC UA root writable by the group", "", usual | perms::group_write, false,
       DirectoryTrust::kWritableByOthers},
      {"the certificate directory of another user", "Site/cert/", usual, true, DirectoryTrust::kForeignOwner},
  };
  UACertConfig config;
  config.LifespanSeconds = 3600;
  CUACertInstance instance("Site");
  ASSERT_TRUE(instance.Install(config));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = root_ + c.below;
    if (c.foreign && ::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
    const auto files = testing_support::FilesAndModesBelow(root_);
    const std::string key = StoredKey(instance.KeyName);
    std::filesystem::permissions(dir, c.mode);
    if (c.foreign) {
      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    }

    const tovcert::store::DirectoryCheck check = instance.CheckDirectories(false);
    EXPECT_EQ(check.trust, c.expect);
    EXPECT_EQ(check.path.str(), dir);
    EXPECT_FALSE(instance.Install(config));
    EXPECT_FALSE(instance.Install(new_.certificate, new_.keyPair));
    EXPECT_EQ(tovcert::ua::ReissueUACertificate("Site", config), tovcert::ua::UAReissueStatus::kUntrustedDirectory);
    EXPECT_TRUE(instance.Remove());
    if (c.below.empty()) {
      CUACertInstance fresh("Fresh");
      EXPECT_FALSE(fresh.Install(config));
      EXPECT_FALSE(PathExists(root_ + "Fresh/"));
      EXPECT_EQ(libsecure::keyutils::FindPrivateKey(fresh.KeyName), libsecure::KeyPresence::kAbsent);
    }

    if (c.foreign) {
      ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), ::getegid()), 0);
    }
    std::filesystem::permissions(dir, usual);
    EXPECT_EQ(testing_support::FilesAndModesBelow(root_), files);
    EXPECT_EQ(StoredKey(instance.KeyName), key);
  }
}

// A removal and a replacement of the same instance in two processes: the
// removal waits on the certificate directory's lock while the reissue or
// the accept is between its renames, and then removes all of it.
class UARemoveLockConcurrency : public ::testing::Test {
 protected:
  // "Main Site" self-signed for a year, with a CRL beside its certificate
  // and a certificate that a CA issued for its key.
  void SetUp() override {
    ASSERT_TRUE(instance_.Install(UACertConfig{kYear}));
    WriteFile(instance_.CrlFileSpec.str(), "crl of the self-signed certificate\n");
    std::filesystem::create_directories(box_.Path("ca/"));
    ca_ = std::make_unique<testing_support::TestCa>(box_.Path("ca/"), "Site CA");
    tovssl::CCertificateRequest request;
    ASSERT_EQ(tovcert::ua::CreateUACertificateRequest(instance_, request), tovcert::ua::UARequestStatus::kCreated);
    ASSERT_TRUE(request.ExportPEM(box_.Path("ua.csr").c_str()));
    issued_ = box_.Path("issued.pem");
    ASSERT_TRUE(ca_->Sign(box_.Path("ua.csr"), issued_, 30));
    key_ = StoredKey(instance_.KeyName);
    ASSERT_FALSE(key_.empty());
  }

  std::string Record() const {
    return instance_.CertificateDirectory.str() +
           std::filesystem::path(instance_.CertificateFileSpec.str()).stem().string() + "_replacement.rec";
  }

  // Nothing of the instance is left: no certificate, CRL, key, side key,
  // replacement record, backup or temporary file.
  void ExpectAllRemoved() const {
    EXPECT_EQ(testing_support::NamesBelow(instance_.CertificateDirectory.str()), std::vector<std::string>());
    EXPECT_EQ(libsecure::keyutils::FindPrivateKey(instance_.KeyName), libsecure::KeyPresence::kAbsent);
    EXPECT_EQ(libsecure::keyutils::FindPrivateKey((instance_.KeyName + "/previous").c_str()),
              libsecure::KeyPresence::kAbsent);
  }

  static constexpr std::int32_t kYear = 365 * 24 * 3600;
  Sandbox box_;
  CUACertInstance instance_{"Main Site"};
  std::unique_ptr<testing_support::TestCa> ca_;
  std::string issued_;
  std::string key_;
};

// Where the replacing child stops: at the `nth` check of `op`, it tells
// the parent and waits for its word. A plain function, as the fault seam
// takes one.
struct PausePoint {
  tovplatform::fault::Op op = tovplatform::fault::Op::kCount;
  unsigned nth = 0;
  unsigned seen = 0;
  bool dies = false;  // after the parent's word, the child dies where it stopped
  int toParent = -1;
  int fromParent = -1;
};
PausePoint g_pause;

void PauseAt(tovplatform::fault::Op op, unsigned /*step*/) {
  if (op != g_pause.op || ++g_pause.seen != g_pause.nth) return;
  tovplatform::fault::SetStepHook(nullptr);
  const char paused = 'p';
  char go = 0;
  if (::write(g_pause.toParent, &paused, 1) != 1 || ::read(g_pause.fromParent, &go, 1) != 1) ::_exit(3);
  // Time for the parent's removal to meet the lock; a removal that is
  // slower to get there only waits less.
  const struct timespec pause {0, 300 * 1000 * 1000};
  (void)::nanosleep(&pause, nullptr);
  if (g_pause.dies) ::kill(::getpid(), SIGKILL);
}

TEST_F(UARemoveLockConcurrency, ARemovalWaitsForAReplacementBetweenItsRenamesThenRemovesAll) {
  using Op = tovplatform::fault::Op;
  ::setenv("TOV_LOCK_WAIT_SECONDS", "60", 1);
  const std::string issued = issued_;
  struct Case {
    const char* what;
    std::function<bool()> run;  // the replacement; true when it succeeded
    Op op;                      // it stops at the nth check of op: between its renames
    unsigned nth;
    bool dies;
    bool keyReplaced;  // when it stops, the new key is stored already
  };
  const Case cases[] = {
      {"a reissue between its key and its certificate",
       [] { return tovcert::ua::ReissueUACertificate("Main Site", UACertConfig{kYear}) ==
                   tovcert::ua::UAReissueStatus::kReissued; },
       Op::kCertWrite, 1, false, true},
      {"a reissue that dies between its key and its certificate",
       [] { return tovcert::ua::ReissueUACertificate("Main Site", UACertConfig{kYear}) ==
                   tovcert::ua::UAReissueStatus::kReissued; },
       Op::kCertWrite, 1, true, true},
      // Its first rename is the record's, the second the certificate's.
      {"an accept before its certificate's rename",
       [issued] { return tovcert::ua::AcceptUACertificate("Main Site", issued.c_str()) ==
                         tovcert::ua::UAAcceptStatus::kAccepted; },
       Op::kRename, 2, false, false},
  };
  const std::string pristine = box_.Path("pristine/");
  std::filesystem::create_directories(pristine);
  for (const char* dir : {"profile", "registry"}) {
    std::filesystem::copy(box_.Path(dir), pristine + dir, std::filesystem::copy_options::recursive);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* dir : {"profile", "registry"}) {
      std::filesystem::remove_all(box_.Path(dir));
      std::filesystem::copy(pristine + dir, box_.Path(dir), std::filesystem::copy_options::recursive);
    }
    const std::string certificate = ReadText(instance_.CertificateFileSpec.str());
    int up[2];
    int down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(up[0]);
      ::close(down[1]);
      g_pause = {c.op, c.nth, 0, c.dies, up[1], down[0]};
      tovplatform::fault::SetStepHook(&PauseAt);
      ::_exit(c.run() ? 0 : 1);
    }
    ::close(up[1]);
    ::close(down[0]);
    char paused = 0;
    ASSERT_EQ(::read(up[0], &paused, 1), 1) << "the replacement never reached its stop";
    // Stopped between its renames, with the lock held: the record is
    // there, the certificate file is still the old one.
    EXPECT_TRUE(PathExists(Record()));
    EXPECT_EQ(ReadText(instance_.CertificateFileSpec.str()), certificate);
    EXPECT_EQ(StoredKey(instance_.KeyName) != key_, c.keyReplaced);
    const char go = 'g';
    ASSERT_EQ(::write(down[1], &go, 1), 1);

    EXPECT_TRUE(instance_.Remove());

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(up[0]);
    ::close(down[1]);
    if (c.dies) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      // The replacement ran to its end undisturbed, before the removal.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ExpectAllRemoved();
  }
}

// A lock that another process keeps for the whole wait leaves the instance
// as it is, and the answer is still true; once the lock is free, the
// removal removes.
TEST_F(UARemoveLockConcurrency, AHeldLockPastTheWaitRemovesNothing) {
  ::setenv("TOV_LOCK_WAIT_SECONDS", "1", 1);
  const auto files = testing_support::FilesAndModesBelow(box_.Path("profile"));
  const std::string registry = ReadText(box_.RegistryDir() + "hklm.ini");
  {
    testing_support::LockHolder holder(instance_.CertificateDirectory.str());
    ASSERT_TRUE(holder.Holding());
    tovplatform::ClearLastLockTimeout();
    EXPECT_TRUE(instance_.Remove());
    EXPECT_EQ(tovplatform::LastLockTimeout().what, instance_.CertificateDirectory.str());
    EXPECT_EQ(testing_support::FilesAndModesBelow(box_.Path("profile")), files);
    EXPECT_EQ(ReadText(box_.RegistryDir() + "hklm.ini"), registry);
  }
  EXPECT_TRUE(instance_.Remove());
  ExpectAllRemoved();
}

}  // namespace
