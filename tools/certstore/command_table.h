// The subcommands certstore has: the groups ("trust", "ua") and the table
// that lists every subcommand once.
#pragma once

#include <vector>

#include "command.h"

namespace certstore {

// A CommandGroup is a word that only leads to subcommands of its own
// (`certstore trust add`).
struct CommandGroup {
  const char* name;
  const char* help;
  // The lines of the Examples block of the group's --help (see
  // AddExamples).
  const char* examples;
};

// kProgramExamples is the Examples block of certstore --help: the first
// commands a new user runs.
extern const char* const kProgramExamples;

// CommandGroups are the groups, in the order --help lists them (before the
// top-level subcommands).
const std::vector<CommandGroup>& CommandGroups();

// CommandTable is every subcommand's entry, once. Within the top level and
// within each group, --help lists them in table order.
const std::vector<const Command*>& CommandTable();

}  // namespace certstore
