/*
 * Locks and unlocks a std::timed_mutex, which is not recursive: a thread that holds it must not
 * call Lock again, whatever the timeout.
 */
#include "platform/critical_section.h"

#include <chrono>

namespace tovthread {

CCriticalSection::CCriticalSection() = default;
CCriticalSection::~CCriticalSection() = default;

bool CCriticalSection::Lock(std::uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) {
    mutex_.lock();
    return true;
  }
  return mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

void CCriticalSection::Unlock() { mutex_.unlock(); }

}  // namespace tovthread
