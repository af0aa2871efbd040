/*
 * Encodes bytes as base64, hex and PEM text, with PemBlock cutting the single line that Base64
 * returns into PEM lines.
 */
#include "tests/support/byte_text.h"

#include <cstdint>

namespace testing_support {

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    // Going through unsigned char keeps a byte of 0x80 or more from sign-extending over the other
    // bits of the group.
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
    if (at + 1 < bytes.size()) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    if (at + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    // A last group of one byte ends in "==", one of two bytes in "=": "M" gives the group
    // 0x4D0000, so the indices 19 and 16, and "TQ==".
    out += at + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += at + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::string Hex(const std::string& bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string PemBlock(const std::string& label, const std::string& der) {
  const std::string text = Base64(der);
  std::string pem = "-----BEGIN " + label + "-----\n";
  // The last line may be shorter than 64, and empty `der` leaves no line between the markers.
  for (std::size_t at = 0; at < text.size(); at += 64) pem += text.substr(at, 64) + "\n";
  return pem + "-----END " + label + "-----\n";
}

}  // namespace testing_support
