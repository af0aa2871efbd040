// The check every numeric option of certstore carries: what a value that
// is no number is told, and what one out of range is told.
#pragma once

#include <cstdint>

#include <CLI/CLI.hpp>

namespace certstore {

// WholeNumber checks that an option's value is a whole number in decimal
// digits from `min` to `max`. A value of anything else ("abc", "1.5",
// "0x10", "") fails with `"abc" is not a number`; a number outside the
// range fails with `Value 0 not in range 1 to 24855`. Leading zeros are
// dropped before the value is converted, so "010" is ten (the converter
// behind it would read it as octal). The check adds nothing to the
// option's type name in --help: the option names its value with a word
// of its own (DAYS, N, SECONDS) and says the range in its description.
CLI::Validator WholeNumber(std::uint64_t min, std::uint64_t max);

}  // namespace certstore
