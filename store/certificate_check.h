// The store's judgement of one certificate, for certificates that come
// from outside a store: a file a user shows, a peer certificate offered
// for a trust store.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/ssl/certificate.h"
#include "store/verification.h"

namespace tovcert::store {

// CheckCertificate is the store's one certificate test, in this order:
// kExpired when `certificate` has expired (or its end of validity cannot
// be read, as for an empty certificate); kBadSignature when it is
// self-signed and its own public key does not verify its signature (the
// signature of a certificate issued by someone else is not examined);
// kNotYetValid when its validity has not begun (or its beginning cannot
// be read); otherwise kPassed. It answers nothing else.
[[nodiscard]] TOV_EXPORT VerifyStatus CheckCertificate(const tovssl::CCertificate& certificate);

// VerifyCertificate gives `certificate` its verification status (see
// store/verification.h) by the same test that the import check and the
// trust store apply: CheckCertificate as a number, kVerifyExpired when it
// has expired (or its end of validity cannot be read, as for an empty
// certificate), kVerifyBadSignature when it is self-signed and its own
// public key does not verify its signature, otherwise kVerifyPassed (a
// certificate not valid yet included). It never answers
// kVerifyNothingToTest.
TOV_EXPORT std::uint32_t VerifyCertificate(const tovssl::CCertificate& certificate);

}  // namespace tovcert::store
