// Every file of the registry directory is 0600 from its first byte: watched
// as the files appear, under a umask that would let any wider mode through.
// A file created wider and narrowed afterwards shows up as a change of its
// attributes, even when the watch is too late to see the wide mode.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/secure.h"
#include "tests/support/directory_watch.h"
#include "tests/support/sandbox.h"

namespace {

TEST(RegistryModes, RegistryDirectoryIsMadePrivate) {
  testing_support::Sandbox sandbox;
  ::umask(0);
  tovwin::CRegKey key;
  ASSERT_EQ(key.Create("hklm.ini", "Software\\P"), tovwin::kRegSuccess);
  EXPECT_EQ(testing_support::FileMode(sandbox.RegistryDir()), 0700);
}

TEST(RegistryModes, EveryFileIs0600FromItsFirstByte) {
  testing_support::Sandbox sandbox;
  ::umask(0);
  ASSERT_EQ(::mkdir(sandbox.RegistryDir().c_str(), 0700), 0);
  testing_support::DirectoryWatch watch(sandbox.RegistryDir());
  ASSERT_TRUE(watch.ok());

  libsecure::CPassword password;
  libsecure::GetKeyProvider()->RetrieveInstancePassword(1, password);  // makes the secret
  CGrowableBuffer bytes(16);
  bytes.Append("key bytes", 9);
  for (int i = 0; i < 10; ++i) {
    libsecure::keyutils::SaveKeyToRegistry(bytes, ("Key " + std::to_string(i)).c_str());
    tovwin::CRegKey key;
    ASSERT_EQ(key.Create("hklm.ini", "Software\\P"), tovwin::kRegSuccess);
    ASSERT_EQ(key.SetStringValue("Value", std::to_string(i).c_str()), tovwin::kRegSuccess);
  }
  watch.Stop();

  ASSERT_FALSE(watch.modes().empty());
  for (const auto& [mode, count] : watch.modes()) {
    EXPECT_EQ(mode, 0600) << "seen " << count << " times";
  }
  for (const std::string& name : watch.attribute_changes()) {
    ADD_FAILURE() << name << " changed its mode or links after it was created";
  }
  for (const char* name : {"hklm.ini", "hklm.ini.lock", "machine.secret"}) {
    EXPECT_EQ(testing_support::FileMode(sandbox.RegistryDir() + name), 0600) << name;
  }
}

}  // namespace
