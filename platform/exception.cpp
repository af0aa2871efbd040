/*
 * Carries a numeric code; what() gives the same text for every code.
 */
#include "platform/exception.h"

namespace tovplatform {

CException::~CException() = default;

void CException::Throw(long code) { throw CException(code); }

const char* CException::what() const noexcept { return "platform exception"; }

}  // namespace tovplatform
