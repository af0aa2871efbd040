#include "descriptors/local_host.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalHostTest, TextsAreFixedAndEachCallIsAnIndependentCopy) {
  const struct {
    tovwin::CString (*get)();
    const char* text;
  } cases[] = {
      {tovcert::GetLocalhostString, "localhost"},
      {tovcert::GetLocalhostLocaldomainString, "localhost.localdomain"},
      {tovcert::GetIpv4LocalhostIPString, "127.0.0.1"},
      {tovcert::GetIpv6LocalhostIPString, "0:0:0:0:0:0:0:1"},
  };
  for (const auto& c : cases) {
    tovwin::CString first = c.get();
    const tovwin::CString second = c.get();
    EXPECT_EQ(first, c.text);
    first += "-changed";
    first.MakeUpper();
    EXPECT_EQ(second, c.text);
    EXPECT_EQ(c.get(), c.text);
  }
  EXPECT_EQ(tovcert::GetIpv6LocalhostIPString().GetLength(), 15);
}

}  // namespace
