// CCriticalSection is a lock that can be waited for with a timeout.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/export.h"

namespace tovthread {

class TOV_EXPORT CCriticalSection {
 public:
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

  CCriticalSection();
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;
  ~CCriticalSection();

  // Lock waits up to `timeoutMs` milliseconds for the lock; kInfinite waits
  // forever. True when the lock is held.
  bool Lock(std::uint32_t timeoutMs = kInfinite);
  void Unlock();

 private:
  std::timed_mutex mutex_;
};

}  // namespace tovthread
