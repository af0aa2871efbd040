// The block is the last part of the footer, so it is found again from the
// footer alone: the man page and the example check read it back from the
// same CLI11 tree that --help prints.
#include "help_examples.h"

#include <sstream>

#include <CLI/CLI.hpp>

namespace certstore {

namespace {

constexpr char kHeading[] = "Examples:\n";

}  // namespace

void AddExamples(CLI::App& command, const char* examples) {
  if (examples == nullptr || *examples == '\0') return;
  std::string footer = command.get_footer();
  if (!footer.empty()) footer += "\n\n";
  footer += kHeading;
  std::istringstream lines(examples);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    footer += (first ? "  " : "\n  ") + line;
    first = false;
  }
  command.footer(footer);
}

std::vector<std::string> ExamplesOf(const CLI::App& command) {
  const std::string footer = command.get_footer();
  std::size_t at = footer.rfind(std::string("\n") + kHeading);
  if (at != std::string::npos) {
    at += 1;
  } else if (footer.rfind(kHeading, 0) == 0) {
    at = 0;
  } else {
    return {};
  }
  std::vector<std::string> examples;
  std::istringstream lines(footer.substr(at + sizeof(kHeading) - 1));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("  ", 0) == 0) examples.push_back(line.substr(2));
  return examples;
}

std::vector<std::string> ExampleArguments(const std::string& line) {
  std::vector<std::string> words = CLI::detail::split_up(line);
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "&&" || (!word.empty() && std::string("<>|#;").find(word[0]) != std::string::npos)) break;
    arguments.push_back(word);
  }
  return arguments;
}

}  // namespace certstore
