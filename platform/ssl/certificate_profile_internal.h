// What every certificate the toolkit makes or requests says about its
// holder: the subject name, the subjectAltName and the fixed usage
// extensions. Shared by certificate creation and certificate requests, so
// that a certificate a CA issues for a request names the holder exactly as
// a self-signed one does. Internal to the toolkit.
#pragma once

#include "platform/ssl/certificate_info.h"
#include "platform/ssl/owners_internal.h"

namespace tovssl::internal {

// Extension values in OpenSSL's configuration syntax. A self-signed
// application certificate also carries keyCertSign: without it OpenSSL and
// several OPC UA stacks do not see it as self-signed. A certificate a CA
// issues must not: keyCertSign belongs to CA certificates only (RFC 5280,
// and the OPC UA profile asks for it on self-signed certificates only).
inline constexpr char kBasicConstraints[] = "critical,CA:FALSE";
inline constexpr char kKeyUsageIssued[] =
    "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment";
inline constexpr char kKeyUsageSelfSigned[] =
    "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign";
inline constexpr char kExtendedKeyUsage[] = "serverAuth,clientAuth";

// BuildSubjectName makes the name of `subject`: each non-empty field one
// attribute, from the most general (DC) to the most specific (CN). Empty
// when a field cannot be encoded (a country that is not two letters).
X509NameOwner BuildSubjectName(const commoninfo_t& subject);

// BuildSubjectAltNames sets `names` to the URI, the DNS names (the single
// one first, repeats of it left out) and the IP addresses, as iPAddress
// entries, of `general`; empty texts are left out, and `names` stays null
// when nothing is set. False when a text cannot be encoded (a name outside
// ASCII, an address that is not IPv4 or IPv6).
bool BuildSubjectAltNames(const certificateinfo_t& general, GeneralNamesOwner& names);

}  // namespace tovssl::internal
