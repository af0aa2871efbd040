// The store's base directory below the profile directory.
#include "store/store_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/sandbox.h"

namespace tovcert::store {
namespace {

// Resolves the base store directory before and after TOV_SHARED_PROFILE_DIR is set, so a path
// cached from the first call would fail.
TEST(StoreDirectory, BaseDirectoryFollowsTheProfileDirectoryAndCreatesNothing) {
  testing_support::Sandbox sandbox;
  EXPECT_STREQ(GetCertStoreName(), "CertificateStore");
  EXPECT_EQ(GetBaseCertDirectory().str(), sandbox.ProfileDir() + "CertificateStore/");
  // The trailing slash matters: the expected path below is formed by plain concatenation.
  const std::string shared = sandbox.Path("shared profile/");
  ASSERT_EQ(setenv("TOV_SHARED_PROFILE_DIR", shared.c_str(), 1), 0);
  EXPECT_EQ(GetBaseCertDirectory().str(), shared + "CertificateStore/");
  // Checked last, once both lookups have had their chance to create a directory.
  EXPECT_FALSE(testing_support::PathExists(sandbox.ProfileDir()));
  EXPECT_FALSE(testing_support::PathExists(shared));
}

}  // namespace
}  // namespace tovcert::store
