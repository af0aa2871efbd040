// The file search of the platform on real trees: what it reports, what it
// leaves out, and trees deeper than a path can name.
#include "platform/file_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "tests/support/deep_tree.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::MakeChain;
using testing_support::RemoveChain;
using testing_support::RunWithSmallStackAndFewDescriptors;
using testing_support::WriteText;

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

// Removes every match it is given, and on entering `swapAt` replaces the
// directory `victim`, which the search has listed but not yet entered,
// with a link to `outside`.
class SwappingRemover : public tovplatform::CFileSearch::IFsCallback {
 public:
  SwappingRemover(std::string swapAt, std::string victim, std::string outside)
      : swap_at_(std::move(swapAt)), victim_(std::move(victim)), outside_(std::move(outside)) {}
  bool OnDirectory(const char* path) override {
    directories.emplace_back(path);
    if (path == swap_at_) {
      victimEnteredBefore = std::find(directories.begin(), directories.end(), victim_ + "/") !=
                            directories.end();
      swapped = ::rename(victim_.c_str(), (victim_ + ".away").c_str()) == 0 &&
                ::symlink(outside_.c_str(), victim_.c_str()) == 0;
    }
    return false;
  }
  bool OnFileAt(int directory, const char* name, const char* path) override {
    removed.emplace_back(path);
    EXPECT_TRUE(tovplatform::FileDeleteAt(directory, name)) << path;
    return false;
  }
  std::vector<std::string> directories;
  std::vector<std::string> removed;
  bool victimEnteredBefore = false;
  bool swapped = false;

 private:
  std::string swap_at_, victim_, outside_;
};

// A directory replaced by a link while the search is on its way to it is
// not followed: a search that removes what it finds removes nothing
// outside the tree.
TEST_F(FileSearchTest, DirectorySwappedForALinkDuringTheSearchIsNotFollowed) {
  const std::string outside = sandbox_.Path("outside/");
  SwappingRemover remover(root_ + "a/", root_ + "b", outside);
  EXPECT_TRUE(tovplatform::CFileSearch::FindFile(root_.c_str(), "cert.pem", &remover, true));
  // The swap happened after the root was listed and before b was entered:
  // a, whose entry the swap waits for, comes before b.
  ASSERT_TRUE(remover.swapped);
  ASSERT_FALSE(remover.victimEnteredBefore);

  EXPECT_TRUE(testing_support::PathExists(outside + "cert.pem"));
  EXPECT_EQ(remover.removed, (std::vector<std::string>{root_ + "cert.pem", root_ + "a/cert.pem",
                                                       root_ + "dir/cert.pem/cert.pem"}));
  for (const std::string& dir : remover.directories) {
    EXPECT_NE(dir.rfind(root_ + "b/", 0), 0u) << dir;
  }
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

TEST(FileSearchDeepTest, ChainOfThreeThousandDirectoriesIsSearchedWhole) {
  testing_support::Sandbox sandbox;
  const std::string root = sandbox.Path("deep/");
  ASSERT_TRUE(tovplatform::CreatePath(root.c_str()));
  constexpr int kDepth = 3000;
  const std::vector<int> at = {1, 63, 64, 65, 1500, kDepth};
  ASSERT_TRUE(MakeChain(root, kDepth, "cert.pem", at));

  Recorder recorder;
  bool ran = false;
  RunWithSmallStackAndFewDescriptors([&] {
    ran = tovplatform::CFileSearch::FindFile(root.c_str(), "cert.pem", &recorder, true);
  });
  EXPECT_TRUE(ran);
  ASSERT_EQ(recorder.files.size(), at.size());
  for (std::size_t i = 0; i < at.size(); ++i) {
    std::string expected = root;
    for (int level = 0; level < at[i]; ++level) expected += "d/";
    EXPECT_EQ(recorder.files[i], expected + "cert.pem") << at[i];
  }
  EXPECT_EQ(recorder.directories.size(), static_cast<std::size_t>(kDepth + 1));
  RemoveChain(root, kDepth, "cert.pem");
}

TEST_F(FileSearchTest, MissingRootFails) {
  Recorder recorder;
  EXPECT_FALSE(tovplatform::CFileSearch::FindFile(sandbox_.Path("nowhere/").c_str(), "cert.pem",
                                                  &recorder, true));
  EXPECT_TRUE(recorder.files.empty());
}

}  // namespace
