// File operations of the platform on real files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault_seam_internal.h"
#include "platform/file_search.h"
#include "platform/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"

namespace {

using testing_support::PathExists;
using testing_support::ReadText;
using testing_support::WriteText;

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FilesTest, MoveFileNeverReplacesAnExistingFile) {
  testing_support::Sandbox sandbox;
  const std::string from = sandbox.Path("from.pem");
  const std::string to = sandbox.Path("to.pem");
  ASSERT_TRUE(WriteText(from, "new"));
  ASSERT_TRUE(WriteText(to, "old"));

  EXPECT_EQ(tovwin::MoveFile(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(ReadText(from), "new");
  EXPECT_EQ(ReadText(to), "old");

  ASSERT_EQ(::unlink(to.c_str()), 0);
  EXPECT_NE(tovwin::MoveFile(from.c_str(), to.c_str()), 0);
  EXPECT_FALSE(PathExists(from));
  EXPECT_EQ(ReadText(to), "new");
}

TEST(FilesTest, FailedAtomicWriteLeavesTheOldFileAndNoTemporary) {
  testing_support::Sandbox sandbox;
  const std::string dir = sandbox.Path("store/");
  ASSERT_TRUE(tovplatform::CreatePath(dir.c_str()));
  const std::string path = dir + "cert.pem";
  ASSERT_TRUE(WriteText(path, "old contents"));

  const std::string fresh = "new contents, longer than the old ones";
  {
    testing_support::ScopedFault fault(tovplatform::fault::Op::kWrite);
    EXPECT_FALSE(tovplatform::WriteFileAtomic(path.c_str(), fresh.data(), fresh.size(), 0644));
  }
  EXPECT_EQ(ReadText(path), "old contents");
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"cert.pem"});

  // Unarmed, the same write replaces the file with exactly the mode asked for.
  ::umask(0);
  ASSERT_TRUE(tovplatform::WriteFileAtomic(path.c_str(), fresh.data(), fresh.size(), 0640));
  EXPECT_EQ(ReadText(path), fresh);
  EXPECT_EQ(testing_support::FileMode(path), 0640);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"cert.pem"});
}

TEST(FilesTest, DeleteAndMakeWriteableActOnTheEntryItselfNeverALinksTarget) {
  testing_support::Sandbox sandbox;
  ::umask(0);
  const std::string target = sandbox.Path("target.pem");
  const std::string link = sandbox.Path("link.pem");
  const std::string dir = sandbox.Path("dir.pem/");
  ASSERT_TRUE(WriteText(target, "x"));
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(tovplatform::CreatePath(dir.c_str()));

  EXPECT_FALSE(tovplatform::FileMakeWriteable(link.c_str()));
  EXPECT_EQ(testing_support::FileMode(target), 0444);
  EXPECT_TRUE(tovplatform::FileMakeWriteable(target.c_str()));
  EXPECT_EQ(testing_support::FileMode(target), 0644);  // the owner's write bit, nothing more
  EXPECT_FALSE(tovplatform::FileMakeWriteable(sandbox.Path("missing").c_str()));

  EXPECT_TRUE(tovplatform::FileDelete(link.c_str()));
  EXPECT_FALSE(PathExists(link));
  EXPECT_EQ(ReadText(target), "x");
  EXPECT_FALSE(tovplatform::FileDelete(dir.c_str()));
  EXPECT_TRUE(PathExists(dir));
  EXPECT_TRUE(tovplatform::FileDelete(target.c_str()));
  EXPECT_FALSE(PathExists(target));
  EXPECT_FALSE(tovplatform::FileDelete(target.c_str()));
}

TEST(FilesTest, CreatePathMakesEveryMissingDirectory) {
  testing_support::Sandbox sandbox;
  ::umask(0);
  const std::string deep = sandbox.Path("a/b/c/");
  EXPECT_TRUE(tovplatform::CreatePath(deep.c_str()));
  for (const char* dir : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(testing_support::FileMode(sandbox.Path(dir)), 0755) << dir;
  }
  EXPECT_TRUE(tovplatform::CreatePath(sandbox.Path("a/b").c_str()));  // already there

  ASSERT_TRUE(WriteText(sandbox.Path("file"), "x"));
  EXPECT_FALSE(tovplatform::CreatePath(sandbox.Path("file").c_str()));
  EXPECT_FALSE(tovplatform::CreatePath(sandbox.Path("file/below/").c_str()));

  testing_support::ScopedFault fault(tovplatform::fault::Op::kCreateDirectory);
  EXPECT_FALSE(tovplatform::CreatePath(sandbox.Path("x/y/").c_str()));
  EXPECT_FALSE(PathExists(sandbox.Path("x")));
}

// Records what a search reports.
class Recorder : public tovplatform::CFileSearch::IFsCallback {
 public:
  explicit Recorder(int stopAfter = -1) : stop_after_(stopAfter) {}
  bool OnFile(const char* path) override {
    files.emplace_back(path);
    return static_cast<int>(files.size()) == stop_after_;
  }
  bool OnDirectory(const char* path) override {
    directories.emplace_back(path);
    return false;
  }
  std::vector<std::string> files;
  std::vector<std::string> directories;

 private:
  int stop_after_;
};

// A tree in which the name "cert.pem" appears as regular files, as links to
// a file and to a directory, as a FIFO and as a directory.
class FileSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = sandbox_.Path("root/");
    const std::string outside = sandbox_.Path("outside/");
    for (const std::string& dir : {root_ + "a/", root_ + "b/deep/", root_ + "dir/cert.pem/", outside}) {
      ASSERT_TRUE(tovplatform::CreatePath(dir.c_str()));
    }
    for (const std::string& file : {root_ + "cert.pem", root_ + "a/cert.pem", root_ + "a/other.pem",
                                    root_ + "b/deep/cert.pem", root_ + "dir/cert.pem/cert.pem",
                                    outside + "cert.pem"}) {
      ASSERT_TRUE(WriteText(file, "x"));
    }
    ASSERT_EQ(::symlink(outside.c_str(), (root_ + "linked-dir").c_str()), 0);
    ASSERT_EQ(::mkdir((root_ + "c").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((outside + "cert.pem").c_str(), (root_ + "c/cert.pem").c_str()), 0);
    ASSERT_EQ(::mkfifo((root_ + "b/cert.pem").c_str(), 0644), 0);
  }

  testing_support::Sandbox sandbox_;
  std::string root_;
};

TEST_F(FileSearchTest, ReportsRegularFilesOnlyAndFollowsNoLink) {
  Recorder recorder;
  EXPECT_TRUE(tovplatform::CFileSearch::FindFile(root_.c_str(), "cert.pem", &recorder, true));
  std::sort(recorder.files.begin(), recorder.files.end());
  EXPECT_EQ(recorder.files, (std::vector<std::string>{root_ + "a/cert.pem", root_ + "b/deep/cert.pem",
                                                      root_ + "cert.pem",
                                                      root_ + "dir/cert.pem/cert.pem"}));
  for (const std::string& dir : recorder.directories) {
    EXPECT_EQ(dir.find("linked-dir"), std::string::npos) << dir;
  }
  EXPECT_EQ(recorder.directories.size(), 7u);  // root, a, b, b/deep, c, dir, dir/cert.pem
}

TEST_F(FileSearchTest, NonRecursiveSearchStaysInTheRoot) {
  Recorder recorder;
  EXPECT_TRUE(tovplatform::CFileSearch::FindFile(root_.c_str(), "cert.pem", &recorder, false));
  EXPECT_EQ(recorder.files, std::vector<std::string>{root_ + "cert.pem"});
}

TEST_F(FileSearchTest, CallbackCanStopTheSearch) {
  Recorder recorder(1);
  EXPECT_FALSE(tovplatform::CFileSearch::FindFile(root_.c_str(), "cert.pem", &recorder, true));
  EXPECT_EQ(recorder.files.size(), 1u);
}

TEST_F(FileSearchTest, MissingRootFails) {
  Recorder recorder;
  EXPECT_FALSE(tovplatform::CFileSearch::FindFile(sandbox_.Path("nowhere/").c_str(), "cert.pem",
                                                  &recorder, true));
  EXPECT_TRUE(recorder.files.empty());
}

}  // namespace
