// The bytes of keys for assertions: a buffer as a string, a key pair's
// PKCS#8 DER, the PKCS#8 DER of the key in a PEM file, and the bytes of a
// key stored in the registry, so that keys read back from different places
// compare byte for byte.
#pragma once

#include <string>

#include "platform/growable_buffer.h"
#include "platform/ssl/key_pair.h"

namespace testing_support {

// The bytes `buffer` holds.
std::string Bytes(const CGrowableBuffer& buffer);

// The PKCS#8 DER of the private key of `keyPair`. Records a test failure
// when the key pair cannot encode it (and gives "").
std::string Pkcs8Of(const tovssl::CKeyPair& keyPair);

// The PKCS#8 DER of the only private key in the PEM file at `path`, read
// with `password` ("" for none); "" when the file holds no key that opens,
// or more than one.
std::string Pkcs8InFile(const std::string& path, const char* password = "");

// The key bytes stored in the registry under `name`, as stored; "" when
// none can be loaded.
std::string StoredKey(const char* name);

}  // namespace testing_support
