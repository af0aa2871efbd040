// FileBackup on real files: the names it takes, its moves failed through
// the fault seam, and backups made at once by processes sharing a
// directory.
#include "store/file_backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault_seam_internal.h"
#include "store/generation.h"
#include "store/import_reissue.h"
#include "tests/store/store_test_support.h"
#include "tests/support/run_together.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"

namespace tovcert::store {
namespace {

using storetest::Snapshot;
using testing_support::PathExists;
using testing_support::ReadText;
using testing_support::ScopedFault;
using testing_support::WriteText;
using Op = tovplatform::fault::Op;

class FileBackupTest : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_); }

  std::string Path(const std::string& name) const { return dir_ + name; }

  Snapshot Files() const {
    Snapshot files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      files[entry.path().filename().string()] = ReadText(entry.path().string());
    }
    return files;
  }

  testing_support::Sandbox sandbox_;
  std::string dir_ = sandbox_.Path("certs/");
  tovwin::CString directory_{dir_.c_str()};
};

TEST_F(FileBackupTest, TakesTheFirstFreeNameWithACapitalExtension) {
  ASSERT_TRUE(WriteText(Path("store.pem"), "certificate"));
  ASSERT_TRUE(WriteText(Path("store_private_key.pem"), "key"));
  {
    FileBackup certificate(Path("store.pem").c_str(), directory_);
    FileBackup key(Path("store_private_key.pem").c_str(), directory_);
    ASSERT_TRUE(certificate.IsValid());
    ASSERT_TRUE(key.IsValid());
    EXPECT_EQ(certificate.GetBackupFileSpec().str(), Path("TempFile0.PEM"));
    EXPECT_EQ(key.GetBackupFileSpec().str(), Path("TempFile1.PEM"));
    EXPECT_EQ(Files(), (Snapshot{{"TempFile0.PEM", "certificate"}, {"TempFile1.PEM", "key"}}));
  }
  EXPECT_EQ(Files(), (Snapshot{{"store.pem", "certificate"}, {"store_private_key.pem", "key"}}));

  ASSERT_TRUE(WriteText(Path("TempFile0.PEM"), "zero"));
  ASSERT_TRUE(WriteText(Path("TempFile1.PEM"), "one"));
  {
    FileBackup backup(Path("store.pem").c_str(), directory_);
    EXPECT_EQ(backup.GetBackupFileSpec().str(), Path("TempFile2.PEM"));
    EXPECT_EQ(ReadText(Path("TempFile2.PEM")), "certificate");
  }
  EXPECT_EQ(ReadText(Path("TempFile0.PEM")), "zero");
  EXPECT_EQ(ReadText(Path("TempFile1.PEM")), "one");
  EXPECT_FALSE(PathExists(Path("TempFile2.PEM")));
}

// What the destructor leaves, for each combination of an old file, a
// replacement and a release.
TEST_F(FileBackupTest, EndsWithTheReplacementWhenReleasedAndTheOldFileOtherwise) {
  struct Case {
    const char* what;
    bool oldFile;
    bool released;
    Snapshot expected;
  } cases[] = {
      {"released over an old file", true, true, {{"f.pem", "new"}}},
      {"released, no old file", false, true, {{"f.pem", "new"}}},
      {"not released over an old file", true, false, {{"f.pem", "old"}}},
      {"not released, no old file", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (c.oldFile) {
      ASSERT_TRUE(WriteText(Path("f.pem"), "old"));
    }
    {
      FileBackup backup(Path("f.pem").c_str(), directory_);
      ASSERT_TRUE(backup.IsValid());
      EXPECT_FALSE(PathExists(Path("f.pem")));
      ASSERT_TRUE(WriteText(Path("f.pem"), "new"));
      if (c.released) backup.Release();
    }
    EXPECT_EQ(Files(), c.expected);
  }
}

TEST_F(FileBackupTest, ExplicitRestoreThenReleaseLeavesTheOldFile) {
  ASSERT_TRUE(WriteText(Path("f.pem"), "old"));
  {
    FileBackup backup(Path("f.pem").c_str(), directory_);
    ASSERT_TRUE(WriteText(Path("f.pem"), "new"));
    EXPECT_TRUE(backup.Restore());
    backup.Release();
  }
  EXPECT_EQ(Files(), (Snapshot{{"f.pem", "old"}}));
}

// Nor a file that took the chosen name meanwhile (the move never replaces
// one, so another writer's file there is what made it fail).
TEST_F(FileBackupTest, AFailedMoveAsideNeverTouchesTheFile) {
  ASSERT_TRUE(WriteText(Path("f.pem"), "old"));
  for (bool released : {false, true}) {
    SCOPED_TRACE(released ? "released" : "not released");
    std::filesystem::remove(Path("TempFile0.PEM"));
    {
      ScopedFault fault(Op::kMove);
      FileBackup backup(Path("f.pem").c_str(), directory_);
      EXPECT_FALSE(backup.IsValid());
      EXPECT_EQ(backup.GetError(), EIO);
      ASSERT_EQ(backup.GetBackupFileSpec().str(), Path("TempFile0.PEM"));
      ASSERT_TRUE(WriteText(Path("TempFile0.PEM"), "someone else's"));
      EXPECT_FALSE(backup.Restore());
      if (released) backup.Release();
    }
    EXPECT_EQ(Files(), (Snapshot{{"TempFile0.PEM", "someone else's"}, {"f.pem", "old"}}));
  }
}

// When the old file cannot be moved back, the temporary file is its only
// copy: it stays under its name, also after an explicit restore and a
// release.
TEST_F(FileBackupTest, AFailedMoveBackKeepsTheOnlyCopy) {
  for (bool explicitRestore : {false, true}) {
    SCOPED_TRACE(explicitRestore ? "restored, then released" : "destroyed unreleased");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(WriteText(Path("f.pem"), "old"));
    {
      // The move aside is the first move, the move back the second.
      ScopedFault fault(Op::kMove, 2);
      FileBackup backup(Path("f.pem").c_str(), directory_);
      ASSERT_TRUE(WriteText(Path("f.pem"), "new"));
      if (explicitRestore) {
        EXPECT_FALSE(backup.Restore());
        backup.Release();
      }
    }
    EXPECT_EQ(Files(), (Snapshot{{"TempFile0.PEM", "old"}}));
  }
}

// A replacement that cannot be deleted blocks the move back (the move never
// replaces): the replacement stays and so does the old file's copy.
TEST_F(FileBackupTest, AReplacementThatCannotBeDeletedKeepsBothFiles) {
  ASSERT_TRUE(WriteText(Path("f.pem"), "old"));
  {
    FileBackup backup(Path("f.pem").c_str(), directory_);
    ASSERT_TRUE(WriteText(Path("f.pem"), "new"));
    ScopedFault fault(Op::kDelete);
    EXPECT_FALSE(backup.Restore());
    backup.Release();
  }
  EXPECT_EQ(Files(), (Snapshot{{"TempFile0.PEM", "old"}, {"f.pem", "new"}}));
}

// Anything at a name takes it, a link whose target is missing included: the
// backup goes to the next name and leaves what is there as it was.
TEST_F(FileBackupTest, AnythingAtANameTakesIt) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    void (*make)(const std::string& path);
    bool (*unchanged)(const std::string& path);
  } cases[] = {
      {"a link to nothing",
       [](const std::string& path) { fs::create_symlink("missing.pem", path); },
       [](const std::string& path) {
         return fs::is_symlink(path) && fs::read_symlink(path) == "missing.pem" &&
                !fs::exists(fs::path(path).parent_path() / "missing.pem");
       }},
      {"a link to a file",
       [](const std::string& path) {
         ASSERT_TRUE(WriteText(path + ".target", "target"));
         fs::create_symlink(fs::path(path).filename().string() + ".target", path);
       },
       [](const std::string& path) { return fs::is_symlink(path) && ReadText(path) == "target"; }},
      {"a directory",
       [](const std::string& path) {
         fs::create_directory(path);
         ASSERT_TRUE(WriteText(path + "/inside", "inside"));
       },
       [](const std::string& path) {
         return fs::is_directory(fs::symlink_status(path)) && ReadText(path + "/inside") == "inside";
       }},
      {"a file",
       [](const std::string& path) { ASSERT_TRUE(WriteText(path, "someone's")); },
       [](const std::string& path) {
         return fs::is_regular_file(fs::symlink_status(path)) && ReadText(path) == "someone's";
       }},
  };
  for (const auto& c : cases) {
    for (bool released : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (released ? ", released" : ", not released"));
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      c.make(Path("TempFile0.PEM"));
      ASSERT_TRUE(WriteText(Path("f.pem"), "old"));
      {
        FileBackup backup(Path("f.pem").c_str(), directory_);
        ASSERT_TRUE(backup.IsValid());
        EXPECT_EQ(backup.GetError(), 0);
        EXPECT_EQ(backup.GetBackupFileSpec().str(), Path("TempFile1.PEM"));
        EXPECT_EQ(ReadText(Path("TempFile1.PEM")), "old");
        EXPECT_TRUE(c.unchanged(Path("TempFile0.PEM")));
        ASSERT_TRUE(WriteText(Path("f.pem"), "new"));
        if (released) backup.Release();
      }
      EXPECT_TRUE(c.unchanged(Path("TempFile0.PEM")));
      EXPECT_FALSE(PathExists(Path("TempFile1.PEM")));
      EXPECT_EQ(ReadText(Path("f.pem")), released ? "new" : "old");
    }
  }
}

// A backup that cannot be made says why and where: the error of the step
// that failed and the name it was to take. The file stays where it is.
TEST_F(FileBackupTest, AFailedBackupNamesWhatBlockedIt) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(WriteText(Path("f.pem"), "old"));
  const std::string missing = sandbox_.Path("missing/");
  const std::string notADirectory = sandbox_.Path("file");
  ASSERT_TRUE(WriteText(notADirectory, "a file"));
  const struct {
    const char* what;
    std::string directory;
    int error;
    std::string backupFileSpec;
  } cases[] = {
      {"no storage directory", missing, ENOENT, missing + "TempFile0.PEM"},
      {"a file in place of the storage directory", notADirectory + "/", ENOTDIR,
       notADirectory + "/TempFile0.PEM"},
  };
  // A backup that moves the file aside and one that links it aside fail
  // alike.
  for (const FileBackup::Mode mode : {FileBackup::Mode::kMoveAside, FileBackup::Mode::kLinkAside}) {
    SCOPED_TRACE(mode == FileBackup::Mode::kMoveAside ? "moved aside" : "linked aside");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      FileBackup::ClearLastFailure();
      {
        FileBackup backup(Path("f.pem").c_str(), c.directory.c_str(), mode);
        EXPECT_FALSE(backup.IsValid());
        EXPECT_EQ(backup.GetError(), c.error);
        EXPECT_EQ(backup.GetBackupFileSpec().str(), c.backupFileSpec);
        // The thread's last failure says the same, for callers that only
        // hear that a backup failed.
        const BackupFailure failure = FileBackup::LastFailure();
        EXPECT_EQ(failure.error, c.error);
        EXPECT_EQ(failure.fileSpec.str(), Path("f.pem"));
        EXPECT_EQ(failure.backupFileSpec.str(), c.backupFileSpec);
      }
      EXPECT_EQ(Files(), (Snapshot{{"f.pem", "old"}}));
    }
  }

  // Every name taken: the last one tried is named, with EEXIST.
  for (unsigned n = 0; n < FileBackup::kMaxBackupNames; ++n) {
    fs::create_symlink("missing.pem", Path("TempFile" + std::to_string(n) + ".PEM"));
  }
  {
    FileBackup backup(Path("f.pem").c_str(), directory_);
    EXPECT_FALSE(backup.IsValid());
    EXPECT_EQ(backup.GetError(), EEXIST);
    EXPECT_EQ(backup.GetBackupFileSpec().str(),
              Path("TempFile" + std::to_string(FileBackup::kMaxBackupNames - 1) + ".PEM"));
  }
  EXPECT_EQ(ReadText(Path("f.pem")), "old");
  fs::remove(Path("TempFile7.PEM"));
  {
    FileBackup backup(Path("f.pem").c_str(), directory_);
    ASSERT_TRUE(backup.IsValid());
    EXPECT_EQ(backup.GetBackupFileSpec().str(), Path("TempFile7.PEM"));
  }
  // A backup that is made leaves the last failure as it was; clearing it
  // forgets it.
  EXPECT_EQ(FileBackup::LastFailure().error, EEXIST);
  FileBackup::ClearLastFailure();
  EXPECT_EQ(FileBackup::LastFailure().error, 0);
  EXPECT_EQ(ReadText(Path("f.pem")), "old");
}

// Processes that back up their own files in one directory at once: every
// backup is made, and each process ends with the file it asked for (the
// new one when released, its old one otherwise), with no temporary file
// left behind.
TEST(FileBackupConcurrency, ProcessesBackingUpInOneDirectoryAtOnceAllSucceed) {
  constexpr int kProcesses = 2;
  constexpr int kRounds = 2000;
  testing_support::Sandbox sandbox;
  const std::string dir = sandbox.Path("certs/");
  std::filesystem::create_directories(dir);
  const std::vector<int> statuses = testing_support::RunTogether(kProcesses, [&](int process) {
    const std::string file = dir + "f" + std::to_string(process) + ".pem";
    for (int round = 0; round < kRounds; ++round) {
      const std::string old = "process " + std::to_string(process) + ", round " + std::to_string(round);
      if (!WriteText(file, old)) return 10;
      const bool release = round % 2 == 0;
      {
        FileBackup backup(file.c_str(), dir.c_str());
        if (!backup.IsValid()) return 1;
        if (ReadText(backup.GetBackupFileSpec().str()) != old) return 2;
        if (!WriteText(file, "new")) return 10;
        if (release) backup.Release();
      }
      if (ReadText(file) != (release ? "new" : old)) return 3;
    }
    return 0;
  });
  EXPECT_EQ(statuses, std::vector<int>(kProcesses, 0));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f0.pem", "f1.pem"}));
}

// Two instances of one feature share one storage directory: reissued at
// once in two processes, both succeed, round after round.
class FileBackupStoreConcurrency : public storetest::StoreTest {};

TEST_F(FileBackupStoreConcurrency, TwoInstancesReissuedAtOnceBothSucceed) {
  constexpr int kRounds = 15;
  std::vector<ContextHandle> contexts;
  for (std::uint32_t index : {0u, 1u}) {
    contexts.push_back(CreateContext(storetest::kUnifiedGateway, index));
    ASSERT_TRUE(contexts.back());
    ASSERT_TRUE(GenerateInstanceCertificate(contexts.back(), 3600, DefaultRetrieveInstancePasswordCb));
    ASSERT_TRUE(WriteText(contexts.back()->GetCrlFileSpec().str(), "a CRL\n"));
  }
  ASSERT_EQ(contexts[0]->GetCertificateStorageDirectory().str(),
            contexts[1]->GetCertificateStorageDirectory().str());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<int> statuses = testing_support::RunTogether(2, [&](int process) {
      const ContextHandle& context = contexts[static_cast<std::size_t>(process)];
      const std::unique_ptr<tovssl::CCertificate> reissued =
          ReissueInstanceCertificate(context, 3600, DefaultRetrieveInstancePasswordCb);
      if (!reissued) return 1;
      const std::string file = context->GetInstanceCertificateFileSpec().str();
      return Thumbprint(First(file)) == Thumbprint(*reissued) ? 0 : 2;
    });
    ASSERT_EQ(statuses, (std::vector<int>{0, 0}));
  }
  std::vector<std::string> expected;
  for (const ContextHandle& context : contexts) {
    for (const tovwin::CString& file : {context->GetInstanceCertificateFileSpec(),
                                        context->GetInstanceCertificatePrivateKeyFileSpec()}) {
      expected.push_back(std::filesystem::path(file.str()).filename().string());
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(Files(contexts[0])), expected);
}

}  // namespace
}  // namespace tovcert::store
