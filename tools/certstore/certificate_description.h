// Describing a certificate the way every listing of certstore does: its
// names, thumbprint, validity with the days left, its state by the
// library's certificate test and where it comes from.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "session.h"
#include "store/context.h"
#include "store/verification.h"

namespace tovssl {
class CCertificate;
}

namespace certstore {

// DaysLeft is the number of whole days from now until `unixSeconds`
// (negative once past).
std::int64_t DaysLeft(std::int64_t unixSeconds);

// StateName is the word for a verification status: "valid", "not yet
// valid", "expired", "bad signature", "key mismatch" (the private key is
// not the certificate's), and "missing" for no certificate or no key that
// opens.
std::string StateName(tovcert::store::VerifyStatus status);
// StateColour is the colour the state is shown in.
Colour StateColour(const std::string& state);

// DescribeCertificate is what every listing shows of one certificate:
// name, subject, issuer, thumbprint, validity with days left, and its
// state by the library's certificate test, and its origin.
nlohmann::json DescribeCertificate(const tovssl::CCertificate& certificate);

// Thumbprint is the certificate's SHA-1 thumbprint, 40 upper-case hex
// digits ("" for an empty certificate).
std::string Thumbprint(const tovssl::CCertificate& certificate);

// ThumbprintOf is the thumbprint of the store's certificate file, or "".
std::string ThumbprintOf(const tovcert::store::ContextHandle& context);

// OriginName is where a certificate comes from: "self-signed" when its
// subject and issuer names are equal, else "CA-issued".
std::string OriginName(const tovssl::CCertificate& certificate);
// OriginText is OriginName with the issuer of a CA-issued certificate:
// "CA-issued by CN=Site CA".
std::string OriginText(const tovssl::CCertificate& certificate);

}  // namespace certstore
