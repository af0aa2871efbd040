// certstore remove on a terminal: it asks, and removes only for "y".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/tools/certstore_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using tooltest::Certstore;
using tooltest::ToolResult;
using tooltest::ToolRun;

// Both runs share the same arguments, so only the typed answer differs. The "n" run has to come
// first: it must leave the certificate in place for the "y" run to remove.
TEST_F(Certstore, RemoveAsksOnATerminal) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  const std::string certificate = sandbox_.ProfileDir() + "CertificateStore/Varnholt/certs/Varnholt.PEM";
  const std::vector<std::string> args = {"--root", Root(), "remove", "Varnholt"};
  // `typeAfter` is empty, so the answer is written at once and waits in the terminal until
  // certstore reads it.
  const ToolResult no = tooltest::RunTool(ToolRun{args, {}, true, "n\n", {}});
  EXPECT_EQ(no.status, 1) << no.out;
  EXPECT_NE(no.out.find("[y/N]"), std::string::npos);
  EXPECT_TRUE(testing_support::PathExists(certificate));
  const ToolResult yes = tooltest::RunTool(ToolRun{args, {}, true, "y\n", {}});
  EXPECT_EQ(yes.status, 0) << yes.out;
  EXPECT_FALSE(testing_support::PathExists(certificate));
}

}  // namespace
