// The lock that serialises the changes of "hklm.ini" ("hklm.ini.lock"):
// a lock file that cannot hold the lock refuses every change at once, and
// writers in several processes lose no value.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/run_together.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::RegistryTest;
using tovwin::CRegKey;
using tovwin::CString;

constexpr const char* kRoot = "hklm.ini";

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

}  // namespace
