// The library's one certificate test. Not installed.
#pragma once

#include <cstdint>

#include "platform/ssl/certificate.h"
#include "store/verification.h"

namespace tovcert::store {

// VerifyCode is the verification status code of a named status (see
// VerifyStatus).
std::uint32_t VerifyCode(VerifyStatus status);

// _VerifyCertificate gives `certificate` its verification status (see
// store/verification.h), in this order: 2 when it has expired; 0 when it
// is not self-signed (a certificate issued by someone else is not checked
// further); 0 when its signature verifies with its own public key, else 3.
// It is CheckCertificate as a number.
std::uint32_t _VerifyCertificate(const tovssl::CCertificate& certificate);

}  // namespace tovcert::store
