/*
 * Builds, edits and compares UTF-8 text kept in one std::string, text_. A null pointer counts as
 * the empty text throughout. Case changes and case-blind comparison treat ASCII letters only, so
 * the bytes of multi-byte characters pass unchanged. The editing functions finish reading their
 * arguments before they change text_, so an argument may point into the very text being edited.
 */
#include "platform/cstring.h"

#include <openssl/crypto.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Appends the printf-style formatting of `args` to `out`.
__attribute__((format(printf, 2, 0))) void AppendV(std::string& out, const char* format, va_list args) {
  if (format == nullptr) return;
  char small[256];
  va_list copy;
  // The first vsnprintf uses up the list it is given, so it works on a copy and leaves `args`
  // fresh for the second pass.
  va_copy(copy, args);
  int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return;
  // `needed` leaves out the terminating NUL: 255 bytes still fit in `small`, while 256 go through
  // the heap buffer, sized one larger for that NUL.
  if (static_cast<std::size_t>(needed) < sizeof small) {
    out.append(small, static_cast<std::size_t>(needed));
    return;
  }
  std::vector<char> big(static_cast<std::size_t>(needed) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  out.append(big.data(), static_cast<std::size_t>(needed));
}

}  // namespace

CUtf8String::CUtf8String(const char* text) {
  if (text != nullptr) text_.assign(text);
}

CUtf8String::CUtf8String(const char* text, std::size_t length) {
  // strnlen stops at `length` or at an earlier NUL, so `text` needs no terminator within `length`
  // bytes.
  if (text != nullptr) text_.assign(text, strnlen(text, length));
}

CUtf8String::CUtf8String(std::string_view text) : text_(text.substr(0, text.find('\0'))) {}

void CUtf8String::Wipe() {
  // The whole capacity is overwritten, not just the current length, because a longer text held
  // earlier may have left bytes behind the end. OPENSSL_cleanse is used since a plain memset
  // before clear() could be optimised away.
  if (text_.capacity() > 0) OPENSSL_cleanse(text_.data(), text_.capacity());
  text_.clear();
}

namespace tovwin {

void CString::Format(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  AppendV(out, format, args);
  va_end(args);
  text_ = std::move(out);
}

void CString::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendV(text_, format, args);
  va_end(args);
}

int CString::Replace(char from, char to) {
  if (to == '\0') return 0;
  int count = 0;
  for (char& c : text_) {
    if (c == from) {
      c = to;
      ++count;
    }
  }
  return count;
}

int CString::Replace(const char* from, const char* to) {
  // An empty needle would be found at `pos` again and again without moving it, and the loop would
  // not end.
  if (from == nullptr || *from == '\0') return 0;
  const std::string_view needle(from);
  const std::string_view replacement(to == nullptr ? "" : to);
  std::string out;
  int count = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text_.find(needle, pos);
    if (hit == std::string::npos) break;
    out.append(text_, pos, hit - pos);
    out.append(replacement);
    // The search goes on behind the match in the old text, so inserted text is not searched again:
    // replacing "aa" by "b" in "aaa" gives "ba" and returns 1.
    pos = hit + needle.size();
    ++count;
  }
  if (count == 0) return 0;
  out.append(text_, pos, std::string::npos);
  text_ = std::move(out);
  return count;
}

CString& CString::MakeLower() {
  for (char& c : text_) c = AsciiLower(c);
  return *this;
}

CString& CString::MakeUpper() {
  for (char& c : text_) c = AsciiUpper(c);
  return *this;
}

int CString::ReverseFind(char c) const {
  std::size_t at = text_.rfind(c);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const {
  if (count <= 0) return CString();
  // substr cuts a count beyond the end down to what is there. The count is in bytes, so it can
  // split a multi-byte character.
  return CString(std::string_view(text_).substr(0, static_cast<std::size_t>(count)));
}

int CString::Compare(const char* other) const {
  return std::strcmp(text_.c_str(), other == nullptr ? "" : other);
}

int CString::CompareNoCase(const char* other) const {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(text_.c_str());
  const unsigned char* b = reinterpret_cast<const unsigned char*>(other == nullptr ? "" : other);
  for (;; ++a, ++b) {
    int ca = static_cast<unsigned char>(AsciiLower(static_cast<char>(*a)));
    int cb = static_cast<unsigned char>(AsciiLower(static_cast<char>(*b)));
    // Bytes are compared as unsigned, so those above 0x7F sort after ASCII. When one text is the
    // start of the other, its NUL differs from the other's next byte and ends the loop; the test
    // for 0 ends it for equal texts.
    if (ca != cb || ca == 0) return ca - cb;
  }
}

CString& CString::operator=(const char* text) {
  if (text == nullptr) {
    text_.clear();
  } else if (text < text_.data() || text > text_.data() + text_.size()) {
    text_.assign(text);
  } else {
    text_ = std::string(text);  // the argument points into this text
  }
  return *this;
}

CString& CString::operator+=(const char* text) {
  if (text != nullptr) text_.append(std::string(text));
  return *this;
}

CString& CString::operator+=(const CUtf8String& text) {
  text_.append(text.str());
  return *this;
}

CString& CString::operator+=(char c) {
  if (c != '\0') text_.push_back(c);
  return *this;
}

CString operator+(const CString& a, const CString& b) {
  CString out(a);
  out += b;
  return out;
}

CString operator+(const CString& a, const char* b) {
  CString out(a);
  out += b;
  return out;
}

CString operator+(const char* a, const CString& b) {
  CString out(a);
  out += b;
  return out;
}

CString operator+(const CString& a, char b) {
  CString out(a);
  out += b;
  return out;
}

bool operator==(const CString& a, const CString& b) { return a.str() == b.str(); }
// A null `b` equals the empty text, as in Compare.
bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }

}  // namespace tovwin

namespace tovplatform {

tovwin::CString CStringFromUtf8String(const char* text) { return tovwin::CString(text); }

}  // namespace tovplatform
