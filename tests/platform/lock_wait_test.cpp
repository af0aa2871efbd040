// Waiting for a lock another process holds is bounded: the directory lock
// and the registry's lock give up after the configured wait, name what
// they waited for, change nothing, and take the lock once it is free.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/directory_lock_internal.h"
#include "platform/lock_wait_internal.h"
#include "platform/registry.h"
#include "tests/support/lock_holder.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::LockHolder;
using tovplatform::DirectoryLock;
using tovplatform::LastLockTimeout;

TEST(LockWaitConcurrency, DirectoryLockGivesUpOnAHolderAndTakesTheLockOnceFree) {
  testing_support::Sandbox sandbox;
  const std::string dir = sandbox.Path("certs/");
  std::filesystem::create_directories(dir);
  LockHolder holder(dir);
  ASSERT_TRUE(holder.Holding());

  struct Case {
    const char* seconds;
    bool wait;
    int error;
    bool noted;
  };
  const Case cases[] = {
      {"1", true, ETIMEDOUT, true},
      {"0", true, ETIMEDOUT, true},       // no wait at all, still a wait that ran out
      {"1", false, EWOULDBLOCK, false},   // a try: nobody waited, nothing to report
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.seconds) + (c.wait ? " s, waiting" : " s, trying"));
    setenv("TOV_LOCK_WAIT_SECONDS", c.seconds, 1);
    tovplatform::ClearLastLockTimeout();
    DirectoryLock lock;
    errno = 0;
    EXPECT_FALSE(lock.Acquire(dir.c_str(), c.wait));
    EXPECT_EQ(errno, c.error);
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(LastLockTimeout().what, c.noted ? dir : "");
    EXPECT_EQ(LastLockTimeout().seconds, c.noted ? std::atoi(c.seconds) : 0);
  }

  holder.Release();
  setenv("TOV_LOCK_WAIT_SECONDS", "1", 1);
  DirectoryLock lock;
  EXPECT_TRUE(lock.Acquire(dir.c_str(), true));
  EXPECT_TRUE(lock.Held());
}

// A waiter that comes while the holder still has the lock gets it when
// the holder lets go within the wait.
TEST(LockWaitConcurrency, DirectoryLockFreedDuringTheWaitIsTaken) {
  testing_support::Sandbox sandbox;
  const std::string dir = sandbox.Path("certs/");
  std::filesystem::create_directories(dir);
  setenv("TOV_LOCK_WAIT_SECONDS", "60", 1);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Holds the lock for a moment, then ends, which lets it go.
    DirectoryLock held;
    if (!held.Acquire(dir.c_str(), true)) ::_exit(1);
    ::usleep(200 * 1000);
    ::_exit(0);
  }
  // Until the holder has it, the parent's try succeeds and is given back.
  int status = 0;
  for (;;) {
    DirectoryLock probe;
    if (!probe.Acquire(dir.c_str(), false)) break;
    probe.Release();
    ASSERT_EQ(::waitpid(holder, &status, WNOHANG), 0) << "the holder ended without the lock";
    ::usleep(1000);
  }
  DirectoryLock lock;
  EXPECT_TRUE(lock.Acquire(dir.c_str(), true));
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class RegistryLockConcurrency : public testing_support::RegistryTest {};

TEST_F(RegistryLockConcurrency, WriteGivesUpOnAHolderChangingNothingAndSucceedsOnceFree) {
  Put("Software\\P", "Name", "value");
  const std::string before = testing_support::ReadText(File());
  const std::string lockFile = File() + ".lock";
  LockHolder holder(lockFile);
  ASSERT_TRUE(holder.Holding());
  setenv("TOV_LOCK_WAIT_SECONDS", "1", 1);

  tovplatform::ClearLastLockTimeout();
  tovwin::CRegKey key;
  ASSERT_EQ(key.Open(kRoot, "Software\\P", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  EXPECT_EQ(key.SetStringValue("Name", "changed"), tovwin::kRegAccessDenied);
  EXPECT_EQ(errno, ETIMEDOUT);
  tovwin::CRegKey created;
  EXPECT_EQ(created.Create(kRoot, "Software\\New"), tovwin::kRegAccessDenied);
  EXPECT_EQ(LastLockTimeout().what, lockFile);
  EXPECT_EQ(LastLockTimeout().seconds, 1);
  EXPECT_EQ(testing_support::ReadText(File()), before);

  holder.Release();
  EXPECT_EQ(key.SetStringValue("Name", "changed"), tovwin::kRegSuccess);
  EXPECT_EQ(Get("Software\\P", "Name"), "changed");
}

}  // namespace
