/*
 * Brings keys from a key pair, a PEM file or the registry to plain strings; Pkcs8InFile moves its
 * parsed key into a fresh pair so that Pkcs8Of encodes it like any other.
 */
#include "tests/support/key_bytes.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/secure.h"
#include "platform/ssl/pem_data.h"

namespace testing_support {

std::string Bytes(const CGrowableBuffer& buffer) {
  // Passing the size keeps zero bytes inside a key from ending the string early.
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

std::string Pkcs8Of(const tovssl::CKeyPair& keyPair) {
  CGrowableBuffer bytes;
  EXPECT_TRUE(keyPair.PkToBinPKCS8(bytes));
  return Bytes(bytes);
}

std::string Pkcs8InFile(const std::string& path, const char* password) {
  tovssl::pem_data_t pem(path.c_str(), password);
  if (pem.privateKeys.size() != 1) return "";
  tovssl::CKeyPair keyPair;
  keyPair.SetPrivateKey(std::move(pem.privateKeys.front()));
  return Pkcs8Of(keyPair);
}

std::string StoredKey(const char* name) {
  CGrowableBuffer bytes;
  if (!libsecure::keyutils::LoadKeyFromRegistry(name, bytes)) return "";
  return Bytes(bytes);
}

}  // namespace testing_support
