// The "Examples:" block that ends every subcommand's --help: a few whole
// command lines a user can copy, kept with the subcommand's entry.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace certstore {

// AddExamples ends the help of `command` with an "Examples:" block: after
// the footer its bind set, if any, then "Examples:" and each line of
// `examples` (lines apart by '\n', each a whole command line beginning
// "certstore ") indented by two spaces. Does nothing when `examples` is
// null or empty.
void AddExamples(CLI::App& command, const char* examples);

// ExamplesOf is the lines of the Examples block of `command`'s help, as
// written, or none when it has no block.
std::vector<std::string> ExamplesOf(const CLI::App& command);

// ExampleArguments is the arguments of example `line` as certstore gets
// them: the words after "certstore" up to the first shell operator (a
// redirection, a pipe, a comment), quotes removed.
std::vector<std::string> ExampleArguments(const std::string& line);

}  // namespace certstore
