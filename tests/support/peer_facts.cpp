/*
 * Splits a description into lines and picks values by their label; Fact builds on Facts and
 * accepts a single match only.
 */
#include "tests/support/peer_facts.h"

#include <sstream>

namespace testing_support {

std::vector<std::string> Facts(const std::string& description, const std::string& label) {
  std::vector<std::string> values;
  std::istringstream lines(description);
  for (std::string line; std::getline(lines, line);) {
    // The added space keeps label "key" from matching a line "keyUsage x".
    if (line.rfind(label + " ", 0) == 0) values.push_back(line.substr(label.size() + 1));
  }
  return values;
}

std::string Fact(const std::string& description, const std::string& label) {
  const std::vector<std::string> values = Facts(description, label);
  return values.size() == 1 ? values.front() : "<" + std::to_string(values.size()) + " values>";
}

}  // namespace testing_support
