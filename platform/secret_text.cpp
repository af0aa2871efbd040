/*
 * Zeroes the string's storage through OPENSSL_cleanse, which the compiler may not optimise away,
 * before the secret's bytes are released or the text is emptied.
 */
#include "platform/secret_text.h"

#include <openssl/crypto.h>

#include <cstring>

namespace tovplatform {

SecretText::SecretText(std::size_t size) : text_(size, '\0') {}

SecretText::~SecretText() { Wipe(); }

void SecretText::Assign(const char* text) {
  // The wipe comes before the copy, so `text` must not point into this object's own storage.
  Wipe();
  if (text == nullptr) return;
  const std::size_t length = std::strlen(text);
  // Reserved first, so that the copy is made in its final storage.
  text_.reserve(length);
  text_.assign(text, length);
}

void SecretText::Reserve(std::size_t capacity) {
  if (capacity <= text_.capacity()) return;
  std::string bigger;
  bigger.reserve(capacity);
  bigger.assign(text_);
  OPENSSL_cleanse(text_.data(), text_.capacity());
  text_.swap(bigger);
}

void SecretText::Discard(std::size_t count) {
  if (count == 0) return;
  const std::size_t size = text_.size();
  if (count > size) count = size;
  // With 10 bytes and a count of 3, bytes 3 to 9 move to 0 to 6, then 7 to 9 are zeroed.
  std::memmove(text_.data(), text_.data() + count, size - count);
  OPENSSL_cleanse(text_.data() + (size - count), count);
  text_.resize(size - count);
}

void SecretText::Wipe() {
  if (text_.capacity() > 0) OPENSSL_cleanse(text_.data(), text_.capacity());
  text_.clear();
}

}  // namespace tovplatform
