/*
 * Joins a number, already turned to text, to the noun form that the flag selects.
 */
#include "counted.h"

namespace certstore {

std::string CountedText(const std::string& number, bool one, std::string_view noun, std::string_view plural) {
  std::string text = number + " ";
  if (one) return text.append(noun);
  if (!plural.empty()) return text.append(plural);
  // With an empty plural, "3" and "store" give "3 stores".
  return text.append(noun).append("s");
}

}  // namespace certstore
