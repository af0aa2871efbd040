// Instance certificates on disk: installation in every state, removal with
// the copies, the generic instance's layout and the organisation name.
#include "instance/cert_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/fault_seam_internal.h"
#include "platform/registry.h"
#include "platform/secure.h"
#include "platform/ssl/pem_data.h"
#include "tests/support/deep_tree.h"
#include "tests/support/key_bytes.h"
#include "tests/support/killed_writer.h"
#include "tests/support/listing.h"
#include "tests/support/old_and_new_certificates.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/thumbprint.h"

namespace {

using testing_support::Bytes;
using testing_support::FileMode;
using testing_support::PathExists;
using testing_support::Pkcs8InFile;
using testing_support::Pkcs8Of;
using testing_support::ReadText;
using testing_support::RunOpenSsl;
using testing_support::Sandbox;
using testing_support::ThumbprintOf;
using testing_support::WriteText;
using tovcert::CCertInstance;
using Info = tovcert::CCertInstance::cert_instance_info_t;

// The files of a store-like instance below `profile`: certificate, CRL and
// key in one folder.
struct StoreFiles {
  explicit StoreFiles(const std::string& profileDir)
      : profile(profileDir),
        certificate(profileDir + "store/certs/instance.pem"),
        crl(profileDir + "store/certs/instance.crl"),
        key(profileDir + "store/certs/instance.key") {}

  // `onPassword`, when given, runs each time the encrypted key's password
  // is asked for, before it is answered.
  std::unique_ptr<CCertInstance> Instance(bool withInstaller, bool encrypted = false,
                                          std::function<void()> onPassword = {}) const {
    auto info = std::make_unique<Info>();
    info->Group = "Group";
    info->Name = "Store";
    info->ProfileDirectory = profile.c_str();
    info->Extension = ".pem";
    info->CertificateFileSpec = certificate.c_str();
    info->CrlFileSpec = crl.c_str();
    info->StorageDirectory = (profile + "store/certs/").c_str();
    if (withInstaller && encrypted) {
      info->KeyInstaller = std::make_unique<tovcert::store::FilePemPrivateKeyInstaller>(
          key.c_str(), 7, [onPassword](std::uint32_t, libsecure::CPassword& password) {
            if (onPassword) onPassword();
            password.SetPlainText("instance password");
          });
    } else if (withInstaller) {
      info->KeyInstaller =
          std::make_unique<tovcert::store::UnencryptedFilePemPrivateKeyInstaller>(key.c_str());
    }
    return std::make_unique<CCertInstance>(std::move(info));
  }

  std::string profile, certificate, crl, key;
};

class CertInstanceTest : public testing_support::OldAndNewCertificates {};

TEST_F(CertInstanceTest, InstallInEveryState) {
  enum class Offer { kNew, kOldCertificate };  // what is offered: the new pair, or the old certificate
  const struct Row {
    const char* state;
    bool installer;
    bool keyInstalled;  // a key file holding the old key
    bool partialKey;    // a key file holding no key
    bool certificate;   // the old certificate file, with a copy
    Offer offer;
    bool result;
    bool keepsOld;      // the old key stays (and the old certificate, when there is one)
  } rows[] = {
      {"key installed, certificate present", true, true, false, true, Offer::kNew, true, true},
      // A key without its certificate may be the only copy of an identity:
      // it is never written over, and takes only a certificate made for it.
      {"key installed, certificate absent", true, true, false, false, Offer::kNew, false, true},
      {"key installed, certificate absent, its certificate offered", true, true, false, false,
       Offer::kOldCertificate, true, true},
      {"no key, certificate present", true, false, false, true, Offer::kNew, true, false},
      {"partial key, certificate absent", true, false, true, false, Offer::kNew, true, false},
      {"no installer, certificate present", false, false, false, true, Offer::kNew, true, true},
      {"no installer, certificate absent", false, false, false, false, Offer::kNew, true, false},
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

    const tovssl::CCertificate& offered =
        row.offer == Offer::kNew ? new_.certificate : old_.certificate;
    EXPECT_EQ(files.Instance(row.installer)->Install(offered, new_.keyPair), row.result);

    const bool removed = row.installer && !row.keyInstalled;
    EXPECT_EQ(PathExists(files.crl), !removed);
    EXPECT_EQ(PathExists(copy), row.certificate && !removed);
    if (!row.result) {
      EXPECT_FALSE(PathExists(files.certificate));
    } else if (row.keepsOld && row.certificate) {
      EXPECT_EQ(ReadText(files.certificate), before);
    } else {
      EXPECT_EQ(ThumbprintOf(files.certificate),
                row.offer == Offer::kNew ? new_.thumbprint : old_.thumbprint);
      // A store certificate file holds the certificate alone.
      EXPECT_EQ(tovssl::pem_data_t(files.certificate.c_str()).privateKeys.size(), 0u);
      EXPECT_EQ(FileMode(files.certificate), 0644);
    }
    if (!row.installer) {
      EXPECT_FALSE(PathExists(files.key));
    } else {
      EXPECT_EQ(Pkcs8InFile(files.key), Pkcs8Of(row.keepsOld ? old_.keyPair : new_.keyPair));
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
    EXPECT_EQ(Pkcs8InFile(files.key), Pkcs8Of(new_.keyPair));
  }
}

// A certificate without its key that cannot be deleted is still no
// installation: the install fails and writes nothing, and once the disk
// deletes again the next install replaces it.
TEST_F(CertInstanceTest, AnOldCertificateThatCannotBeDeletedIsNoInstallation) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted key file" : "plain key file");
    const StoreFiles files(box_.ProfileDir() + (encrypted ? "encrypted/" : "plain/"));
    std::filesystem::create_directories(files.profile + "store/certs");
    ASSERT_TRUE(old_.certificate.ExportPEM(files.certificate.c_str(), false));
    const std::string before = ReadText(files.certificate);
    auto instance = files.Instance(true, encrypted);
    {
      const auto fault = testing_support::ScopedFault::Always(tovplatform::fault::Op::kDelete);
      EXPECT_FALSE(instance->Install(new_.certificate, new_.keyPair));
      const std::unique_ptr<tovssl::CCertificate> created(new tovssl::CCertificate);
      EXPECT_FALSE(instance->Install(3600, created, 2048));
    }
    EXPECT_EQ(ReadText(files.certificate), before);
    EXPECT_FALSE(PathExists(files.key));

    EXPECT_TRUE(instance->Install(new_.certificate, new_.keyPair));
    EXPECT_EQ(ThumbprintOf(files.certificate), new_.thumbprint);
  }
}

// Something other than a file at the certificate file's path (a
// directory, a link to one) is no certificate: installing fails, writes
// nothing and leaves it where it is, whether or not the key is installed.
TEST_F(CertInstanceTest, ADirectoryAtTheCertificatePathIsNoCertificate) {
  const struct {
    const char* what;
    bool keyInstalled;
    bool link;  // a link to a directory, else the directory itself
  } cases[] = {
      {"directory, no key", false, false},
      {"directory, key installed", true, false},
      {"link to a directory, key installed", true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StoreFiles files(box_.ProfileDir() + "case" + std::to_string(n++) + "/");
    std::filesystem::create_directories(files.profile + "store/certs");
    if (c.link) {
      std::filesystem::create_directories(files.profile + "elsewhere");
      std::filesystem::create_directory_symlink(files.profile + "elsewhere", files.certificate);
    } else {
      std::filesystem::create_directories(files.certificate);
    }
    if (c.keyInstalled) {
      ASSERT_TRUE(tovcert::store::UnencryptedFilePemPrivateKeyInstaller(files.key.c_str())
                      .Install(old_.keyPair));
    }
    const std::string key = ReadText(files.key);
    auto instance = files.Instance(true);

    EXPECT_FALSE(instance->Install(new_.certificate, new_.keyPair));
    const std::unique_ptr<tovssl::CCertificate> created(new tovssl::CCertificate);
    EXPECT_FALSE(instance->Install(3600, created, 2048));

    EXPECT_TRUE(std::filesystem::is_directory(files.certificate));
    EXPECT_EQ(ReadText(files.key), key);
    EXPECT_EQ(testing_support::NamesBelow(files.profile + (c.link ? "elsewhere/" : "store/certs/instance.pem/")),
              std::vector<std::string>{});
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
  EXPECT_EQ(Pkcs8InFile(files.key), Pkcs8Of(old_.keyPair));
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

// Kills a child process when it goes out of scope.
struct ChildGuard {
  explicit ChildGuard(pid_t child) : pid(child) {}
  ~ChildGuard() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid;
};

// Someone who can write in a folder below the profile swaps the copy named
// by the (public) thumbprint for a link to a file outside and back, as
// fast as they can, while the instance is removed again and again.
TEST_F(CertInstanceTest, RemoveNeverChangesAFileOutsideWhileLinksAreSwappedIn) {
  const StoreFiles files(box_.ProfileDir());
  const std::string drop = files.profile + "drop/";
  const std::string outside = box_.Path("outside/");
  std::filesystem::create_directories(drop);
  std::filesystem::create_directories(outside);
  const std::string target = outside + "secret";
  ASSERT_TRUE(WriteText(target, "secret"));
  ASSERT_EQ(::chmod(target.c_str(), 0400), 0);
  const std::string copy = drop + old_.thumbprint + ".pem";

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string link = drop + "link";
    const std::string plain = drop + "plain";
    for (;;) {
      ::symlink(target.c_str(), link.c_str());
      ::rename(link.c_str(), copy.c_str());
      const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0400);
      if (fd >= 0) ::close(fd);
      ::rename(plain.c_str(), copy.c_str());
    }
  }
  ChildGuard swapper(pid);

  auto instance = files.Instance(true);
  int changedAt = -1;
  for (int i = 0; i < 400 && changedAt < 0; ++i) {
    ASSERT_TRUE(instance->Install(old_.certificate, old_.keyPair));
    EXPECT_TRUE(instance->Remove());
    if (FileMode(target) != 0400) changedAt = i;
  }
  EXPECT_EQ(changedAt, -1) << "the file outside was changed by removal " << changedAt;
  EXPECT_EQ(FileMode(target), 0400);
  EXPECT_EQ(ReadText(target), "secret");
}

// A copy more directories deep than the process has descriptors, with a
// path longer than PATH_MAX, searched on a thread with a 1 MiB stack.
TEST_F(CertInstanceTest, RemoveDeletesACopyThreeThousandDirectoriesDown) {
  const StoreFiles files(box_.ProfileDir());
  auto instance = files.Instance(true);
  ASSERT_TRUE(instance->Install(old_.certificate, old_.keyPair));
  const std::string deep = files.profile + "deep/";
  std::filesystem::create_directories(deep);
  const std::string name = old_.thumbprint + ".pem";
  constexpr int kDepth = 3000;
  ASSERT_TRUE(testing_support::MakeChain(deep, kDepth, name.c_str(), {2, 100, kDepth}));

  testing_support::RunWithSmallStackAndFewDescriptors([&] { EXPECT_TRUE(instance->Remove()); });

  EXPECT_FALSE(PathExists(files.certificate));
  // Walk down again: no copy is left at any depth.
  int dir = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int copies = 0;
  for (int level = 1; dir >= 0 && level <= kDepth; ++level) {
    const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
    struct stat st {};
    if (dir >= 0 && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) ++copies;
  }
  ASSERT_GE(dir, 0);
  ::close(dir);
  EXPECT_EQ(copies, 0);
  testing_support::RemoveChain(deep, kDepth, name.c_str());
}

// The names in `dir` that are temporary files of some write.
std::vector<std::string> TemporariesIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : testing_support::FilesIn(dir)) {
    if (name.find(".tmp-") != std::string::npos) found.push_back(name);
  }
  return found;
}

TEST_F(CertInstanceTest, RemoveTakesWhatKilledWritersOfItsFilesLeftBehind) {
  const StoreFiles files(box_.ProfileDir());
  auto instance = files.Instance(true);
  ASSERT_TRUE(instance->Install(old_.certificate, old_.keyPair));
  ASSERT_TRUE(WriteText(files.crl, "crl"));
  const std::string copies = files.profile + "a/";
  std::filesystem::create_directories(copies);
  const std::string copy = copies + old_.thumbprint + ".pem";
  ASSERT_TRUE(old_.certificate.ExportPEM(copy.c_str(), false));
  for (const std::string& path : {files.certificate, files.crl, files.key, copy}) {
    ASSERT_TRUE(testing_support::KillWriterOf(path)) << path;
  }
  ASSERT_EQ(TemporariesIn(files.profile + "store/certs/").size(), 3u);
  ASSERT_EQ(TemporariesIn(copies).size(), 1u);

  EXPECT_TRUE(instance->Remove());
  EXPECT_EQ(TemporariesIn(files.profile + "store/certs/"), std::vector<std::string>{});
  EXPECT_EQ(TemporariesIn(copies), std::vector<std::string>{});
  EXPECT_FALSE(PathExists(copy));
}

// InChild runs `body` in a child process and gives its result.
bool InChild(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// When it cannot be found out whether the key is there, the installation
// stays as it is: nothing removed, nothing written, false.
TEST_F(CertInstanceTest, InstallChangesNothingWhenTheKeyCannotBeChecked) {
  enum class Fault {
    kDirectoryAtKey,
    // The key file is readable when first looked at and turns into a
    // directory while the password is asked for: the read with the
    // password fails, which must not pass for a file without a key.
    kDirectoryWhileAskingThePassword,
    kNoDescriptors,
  };
  const struct {
    const char* what;
    bool encrypted;
    Fault fault;
  } cases[] = {
      {"a directory at the plain key file's path", false, Fault::kDirectoryAtKey},
      {"a directory at the encrypted key file's path", true, Fault::kDirectoryAtKey},
      {"the encrypted key file replaced by a directory while the password is asked for", true,
       Fault::kDirectoryWhileAskingThePassword},
      {"no descriptor left, plain key", false, Fault::kNoDescriptors},
      {"no descriptor left, encrypted key", true, Fault::kNoDescriptors},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StoreFiles files(box_.ProfileDir() + "case" + std::to_string(n++) + "/");
    bool swapArmed = false;
    auto instance = files.Instance(true, c.encrypted, [&] {
      if (!swapArmed) return;
      swapArmed = false;
      std::filesystem::remove(files.key);
      std::filesystem::create_directories(files.key);
    });
    ASSERT_TRUE(instance->Install(old_.certificate, old_.keyPair));
    ASSERT_TRUE(WriteText(files.crl, "crl"));
    const std::string copy = files.profile + old_.thumbprint + ".pem";
    ASSERT_TRUE(old_.certificate.ExportPEM(copy.c_str(), false));
    const std::string certificate = ReadText(files.certificate);
    const std::string key = ReadText(files.key);
    const bool directoryAtTheEnd = c.fault != Fault::kNoDescriptors;
    if (c.fault == Fault::kDirectoryAtKey) {
      ASSERT_TRUE(std::filesystem::remove(files.key));
      std::filesystem::create_directories(files.key);
    }
    swapArmed = c.fault == Fault::kDirectoryWhileAskingThePassword;

    const bool installed = InChild([&] {
      if (c.fault == Fault::kNoDescriptors) {
        struct rlimit few {};
        ::getrlimit(RLIMIT_NOFILE, &few);
        few.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &few);
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
      }
      return instance->Install(new_.certificate, new_.keyPair);
    });

    EXPECT_FALSE(installed);
    EXPECT_EQ(ReadText(files.certificate), certificate);
    EXPECT_EQ(ReadText(files.crl), "crl");
    EXPECT_TRUE(PathExists(copy));
    if (directoryAtTheEnd) {
      EXPECT_TRUE(std::filesystem::is_directory(files.key));
    } else {
      EXPECT_EQ(ReadText(files.key), key);
    }
    EXPECT_EQ(TemporariesIn(files.profile + "store/certs/"), std::vector<std::string>{});
  }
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
  EXPECT_EQ(Pkcs8InFile(certificate), Pkcs8Of(old_.keyPair));
  // The key is in the key provider's storage under "{group} {name}".
  CGrowableBuffer stored;
  ASSERT_TRUE(libsecure::keyutils::LoadKeyFromRegistry("Plant Group Main Site", stored));
  EXPECT_EQ(Bytes(stored),
            Pkcs8Of(old_.keyPair));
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
      EXPECT_EQ(Pkcs8InFile(path), Pkcs8Of(old_.keyPair));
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
