// CGrowableBuffer is an owned, copyable run of bytes that grows as bytes
// are appended. It is used for key material, so its storage is wiped
// whenever it is released or reallocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

class TOV_EXPORT CGrowableBuffer {
 public:
  // `initialSize` is the capacity reserved up front; the buffer starts empty.
  explicit CGrowableBuffer(std::size_t initialSize = 0);
  CGrowableBuffer(const CGrowableBuffer& other);
  CGrowableBuffer(CGrowableBuffer&& other) noexcept;
  CGrowableBuffer& operator=(const CGrowableBuffer& other);
  CGrowableBuffer& operator=(CGrowableBuffer&& other) noexcept;
  ~CGrowableBuffer();

  // Append copies `size` bytes to the end; they may be bytes of this
  // buffer itself.
  void Append(const void* data, std::size_t size);
  // Clear wipes the bytes and empties the buffer.
  void Clear();

  const std::uint8_t* GetData() const { return data_; }
  std::uint8_t* GetData() { return data_; }
  std::size_t GetSize() const { return size_; }
  bool IsEmpty() const { return size_ == 0; }

 private:
  // Reserve gives a buffer that has no storage yet `capacity` bytes of it.
  void Reserve(std::size_t capacity);
  void Release();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};
