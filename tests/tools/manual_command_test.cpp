// The manual page certstore(1) and the Examples block of every --help: the
// page, rendered by man, names every subcommand --help leads to and shows
// its examples; each example is a command line of its own subcommand that
// the parser takes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/tools/tool_run.h"

namespace {

using tooltest::RunTool;
using tooltest::ToolResult;

std::string Joined(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

// ExamplesInHelp is the lines of the Examples block that ends the help of
// `certstore WORDS... --help`.
std::vector<std::string> ExamplesInHelp(std::vector<std::string> words) {
  words.push_back("--help");
  const ToolResult help = RunTool(words);
  const std::size_t at = help.out.rfind("\nExamples:\n");
  if (at == std::string::npos) return {};
  std::vector<std::string> lines;
  std::istringstream block(help.out.substr(at + 11));
  std::string line;
  while (std::getline(block, line) && line.rfind("  ", 0) == 0) lines.push_back(line.substr(2));
  // Nothing follows the block.
  EXPECT_TRUE(line.empty() && block.peek() == EOF) << "after the examples: " << line;
  return lines;
}

TEST(CertstoreHelp, EverySubcommandEndsItsHelpWithExamplesOfItselfThatParse) {
  const auto leaves = tooltest::HelpLeaves();
  ASSERT_GT(leaves.size(), 20u);
  std::vector<std::string> all = {"manual", "--parse"};
  for (const auto& leaf : leaves) {
    const std::string path = Joined(leaf);
    SCOPED_TRACE(path);
    const std::vector<std::string> examples = ExamplesInHelp(leaf);
    EXPECT_GE(examples.size(), 1u);
    EXPECT_LE(examples.size(), 3u);
    for (const std::string& example : examples) {
      // An example of this subcommand, not of another one.
      EXPECT_EQ(example.rfind("certstore " + path + " ", 0) == 0 || example == "certstore " + path, true) << example;
      all.push_back(example);
    }
  }
  // The program's own help and each group's end with examples too: of
  // their subcommands, for the program whatever it names.
  for (const std::vector<std::string>& node : {std::vector<std::string>{}, {"trust"}, {"ua"}}) {
    SCOPED_TRACE("certstore " + Joined(node));
    const std::vector<std::string> examples = ExamplesInHelp(node);
    EXPECT_GE(examples.size(), 1u);
    for (const std::string& example : examples) {
      EXPECT_EQ(example.rfind("certstore " + Joined(node) + (node.empty() ? "" : " "), 0), 0u) << example;
      all.push_back(example);
    }
  }
  const ToolResult parsed = RunTool(all);
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(parsed.out, "");
}

// The parse check has teeth: what the parser refuses, it reports as bad
// usage, for the first line that does not parse.
TEST(CertstoreHelp, ALineThatDoesNotParseIsBadUsage) {
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"certstore generate Varnholt --days abc", "--days: \"abc\" is not a number"},
      {"certstore generate Varnholt --days 0", "not in range 1 to 24855"},
      {"certstore generate Varnholt --bogus", "--bogus"},
      {"certstore generate", "FEATURE is required"},
      {"certstore frobnicate", "frobnicate"},
      {"certstore trust", "subcommand is required"},
      {"certstore export Varnholt --out x --format zip", "zip"},
      {"generate Varnholt", "does not begin with \"certstore \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolResult r = RunTool({"manual", "--parse", "certstore status", "--parse", c.line});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.line + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // A redirection or a pipe after the arguments is the shell's, and quotes
  // hold one argument together.
  const ToolResult shell = RunTool({"manual", "--parse", "certstore show - < peers.p7b", "--parse",
                                    "certstore status --plain | cut -f1", "--parse",
                                    "certstore ua create \"Main Site\" --days 730"});
  EXPECT_EQ(shell.status, 0) << shell.err;
}

TEST(CertstoreManual, ManRendersAPageNamingEverySubcommandWithItsExamples) {
  testing_support::Sandbox sandbox;
  const ToolResult page = RunTool({"manual"});
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(page.out.rfind(".\\\"", 0), 0u);
  EXPECT_NE(page.out.find("\n.TH CERTSTORE 1 "), std::string::npos);
  const std::string file = sandbox.Path("certstore.1");
  std::ofstream(file) << page.out;
  // In the roff itself: a section for every subcommand.
  for (const auto& leaf : tooltest::HelpLeaves())
    EXPECT_NE(page.out.find("\n.SS \"" + Joined(leaf) + "\"\n"), std::string::npos) << Joined(leaf);
  if (testing_support::Run({"/bin/sh", "-c", "command -v man && command -v groff"}).status != 0)
    GTEST_SKIP() << "man or groff is not installed (scripts/install-deps.sh installs them): the page was not rendered";

  // groff reads it without a warning (every macro known, nothing badly
  // escaped), and man shows it.
  const auto lint = testing_support::Run({"groff", "-man", "-Tutf8", "-ww", "-z", file});
  EXPECT_EQ(lint.status, 0);
  EXPECT_EQ(lint.out, "");
  const auto shown = testing_support::Run({"/bin/sh", "-c", "MANWIDTH=200 man -P cat -l \"$1\"", "sh", file});
  ASSERT_EQ(shown.status, 0) << shown.out;
  const std::string& text = shown.out;
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "GLOBAL OPTIONS", "SUBCOMMANDS", "EXAMPLES", "EXIT STATUS"})
    EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  EXPECT_NE(text.find("--root DIR"), std::string::npos);
  for (const auto& leaf : tooltest::HelpLeaves()) {
    const std::string path = Joined(leaf);
    SCOPED_TRACE(path);
    EXPECT_NE(text.find("\n   " + path + "\n"), std::string::npos) << "no section for it";
    EXPECT_NE(text.find("certstore " + path + " [OPTIONS]"), std::string::npos) << "no usage line";
    for (const std::string& example : ExamplesInHelp(leaf)) EXPECT_NE(text.find(example), std::string::npos) << example;
  }
  for (const std::string& example : ExamplesInHelp({})) EXPECT_NE(text.find(example), std::string::npos) << example;
  // The page's own subcommand is a tool of the build, not listed.
  EXPECT_EQ(text.find("   manual\n"), std::string::npos);
}

}  // namespace
