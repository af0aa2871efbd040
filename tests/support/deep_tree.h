// Deep directory trees for tests, and a thread with little stack and few
// descriptors to search them on.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// A chain of `depth` directories "d" below `root`, holding a file `name`
// at each depth of `at` (1 = in the first "d"). Made relative to open
// directories, as its paths are longer than PATH_MAX.
inline bool MakeChain(const std::string& root, int depth, const char* name, const std::vector<int>& at) {
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; dir >= 0 && level <= depth; ++level) {
    if (::mkdirat(dir, "d", 0755) != 0) break;
    const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
    if (dir >= 0 && std::find(at.begin(), at.end(), level) != at.end()) {
      const int file = ::openat(dir, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (file < 0) break;
      ::close(file);
    }
    if (level == depth) {
      ::close(dir);
      return true;
    }
  }
  if (dir >= 0) ::close(dir);
  return false;
}

// RemoveChain removes a chain that MakeChain made, from the bottom up.
inline void RemoveChain(const std::string& root, int depth, const char* name) {
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int level = 0;
  for (; dir >= 0 && level < depth; ++level) {
    const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) break;
    ::close(dir);
    dir = next;
  }
  for (; dir >= 0 && level > 0; --level) {
    ::unlinkat(dir, name, 0);
    const int parent = ::openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = parent;
    if (dir >= 0) ::unlinkat(dir, "d", AT_REMOVEDIR);
  }
  if (dir >= 0) ::close(dir);
}

// RunWithSmallStackAndFewDescriptors runs `body` on a thread with a 1 MiB
// stack while the process may open at most 64 descriptors.
inline void RunWithSmallStackAndFewDescriptors(const std::function<void()>& body) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit few = saved;
  few.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, 1u << 20);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(::pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  ::pthread_join(thread, nullptr);
  ::pthread_attr_destroy(&attr);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace testing_support
