// Certificate thumbprints for assertions: the toolkit's own, and the SHA-1
// fingerprint that the openssl command prints, to compare the two.
#pragma once

#include <string>

#include "platform/ssl/certificate.h"

namespace testing_support {

// The toolkit's thumbprint of `certificate`; "" when it has none.
std::string Thumbprint(const tovssl::CCertificate& certificate);

// The thumbprint of the certificate that the toolkit imports from the file
// at `path`; "" when there is none.
std::string ThumbprintOf(const std::string& path);

// `openssl x509 -fingerprint -sha1` of the PEM certificate at `pemPath`,
// hex digits only. Records a test failure when openssl does not succeed.
std::string OpenSslThumbprint(const std::string& pemPath);

}  // namespace testing_support
