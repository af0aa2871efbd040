// The registered organisation: written and read back through the registry,
// refused when GetOrganization could not take it, and carried by the
// certificates a later process creates.
#include <gtest/gtest.h>

#include <string>

#include "instance/cert_instance.h"
#include "instance/registered_organization.h"
#include "platform/registry.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"

namespace {

using tovcert::OrganizationResult;

// The steps share one sandboxed registry and build on each other, so moving or removing one
// changes what the later ones expect.
TEST(RegisteredOrganization, SetReadAndRefuse) {
  testing_support::Sandbox sandbox;
  // Starting with text in the variable shows that a failed read empties its output.
  tovwin::CString name("left over");
  EXPECT_FALSE(tovcert::ReadRegisteredOrganization(name));
  EXPECT_TRUE(name.IsEmpty());

  EXPECT_EQ(tovcert::SetRegisteredOrganization("Example Works"), OrganizationResult::kChanged);
  EXPECT_EQ(tovcert::SetRegisteredOrganization("Example Works"), OrganizationResult::kUnchanged);
  ASSERT_TRUE(tovcert::ReadRegisteredOrganization(name));
  EXPECT_EQ(name.str(), "Example Works");
  // The key and value GetOrganization reads, in the registry's own case rules.
  tovwin::CRegKey key;
  // Path and value name are spelled out here, so a mistake in the shared constants cannot hide by
  // being used on both sides.
  ASSERT_EQ(key.Open("hklm.ini", "Software\\Microsoft\\Windows NT\\CurrentVersion", tovwin::kRegOpenToRead),
            tovwin::kRegSuccess);
  tovwin::CString stored;
  ASSERT_EQ(key.QueryStringValue("RegisteredOrganization", stored), tovwin::kRegSuccess);
  EXPECT_EQ(stored.str(), "Example Works");

  const std::string longest(64, 'x');
  // The UTF-8 literal is split before its "e" because a hex escape takes in every hex digit that
  // follows, and \x9Fe would be a single out-of-range character.
  struct {
    const char* what;
    std::string name;
    OrganizationResult result;
  } cases[] = {
      {"empty", "", OrganizationResult::kRefused},
      {"65 bytes", longest + "x", OrganizationResult::kRefused},
      {"line break", "Two\nLines", OrganizationResult::kRefused},
      {"escape", "Esc\x1b[31m", OrganizationResult::kRefused},
      {"64 bytes", longest, OrganizationResult::kChanged},
      {"UTF-8", "Gr\xC3\xBC\xC3\x9F" "e GmbH", OrganizationResult::kChanged},
  };
  // Row order matters. The four refused names must leave "Example Works" in place, then the
  // 64-byte name replaces it and the UTF-8 name replaces that, so both accepted rows differ from
  // the stored value and report kChanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tovwin::CString before;
    // Empty while none is registered, as on the first case.
    (void)tovcert::ReadRegisteredOrganization(before);
    EXPECT_EQ(tovcert::SetRegisteredOrganization(c.name.c_str()), c.result);
    ASSERT_TRUE(tovcert::ReadRegisteredOrganization(name));
    EXPECT_EQ(name.str(), c.result == OrganizationResult::kRefused ? before.str() : c.name);
  }
  // A null pointer is refused just as the empty string is.
  EXPECT_EQ(tovcert::SetRegisteredOrganization(nullptr), OrganizationResult::kRefused);
}

TEST(RegisteredOrganization, TheLongestNameIsTheOneGetOrganizationTakes) {
  testing_support::Sandbox sandbox;
  ASSERT_EQ(tovcert::SetRegisteredOrganization(std::string(64, 'o').c_str()), OrganizationResult::kChanged);
  EXPECT_EQ(std::string(tovcert::CCertInstance::GetOrganization()), std::string(64, 'o'));
}

TEST(RegisteredOrganization, ALongerValueWrittenElsewhereIsNone) {
  testing_support::Sandbox sandbox;
  tovwin::CRegKey key;
  ASSERT_EQ(key.Create(tovwin::kRegistryRootFile, tovcert::kRegisteredOrganizationKey), tovwin::kRegSuccess);
  // Written straight through the key, since SetRegisteredOrganization refuses 65 bytes.
  // GetOrganization then falls back to "Unknown" and does not cut the name to 64.
  ASSERT_EQ(key.SetStringValue(tovcert::kRegisteredOrganizationValue, std::string(65, 'o').c_str()),
            tovwin::kRegSuccess);
  EXPECT_STREQ(tovcert::CCertInstance::GetOrganization(), "Unknown");
}

TEST(RegisteredOrganization, AFailedWriteKeepsTheOldValue) {
  testing_support::Sandbox sandbox;
  ASSERT_EQ(tovcert::SetRegisteredOrganization("Old"), OrganizationResult::kChanged);
  {
    // The fault object lives only in this block, so the read back below runs after it is gone.
    testing_support::ScopedFault fault = testing_support::ScopedFault::Always(testing_support::ScopedFault::Op::kWrite);
    EXPECT_EQ(tovcert::SetRegisteredOrganization("New"), OrganizationResult::kFailed);
  }
  tovwin::CString name;
  ASSERT_TRUE(tovcert::ReadRegisteredOrganization(name));
  EXPECT_EQ(name.str(), "Old");
}

}  // namespace
