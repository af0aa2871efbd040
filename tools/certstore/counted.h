// How certstore's text output says a count: "1 certificate", "2 days".
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

namespace certstore {

// CountedText is `number` and then `noun` when `one` holds, else `plural`
// (the noun and an s when `plural` is empty).
std::string CountedText(const std::string& number, bool one, std::string_view noun, std::string_view plural);

// Counted is `count` followed by `noun`, the noun in the singular for 1
// and -1 ("1 certificate", "-1 day", "0 days", "3 stores"). `plural` is
// for a noun whose plural is not the noun and an s. Every message that
// prints a count says it through Counted.
std::string Counted(std::integral auto count, std::string_view noun, std::string_view plural = {}) {
  return CountedText(std::to_string(count), std::cmp_equal(count, 1) || std::cmp_equal(count, -1), noun, plural);
}

}  // namespace certstore
