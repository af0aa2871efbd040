/*
 * Lists directories as sorted names, or as a map from relative path to contents that two calls can
 * compare. Both snapshots come from Below, which takes an unopenable directory as empty where the
 * name listings throw.
 */
#include "tests/support/listing.h"

#include <algorithm>
#include <filesystem>

#include "tests/support/sandbox.h"

namespace testing_support {

namespace {

FileSnapshot Below(const std::string& dir, bool withModes) {
  FileSnapshot files;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
    // Symbolic links are followed here, so a link to a regular file is recorded with its target's
    // bytes.
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    std::string& seen = files[std::filesystem::relative(entry.path(), dir).string()];
    // The mode is written in decimal, so 0644 becomes "420:".
    if (withModes) seen = std::to_string(FileMode(path)) + ":";
    seen += ReadText(path);
  }
  return files;
}

}  // namespace

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> NamesBelow(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Iteration order is unspecified, hence the sort; equal names from different directories stay as
  // duplicates.
  std::sort(names.begin(), names.end());
  return names;
}

FileSnapshot FilesBelow(const std::string& dir) { return Below(dir, false); }

FileSnapshot FilesAndModesBelow(const std::string& dir) { return Below(dir, true); }

}  // namespace testing_support
