// Every file of the registry directory is 0600 from its first byte: watched
// as the files appear, under a umask that would let any wider mode through.
// A file created wider and narrowed afterwards shows up as a change of its
// attributes, even when the watch is too late to see the wide mode.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/secure.h"
#include "tests/support/sandbox.h"

namespace {

// ModeWatch records the mode of every file of a directory each time the
// directory reports it created, changed or renamed into place, and the
// names of files whose attributes (mode, owner, links) changed.
class ModeWatch {
 public:
  explicit ModeWatch(const std::string& dir) : dir_(dir) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) {
      ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ModeWatch(const ModeWatch&) = delete;
  ModeWatch& operator=(const ModeWatch&) = delete;
  ~ModeWatch() { Stop(); }

  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Mode seen → how often.
  const std::map<int, int>& modes() const { return modes_; }
  const std::vector<std::string>& attribute_changes() const { return attribute_changes_; }

 private:
  void Run() {
    alignas(inotify_event) char buffer[8192];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) {
          if ((event->mask & IN_ATTRIB) != 0) attribute_changes_.emplace_back(event->name);
          struct stat st {};
          if (::lstat((dir_ + event->name).c_str(), &st) == 0) ++modes_[static_cast<int>(st.st_mode & 07777)];
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::string dir_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::map<int, int> modes_;
  std::vector<std::string> attribute_changes_;
  std::thread thread_;
};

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
  ModeWatch watch(sandbox.RegistryDir());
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
