// What a subcommand of certstore is: where it sits, its name and help,
// and how it binds its own arguments from the command line and runs with
// them. A subcommand's file defines its argument struct, the function that
// declares its options, the one that runs, and its Command entry
// (`extern const Command kNameCommand = {..., Bind<...>}`); the command
// table lists the entries.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "session.h"

namespace CLI {
class App;
}

namespace certstore {

// Run carries out a subcommand with the arguments bound to it: it returns
// the exit status, or throws a CommandError.
using Run = std::function<int(Session& session)>;

// A Command is one entry of the command table.
struct Command {
  // The group the subcommand sits in ("trust", "ua"), or "" for the top
  // level.
  const char* group;
  const char* name;
  const char* help;
  // bind declares the subcommand's positionals and options on `command`,
  // bound to an argument struct of its own, and returns the Run that
  // reads them once the command line is parsed.
  Run (*bind)(CLI::App& command);
  // examples is one to three whole command lines ("certstore ..."), one
  // a line, that end the subcommand's --help (see help_examples.h).
  const char* examples = nullptr;
  // usageError, when set, reports bad usage of this subcommand in its own
  // way (`line` is the one line saying what is wrong) and returns the exit
  // status; otherwise main prints the line on stderr and exits with 2.
  int (*usageError)(const std::string& line) = nullptr;
  // The exit status when the output cannot be written.
  int unwritableOutput = kExitFailed;
};

// Bind is the `bind` of a subcommand whose arguments are an `Arguments`:
// a fresh one for each call, its fields declared by `declare`, handed to
// `run` when the subcommand runs.
template <typename Arguments, void (*declare)(CLI::App& command, Arguments& args),
          int (*run)(Session& session, const Arguments& args)>
Run Bind(CLI::App& command) {
  auto arguments = std::make_shared<Arguments>();
  declare(command, *arguments);
  return [arguments](Session& session) { return run(session, *arguments); };
}

}  // namespace certstore
