// Which names an OPC UA instance may have.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/sandbox.h"
#include "ua/ua_cert_instance.h"
#include "ua/ua_instance_name.h"

namespace {

using tovcert::ua::UAInstanceNameCheck;

// Puts one instance folder and one plain file on disk, then runs each name through the check and
// compares both the result and the reported existing name.
TEST(UAInstanceName, RefusesNamesThatLeaveTheirFolderOrShareAKey) {
  testing_support::Sandbox sandbox;
  const std::string root = tovcert::ua::CUACertInstance::GetProfileDir();
  // Creates the root along with the instance, so the plain file below has a folder to go into. The
  // two case-conflict rows collide with this folder.
  std::filesystem::create_directories(root + "Main Site/cert");
  ASSERT_TRUE(testing_support::WriteText(root + "plain file", ""));
  struct {
    const char* name;
    UAInstanceNameCheck result;
    const char* existing;
  } cases[] = {
      {"Main Site", UAInstanceNameCheck::kAcceptable, ""},  // the instance itself
      {"Other Site", UAInstanceNameCheck::kAcceptable, ""},
      {"Gr\xC3\xBC\xC3\x9F" "e", UAInstanceNameCheck::kAcceptable, ""},
      {"a.b", UAInstanceNameCheck::kAcceptable, ""},
      {"main site", UAInstanceNameCheck::kCaseConflict, "Main Site"},
      {"MAIN SITE", UAInstanceNameCheck::kCaseConflict, "Main Site"},
      {"PLAIN FILE", UAInstanceNameCheck::kAcceptable, ""},  // a file is no instance
      {"", UAInstanceNameCheck::kEmpty, ""},
      {"a/b", UAInstanceNameCheck::kSeparator, ""},
      {"a\\b", UAInstanceNameCheck::kSeparator, ""},
      {"..", UAInstanceNameCheck::kDotName, ""},
      {".", UAInstanceNameCheck::kDotName, ""},
      {"x..y", UAInstanceNameCheck::kDotName, ""},
      {"tab\there", UAInstanceNameCheck::kControl, ""},
      {"del\x7f", UAInstanceNameCheck::kControl, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to a wrong value, so a check that leaves it untouched fails: every row but the two
    // case conflicts expects it emptied.
    tovwin::CString existing("stale");
    EXPECT_EQ(tovcert::ua::CheckUAInstanceName(c.name, existing), c.result);
    EXPECT_EQ(existing.str(), c.existing);
  }
  tovwin::CString existing;
  // A null name has to be answered like "".
  EXPECT_EQ(tovcert::ua::CheckUAInstanceName(nullptr, existing), UAInstanceNameCheck::kEmpty);
}

// With no profile root on disk there is nothing to conflict with. The check may only look: the
// last expectation fails if it created the root.
TEST(UAInstanceName, NoRootYetMeansNoConflict) {
  testing_support::Sandbox sandbox;
  tovwin::CString existing;
  EXPECT_EQ(tovcert::ua::CheckUAInstanceName("Main Site", existing), UAInstanceNameCheck::kAcceptable);
  EXPECT_FALSE(std::filesystem::exists(tovcert::ua::CUACertInstance::GetProfileDir()));
}

}  // namespace
