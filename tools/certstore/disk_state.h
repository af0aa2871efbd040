// What is on disk below the places certstore's commands change, so that a
// command can say whether it changed anything ("changed" in --json).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace certstore {

// DiskState is a snapshot of every file and directory below some roots
// (content and mode), so that a command can tell whether it changed
// anything on disk. It keeps a digest of each file, never its bytes:
// key files are read too.
class DiskState {
 public:
  explicit DiskState(std::vector<std::string> roots);
  // Changed is true when the disk below the roots differs from the
  // snapshot.
  bool Changed() const;

 private:
  static std::map<std::string, std::string> Take(const std::vector<std::string>& roots);
  std::vector<std::string> roots_;
  std::map<std::string, std::string> entries_;
};

// The roots of the files that the store and OPC UA commands change: the
// base of the feature stores and the OPC UA root.
std::vector<std::string> StateRoots();

}  // namespace certstore
