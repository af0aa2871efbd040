// FileBackup on real files, with its moves failed through the fault seam.
#include "store/file_backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fault_seam_internal.h"
#include "tests/store/store_test_support.h"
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

}  // namespace
}  // namespace tovcert::store
