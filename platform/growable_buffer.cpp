/*
 * Keeps bytes in one heap block that is wiped with OPENSSL_cleanse before it is freed. Growth and
 * copy assignment build a second buffer and move it in, so the old block is wiped by Release on
 * the way out.
 */
#include "platform/growable_buffer.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <utility>

CGrowableBuffer::CGrowableBuffer(std::size_t initialSize) { Reserve(initialSize); }

// Reserves the bytes in use, not the other's capacity; an empty source leaves the copy without
// storage.
CGrowableBuffer::CGrowableBuffer(const CGrowableBuffer& other) {
  Reserve(other.size_);
  Append(other.data_, other.size_);
}

CGrowableBuffer::CGrowableBuffer(CGrowableBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

CGrowableBuffer& CGrowableBuffer::operator=(const CGrowableBuffer& other) {
  if (this != &other) {
    // The copy comes first: if its allocation throws, this buffer still holds its old bytes.
    CGrowableBuffer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CGrowableBuffer& CGrowableBuffer::operator=(CGrowableBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

CGrowableBuffer::~CGrowableBuffer() { Release(); }

void CGrowableBuffer::Append(const void* data, std::size_t size) {
  if (size == 0) return;
  if (size_ + size > capacity_) {
    // Capacity doubles from at least 16: with 10 bytes held in 16, appending 30 needs 40 and gets
    // 64.
    std::size_t grown = capacity_ < 16 ? 16 : capacity_;
    while (grown < size_ + size) grown *= 2;
    // `data` may point into this buffer, so it is copied into the new
    // storage before the old storage is wiped and freed.
    CGrowableBuffer bigger(grown);
    if (size_ > 0) std::memcpy(bigger.data_, data_, size_);
    std::memcpy(bigger.data_ + size_, data, size);
    bigger.size_ = size_ + size;
    *this = std::move(bigger);
    return;
  }
  std::memmove(data_ + size_, data, size);
  size_ += size;
}

void CGrowableBuffer::Clear() {
  // The whole capacity is wiped, and the storage stays for the next Append.
  if (data_ != nullptr) OPENSSL_cleanse(data_, capacity_);
  size_ = 0;
}

// Overwrites data_ without freeing it, so only constructors call it.
void CGrowableBuffer::Reserve(std::size_t capacity) {
  if (capacity == 0) return;
  data_ = static_cast<std::uint8_t*>(::operator new(capacity));
  capacity_ = capacity;
}

void CGrowableBuffer::Release() {
  if (data_ != nullptr) {
    OPENSSL_cleanse(data_, capacity_);
    ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}
