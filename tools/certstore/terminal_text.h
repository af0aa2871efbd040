// What of a text may reach the terminal. Names, comments and addresses come
// from certificates and from the command line; a control character in
// one (a title sequence, a colour code, a carriage return or line feed)
// would move the cursor, recolour the screen or fake a line of output.
#pragma once

#include <string>

namespace certstore {

// TerminalText is `text` with every control character written as an
// escape: "\n", "\t", "\xNN" for the other C0 bytes and DEL, "\u0080"
// to "\u009f" for the C1 characters in UTF-8, and "\xNN" for each byte
// that is not part of a UTF-8 character (a terminal in an 8-bit mode reads
// a lone 0x9b as a control sequence). Printable text, UTF-8 included,
// stays as it is.
std::string TerminalText(const std::string& text);

// TerminalJson is a JSON document as dumped with DEL and the C1 characters
// written as \u escapes (the serializer leaves them raw; it escapes C0
// itself). The document means the same to every JSON reader.
std::string TerminalJson(const std::string& dumped);

}  // namespace certstore
