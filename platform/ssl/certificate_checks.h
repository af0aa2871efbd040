// Checks on a certificate that the certificate itself does not answer:
// whether it is for a given key pair, and whether its validity has begun.
#pragma once

#include "platform/export.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"

namespace tovssl {

// IsCertificateForKey is true when the public key of `certificate` is the
// public part of the private key in `keyPair` (same algorithm, parameters
// and key). False for an empty certificate or key pair.
TOV_EXPORT bool IsCertificateForKey(const CCertificate& certificate, const CKeyPair& keyPair);

// IsNotYetValid is true when the certificate's notBefore lies after now,
// and also when it cannot be read (fail closed, as IsExpired does for
// notAfter). Checked to the second, in UTC.
TOV_EXPORT bool IsNotYetValid(const CCertificate& certificate);

}  // namespace tovssl
