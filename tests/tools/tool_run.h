// Running the certstore program from tests: its standard output and
// standard error apart, its exit status, and optionally a terminal.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tooltest {

struct ToolResult {
  int status = -1;   // exit status; -1 when it could not run or was killed
  std::string out;   // standard output (on a terminal: everything the terminal showed)
  std::string err;   // standard error (empty on a terminal)
};

struct ToolRun {
  std::vector<std::string> args;
  // Variables to set (a value of "\x01unset" removes the variable).
  std::map<std::string, std::string> env;
  // Run on a pseudo-terminal (standard input, output and error), typing
  // `input` into it. Otherwise standard input holds `input` (from a file),
  // or is /dev/null when it is empty.
  bool terminal = false;
  std::string input;
  // On a terminal: type `input` only once the terminal has shown this
  // text (at once when empty).
  std::string typeAfter;
};

// RunTool runs certstore with `run`, waiting at most 120 seconds.
ToolResult RunTool(const ToolRun& run);
inline ToolResult RunTool(std::vector<std::string> args) { return RunTool(ToolRun{std::move(args), {}, false, {}, {}}); }

// HelpSubcommands is the subcommands `certstore WORDS... --help` lists, in
// its order.
std::vector<std::string> HelpSubcommands(std::vector<std::string> words);

// HelpLeaves is every subcommand that --help leads to, through the groups
// ({"generate"}, {"trust", "add"}), in --help order.
std::vector<std::vector<std::string>> HelpLeaves();

// Flat reads a JSON document with python3's json module and gives every
// leaf as path -> value in JSON text ("stores.0.state" -> "\"valid\"");
// "<length>" entries give the size of each list and object. Fails the
// test when the text is not JSON.
std::map<std::string, std::string> Flat(const std::string& json);

}  // namespace tooltest
