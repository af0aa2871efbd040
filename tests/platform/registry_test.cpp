// CRegKey over "hklm.ini" in the sandbox's registry directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/registry.h"
#include "tests/support/listing.h"
#include "tests/support/run_together.h"
#include "tests/support/sandbox.h"

namespace {

using tovwin::CRegKey;
using tovwin::CString;

constexpr const char* kRoot = "hklm.ini";

class RegistryTest : public ::testing::Test {
 protected:
  std::string File() const { return sandbox_.RegistryDir() + kRoot; }

  // Creates `path` with one value.
  void Put(const char* path, const char* name, const char* value) {
    CRegKey key;
    ASSERT_EQ(key.Create(kRoot, path), tovwin::kRegSuccess) << path;
    ASSERT_EQ(key.SetStringValue(name, value), tovwin::kRegSuccess) << path;
  }

  // The value, or "<rc>" when it cannot be read.
  static std::string Get(const char* path, const char* name) {
    CRegKey key;
    long rc = key.Open(kRoot, path, tovwin::kRegOpenToRead);
    CString value;
    if (rc == tovwin::kRegSuccess) rc = key.QueryStringValue(name, value);
    return rc == tovwin::kRegSuccess ? value.str() : "<" + std::to_string(rc) + ">";
  }

  testing_support::Sandbox sandbox_;
};

TEST_F(RegistryTest, ValuesRoundTripIgnoringCaseOfPathsAndNames) {
  Put("Software\\Example Company\\Example Server\\1.0", "RegisteredOrganization", "  Acme = [x] ");
  Put("Software\\Example Company\\Example Server\\1.0", "Empty", "");

  EXPECT_EQ(Get("SOFTWARE\\example company\\EXAMPLE SERVER\\1.0", "registeredorganization"),
            "  Acme = [x] ");
  EXPECT_EQ(Get("Software\\Example Company\\Example Server\\1.0", "Empty"), "");
  EXPECT_EQ(Get("Software\\Example Company\\Example Server\\1.0", "Missing"), "<2>");
  EXPECT_EQ(Get("Software\\Example Company\\Other", "Empty"), "<2>");
  // A key exists when a key below it does.
  CRegKey parent;
  EXPECT_EQ(parent.Open(kRoot, "software\\Example Company", tovwin::kRegOpenToChange), tovwin::kRegSuccess);

  // Writing under another spelling changes the value, not the stored names.
  CRegKey key;
  ASSERT_EQ(key.Open(kRoot, "software\\EXAMPLE COMPANY\\example server\\1.0", tovwin::kRegOpenToChange),
            tovwin::kRegSuccess);
  ASSERT_EQ(key.SetStringValue("REGISTEREDORGANIZATION", "Acme"), tovwin::kRegSuccess);
  EXPECT_EQ(Get("Software\\Example Company\\Example Server\\1.0", "RegisteredOrganization"), "Acme");
  const std::string text = testing_support::ReadText(File());
  EXPECT_NE(text.find("[Software\\Example Company\\Example Server\\1.0]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nRegisteredOrganization=Acme\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("REGISTEREDORGANIZATION"), std::string::npos) << text;

  EXPECT_EQ(key.DeleteValue("empty"), tovwin::kRegSuccess);
  EXPECT_EQ(Get("Software\\Example Company\\Example Server\\1.0", "Empty"), "<2>");
  EXPECT_EQ(key.DeleteValue("empty"), tovwin::kRegFileNotFound);

  // A key opened to read refuses changes.
  CRegKey reader;
  ASSERT_EQ(reader.Open(kRoot, "Software\\Example Company\\Example Server\\1.0", tovwin::kRegOpenToRead),
            tovwin::kRegSuccess);
  EXPECT_EQ(reader.SetStringValue("RegisteredOrganization", "Other"), tovwin::kRegAccessDenied);
  EXPECT_EQ(reader.RecurseDeleteKey("x"), tovwin::kRegAccessDenied);
}

TEST_F(RegistryTest, MissingFileOrKeyIsNotFound) {
  CRegKey key;
  EXPECT_EQ(key.Open(kRoot, "Software\\Example", tovwin::kRegOpenToChange), tovwin::kRegFileNotFound);
  EXPECT_FALSE(key.IsOpen());
  CString value;
  EXPECT_EQ(key.QueryStringValue("x", value), tovwin::kRegInvalidHandle);
  EXPECT_FALSE(testing_support::PathExists(sandbox_.RegistryDir()));  // reading creates nothing
}

TEST_F(RegistryTest, RecurseDeleteKeyRemovesTheSubtreeOnly) {
  for (const char* path : {"Software\\P\\UA Main", "Software\\P\\UA Main\\Sub", "Software\\P\\UA Main\\Sub\\Deeper",
                           "Software\\P\\UA Mainline", "Software\\P\\Other"}) {
    Put(path, "Key", path);
  }
  CRegKey product;
  ASSERT_EQ(product.Open(kRoot, "Software\\P", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  EXPECT_EQ(product.RecurseDeleteKey("ua main"), tovwin::kRegSuccess);

  for (const char* gone : {"Software\\P\\UA Main", "Software\\P\\UA Main\\Sub", "Software\\P\\UA Main\\Sub\\Deeper"}) {
    CRegKey key;
    EXPECT_EQ(key.Open(kRoot, gone, tovwin::kRegOpenToRead), tovwin::kRegFileNotFound) << gone;
  }
  // A sibling whose name merely begins the same survives, as do the others.
  EXPECT_EQ(Get("Software\\P\\UA Mainline", "Key"), "Software\\P\\UA Mainline");
  EXPECT_EQ(Get("Software\\P\\Other", "Key"), "Software\\P\\Other");
  EXPECT_EQ(product.RecurseDeleteKey("UA Main"), tovwin::kRegFileNotFound);
}

TEST_F(RegistryTest, QueryStringValueHonoursTheCallersCapacity) {
  Put("Software\\P", "Name", "abcde");
  CRegKey key;
  ASSERT_EQ(key.Open(kRoot, "Software\\P", tovwin::kRegOpenToRead), tovwin::kRegSuccess);
  struct Case {
    unsigned long capacity;
    long rc;
  };
  for (const Case& c : {Case{64, tovwin::kRegSuccess}, Case{6, tovwin::kRegSuccess},
                        Case{5, tovwin::kRegMoreData}, Case{1, tovwin::kRegMoreData},
                        Case{0, tovwin::kRegMoreData}}) {
    char buffer[64];
    std::memset(buffer, 'Z', sizeof buffer);
    unsigned long length = c.capacity;
    EXPECT_EQ(key.QueryStringValue("name", buffer, &length), c.rc) << c.capacity;
    EXPECT_EQ(length, 6u) << c.capacity;  // written, or needed
    if (c.rc == tovwin::kRegSuccess) {
      EXPECT_STREQ(buffer, "abcde");
    } else {
      EXPECT_EQ(buffer[0], c.capacity > 0 ? '\0' : 'Z') << c.capacity;
      EXPECT_EQ(std::string(buffer + 1, 4), "ZZZZ") << c.capacity;  // never a cut value
    }
  }
  unsigned long length = 8;
  char buffer[8];
  EXPECT_EQ(key.QueryStringValue("Missing", buffer, &length), tovwin::kRegFileNotFound);
}

TEST_F(RegistryTest, RefusedNamesAndValuesWriteNothing) {
  Put("Software\\P", "Name", "value");
  const std::string before = testing_support::ReadText(File());
  CRegKey key;
  ASSERT_EQ(key.Open(kRoot, "Software\\P", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  struct Case {
    const char* name;
    const char* value;
  };
  for (const Case& c : {Case{"Name", "two\nlines"}, Case{"Name", "carriage\rreturn"},
                        Case{"a=b", "v"}, Case{"new\nline", "v"}, Case{"[Section]", "v"},
                        Case{" \t[Section", "v"}, Case{"; comment", "v"}, Case{"#comment", "v"},
                        Case{"Name", nullptr}}) {
    EXPECT_EQ(key.SetStringValue(c.name, c.value), tovwin::kRegInvalidParameter) << c.name;
  }
  CRegKey other;
  EXPECT_EQ(other.Create(kRoot, "Software\\Bad\nKey"), tovwin::kRegInvalidParameter);
  EXPECT_EQ(other.Create(kRoot, "\\\\"), tovwin::kRegInvalidParameter);
  EXPECT_EQ(other.Create("../hklm.ini", "Software\\P"), tovwin::kRegInvalidParameter);
  EXPECT_EQ(other.Open(kRoot, "Software\\P", 2), tovwin::kRegInvalidParameter);
  EXPECT_EQ(key.RecurseDeleteKey("Sub\nKey"), tovwin::kRegInvalidParameter);

  EXPECT_EQ(testing_support::ReadText(File()), before);
  EXPECT_FALSE(testing_support::PathExists(sandbox_.Root() + "hklm.ini"));
}

// Hand-edited files: headers with blanks around them, comments, blank
// lines and Windows line ends are read, and changes keep all of them.
TEST_F(RegistryTest, ChangesKeepCommentsBlankLinesAndHeadersWithBlanks) {
  ASSERT_EQ(::mkdir(sandbox_.RegistryDir().c_str(), 0700), 0);
  ASSERT_TRUE(testing_support::WriteText(File(),
                                         "; written by hand\n"
                                         "[Software\\A]\r\n"
                                         "Key=a\r\n"
                                         "# the next key\n"
                                         "\t[Software\\B]  \n"
                                         "Key=b\n"
                                         "\n"
                                         "[Software\\C]\n"
                                         "Key=c"));
  ASSERT_EQ(::chmod(File().c_str(), 0600), 0);
  EXPECT_EQ(Get("Software\\A", "Key"), "a");
  EXPECT_EQ(Get("Software\\B", "Key"), "b");
  EXPECT_EQ(Get("Software\\C", "Key"), "c");

  CRegKey a;
  ASSERT_EQ(a.Open(kRoot, "Software\\A", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  EXPECT_EQ(a.SetStringValue("Key", "a2"), tovwin::kRegSuccess);
  EXPECT_EQ(a.SetStringValue("Added", "x"), tovwin::kRegSuccess);
  CRegKey c;
  ASSERT_EQ(c.Open(kRoot, "Software\\C", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  EXPECT_EQ(c.SetStringValue("More", "y"), tovwin::kRegSuccess);  // after a last line without a break
  CRegKey software;
  ASSERT_EQ(software.Open(kRoot, "Software", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  EXPECT_EQ(software.RecurseDeleteKey("B"), tovwin::kRegSuccess);

  EXPECT_EQ(testing_support::ReadText(File()),
            "; written by hand\n"
            "[Software\\A]\r\n"
            "Key=a2\r\n"
            "Added=x\n"
            "# the next key\n"
            "[Software\\C]\n"
            "Key=c\n"
            "More=y\n");
  EXPECT_EQ(Get("Software\\A", "Added"), "x");
  EXPECT_EQ(Get("Software\\B", "Key"), "<2>");
}

// A line that is none of header, value, comment or blank makes the file
// damaged: what could be read is read, a lookup that finds nothing cannot
// say "absent", and no change is made, so that what the line held is never
// lost by a rewrite.
TEST_F(RegistryTest, DamagedFileIsReadButNeverRewritten) {
  struct Case {
    const char* what;
    const char* line;
  };
  for (const Case& c : {Case{"header without its bracket", "[Software\\B"},
                        Case{"header with more after it", "[Software\\B] x"},
                        Case{"text without '='", "garbage"},
                        Case{"a lone bracket", "["}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(sandbox_.RegistryDir());
    ASSERT_EQ(::mkdir(sandbox_.RegistryDir().c_str(), 0700), 0);
    const std::string text = std::string("; keep me\n[Software\\A]\nKey=a\n") + c.line + "\nOther=b\n";
    ASSERT_TRUE(testing_support::WriteText(File(), text));
    ASSERT_EQ(::chmod(File().c_str(), 0600), 0);

    EXPECT_EQ(Get("Software\\A", "Key"), "a");
    EXPECT_EQ(Get("Software\\A", "Missing"), "<" + std::to_string(tovwin::kRegCorrupt) + ">");
    CRegKey missing;
    EXPECT_EQ(missing.Open(kRoot, "Software\\B", tovwin::kRegOpenToRead), tovwin::kRegCorrupt);

    CRegKey a;
    ASSERT_EQ(a.Open(kRoot, "Software\\A", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
    EXPECT_EQ(a.SetStringValue("Key", "changed"), tovwin::kRegCorrupt);
    EXPECT_EQ(a.SetStringValue("New", "v"), tovwin::kRegCorrupt);
    EXPECT_EQ(a.DeleteValue("Key"), tovwin::kRegCorrupt);
    CRegKey software;
    ASSERT_EQ(software.Open(kRoot, "Software", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
    EXPECT_EQ(software.RecurseDeleteKey("A"), tovwin::kRegCorrupt);
    CRegKey created;
    EXPECT_EQ(created.Create(kRoot, "Software\\New"), tovwin::kRegCorrupt);
    EXPECT_EQ(testing_support::ReadText(File()), text);
  }
}

// The registry's directory and file are trusted only when they are the
// effective user's and nobody else may write them: whoever can write there
// could hand the server a file of their choosing. Such a registry is
// neither read nor written.
TEST_F(RegistryTest, DirectoryOrFileThatOthersControlIsRefused) {
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* what;
    bool needs_chown;
    std::function<int(const std::string& dir, const std::string& file)> make;
  };
  const Case cases[] = {
      {"directory writable by others", false, [](const std::string& dir, const std::string&) { return ::chmod(dir.c_str(), 0777); }},
      {"directory writable by its group", false, [](const std::string& dir, const std::string&) { return ::chmod(dir.c_str(), 0770); }},
      {"directory of another user", true, [](const std::string& dir, const std::string&) { return ::chown(dir.c_str(), kOther, kOther); }},
      {"file writable by others", false, [](const std::string&, const std::string& file) { return ::chmod(file.c_str(), 0602); }},
      {"file writable by its group", false, [](const std::string&, const std::string& file) { return ::chmod(file.c_str(), 0620); }},
      {"file of another user", true, [](const std::string&, const std::string& file) { return ::chown(file.c_str(), kOther, kOther); }},
      {"file replaced by a link to a copy", false,
       [](const std::string& dir, const std::string& file) {
         return std::rename(file.c_str(), (dir + "copy.ini").c_str()) == 0 ? ::symlink("copy.ini", file.c_str()) : -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(sandbox_.RegistryDir());
    Put("Software\\P", "Name", "value");
    const std::string before = testing_support::ReadText(File());
    if (c.needs_chown && ::geteuid() != 0) {
      GTEST_LOG_(INFO) << "skipped, needs root to chown: " << c.what;
      continue;
    }
    ASSERT_EQ(c.make(sandbox_.RegistryDir(), File()), 0);

    CRegKey key;
    EXPECT_EQ(key.Open(kRoot, "Software\\P", tovwin::kRegOpenToRead), tovwin::kRegUntrusted);
    EXPECT_EQ(key.Create(kRoot, "Software\\P"), tovwin::kRegUntrusted);
    EXPECT_EQ(key.Create(kRoot, "Software\\New"), tovwin::kRegUntrusted);
    EXPECT_EQ(testing_support::ReadText(File()), before);
    const std::vector<std::string> names = testing_support::FilesIn(sandbox_.RegistryDir());
    if (std::string(c.what).find("link") != std::string::npos) {
      EXPECT_EQ(names, (std::vector<std::string>{"copy.ini", "hklm.ini", "hklm.ini.lock"}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"hklm.ini", "hklm.ini.lock"}));
    }
  }
  // The same registry made the user's own again is read and written.
  std::filesystem::remove_all(sandbox_.RegistryDir());
  Put("Software\\P", "Name", "value");
  EXPECT_EQ(Get("Software\\P", "Name"), "value");
}

// A lock file that is not a regular file is refused at once; a FIFO in
// its place must not hold the writer for ever. Each writer runs in a child
// that an alarm ends, so a hang fails the case instead of the whole run.
TEST_F(RegistryTest, LockFileThatIsNotARegularFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* what;
    std::function<int(const std::string& lock)> make;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& lock) { return ::mkfifo(lock.c_str(), 0600); }},
      {"directory", [](const std::string& lock) { return ::mkdir(lock.c_str(), 0700); }},
      {"link to a file", [](const std::string& lock) { return ::symlink("elsewhere", lock.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(sandbox_.RegistryDir());
    Put("Software\\P", "Name", "value");
    const std::string before = testing_support::ReadText(File());
    const std::string lock = File() + ".lock";
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    ASSERT_EQ(c.make(lock), 0);

    const std::vector<int> statuses = testing_support::RunTogether(1, [](int) {
      ::alarm(10);
      CRegKey key;
      if (key.Open(kRoot, "Software\\P", tovwin::kRegOpenToChange) != tovwin::kRegSuccess) return 10;
      if (key.SetStringValue("Name", "changed") != tovwin::kRegAccessDenied) return 11;
      if (key.Create(kRoot, "Software\\New") != tovwin::kRegAccessDenied) return 12;
      return 0;
    });
    EXPECT_EQ(statuses, std::vector<int>{0});
    EXPECT_EQ(testing_support::ReadText(File()), before);
    EXPECT_FALSE(testing_support::PathExists(sandbox_.RegistryDir() + "elsewhere"));
  }
}

TEST(RegistryConcurrency, TwoProcessesWritingAtOnceLoseNoValue) {
  testing_support::Sandbox sandbox;
  constexpr int kValues = 40;
  const std::vector<int> statuses = testing_support::RunTogether(2, [](int writer) {
    for (int n = 0; n < kValues; ++n) {
      CRegKey key;
      const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(n);
      if (key.Create(kRoot, "Software\\Shared") != tovwin::kRegSuccess ||
          key.SetStringValue(name.c_str(), name.c_str()) != tovwin::kRegSuccess) {
        return 1;
      }
    }
    return 0;
  });
  ASSERT_EQ(statuses, (std::vector<int>{0, 0}));

  CRegKey key;
  ASSERT_EQ(key.Open(kRoot, "Software\\Shared", tovwin::kRegOpenToRead), tovwin::kRegSuccess);
  for (int writer = 0; writer < 2; ++writer) {
    for (int n = 0; n < kValues; ++n) {
      const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(n);
      CString value;
      EXPECT_EQ(key.QueryStringValue(name.c_str(), value), tovwin::kRegSuccess) << name;
      EXPECT_EQ(value.str(), name);
    }
  }
}

// Every read takes the file up to 64 MiB; a change that would make it
// larger is refused, or the whole registry could never be read or changed
// again (every stored key lost with it) after a write that said it worked.
// (The texts are compared whole but never printed: they are huge.)
TEST_F(RegistryTest, ChangeThatWouldOutgrowWhatIsReadIsRefused) {
  Put("Software\\P", "Name", "value");
  const std::string before = testing_support::ReadText(File());
  CRegKey key;
  ASSERT_EQ(key.Open(kRoot, "Software\\P", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  const std::string huge(64u << 20, 'v');
  EXPECT_EQ(key.SetStringValue("Huge", huge.c_str()), tovwin::kRegAccessDenied);
  EXPECT_TRUE(testing_support::ReadText(File()) == before);
  EXPECT_EQ(Get("Software\\P", "Name"), "value");
  // What still fits is written, and can be taken away again.
  const std::string large((64u << 20) - before.size() - 64, 'v');
  EXPECT_EQ(key.SetStringValue("Large", large.c_str()), tovwin::kRegSuccess);
  EXPECT_EQ(Get("Software\\P", "Name"), "value");
  EXPECT_EQ(key.DeleteValue("Large"), tovwin::kRegSuccess);
  EXPECT_TRUE(testing_support::ReadText(File()) == before);
}

}  // namespace
