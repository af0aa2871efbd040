// Reading what a peer printed about a certificate, one fact a line:
// "<label> <value>" (a label may stand on several lines).
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The values of the lines of `description` that begin with `label` and a
// space, in order, without the label.
std::vector<std::string> Facts(const std::string& description, const std::string& label);

// The one value of `label`; "<N values>" when there is not exactly one,
// so that a comparison with the expected value fails and shows why.
std::string Fact(const std::string& description, const std::string& label);

}  // namespace testing_support
