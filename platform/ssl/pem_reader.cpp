#include "platform/ssl/pem_reader_internal.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <climits>
#include <cstring>
#include <string_view>

#include "platform/ssl/openssl_internal.h"

namespace tovssl::internal {

namespace {

// PemBlock owns what PEM_read_bio_ex hands out. The decoded bytes may be a
// private key, so they live on the secure heap and are wiped when freed.
struct PemBlock {
  PemBlock() = default;
  PemBlock(const PemBlock&) = delete;
  PemBlock& operator=(const PemBlock&) = delete;
  ~PemBlock() {
    OPENSSL_secure_free(name);
    OPENSSL_secure_free(header);
    OPENSSL_secure_clear_free(data, static_cast<std::size_t>(size));
  }

  bool Is(const char* label) const { return std::strcmp(name, label) == 0; }

  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long size = 0;
};

// BlockStart is where the first line at or after `from` that opens a PEM
// block begins; npos when there is none.
std::size_t BlockStart(std::string_view text, std::size_t from) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  for (std::size_t at = text.find(kBegin, from); at != std::string_view::npos;
       at = text.find(kBegin, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return at;
  }
  return std::string_view::npos;
}

bool HasPassword(const char* password) { return password != nullptr && *password != '\0'; }

EvpKeyOwner KeyFromPkcs8(const PKCS8_PRIV_KEY_INFO* info) {
  if (info == nullptr) return {};
  return EvpKeyOwner(EVP_PKCS82PKEY_ex(info, LibraryContext(), nullptr));
}

EvpKeyOwner DecodePkcs8(const unsigned char* der, long size) {
  const unsigned char* cursor = der;
  Pkcs8InfoOwner info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, size));
  return KeyFromPkcs8(info.get());
}

EvpKeyOwner DecodeEncryptedPkcs8(const unsigned char* der, long size, const char* password) {
  const unsigned char* cursor = der;
  X509SigOwner sealed(d2i_X509_SIG(nullptr, &cursor, size));
  if (!sealed) return {};
  // The cipher and key derivation are fetched from the toolkit's context,
  // so schemes outside the default provider (RC2, single DES) stay closed.
  Pkcs8InfoOwner info(PKCS8_decrypt_ex(sealed.get(), password,
                                       static_cast<int>(std::strlen(password)),
                                       LibraryContext(), nullptr));
  return KeyFromPkcs8(info.get());
}

// DecodeTraditional decodes an "RSA PRIVATE KEY" or "EC PRIVATE KEY"
// block, first decrypting it in place when its headers say
// "Proc-Type: 4,ENCRYPTED".
EvpKeyOwner DecodeTraditional(PemBlock& block, int type, const char* password) {
  EVP_CIPHER_INFO cipher;
  if (!PEM_get_EVP_CIPHER_INFO(block.header, &cipher)) return {};
  if (cipher.cipher != nullptr) {
    if (!HasPassword(password)) return {};
    // PEM_do_header decrypts through OpenSSL's default context; refuse any
    // cipher that the toolkit's own context (default provider only) lacks.
    EvpCipherOwner available(
        EVP_CIPHER_fetch(LibraryContext(), EVP_CIPHER_get0_name(cipher.cipher), nullptr));
    if (!available) return {};
    if (!PEM_do_header(&cipher, block.data, &block.size, PasswordCallback,
                       const_cast<char*>(password))) {
      return {};
    }
  }
  const unsigned char* cursor = block.data;
  return EvpKeyOwner(d2i_PrivateKey_ex(type, nullptr, &cursor, block.size, LibraryContext(), nullptr));
}

}  // namespace

X509Owner DecodeCertificate(const unsigned char* der, long size, bool trusted) {
  if (der == nullptr || size <= 0) return {};
  X509* made = X509_new_ex(LibraryContext(), nullptr);
  if (made == nullptr) return {};
  const unsigned char* cursor = der;
  // On failure d2i_* either frees `made` and nulls it, or leaves it to us.
  X509* decoded = trusted ? d2i_X509_AUX(&made, &cursor, size) : d2i_X509(&made, &cursor, size);
  if (decoded == nullptr) {
    X509_free(made);
    return {};
  }
  return X509Owner(decoded);
}

PemReader::PemReader(const std::string& text, const char* password)
    : text_(text), password_(password) {}

bool PemReader::Next(X509Owner& certificate, EvpKeyOwner& key) {
  certificate.reset();
  key.reset();
  while (next_ < text_.size()) {
    const std::size_t start = BlockStart(text_, next_);
    if (start == std::string_view::npos) break;
    // Each block is read on its own, up to the line that opens the next
    // one, so that a block cut short cannot swallow the block after it.
    std::size_t end = BlockStart(text_, start + 1);
    if (end == std::string_view::npos) end = text_.size();
    next_ = end;
    if (end - start > static_cast<std::size_t>(INT_MAX)) continue;
    // A read-only memory BIO over the text itself: no copy of key bytes.
    BioOwner bio(BIO_new_mem_buf(text_.data() + start, static_cast<int>(end - start)));
    if (!bio) break;
    PemBlock block;
    if (PEM_read_bio_ex(bio.get(), &block.name, &block.header, &block.data, &block.size,
                        PEM_FLAG_SECURE | PEM_FLAG_EAY_COMPATIBLE) != 1) {
      continue;  // a block that does not decode is skipped
    }
    if (block.Is(PEM_STRING_X509) || block.Is(PEM_STRING_X509_OLD)) {
      certificate = DecodeCertificate(block.data, block.size, false);
    } else if (block.Is(PEM_STRING_X509_TRUSTED)) {
      certificate = DecodeCertificate(block.data, block.size, true);
    } else if (block.Is(PEM_STRING_PKCS8INF)) {
      key = DecodePkcs8(block.data, block.size);
    } else if (block.Is(PEM_STRING_PKCS8)) {
      if (HasPassword(password_)) key = DecodeEncryptedPkcs8(block.data, block.size, password_);
    } else if (block.Is(PEM_STRING_RSA)) {
      key = DecodeTraditional(block, EVP_PKEY_RSA, password_);
    } else if (block.Is(PEM_STRING_ECPRIVATEKEY)) {
      key = DecodeTraditional(block, EVP_PKEY_EC, password_);
    }
    if (certificate || key) return true;
  }
  next_ = text_.size();
  return false;
}

}  // namespace tovssl::internal
