// The shape of certstore's command line as the parser holds it: every
// subcommand with its options and positionals, read from the CLI11 tree
// that main builds from the command table. The completion scripts and the
// manual page are written from it, so they say what --help says.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace certstore {

// An Argument is an option or a positional of one command.
struct Argument {
  // The option's names as typed ("-w", "--warn-days"), or the
  // positional's name ("FILE").
  std::vector<std::string> names;
  // What its value is: "" for a flag; otherwise the word --help shows
  // (FILE, DIR, N, DAYS, a choice such as "pem|der|p12"), or the
  // positional's name when it shows none.
  std::string value;
  std::string help;
  bool required = false;
  // repeats is true when it takes any number of values (FILE...).
  bool repeats = false;
};

// A CommandNode is the program, a group or a subcommand.
struct CommandNode {
  // The words that lead to it after "certstore" ("", "generate",
  // "trust add").
  std::string path;
  std::string name;
  std::string help;
  std::vector<Argument> options;      // its own, in --help order
  std::vector<Argument> positionals;  // in order
  std::vector<CommandNode> children;  // the subcommands --help lists
  const CLI::App* app = nullptr;
};

// CommandTree is the node of `root` (the program's App) and below it
// every subcommand --help lists; subcommands in no help group (hidden
// ones) are left out.
CommandNode CommandTree(const CLI::App& root);

// ProgramOf is the App at the top of `command`'s tree.
const CLI::App& ProgramOf(const CLI::App& command);

// Leaves is every node of `tree` without subcommands of its own, in
// --help order.
std::vector<const CommandNode*> Leaves(const CommandNode& tree);

}  // namespace certstore
