// The fixture of the registry's tests: a fresh sandbox, the path of its
// "hklm.ini", and writing and reading one value through CRegKey.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "tests/support/sandbox.h"

namespace testing_support {

class RegistryTest : public ::testing::Test {
 protected:
  static constexpr const char* kRoot = "hklm.ini";

  std::string File() const { return sandbox_.RegistryDir() + kRoot; }

  // Creates `path` with one value.
  void Put(const char* path, const char* name, const char* value) {
    tovwin::CRegKey key;
    ASSERT_EQ(key.Create(kRoot, path), tovwin::kRegSuccess) << path;
    ASSERT_EQ(key.SetStringValue(name, value), tovwin::kRegSuccess) << path;
  }

  // The value, or "<rc>" when it cannot be read.
  static std::string Get(const char* path, const char* name) {
    tovwin::CRegKey key;
    long rc = key.Open(kRoot, path, tovwin::kRegOpenToRead);
    tovwin::CString value;
    if (rc == tovwin::kRegSuccess) rc = key.QueryStringValue(name, value);
    return rc == tovwin::kRegSuccess ? value.str() : "<" + std::to_string(rc) + ">";
  }

  Sandbox sandbox_;
};

}  // namespace testing_support
