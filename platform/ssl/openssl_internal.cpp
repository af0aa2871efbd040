#include "platform/ssl/openssl_internal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace tovssl::internal {

OSSL_LIB_CTX* LibraryContext() {
  // Built on first use and kept for the life of the process: certificates
  // and keys made in it may outlive any static destructor order.
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made == nullptr || OSSL_PROVIDER_load(made, "default") == nullptr) std::abort();
    return made;
  }();
  return context;
}

ErrorScope::ErrorScope() { ERR_set_mark(); }
ErrorScope::~ErrorScope() { ERR_pop_to_mark(); }

int PasswordCallback(char* buffer, int size, int /*rwflag*/, void* userdata) {
  const char* password = static_cast<const char*>(userdata);
  if (password == nullptr || buffer == nullptr || size <= 0) return -1;
  const std::size_t length = std::strlen(password);
  if (length == 0 || length >= static_cast<std::size_t>(size)) return -1;
  std::memcpy(buffer, password, length);
  return static_cast<int>(length);
}

SecretText::~SecretText() {
  if (text_.capacity() > 0) OPENSSL_cleanse(text_.data(), text_.capacity());
}

bool ReadWholeFile(const char* path, SecretText& out) {
  return tovplatform::ReadFile(path, out.str());
}

bool WriteBioToFile(const char* path, BIO* bio, mode_t mode) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0 || data == nullptr) return false;
  return tovplatform::WriteFileAtomic(path, data, static_cast<std::size_t>(size), mode);
}

BIO* NewSecretMemoryBio() { return BIO_new(BIO_s_secmem()); }

}  // namespace tovssl::internal
