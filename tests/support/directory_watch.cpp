/*
 * A thread polls a non-blocking inotify descriptor, and Take turns the events into mode counts and
 * a list of names. Those records have no lock: the thread alone writes them until Stop has joined
 * it, and Stop then drains what is left on the caller's thread. That is why they may be read only
 * after Stop.
 */
#include "tests/support/directory_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

DirectoryWatch::DirectoryWatch(const std::string& dir)
    : dir_(dir.empty() || dir.back() == '/' ? dir : dir + "/") {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  watch_ = ::inotify_add_watch(fd_, dir_.c_str(),
                               IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_TO);
  if (watch_ < 0) return;
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout bounds how long an idle thread takes to notice stop_.
      if (::poll(&p, 1, 20) > 0) Take();
    }
  });
}

DirectoryWatch::~DirectoryWatch() {
  Stop();
  if (fd_ >= 0) ::close(fd_);
}

void DirectoryWatch::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
  // What the directory reported after the thread's last look.
  while (Take()) {
  }
}

bool DirectoryWatch::Take() {
  alignas(inotify_event) char buffer[8192];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n <= 0) return false;
  for (ssize_t at = 0; at < n;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    // Events for the watched directory itself carry no name and are skipped.
    if (event->len > 0) {
      if ((event->mask & IN_ATTRIB) != 0) attribute_changes_.emplace_back(event->name);
      struct stat st {};
      // The mode is the one at this moment, not at the event, and a file already gone adds
      // nothing.
      if (::lstat((dir_ + event->name).c_str(), &st) == 0) {
        ++modes_[static_cast<int>(st.st_mode & 07777)];
      }
    }
    // Records vary in length, as `len` counts the name with its padding.
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return true;
}

std::vector<std::string> AttributeChanges(const std::string& dir,
                                          const std::function<void()>& write) {
  DirectoryWatch watch(dir);
  if (!watch.ok()) {
    ADD_FAILURE() << "no inotify watch on " << dir;
    return {};
  }
  write();
  watch.Stop();
  return watch.attribute_changes();
}

}  // namespace testing_support
