// Bytes written as text, as a test looks for them in files and output:
// base64, hex, and a PEM block.
#pragma once

#include <string>

namespace testing_support {

// Standard base64 (RFC 4648, with '=' padding) of `bytes`, on one line.
std::string Base64(const std::string& bytes);

// Two hex digits a byte, lower case unless `upper`.
std::string Hex(const std::string& bytes, bool upper = false);

// A PEM block labelled `label` around `der`, 64 base64 characters a line.
std::string PemBlock(const std::string& label, const std::string& der);

}  // namespace testing_support
