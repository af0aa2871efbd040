// Watching a directory with inotify while code writes into it, to see how
// its files come to be: the modes a file had each time the directory
// reported it, and the files whose mode, owner or links changed after they
// were created. A file created with its final mode shows no such change,
// so a file that was made wider and narrowed later shows up here even when
// the watch is too late to see the wide mode.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// DirectoryWatch watches `dir` from its construction until Stop (or its
// destruction) on a thread of its own, recording every file the directory
// reports created, changed, closed after writing or renamed into place.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::string& dir);
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  ~DirectoryWatch();

  // False when the directory could not be watched; nothing is recorded then.
  bool ok() const { return fd_ >= 0 && watch_ >= 0; }

  // Stop ends the watch after taking the events already reported. The
  // records below may be read once Stop returned.
  void Stop();

  // Permission bits seen -> how often.
  const std::map<int, int>& modes() const { return modes_; }
  // The names of the files whose attributes changed, one per change.
  const std::vector<std::string>& attribute_changes() const { return attribute_changes_; }

 private:
  // Take reads the events that are ready; false when there were none.
  bool Take();

  std::string dir_;
  int fd_ = -1;
  int watch_ = -1;
  std::atomic<bool> stop_{false};
  std::map<int, int> modes_;
  std::vector<std::string> attribute_changes_;
  std::thread thread_;
};

// AttributeChanges runs `write` while watching `dir` and returns the names
// of the entries of `dir` whose attributes changed after they were created.
// Records a test failure (and does not run `write`) when `dir` cannot be
// watched.
std::vector<std::string> AttributeChanges(const std::string& dir,
                                          const std::function<void()>& write);

}  // namespace testing_support
