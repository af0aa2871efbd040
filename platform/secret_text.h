// tovplatform::SecretText is the one holder of a secret in memory: a
// password's text, key bytes, a machine secret, file content that may hold
// a private key. Its storage is wiped with zeros when it goes away, when it
// is wiped or replaced, and whenever it has to grow, so that no copy of the
// secret is left behind in freed memory. It is never copied and never
// printed.
#pragma once

#include <cstddef>
#include <string>

#include "platform/export.h"

namespace tovplatform {

class TOV_EXPORT SecretText {
 public:
  SecretText() = default;
  // Holds `size` zero bytes, for a secret of a fixed size that is filled in
  // place through bytes().
  explicit SecretText(std::size_t size);
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  // The storage itself. A caller that grows it beyond its capacity leaves
  // the old storage unwiped: grow through Reserve first.
  std::string& str() { return text_; }
  const std::string& str() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(text_.data()); }
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(text_.data()); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

  // Assign wipes the secret held and holds a copy of `text` (null is the
  // empty text), made straight into the storage that keeps it.
  void Assign(const char* text);

  // Reserve makes room for `capacity` bytes. Growing moves the text to new
  // storage and wipes the old. Appending within the reserved room never
  // reallocates.
  void Reserve(std::size_t capacity);

  // Discard removes the first `count` bytes (all of them when `count` is
  // larger), moving the rest to the front and wiping the bytes it frees.
  void Discard(std::size_t count);

  // Wipe overwrites the whole storage with zeros and empties the text.
  void Wipe();

 private:
  std::string text_;
};

}  // namespace tovplatform
