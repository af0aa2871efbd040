// CString: the behaviour the library's paths and summaries rely on.
#include <gtest/gtest.h>

#include <string>

#include "platform/cstring.h"

namespace {

using tovwin::CString;

TEST(CStringTest, FormatBuildsPathsOfAnyLength) {
  CString path;
  path.Format("%s%c%s%c", "/var/lib", '/', "cert", '/');
  EXPECT_STREQ(path, "/var/lib/cert/");
  // The width of 5 in %05.1f counts the decimal point, so 3.5 is padded to 003.5; 255 in
  // hexadecimal is ff.
  path.Format("%d:%05.1f:%x", -12, 3.5, 255u);
  EXPECT_STREQ(path, "-12:003.5:ff");

  // Longer than the formatter's first attempt.
  const std::string long_part(1000, 'x');
  path.Format("[%s]", long_part.c_str());
  // 1000 characters plus the two brackets.
  EXPECT_EQ(path.GetLength(), 1002);
  EXPECT_EQ(path.str(), "[" + long_part + "]");
}

TEST(CStringTest, ReplaceReplacesEveryOccurrence) {
  CString text("a\\b\\c");
  EXPECT_EQ(text.Replace('\\', '/'), 2);
  EXPECT_STREQ(text, "a/b/c");
  EXPECT_EQ(text.Replace('/', '\0'), 0);  // would cut the text short
  EXPECT_EQ(text.GetLength(), 5);
  EXPECT_STREQ(text, "a/b/c");

  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
    int count;
  };
  const Case cases[] = {
      {"aaaa", "aa", "b", "bb", 2},         // occurrences do not overlap
      {"aaa", "aa", "b", "ba", 1},          //
      {"x.pem.pem", ".pem", ".der", "x.der.der", 2},
      {"abc", "", "z", "abc", 0},           // an empty pattern replaces nothing
      {"abc", "b", "", "ac", 1},            //
      {"abab", "ab", "abab", "abababab", 2},  // the replacement is not searched again
  };
  // Replace edits the string in place, so each case starts from a new CString. In "aaa" the match
  // at index 0 uses up two characters, leaving one "a" and giving "ba".
  for (const Case& c : cases) {
    CString s(c.text);
    EXPECT_EQ(s.Replace(c.from, c.to), c.count) << c.text << " " << c.from;
    EXPECT_STREQ(s, c.expected) << c.text << " " << c.from;
  }
}

TEST(CStringTest, CompareNoCaseIgnoresOnlyAsciiCase) {
  EXPECT_EQ(CString("Software\\Example").CompareNoCase("SOFTWARE\\example"), 0);
  // Without case folding, 'a' (97) against 'A' (65) would make this result positive; folded, the
  // third letters decide, c before d.
  EXPECT_LT(CString("abc").CompareNoCase("ABD"), 0);
  EXPECT_GT(CString("abcd").CompareNoCase("ABC"), 0);
  EXPECT_NE(CString("\xC3\xA4").CompareNoCase("\xC3\x84"), 0);  // ä and Ä differ
  EXPECT_NE(CString("abc").Compare("ABC"), 0);
  // A null argument compares like an empty string, down to the same return value.
  EXPECT_EQ(CString("abc").CompareNoCase(nullptr), CString("abc").CompareNoCase(""));
}

TEST(CStringTest, ReverseFindAndLeftCutADirectory) {
  const CString path("/a/b/cert.pem");
  const int slash = path.ReverseFind('/');
  EXPECT_EQ(slash, 4);
  // The last slash is at index 4, so five characters keep it in the result.
  EXPECT_STREQ(path.Left(slash + 1), "/a/b/");
  EXPECT_EQ(path.ReverseFind('#'), -1);
  // A count below zero yields an empty string, and one past the end the whole text.
  EXPECT_STREQ(path.Left(-1), "");
  EXPECT_STREQ(path.Left(0), "");
  EXPECT_STREQ(path.Left(100), "/a/b/cert.pem");
}

}  // namespace
