// File operations of the platform on real files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fault_seam_internal.h"
#include "platform/files.h"
#include "tests/support/killed_writer.h"
#include "tests/support/listing.h"
#include "tests/support/recorded_steps.h"
#include "tests/support/run_together.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"

namespace {

using testing_support::FilesIn;
using testing_support::PathExists;
using testing_support::ReadText;
using testing_support::WriteText;
using tovplatform::fault::Op;
using Writer = bool (*)(const char*, const void*, std::size_t, mode_t);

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

// Each step of an atomic write failing in turn: the write reports it, the
// file is as it was (or still missing), and no temporary file is left.
TEST(FilesTest, FailedAtomicWriteLeavesTheOldFileAndNoTemporary) {
  testing_support::Sandbox sandbox;
  const struct {
    const char* what;
    Op op;
  } steps[] = {
      {"creating the temporary file refused", Op::kCreateFile},
      {"crashing mid-write", Op::kWrite},
      {"syncing the temporary file failing", Op::kFileSync},
      {"renaming it into place refused", Op::kRename},
  };
  const std::string fresh = "new contents, longer than the old ones";
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string dir = sandbox.Path("store" + std::to_string(n++) + "/");
    ASSERT_TRUE(tovplatform::CreatePath(dir.c_str()));
    const std::string path = dir + "cert.pem";
    ASSERT_TRUE(WriteText(path, "old contents"));
    {
      testing_support::ScopedFault fault(step.op);
      EXPECT_FALSE(tovplatform::WriteFileAtomic(path.c_str(), fresh.data(), fresh.size(), 0644));
    }
    EXPECT_EQ(ReadText(path), "old contents");
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"cert.pem"});
    {
      testing_support::ScopedFault fault(step.op);
      EXPECT_FALSE(tovplatform::WriteNewFileAtomic((dir + "new.pem").c_str(), fresh.data(),
                                                   fresh.size(), 0644));
    }
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"cert.pem"});
  }

  // Unarmed, the same write replaces the file with exactly the mode asked for.
  const std::string dir = sandbox.Path("store0/");
  const std::string path = dir + "cert.pem";
  ::umask(0);
  ASSERT_TRUE(tovplatform::WriteFileAtomic(path.c_str(), fresh.data(), fresh.size(), 0640));
  EXPECT_EQ(ReadText(path), fresh);
  EXPECT_EQ(testing_support::FileMode(path), 0640);
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"cert.pem"});
}

// Only this order survives a power loss whole: the bytes reach the device
// before the name leads to them, and the directory holding the new name is
// synced after the rename, or the rename itself may be lost.
TEST(FilesTest, AtomicWriteSyncsItsFileBeforeTheRenameAndTheDirectoryAfterIt) {
  testing_support::Sandbox sandbox;
  const struct {
    const char* what;
    Writer write;
    const char* name;
  } writers[] = {{"replacing", tovplatform::WriteFileAtomic, "cert.pem"},
                 {"new file", tovplatform::WriteNewFileAtomic, "new.pem"}};
  ASSERT_TRUE(WriteText(sandbox.Path("cert.pem"), "old"));
  for (const auto& w : writers) {
    SCOPED_TRACE(w.what);
    testing_support::RecordedSteps steps;
    ASSERT_TRUE(w.write(sandbox.Path(w.name).c_str(), "text", 4, 0600));
    EXPECT_EQ(steps.Take(), "create file, write, file sync, rename, directory sync");
    EXPECT_EQ(ReadText(sandbox.Path(w.name)), "text");
  }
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

// A file with more than one name, or another user's, is not made
// writeable: the change would reach it under its other names too.
TEST(FilesTest, MakeWriteableLeavesFilesWithOtherNamesOrOwners) {
  testing_support::Sandbox sandbox;
  ::umask(0);
  const std::string linked = sandbox.Path("linked.pem");
  ASSERT_TRUE(WriteText(linked, "x"));
  ASSERT_EQ(::chmod(linked.c_str(), 0444), 0);
  ASSERT_EQ(::link(linked.c_str(), sandbox.Path("second name.pem").c_str()), 0);
  EXPECT_FALSE(tovplatform::FileMakeWriteable(linked.c_str()));
  EXPECT_EQ(testing_support::FileMode(linked), 0444);

  if (::geteuid() == 0) {
    const std::string foreign = sandbox.Path("foreign.pem");
    ASSERT_TRUE(WriteText(foreign, "x"));
    ASSERT_EQ(::chmod(foreign.c_str(), 0444), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
    EXPECT_FALSE(tovplatform::FileMakeWriteable(foreign.c_str()));
    EXPECT_EQ(testing_support::FileMode(foreign), 0444);
  }
}

// The temporary files in `dir` of writes of the file `name`.
std::vector<std::string> TemporariesOf(const std::string& dir, const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& entry : FilesIn(dir)) {
    if (entry != name && entry.rfind(name.substr(0, 40), 0) == 0) found.push_back(entry);
  }
  return found;
}

TEST(FilesTest, NamesUpToTheFileNameLimitAreWrittenThroughShortTemporaryNames) {
  testing_support::Sandbox sandbox;
  std::string utf8 = "a";
  for (int i = 0; i < 125; ++i) utf8 += "\xc3\xa9";  // 'e' with an acute accent
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"short", "cert.pem"},
      {"229 bytes", std::string(225, 'a') + ".pem"},
      {"255 bytes", std::string(251, 'b') + ".pem"},
      {"255 bytes of UTF-8", utf8 + ".pem"},
  };
  const struct {
    const char* what;
    Writer write;
  } writers[] = {{"replacing", tovplatform::WriteFileAtomic},
                 {"new file", tovplatform::WriteNewFileAtomic}};
  int n = 0;
  for (const auto& c : cases) {
    for (const auto& w : writers) {
      SCOPED_TRACE(std::string(c.what) + ", " + w.what);
      const std::string dir = sandbox.Path("dir" + std::to_string(n++) + "/");
      ASSERT_TRUE(tovplatform::CreatePath(dir.c_str()));
      const std::string path = dir + c.name;
      ASSERT_LE(c.name.size(), 255u);
      EXPECT_TRUE(w.write(path.c_str(), "text", 4, 0600));
      EXPECT_EQ(ReadText(path), "text");
      EXPECT_EQ(FilesIn(dir), std::vector<std::string>{c.name});

      // What a killed writer leaves is named within bounds, after the file.
      ASSERT_TRUE(testing_support::KillWriterOf(path));
      const std::vector<std::string> left = TemporariesOf(dir, c.name);
      ASSERT_EQ(left.size(), 1u);
      EXPECT_LE(left[0].size(), 102u);
      const std::size_t shown = left[0].find(".tmp-");
      ASSERT_NE(shown, std::string::npos);
      EXPECT_EQ(left[0].substr(0, shown), c.name.substr(0, shown));
      EXPECT_TRUE(shown == c.name.size() || shown >= 60) << shown;
      EXPECT_NE(static_cast<unsigned char>(c.name[shown]) & 0xC0, 0x80u) << "cut inside a character";
    }
  }
}

TEST(FilesTest, WritersRemoveOnlyTheStaleTemporariesOfTheirOwnFile) {
  testing_support::Sandbox sandbox;
  const struct {
    const char* what;
    std::function<void(const std::string&)> sweep;
  } sweepers[] = {
      {"WriteFileAtomic",
       [](const std::string& path) {
         EXPECT_TRUE(tovplatform::WriteFileAtomic(path.c_str(), "new", 3, 0600));
       }},
      {"WriteNewFileAtomic",
       [](const std::string& path) {
         EXPECT_TRUE(tovplatform::WriteNewFileAtomic(path.c_str(), "new", 3, 0600));
       }},
      {"RemoveStaleTemporaries",
       [](const std::string& path) { tovplatform::RemoveStaleTemporaries(path.c_str()); }},
  };
  int n = 0;
  for (const auto& s : sweepers) {
    SCOPED_TRACE(s.what);
    const std::string dir = sandbox.Path("registry" + std::to_string(n++) + "/");
    ASSERT_TRUE(tovplatform::CreatePath(dir.c_str()));
    const std::string target = dir + "hklm.ini";
    const std::string other = dir + "hklm.ini.bak";
    // The second killed writer has already removed what the first left.
    ASSERT_TRUE(testing_support::KillWriterOf(target));
    ASSERT_TRUE(testing_support::KillWriterOf(target));
    ASSERT_TRUE(testing_support::KillWriterOf(other));
    const std::vector<std::string> stale = TemporariesOf(dir, "hklm.ini.tmp-");
    ASSERT_EQ(stale.size(), 1u);
    const std::vector<std::string> others = TemporariesOf(dir, "hklm.ini.bak.tmp-");
    ASSERT_EQ(others.size(), 1u);
    // A writer at work holds its temporary file locked; a file that only
    // looks alike is no temporary file at all.
    const std::string prefix = stale[0].substr(0, stale[0].size() - 16);
    const std::string live = prefix + "0123456789abcdef";
    const std::string lookalike = prefix + "0123456789abcdeX";
    const int held = ::open((dir + live).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_TRUE(WriteText(dir + lookalike, "x"));

    s.sweep(target);

    for (const std::string& name : stale) EXPECT_FALSE(PathExists(dir + name)) << name;
    EXPECT_TRUE(PathExists(dir + others[0]));
    EXPECT_TRUE(PathExists(dir + live));
    EXPECT_TRUE(PathExists(dir + lookalike));
    ::close(held);
  }
}

TEST(FilesTest, ReadFileTakesAFileWholeUpToItsLimit) {
  testing_support::Sandbox sandbox;
  const std::string path = sandbox.Path("limit.bin");
  ASSERT_TRUE(WriteText(path, std::string(4096, 'k')));
  std::string out = "left over";
  ASSERT_TRUE(tovplatform::ReadFile(path.c_str(), out, 4096));
  EXPECT_EQ(out, std::string(4096, 'k'));
  errno = 0;
  EXPECT_FALSE(tovplatform::ReadFile(path.c_str(), out, 4095));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_TRUE(out.empty());

  ASSERT_TRUE(WriteText(path, ""));
  ASSERT_TRUE(tovplatform::ReadFile(path.c_str(), out));
  EXPECT_TRUE(out.empty());

  // A file that says it is empty and is not (as the kernel's files do) is
  // read on to its end, and still within the limit.
  const std::string cmdline = ReadText("/proc/self/cmdline");
  ASSERT_FALSE(cmdline.empty());
  ASSERT_TRUE(tovplatform::ReadFile("/proc/self/cmdline", out));
  EXPECT_EQ(out, cmdline);
  errno = 0;
  EXPECT_FALSE(tovplatform::ReadFile("/proc/self/cmdline", out, cmdline.size() - 1));
  EXPECT_EQ(errno, EFBIG);
}

TEST(FilesTest, CreatePathMakesEveryMissingDirectory) {
  testing_support::Sandbox sandbox;
  // A umask that would let the group write gives 0755 all the same.
  for (const mode_t mask : {0, 002, 000}) {
    ::umask(mask);
    const std::string top = "m" + std::to_string(mask);
    EXPECT_TRUE(tovplatform::CreatePath(sandbox.Path(top + "/a/b/c/").c_str()));
    for (const std::string dir : {"", "/a", "/a/b", "/a/b/c"}) {
      EXPECT_EQ(testing_support::FileMode(sandbox.Path(top + dir)), 0755) << mask << " " << dir;
    }
  }
  ::umask(0);
  const std::string deep = sandbox.Path("a/b/c/");
  EXPECT_TRUE(tovplatform::CreatePath(deep.c_str()));
  EXPECT_TRUE(tovplatform::CreatePath(sandbox.Path("a/b").c_str()));  // already there

  ASSERT_TRUE(WriteText(sandbox.Path("file"), "x"));
  EXPECT_FALSE(tovplatform::CreatePath(sandbox.Path("file").c_str()));
  EXPECT_FALSE(tovplatform::CreatePath(sandbox.Path("file/below/").c_str()));

  testing_support::ScopedFault fault(Op::kCreateDirectory);
  EXPECT_FALSE(tovplatform::CreatePath(sandbox.Path("x/y/").c_str()));
  EXPECT_FALSE(PathExists(sandbox.Path("x")));
}

// Processes forked from one that has written a file already must not try
// the same temporary names in the same order: with more of them writing
// one file at once than a writer tries names, writes failed.
TEST(FilesTest, ForkedWritersOfOneFileAtOnceAllSucceed) {
  testing_support::Sandbox sandbox;
  const std::string dir = sandbox.Path("shared/");
  ASSERT_TRUE(tovplatform::CreatePath(dir.c_str()));
  const std::string target = dir + "shared.bin";
  const std::string data(64 << 10, 'x');
  ASSERT_TRUE(tovplatform::WriteFileAtomic(target.c_str(), data.data(), data.size(), 0600));
  constexpr int kWriters = 32;
  const std::vector<int> statuses = testing_support::RunTogether(kWriters, [&](int) {
    int failed = 0;
    for (int n = 0; n < 20; ++n) {
      if (!tovplatform::WriteFileAtomic(target.c_str(), data.data(), data.size(), 0600)) ++failed;
    }
    return failed;
  });
  EXPECT_EQ(statuses, std::vector<int>(kWriters, 0));
  EXPECT_TRUE(ReadText(target) == data);
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"shared.bin"});
}

}  // namespace
