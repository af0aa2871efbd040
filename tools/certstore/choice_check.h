// The check an option whose value is one of a few words carries, so that a
// wrong word is told which words there are.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace certstore {

// OneOf checks that an option's value is one of `words`, in any case, and
// leaves it in the case `words` gives. Anything else fails with
// `"bogus" is not one of pem, der, p12`. Like WholeNumber, it adds nothing
// to the option's type name in --help.
CLI::Validator OneOf(std::vector<std::string> words);

}  // namespace certstore
