// Listing directories for assertions: the names in a directory, and the
// files below one with their bytes, to tell "nothing changed" to the byte.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The names of the entries of `dir` itself, sorted. Throws
// std::filesystem::filesystem_error when `dir` cannot be read.
std::vector<std::string> FilesIn(const std::string& dir);

// The names (without their directories) of every entry below `dir` at any
// depth, sorted. Throws as FilesIn does.
std::vector<std::string> NamesBelow(const std::string& dir);

// Files below a directory: the path relative to it -> what the file holds.
using FileSnapshot = std::map<std::string, std::string>;

// Every regular file below `dir` at any depth with its bytes; empty when
// `dir` does not exist.
FileSnapshot FilesBelow(const std::string& dir);

// As FilesBelow, with each file's permission bits before its bytes
// ("384:<bytes>" for a 0600 file).
FileSnapshot FilesAndModesBelow(const std::string& dir);

}  // namespace testing_support
