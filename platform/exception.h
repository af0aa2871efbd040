// CException is the platform's exception. libcert raises it with code -1
// only: when its module object cannot be created, and as an internal signal
// inside operations that turn it into a failure result themselves.
#pragma once

#include <exception>

#include "platform/export.h"

namespace tovplatform {

class TOV_EXPORT CException : public std::exception {
 public:
  explicit CException(long code) : code_(code) {}
  ~CException() override;

  // Throw raises a CException carrying `code`.
  [[noreturn]] static void Throw(long code);

  long GetCode() const { return code_; }
  const char* what() const noexcept override;

 private:
  long code_;
};

}  // namespace tovplatform
