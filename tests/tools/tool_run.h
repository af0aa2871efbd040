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
  int signal = 0;    // the signal that ended it, when one did before the 120 seconds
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

// Disturbance is what cuts a run (not on a terminal) short.
struct Disturbance {
  // Standard output is a pipe whose reader is gone before certstore
  // starts (`out` stays empty).
  bool readerGone = false;
  // Send `signal` to certstore once its standard error holds
  // `signalAfter`.
  int signal = 0;
  std::string signalAfter;
};

// RunTool runs certstore with `run`, waiting at most 120 seconds; the
// second form disturbs it as `disturbance` says.
ToolResult RunTool(const ToolRun& run, const Disturbance& disturbance);
inline ToolResult RunTool(const ToolRun& run) { return RunTool(run, Disturbance{}); }
inline ToolResult RunTool(std::vector<std::string> args) {
  ToolRun run;
  run.args = std::move(args);
  return RunTool(run);
}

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
