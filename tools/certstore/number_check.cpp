// The value is judged on its text, before CLI11 converts it: CLI11's own
// range check says "not in range" for a word as well, and its converter
// reads C prefixes (0x, a leading 0) that nobody means on a command line.
#include "number_check.h"

#include <string>

namespace certstore {

CLI::Validator WholeNumber(std::uint64_t min, std::uint64_t max) {
  auto check = [min, max](std::string& input) -> std::string {
    const bool negative = !input.empty() && input[0] == '-';
    const std::string digits = negative ? input.substr(1) : input;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
      return "\"" + input + "\" is not a number";
    const std::size_t first = digits.find_first_not_of('0');
    const std::string plain = first == std::string::npos ? "0" : digits.substr(first);
    // Compared as digit strings, so no value is too long to judge.
    const auto below = [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    };
    const bool inRange = (!negative || plain == "0") && !below(plain, std::to_string(min)) &&
                         !below(std::to_string(max), plain);
    if (!inRange) return "Value " + input + " not in range " + std::to_string(min) + " to " + std::to_string(max);
    input = plain;
    return "";
  };
  return CLI::Validator(check, "");
}

}  // namespace certstore
