// The registry directory and file as CRegKey finds them: a registry that
// someone else controls is neither read nor written.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/listing.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::RegistryTest;
using tovwin::CRegKey;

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

}  // namespace
