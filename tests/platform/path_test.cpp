// Paths as texts: the one join and the one split every path of the library
// goes through.
#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tovplatform::DirectoryOf;
using tovplatform::FileNameOf;
using tovplatform::JoinPath;

TEST(Path, JoinPutsExactlyTheSlashesThatAreMissing) {
  struct {
    const char* directory;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/var/lib/", "cert", "/var/lib/cert"},
      {"/var/lib", "cert", "/var/lib/cert"},
      {"/", "etc", "/etc"},
      {"", "cert", "cert"},
      {"profile/", "certs/", "profile/certs/"},
      {"/root", "", "/root/"},
      {"/root/", "", "/root/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " + " + c.name);
    EXPECT_EQ(JoinPath(c.directory, c.name), c.joined);
  }
}

TEST(Path, DirectoryAndFileNameSplitAtTheLastSlash) {
  struct {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"/a/b/c.pem", "/a/b/", "c.pem"}, {"/c.pem", "/", "c.pem"}, {"c.pem", "./", "c.pem"},
      {"/a/b/", "/a/b/", ""},           {"", "./", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirectoryOf(c.path), c.directory);
    EXPECT_EQ(FileNameOf(c.path), c.name);
    // What the split gives joins back to the path (a path with a directory).
    if (std::string(c.path).find('/') != std::string::npos) {
      EXPECT_EQ(JoinPath(DirectoryOf(c.path), FileNameOf(c.path)), c.path);
    }
  }
}

}  // namespace
