// CRegKey over "hklm.ini" in the sandbox's registry directory: values,
// keys and their names, and what the API refuses. The file's text, its
// lock and the registry directory's checks have test files of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/registry.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::RegistryTest;
using tovwin::CRegKey;
using tovwin::CString;

TEST_F(RegistryTest, ValuesRoundTripIgnoringCaseOfPathsAndNames) {
  Put("Software\\Example Company\\Example Server\\1.0", "RegisteredOrganization", "  Acme = [x] ");
  Put("Software\\Example Company\\Example Server\\1.0", "Empty", "");

  EXPECT_EQ(Get("SOFTWARE\\example company\\EXAMPLE SERVER\\1.0", "registeredorganization"),
            "  Acme = [x] ");
  EXPECT_EQ(Get("Software\\Example Company\\Example Server\\1.0", "Empty"), "");
  EXPECT_EQ(Get("Software\\Example Company\\Example Server\\1.0", "Missing"), "<2>");
  EXPECT_EQ(Get("Software\\Example Company\\Other", "Empty"), "<2>");
  // A key exists when a key below it does.
  CRegKey parent;
  EXPECT_EQ(parent.Open(kRoot, "software\\Example Company", tovwin::kRegOpenToChange), tovwin::kRegSuccess);

  // Writing under another spelling changes the value, not the stored names.
  CRegKey key;
  ASSERT_EQ(key.Open(kRoot, "software\\EXAMPLE COMPANY\\example server\\1.0", tovwin::kRegOpenToChange),
            tovwin::kRegSuccess);
  ASSERT_EQ(key.SetStringValue("REGISTEREDORGANIZATION", "Acme"), tovwin::kRegSuccess);
  EXPECT_EQ(Get("Software\\Example Company\\Example Server\\1.0", "RegisteredOrganization"), "Acme");
  const std::string text = testing_support::ReadText(File());
  EXPECT_NE(text.find("[Software\\Example Company\\Example Server\\1.0]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nRegisteredOrganization=Acme\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("REGISTEREDORGANIZATION"), std::string::npos) << text;

  EXPECT_EQ(key.DeleteValue("empty"), tovwin::kRegSuccess);
  EXPECT_EQ(Get("Software\\Example Company\\Example Server\\1.0", "Empty"), "<2>");
  EXPECT_EQ(key.DeleteValue("empty"), tovwin::kRegFileNotFound);

  // A key opened to read refuses changes.
  CRegKey reader;
  ASSERT_EQ(reader.Open(kRoot, "Software\\Example Company\\Example Server\\1.0", tovwin::kRegOpenToRead),
            tovwin::kRegSuccess);
  EXPECT_EQ(reader.SetStringValue("RegisteredOrganization", "Other"), tovwin::kRegAccessDenied);
  EXPECT_EQ(reader.RecurseDeleteKey("x"), tovwin::kRegAccessDenied);
}

TEST_F(RegistryTest, MissingFileOrKeyIsNotFound) {
  CRegKey key;
  EXPECT_EQ(key.Open(kRoot, "Software\\Example", tovwin::kRegOpenToChange), tovwin::kRegFileNotFound);
  EXPECT_FALSE(key.IsOpen());
  CString value;
  EXPECT_EQ(key.QueryStringValue("x", value), tovwin::kRegInvalidHandle);
  EXPECT_FALSE(testing_support::PathExists(sandbox_.RegistryDir()));  // reading creates nothing
}

TEST_F(RegistryTest, RecurseDeleteKeyRemovesTheSubtreeOnly) {
  for (const char* path : {"Software\\P\\UA Main", "Software\\P\\UA Main\\Sub", "Software\\P\\UA Main\\Sub\\Deeper",
                           "Software\\P\\UA Mainline", "Software\\P\\Other"}) {
    Put(path, "Key", path);
  }
  CRegKey product;
  ASSERT_EQ(product.Open(kRoot, "Software\\P", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  EXPECT_EQ(product.RecurseDeleteKey("ua main"), tovwin::kRegSuccess);

  for (const char* gone : {"Software\\P\\UA Main", "Software\\P\\UA Main\\Sub", "Software\\P\\UA Main\\Sub\\Deeper"}) {
    CRegKey key;
    EXPECT_EQ(key.Open(kRoot, gone, tovwin::kRegOpenToRead), tovwin::kRegFileNotFound) << gone;
  }
  // A sibling whose name merely begins the same survives, as do the others.
  EXPECT_EQ(Get("Software\\P\\UA Mainline", "Key"), "Software\\P\\UA Mainline");
  EXPECT_EQ(Get("Software\\P\\Other", "Key"), "Software\\P\\Other");
  EXPECT_EQ(product.RecurseDeleteKey("UA Main"), tovwin::kRegFileNotFound);
}

TEST_F(RegistryTest, QueryStringValueHonoursTheCallersCapacity) {
  Put("Software\\P", "Name", "abcde");
  CRegKey key;
  ASSERT_EQ(key.Open(kRoot, "Software\\P", tovwin::kRegOpenToRead), tovwin::kRegSuccess);
  struct Case {
    unsigned long capacity;
    long rc;
  };
  for (const Case& c : {Case{64, tovwin::kRegSuccess}, Case{6, tovwin::kRegSuccess},
                        Case{5, tovwin::kRegMoreData}, Case{1, tovwin::kRegMoreData},
                        Case{0, tovwin::kRegMoreData}}) {
    char buffer[64];
    std::memset(buffer, 'Z', sizeof buffer);
    unsigned long length = c.capacity;
    EXPECT_EQ(key.QueryStringValue("name", buffer, &length), c.rc) << c.capacity;
    EXPECT_EQ(length, 6u) << c.capacity;  // written, or needed
    if (c.rc == tovwin::kRegSuccess) {
      EXPECT_STREQ(buffer, "abcde");
    } else {
      EXPECT_EQ(buffer[0], c.capacity > 0 ? '\0' : 'Z') << c.capacity;
      EXPECT_EQ(std::string(buffer + 1, 4), "ZZZZ") << c.capacity;  // never a cut value
    }
  }
  unsigned long length = 8;
  char buffer[8];
  EXPECT_EQ(key.QueryStringValue("Missing", buffer, &length), tovwin::kRegFileNotFound);
}

TEST_F(RegistryTest, RefusedNamesAndValuesWriteNothing) {
  Put("Software\\P", "Name", "value");
  const std::string before = testing_support::ReadText(File());
  CRegKey key;
  ASSERT_EQ(key.Open(kRoot, "Software\\P", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  struct Case {
    const char* name;
    const char* value;
  };
  for (const Case& c : {Case{"Name", "two\nlines"}, Case{"Name", "carriage\rreturn"},
                        Case{"a=b", "v"}, Case{"new\nline", "v"}, Case{"[Section]", "v"},
                        Case{" \t[Section", "v"}, Case{"; comment", "v"}, Case{"#comment", "v"},
                        Case{"Name", nullptr}}) {
    EXPECT_EQ(key.SetStringValue(c.name, c.value), tovwin::kRegInvalidParameter) << c.name;
  }
  CRegKey other;
  EXPECT_EQ(other.Create(kRoot, "Software\\Bad\nKey"), tovwin::kRegInvalidParameter);
  EXPECT_EQ(other.Create(kRoot, "\\\\"), tovwin::kRegInvalidParameter);
  EXPECT_EQ(other.Create("../hklm.ini", "Software\\P"), tovwin::kRegInvalidParameter);
  EXPECT_EQ(other.Open(kRoot, "Software\\P", 2), tovwin::kRegInvalidParameter);
  EXPECT_EQ(key.RecurseDeleteKey("Sub\nKey"), tovwin::kRegInvalidParameter);

  EXPECT_EQ(testing_support::ReadText(File()), before);
  EXPECT_FALSE(testing_support::PathExists(sandbox_.Root() + "hklm.ini"));
}

// Every read takes the file up to 64 MiB; a change that would make it
// larger is refused, or the whole registry could never be read or changed
// again (every stored key lost with it) after a write that said it worked.
// (The texts are compared whole but never printed: they are huge.)
TEST_F(RegistryTest, ChangeThatWouldOutgrowWhatIsReadIsRefused) {
  Put("Software\\P", "Name", "value");
  const std::string before = testing_support::ReadText(File());
  CRegKey key;
  ASSERT_EQ(key.Open(kRoot, "Software\\P", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  const std::string huge(64u << 20, 'v');
  EXPECT_EQ(key.SetStringValue("Huge", huge.c_str()), tovwin::kRegAccessDenied);
  EXPECT_TRUE(testing_support::ReadText(File()) == before);
  EXPECT_EQ(Get("Software\\P", "Name"), "value");
  // What still fits is written, and can be taken away again.
  const std::string large((64u << 20) - before.size() - 64, 'v');
  EXPECT_EQ(key.SetStringValue("Large", large.c_str()), tovwin::kRegSuccess);
  EXPECT_EQ(Get("Software\\P", "Name"), "value");
  EXPECT_EQ(key.DeleteValue("Large"), tovwin::kRegSuccess);
  EXPECT_TRUE(testing_support::ReadText(File()) == before);
}

}  // namespace
