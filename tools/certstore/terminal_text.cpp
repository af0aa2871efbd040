// Escaping control characters: the text is walked as UTF-8, and only what
// is a control character (or no character at all) is rewritten.
#include "terminal_text.h"

#include <cstddef>

namespace certstore {

namespace {

const char kDigits[] = "0123456789abcdef";

std::string Hex2(unsigned char byte) { return std::string{kDigits[byte >> 4], kDigits[byte & 15]}; }

// SequenceLength is the length of the well-formed UTF-8 character at
// `text[at]`, or 0 when the bytes there are none (a stray continuation
// byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t SequenceLength(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}

// IsC1 is true for the two bytes of U+0080..U+009F.
bool IsC1(const std::string& text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

}  // namespace

std::string TerminalText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const std::size_t length = SequenceLength(text, at);
    if (length == 0) {
      out += "\\x" + Hex2(byte);
      ++at;
      continue;
    }
    if (length == 1) {
      if (byte == '\n') out += "\\n";
      else if (byte == '\t') out += "\\t";
      else if (byte < 0x20 || byte == 0x7F) out += "\\x" + Hex2(byte);
      else out += text[at];
    } else if (length == 2 && IsC1(text, at)) {
      out += "\\u00" + Hex2(static_cast<unsigned char>(text[at + 1]));
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

std::string TerminalJson(const std::string& dumped) {
  std::string out;
  out.reserve(dumped.size());
  for (std::size_t at = 0; at < dumped.size(); ++at) {
    const auto byte = static_cast<unsigned char>(dumped[at]);
    if (byte == 0x7F) {
      out += "\\u007f";
    } else if (byte == 0xC2 && at + 1 < dumped.size() && IsC1(dumped, at)) {
      out += "\\u00" + Hex2(static_cast<unsigned char>(dumped[at + 1]));
      ++at;
    } else {
      out += dumped[at];
    }
  }
  return out;
}

}  // namespace certstore
