// CString is the owned UTF-8 text used in every interface of the platform
// and of libcert. It is a value: copies are independent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/export.h"

// CUtf8String holds the bytes of one UTF-8 text. It never holds a NUL byte
// in the middle, and always has a terminating NUL for c_str().
class TOV_EXPORT CUtf8String {
 public:
  CUtf8String() = default;
  // A null pointer gives the empty text.
  CUtf8String(const char* text);  // NOLINT(google-explicit-constructor)
  CUtf8String(const char* text, std::size_t length);
  explicit CUtf8String(std::string_view text);

  const char* c_str() const { return text_.c_str(); }
  // Lets a CString stand where a C text is expected, as in "%s" arguments
  // through (const char*) or c_str().
  operator const char*() const { return text_.c_str(); }  // NOLINT
  std::string_view view() const { return text_; }
  const std::string& str() const { return text_; }

  bool IsEmpty() const { return text_.empty(); }
  int GetLength() const { return static_cast<int>(text_.size()); }
  void Empty() { text_.clear(); }

  // Wipe overwrites the text's storage with zeros and empties it. Used for
  // texts that held a password.
  void Wipe();

 protected:
  std::string text_;
};

namespace tovwin {

class TOV_EXPORT CString : public CUtf8String {
 public:
  CString() = default;
  CString(const char* text) : CUtf8String(text) {}  // NOLINT
  CString(const char* text, std::size_t length) : CUtf8String(text, length) {}
  explicit CString(std::string_view text) : CUtf8String(text) {}
  explicit CString(const std::string& text) : CUtf8String(std::string_view(text)) {}

  // Format replaces the text with the printf-style formatting of the
  // arguments. The compiler checks the arguments against the format.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // AppendFormat appends the printf-style formatting of the arguments.
  void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Replace replaces every occurrence and returns how many were replaced.
  // A NUL `to` replaces nothing: a text holds no NUL.
  int Replace(char from, char to);
  // An empty `from` replaces nothing.
  int Replace(const char* from, const char* to);
  // MakeLower lower-cases ASCII letters; other bytes stay.
  CString& MakeLower();
  CString& MakeUpper();
  // ReverseFind returns the index of the last `c`, or -1.
  int ReverseFind(char c) const;
  // Left returns the first `count` bytes (all when count exceeds the length;
  // none when it is negative).
  CString Left(int count) const;

  // Compare and CompareNoCase return <0, 0 or >0 like strcmp; CompareNoCase
  // ignores ASCII case.
  int Compare(const char* other) const;
  int CompareNoCase(const char* other) const;

  CString& operator=(const char* text);
  CString& operator+=(const char* text);
  CString& operator+=(const CUtf8String& text);
  CString& operator+=(char c);
};

TOV_EXPORT CString operator+(const CString& a, const CString& b);
TOV_EXPORT CString operator+(const CString& a, const char* b);
TOV_EXPORT CString operator+(const char* a, const CString& b);
TOV_EXPORT CString operator+(const CString& a, char b);

// Exact, case-sensitive comparison of two texts.
TOV_EXPORT bool operator==(const CString& a, const CString& b);
TOV_EXPORT bool operator==(const CString& a, const char* b);

}  // namespace tovwin

namespace tovplatform {

// CStringFromUtf8String builds a CString from a UTF-8 C text; null gives
// the empty text.
TOV_EXPORT tovwin::CString CStringFromUtf8String(const char* text);

}  // namespace tovplatform
