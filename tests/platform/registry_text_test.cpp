// The registry file's text as CRegKey reads and changes it: files edited
// by hand, damaged files, and a value named more than once.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::RegistryTest;
using tovwin::CRegKey;

// Hand-edited files: headers with blanks around them, comments, blank
// lines and Windows line ends are read, and changes keep all of them.
TEST_F(RegistryTest, ChangesKeepCommentsBlankLinesAndHeadersWithBlanks) {
  ASSERT_EQ(::mkdir(sandbox_.RegistryDir().c_str(), 0700), 0);
  ASSERT_TRUE(testing_support::WriteText(File(),
                                         "; written by hand\n"
                                         "[Software\\A]\r\n"
                                         "Key=a\r\n"
                                         "# the next key\n"
                                         "\t[Software\\B]  \n"
                                         "Key=b\n"
                                         "\n"
                                         "[Software\\C]\n"
                                         "Key=c"));
  ASSERT_EQ(::chmod(File().c_str(), 0600), 0);
  EXPECT_EQ(Get("Software\\A", "Key"), "a");
  EXPECT_EQ(Get("Software\\B", "Key"), "b");
  EXPECT_EQ(Get("Software\\C", "Key"), "c");

  CRegKey a;
  ASSERT_EQ(a.Open(kRoot, "Software\\A", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  EXPECT_EQ(a.SetStringValue("Key", "a2"), tovwin::kRegSuccess);
  EXPECT_EQ(a.SetStringValue("Added", "x"), tovwin::kRegSuccess);
  CRegKey c;
  ASSERT_EQ(c.Open(kRoot, "Software\\C", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  EXPECT_EQ(c.SetStringValue("More", "y"), tovwin::kRegSuccess);  // after a last line without a break
  CRegKey software;
  ASSERT_EQ(software.Open(kRoot, "Software", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
  EXPECT_EQ(software.RecurseDeleteKey("B"), tovwin::kRegSuccess);

  EXPECT_EQ(testing_support::ReadText(File()),
            "; written by hand\n"
            "[Software\\A]\r\n"
            "Key=a2\r\n"
            "Added=x\n"
            "# the next key\n"
            "[Software\\C]\n"
            "Key=c\n"
            "More=y\n");
  EXPECT_EQ(Get("Software\\A", "Added"), "x");
  EXPECT_EQ(Get("Software\\B", "Key"), "<2>");
}

// A line that is none of header, value, comment or blank makes the file
// damaged: what could be read is read, a lookup that finds nothing cannot
// say "absent", and no change is made, so that what the line held is never
// lost by a rewrite.
TEST_F(RegistryTest, DamagedFileIsReadButNeverRewritten) {
  struct Case {
    const char* what;
    const char* line;
  };
  for (const Case& c : {Case{"header without its bracket", "[Software\\B"},
                        Case{"header with more after it", "[Software\\B] x"},
                        Case{"text without '='", "garbage"},
                        Case{"a lone bracket", "["}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(sandbox_.RegistryDir());
    ASSERT_EQ(::mkdir(sandbox_.RegistryDir().c_str(), 0700), 0);
    const std::string text = std::string("; keep me\n[Software\\A]\nKey=a\n") + c.line + "\nOther=b\n";
    ASSERT_TRUE(testing_support::WriteText(File(), text));
    ASSERT_EQ(::chmod(File().c_str(), 0600), 0);

    EXPECT_EQ(Get("Software\\A", "Key"), "a");
    EXPECT_EQ(Get("Software\\A", "Missing"), "<" + std::to_string(tovwin::kRegCorrupt) + ">");
    CRegKey missing;
    EXPECT_EQ(missing.Open(kRoot, "Software\\B", tovwin::kRegOpenToRead), tovwin::kRegCorrupt);

    CRegKey a;
    ASSERT_EQ(a.Open(kRoot, "Software\\A", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
    EXPECT_EQ(a.SetStringValue("Key", "changed"), tovwin::kRegCorrupt);
    EXPECT_EQ(a.SetStringValue("New", "v"), tovwin::kRegCorrupt);
    EXPECT_EQ(a.DeleteValue("Key"), tovwin::kRegCorrupt);
    CRegKey software;
    ASSERT_EQ(software.Open(kRoot, "Software", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
    EXPECT_EQ(software.RecurseDeleteKey("A"), tovwin::kRegCorrupt);
    CRegKey created;
    EXPECT_EQ(created.Create(kRoot, "Software\\New"), tovwin::kRegCorrupt);
    EXPECT_EQ(testing_support::ReadText(File()), text);
  }
}

// A value named twice in a key (a file edited by hand, or two copies of a
// key's section) is given by its later line, which overrides the earlier
// one, as the key provider relies on. A change goes to that line, and a
// deletion takes both, so the earlier one cannot come back.
TEST_F(RegistryTest, LaterLineOfAValueNamedTwiceWins) {
  struct Case {
    const char* what;
    const char* text;
    const char* changed;  // the text once the value is set to "third"
  };
  for (const Case& c : {Case{"in one section", "[Software\\P]\nName=first\nName=second\n",
                             "[Software\\P]\nName=first\nName=third\n"},
                        Case{"in one section, spelt otherwise", "[Software\\P]\nName=first\nNAME=second\n",
                             "[Software\\P]\nName=first\nNAME=third\n"},
                        Case{"in two sections of the key",
                             "[Software\\P]\nName=first\n[Software\\Q]\nName=other\n[software\\p]\nName=second\n",
                             "[Software\\P]\nName=first\n[Software\\Q]\nName=other\n[software\\p]\nName=third\n"}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(sandbox_.RegistryDir());
    ASSERT_EQ(::mkdir(sandbox_.RegistryDir().c_str(), 0700), 0);
    ASSERT_TRUE(testing_support::WriteText(File(), c.text));
    ASSERT_EQ(::chmod(File().c_str(), 0600), 0);

    EXPECT_EQ(Get("Software\\P", "Name"), "second");
    CRegKey key;
    ASSERT_EQ(key.Open(kRoot, "Software\\P", tovwin::kRegOpenToChange), tovwin::kRegSuccess);
    EXPECT_EQ(key.SetStringValue("Name", "third"), tovwin::kRegSuccess);
    EXPECT_EQ(Get("Software\\P", "Name"), "third");
    EXPECT_EQ(testing_support::ReadText(File()), c.changed);
    EXPECT_EQ(key.DeleteValue("Name"), tovwin::kRegSuccess);
    EXPECT_EQ(Get("Software\\P", "Name"), "<" + std::to_string(tovwin::kRegFileNotFound) + ">");
  }
}

}  // namespace
