/*
 * Checks how a context turns a feature and an index into file paths and settings, and how it
 * creates and judges its directories. CreateContext looks the id up among the installed features
 * and returns an empty handle if none matches or a directory is refused; a CContext built directly
 * shows the state left behind by a refusal. The base directory is taken from the environment at
 * construction, so the order of setenv and creation decides what a test sees. The tests work on
 * real directories in a sandbox and inspect the disk afterwards.
 */
#include "store/context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/fault_seam_internal.h"
#include "store/generation.h"
#include "store/store_directory.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"

namespace tovcert::store {
namespace {

using testing_support::PathExists;
using testing_support::Sandbox;

// The sandbox with every store feature installed.
class StoreContext : public testing::Test {
 protected:
  // Empty files are enough, since a feature counts as installed by its module's name and place.
  // They must exist before the first CreateContext, because the search for modules is done once
  // and its result kept.
  void SetUp() override {
    for (const char* module : {"varnholtinterface.so", "telemetry_client.so",
                               "unified_gateway.so", "controller_plus_ethernet.so",
                               "substation_messaging_client.so"}) {
      ASSERT_TRUE(testing_support::WriteText(sandbox_.AppDir() + module, ""));
    }
  }

  // Everything below `dir`, relative to it; directories end with '/'.
  static std::set<std::string> Tree(const std::string& dir) {
    // A sorted set makes the result independent of the order in which the file system lists
    // entries. The added slash keeps an expected directory from matching a file of the same name.
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      std::string relative = std::filesystem::relative(entry.path(), dir).string();
      entries.insert(entry.is_directory() ? relative + "/" : relative);
    }
    return entries;
  }

  // The fixture is built anew for each test, so no test sees directories that another one laid
  // out.
  Sandbox sandbox_;
};

// Plain strings let the lists be compared with literals in one expectation, order included.
std::vector<std::string> Texts(const std::vector<tovwin::CString>& list) {
  std::vector<std::string> texts;
  for (const auto& text : list) texts.emplace_back(text.c_str());
  return texts;
}

// One row of the path table: the id and index to ask for, and the parts from which all six paths
// are put together.
struct ExpectedPaths {
  std::uint32_t id;
  std::uint32_t index;
  std::string store;    // below the base directory
  // The file name before its suffix. Index 0 adds nothing to it, and other indexes add an
  // underscore and the number.
  std::string stem;
};

TEST_F(StoreContext, PathsFollowTheLayoutByteForByte) {
  // The space in this path has to come back unchanged in the results, neither quoted nor escaped.
  const std::string shared = sandbox_.Path("srv/app data/");
  ASSERT_EQ(setenv("TOV_SHARED_PROFILE_DIR", shared.c_str(), 1), 0);
  const std::string base = shared + "CertificateStore/";
  // The last row uses the largest 32-bit index, which must be printed as unsigned: a signed
  // conversion would give "_-1" instead of "_4294967295".
  const ExpectedPaths cases[] = {
      {1009, 0, "Varnholt/", "Varnholt"},
      {172, 1, "Substation Messaging Client/", "Substation Messaging Client_1"},
      {172, 0, "Substation Messaging Client/", "Substation Messaging Client"},
      {186, 7, "Telemetry Client/", "Telemetry Client_7"},
      {186, 4294967295u, "Telemetry Client/", "Telemetry Client_4294967295"},
  };
  for (const ExpectedPaths& c : cases) {
    SCOPED_TRACE(c.stem);
    ContextHandle context = CreateContext(c.id, c.index);
    ASSERT_TRUE(context);
    // For id 172 and index 1 the storage directory ends in "Substation Messaging Client/certs/"
    // and the files in it start with "Substation Messaging Client_1". The index appears in file
    // names only, so instances of one feature share a directory.
    const std::string storage = base + c.store + "certs/";
    EXPECT_EQ(context->GetProfileDirectory().str(), base + c.store);
    EXPECT_EQ(context->GetCertificateStorageDirectory().str(), storage);
    EXPECT_EQ(context->GetInstanceCertificateFileSpec().str(), storage + c.stem + ".PEM");
    EXPECT_EQ(context->GetCrlFileSpec().str(), storage + c.stem + ".CRL");
    EXPECT_EQ(context->GetInstanceCertificatePrivateKeyFileSpec().str(),
              storage + c.stem + "_private_key.PEM");
    EXPECT_EQ(context->GetTrustFileSpec().str(), storage + c.stem + "_trust_store.PEM");
    EXPECT_EQ(context->GetId(), c.id);
    EXPECT_EQ(context->GetIndex(), c.index);
  }
  // The worked example spelled out once.
  ContextHandle tls = CreateContext(172, 1);
  EXPECT_EQ(tls->GetInstanceCertificatePrivateKeyFileSpec().str(),
            shared +
                "CertificateStore/Substation Messaging Client/certs/"
                "Substation Messaging Client_1_private_key.PEM");
}

// The settings a context must pass on from its feature. The group, the key size and the index are
// not listed, as they do not vary between the rows.
struct ExpectedSettings {
  std::uint32_t id;
  const char* name;
  bool supportsInstanceCertificate;
  bool isPrivateKeyEncrypted;
  bool isLocal;
  std::vector<std::string> instanceNames;
};

TEST_F(StoreContext, SettingsComeFromTheFeature) {
  // Id 192 is the only row that is local with an unencrypted key, and 191 the only one without an
  // instance certificate, so a getter returning a constant or the wrong flag fails on some row.
  const ExpectedSettings cases[] = {
      {1009, "Varnholt", true, true, false, {}},
      {186, "Telemetry Client", true, true, false, {}},
      {192, "Unified Gateway", true, false, true, {}},
      {191, "Controller Plus Ethernet", false, true, false, {}},
      {172, "Substation Messaging Client", true, true, false, {"MMS", "TLS"}},
  };
  for (const ExpectedSettings& c : cases) {
    SCOPED_TRACE(c.name);
    ContextHandle context = CreateContext(c.id, 0);
    ASSERT_TRUE(context);
    EXPECT_STREQ(context->GetName(), c.name);
    EXPECT_TRUE(context->GetGroup().IsEmpty());
    EXPECT_EQ(context->GetSupportsInstanceCertificate(), c.supportsInstanceCertificate);
    EXPECT_EQ(context->GetIsPrivateKeyEncrypted(), c.isPrivateKeyEncrypted);
    EXPECT_EQ(context->GetIsLocal(), c.isLocal);
    EXPECT_EQ(context->GetKeySeedSecurity(), 2048u);
    EXPECT_EQ(Texts(context->GetInstanceCertificateFriendlyNames()), c.instanceNames);
  }
}

// The group and name form takes a Feature's defaults, not the settings of
// the store feature that has the same id.
TEST_F(StoreContext, AnyGroupAndNameGetTheDefaultSettings) {
  const std::string base = GetBaseCertDirectory().str();
  // The installed feature 192 has an unencrypted key and is local. Here the same id must give an
  // encrypted key and not local, which shows that this constructor does not look settings up by
  // id.
  CContext context("G", "N", 192, 2);
  EXPECT_EQ(context.GetProfileDirectory().str(), base + "G/N/");
  EXPECT_EQ(context.GetInstanceCertificateFileSpec().str(), base + "G/N/certs/G_N_2.PEM");
  EXPECT_STREQ(context.GetGroup(), "G");
  EXPECT_STREQ(context.GetName(), "N");
  EXPECT_EQ(context.GetId(), 192u);
  EXPECT_EQ(context.GetIndex(), 2u);
  EXPECT_TRUE(context.GetSupportsInstanceCertificate());
  EXPECT_TRUE(context.GetIsPrivateKeyEncrypted());
  EXPECT_FALSE(context.GetIsLocal());
  EXPECT_EQ(context.GetKeySeedSecurity(), 2048u);
  EXPECT_TRUE(context.GetInstanceCertificateFriendlyNames().empty());
}

// A group that is not empty contributes itself and a separator, "/" in the path and "_" in the
// stem. The name follows even when empty, then the index unless it is 0. So "G", "" and 5 give the
// directory "G//" and the stem "G_" + "" + "_5", which is "G__5".
TEST_F(StoreContext, FileStemsOfEmptyGroupsAndNames) {
  const std::string base = GetBaseCertDirectory().str();
  struct Case {
    const char* group;
    const char* name;
    std::uint32_t index;
    std::string store;
    std::string stem;
  };
  // With both group and name empty, the store part is a single "/", so the path has two slashes
  // after the base directory. The doubled slashes are part of the expected text and are not
  // normalised.
  const Case cases[] = {
      {"", "", 3, "/", "_3"},      {"G", "", 0, "G//", "G_"}, {"G", "N", 0, "G/N/", "G_N"},
      {"", "N", 0, "N/", "N"},     {"", "", 0, "/", ""},      {"G", "", 5, "G//", "G__5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    CContext context(c.group, c.name, 4711, c.index);
    EXPECT_EQ(context.GetProfileDirectory().str(), base + c.store);
    EXPECT_EQ(context.GetTrustFileSpec().str(),
              base + c.store + "certs/" + c.stem + "_trust_store.PEM");
  }
}

TEST_F(StoreContext, CreatingLaysOutTheDirectoriesAndNoFile) {
  // The directory must not exist yet, or the tree compared below could hold entries that the
  // contexts did not make.
  ASSERT_FALSE(PathExists(sandbox_.ProfileDir()));
  ContextHandle first = CreateContext(172, 0);
  ContextHandle second = CreateContext(172, 1);
  ASSERT_TRUE(first && second);
  // Comparing the whole tree also catches a stray file, so it proves that creating a context
  // writes no certificate, key or list.
  EXPECT_EQ(Tree(sandbox_.ProfileDir()),
            (std::set<std::string>{"CertificateStore/",
                                   "CertificateStore/Substation Messaging Client/",
                                   "CertificateStore/Substation Messaging Client/certs/"}));
  EXPECT_EQ(first->GetCertificateStorageDirectory(), second->GetCertificateStorageDirectory());
  EXPECT_NE(first->GetInstanceCertificateFileSpec(), second->GetInstanceCertificateFileSpec());
  EXPECT_EQ(testing_support::FileMode(first->GetCertificateStorageDirectory().str()), 0755);

  // Destroying a context leaves the disk as it is.
  first.reset();
  // The second context is still alive here. The count of 3 matches the three directories listed
  // above.
  EXPECT_EQ(Tree(sandbox_.ProfileDir()).size(), 3u);
}

// Paths are fixed when the context is made.
TEST_F(StoreContext, PathsStayWhenTheProfileDirectoryMoves) {
  ContextHandle context = CreateContext(1009, 0);
  ASSERT_TRUE(context);
  // A copy is taken so that the later comparison does not depend on the context's own string.
  const tovwin::CString before = context->GetInstanceCertificateFileSpec();
  const std::string moved = sandbox_.Path("moved/");
  ASSERT_EQ(setenv("TOV_SHARED_PROFILE_DIR", moved.c_str(), 1), 0);
  EXPECT_EQ(context->GetInstanceCertificateFileSpec(), before);
  // Asking for a path must not create directories at the new location either.
  EXPECT_FALSE(PathExists(moved));
}

TEST_F(StoreContext, FailedDirectoryCreationStillFillsThePaths) {
  ContextHandle context;
  {
    // The fault covers only this block. The handle is declared outside it, so the paths are read
    // after directory creation works again.
    auto fault = testing_support::ScopedFault::Always(tovplatform::fault::Op::kCreateDirectory);
    context = CreateContext(1009, 0);
  }
  // A directory that could not be made is not a refusal: the handle is valid and its paths are
  // filled, unlike the refused cases further down, where the paths are empty.
  ASSERT_TRUE(context);
  EXPECT_EQ(context->GetTrustFileSpec().str(),
            sandbox_.ProfileDir() + "CertificateStore/Varnholt/certs/Varnholt_trust_store.PEM");
  EXPECT_FALSE(PathExists(sandbox_.ProfileDir()));
}

// A context lays its directories out in one attempt: when that attempt
// fails, no later step of the same context makes them after all.
TEST_F(StoreContext, TheLayoutIsOneAttempt) {
  {
    testing_support::ScopedFault fault(tovplatform::fault::Op::kCreateDirectory);
    ContextHandle failed = CreateContext(1009, 0);
    ASSERT_TRUE(failed);
    // A retry within the same context would have left at least the profile directory behind.
    EXPECT_FALSE(PathExists(sandbox_.ProfileDir()));
  }
  // The failure is not remembered between contexts: a new one makes its own attempt and succeeds.
  ContextHandle context = CreateContext(1009, 0);
  ASSERT_TRUE(context);
  EXPECT_TRUE(PathExists(context->GetCertificateStorageDirectory().str()));
}

// Uses a plain TEST because the fixture would install all five modules. The first four ids belong
// to known features whose modules are absent here, and the others to none of the five.
TEST(StoreContextUninstalled, IdsOfNoInstalledFeatureGiveAnEmptyHandle) {
  Sandbox sandbox;
  ASSERT_TRUE(testing_support::WriteText(sandbox.AppDir() + "varnholtinterface.so", ""));
  for (std::uint32_t id : {186u, 192u, 191u, 172u, 0u, 20u, 4711u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(CreateContext(id, 0)) << id;
  }
  EXPECT_FALSE(PathExists(sandbox.ProfileDir())) << "nothing is laid out for them";
  // This has to come last, since a successful creation lays out directories and would spoil the
  // check above. It also shows that the failed lookups do not block a later valid one.
  EXPECT_TRUE(CreateContext(1009, 0));
}

TEST_F(StoreContext, MovedFromContextAnswersTheDefaults) {
  // Index 3 and id 192 both differ from the default of 0, so the checks below can tell a lost
  // record from one that is still there.
  CContext source(Feature("", "Unified Gateway", 192), 3);
  CContext target(std::move(source));
  EXPECT_EQ(target.GetIndex(), 3u);
  EXPECT_STREQ(target.GetName(), "Unified Gateway");

  // `source` was moved from: it has no record now.
  const CContext& absent = source;
  EXPECT_TRUE(absent.GetSupportsInstanceCertificate());
  EXPECT_TRUE(absent.GetIsPrivateKeyEncrypted());
  EXPECT_FALSE(absent.GetIsLocal());
  EXPECT_EQ(absent.GetIndex(), 0u);
  EXPECT_EQ(absent.GetId(), 0u);
  EXPECT_EQ(absent.GetKeySeedSecurity(), 2048u);
  EXPECT_TRUE(absent.GetInstanceCertificateFriendlyNames().empty());
  for (const tovwin::CString& text :
       {absent.GetName(), absent.GetGroup(), absent.GetProfileDirectory(),
        absent.GetCertificateStorageDirectory(), absent.GetInstanceCertificateFileSpec(),
        absent.GetCrlFileSpec(), absent.GetInstanceCertificatePrivateKeyFileSpec(),
        absent.GetTrustFileSpec()}) {
    EXPECT_TRUE(text.IsEmpty());
  }

  // Moving from an empty context must drop the record that the target already holds, so "Unified
  // Gateway" may not survive the assignment.
  target = std::move(source);
  EXPECT_TRUE(target.GetName().IsEmpty());
}

using std::filesystem::perms;

// A directory of a store's path as another user (or the user's group, or
// anyone) left it, before the store is first used.
struct Planted {
  const char* what;
  std::string dir;  // below the base directory; "" is the base itself
  perms mode;
  bool foreign;     // owned by nobody instead of the effective user
  // The verdict expected for this directory, both through CreateContext and from a context made
  // directly.
  DirectoryTrust expect;
};

TEST_F(StoreContext, DirectoriesSomeoneElseMayWriteAreRefusedAndNothingIsWrittenThere) {
  const std::string base = sandbox_.ProfileDir() + "CertificateStore/";
  const perms open = perms::all;
  // The sticky bit limits who may delete or rename entries, not who may create them, so such a
  // directory is still writable by others.
  const perms sticky = perms::all | perms::sticky_bit;
  // This is mode 0775 and the next one 0755. They differ only in the group's write bit, which
  // alone decides the refusal.
  const perms groupWritable = perms::owner_all | perms::group_all | perms::others_read | perms::others_exec;
  const perms usual = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
  // The rows with a foreign owner stand at the end, because a run without root skips the rest of
  // the test at the first of them.
  const std::vector<Planted> cases = {
      {"the storage directory open to all", "Unified Gateway/certs/", open, false, DirectoryTrust::kWritableByOthers},
      {"the storage directory, sticky", "Unified Gateway/certs/", sticky, false, DirectoryTrust::kWritableByOthers},
      {"the store directory writable by the group", "Unified Gateway/", groupWritable, false,
       DirectoryTrust::kWritableByOthers},
      {"the base directory open to all", "", open, false, DirectoryTrust::kWritableByOthers},
      {"the storage directory of another user", "Unified Gateway/certs/", usual, true, DirectoryTrust::kForeignOwner},
      {"the base directory of another user", "", usual, true, DirectoryTrust::kForeignOwner},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous row leaves its planted directory and the stores installed beside it, so each
    // row starts from nothing.
    std::filesystem::remove_all(sandbox_.ProfileDir());
    const std::string planted = base + c.dir;
    ASSERT_TRUE(std::filesystem::create_directories(planted));
    // The mode is set after creation because the umask would mask bits given to mkdir. It applies
    // to the planted directory alone, not to its parents.
    std::filesystem::permissions(planted, c.mode);
    if (c.foreign) {
      if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
      // A root process could write into this directory anyway, so the refusal must come from the
      // ownership check and not from a failed write.
      ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    }

    DirectoryCheck refusal;
    EXPECT_FALSE(CreateContext(192, 0, &refusal));
    EXPECT_EQ(refusal.trust, c.expect);
    // The path names the directory that failed, which may lie above the storage directory. In the
    // third row it is "Unified Gateway/", not the "certs/" below it.
    EXPECT_EQ(refusal.path.str(), planted);
    EXPECT_TRUE(refusal.Refused());
    // Made directly, the context names no file to read or write.
    const CContext direct(Feature("", "Unified Gateway", 192), 0);
    EXPECT_EQ(direct.GetDirectoryCheck().trust, c.expect);
    EXPECT_EQ(direct.GetInstanceCertificatePrivateKeyFileSpec().str(), "");
    EXPECT_EQ(direct.GetInstanceCertificateFileSpec().str(), "");
    EXPECT_EQ(direct.GetCertificateStorageDirectory().str(), "");

    // Installing every store writes no key or certificate below the refused
    // directory, and nothing is created in it; a store beside it that
    // passes is installed.
    Install(DefaultRetrieveInstancePasswordCb);
    std::set<std::string> below;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(planted))
      below.insert(entry.path().string());
    // Every store lies below the base directory, so if that is refused nothing at all may appear.
    // If one store is refused, the others must still be installed.
    if (c.dir.empty()) {
      EXPECT_TRUE(below.empty());
    } else {
      for (const std::string& path : below) EXPECT_EQ(path.find(".PEM"), std::string::npos) << path;
      EXPECT_TRUE(PathExists(base + "Telemetry Client/certs/Telemetry Client.PEM"));
    }
  }
}

TEST_F(StoreContext, DirectoriesItMakesAreTrustedWhateverTheUmask) {
  // With umask 002 a plain mkdir with 0777 would give 0775, which the check refuses for its group
  // write bit. The umask belongs to the whole process, so it is put back before any assertion can
  // leave the test.
  const mode_t before = ::umask(002);
  ContextHandle context = CreateContext(192, 0);
  ::umask(before);
  ASSERT_TRUE(context);
  EXPECT_TRUE(context->GetDirectoryCheck().Trusted());
  // The three levels from the base down are each checked, since one group-writable parent is
  // enough for a refusal.
  for (const std::string dir : {"", "Unified Gateway/", "Unified Gateway/certs/"})
    EXPECT_EQ(testing_support::FileMode(sandbox_.ProfileDir() + "CertificateStore/" + dir), 0755) << dir;
  // Made again, the same context passes.
  EXPECT_TRUE(CreateContext(192, 0));
}

// A link is followed as a path through it is: one to a directory anybody
// may write is refused, one to a trusted directory is fine.
TEST_F(StoreContext, ALinkedStorageDirectoryIsJudgedByWhereItLeads) {
  // Only the store directory is made here, leaving the name "certs" free for the link.
  const std::string store = sandbox_.ProfileDir() + "CertificateStore/Unified Gateway/";
  ASSERT_TRUE(std::filesystem::create_directories(store));
  const std::string open = sandbox_.Path("open/");
  ASSERT_TRUE(std::filesystem::create_directories(open));
  std::filesystem::permissions(open, perms::all);
  // The link's name has no trailing slash, since with one the system would look for a directory
  // behind it instead of creating the link.
  std::filesystem::create_directory_symlink(open, store + "certs");
  DirectoryCheck refusal;
  EXPECT_FALSE(CreateContext(192, 0, &refusal));
  EXPECT_EQ(refusal.trust, DirectoryTrust::kWritableByOthers);
  // Only the target's mode changes and the link stays as it was, so the different verdict must
  // come from where the link leads.
  std::filesystem::permissions(open, perms::owner_all);
  // The same DirectoryCheck is passed again on purpose: a successful call must overwrite the
  // earlier refusal, or Trusted() would fail.
  EXPECT_TRUE(CreateContext(192, 0, &refusal));
  EXPECT_TRUE(refusal.Trusted());
}


}  // namespace
}  // namespace tovcert::store
