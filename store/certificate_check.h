// The store's judgement of one certificate, for certificates that come
// from outside a store: a file a user shows, a peer certificate offered
// for a trust store.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/ssl/certificate.h"

namespace tovcert::store {

// VerifyCertificate gives `certificate` its verification status (see
// store/verification.h) by the same test that the import check and the
// trust store apply: kVerifyExpired when it has expired (or its end of
// validity cannot be read, as for an empty certificate), kVerifyBadSignature
// when it is self-signed and its own public key does not verify its
// signature, otherwise kVerifyPassed. It never answers kVerifyNothingToTest.
TOV_EXPORT std::uint32_t VerifyCertificate(const tovssl::CCertificate& certificate);

}  // namespace tovcert::store
