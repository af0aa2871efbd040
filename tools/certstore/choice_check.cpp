/*
 * Builds an option check that compares the input with a word list without regard to case and
 * rewrites a match in place.
 */
#include "choice_check.h"

#include <cctype>

namespace certstore {

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

CLI::Validator OneOf(std::vector<std::string> words) {
  auto check = [words = std::move(words)](std::string& input) -> std::string {
    for (const std::string& word : words) {
      if (SameIgnoringCase(input, word)) {
        // With "pem" listed, an input of "PEM" leaves here as "pem".
        input = word;
        return "";
      }
    }
    std::string list;
    for (const std::string& word : words) list += (list.empty() ? "" : ", ") + word;
    return "\"" + input + "\" is not one of " + list;
  };
  return CLI::Validator(check, "");
}

}  // namespace certstore
