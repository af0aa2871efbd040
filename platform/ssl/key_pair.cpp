#include "platform/ssl/key_pair.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <limits>

#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"

namespace tovssl {

CScopedEvpKey& CScopedEvpKey::operator=(CScopedEvpKey&& other) noexcept {
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = other.release();
  }
  return *this;
}

CScopedEvpKey::~CScopedEvpKey() { EVP_PKEY_free(key_); }

CKeyPair::~CKeyPair() = default;

void CKeyPair::SetPrivateKey(CScopedEvpKey&& key) { key_ = std::move(key); }

int CKeyPair::GetPrivateKeyType() const {
  if (!key_) return kNone;
  if (EVP_PKEY_is_a(key_.get(), "RSA")) return kRsa;
  if (EVP_PKEY_is_a(key_.get(), "EC")) return kEc;
  return kOther;
}

namespace {

// Fill replaces the contents of `out` with the DER bytes of `der` (which
// wipes them when it goes); false, leaving `out` as it was, when encoding
// failed.
bool Fill(const DerOwner& der, CGrowableBuffer& out) {
  if (der.empty()) return false;
  out.Clear();
  out.Append(der.data(), der.size());
  return true;
}

}  // namespace

bool CKeyPair::BinToPk(const CGrowableBuffer& in) {
  if (in.IsEmpty() || in.GetSize() > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
    return false;
  }
  internal::ErrorScope errors;
  // d2i_AutoPrivateKey tells PKCS#8 from the traditional forms by the
  // structure. Bytes after the key are no part of it: such input is refused.
  const unsigned char* cursor = in.GetData();
  EvpKeyOwner key(d2i_AutoPrivateKey_ex(nullptr, &cursor, static_cast<long>(in.GetSize()),
                                        internal::LibraryContext(), nullptr));
  if (!key || cursor != in.GetData() + in.GetSize()) return false;
  key_ = CScopedEvpKey(key.release());
  return true;
}

bool CKeyPair::PkToBin(CGrowableBuffer& out) const {
  if (!key_) return false;
  internal::ErrorScope errors;
  // i2d_PrivateKey writes the key type's own structure: PKCS#1 for RSA,
  // SEC1 for EC.
  unsigned char* der = nullptr;
  const int size = i2d_PrivateKey(key_.get(), &der);
  return Fill(DerOwner(der, size), out);
}

bool CKeyPair::PkToBinPKCS8(CGrowableBuffer& out) const {
  if (!key_) return false;
  internal::ErrorScope errors;
  Pkcs8InfoOwner info(EVP_PKEY2PKCS8(key_.get()));
  if (!info) return false;
  unsigned char* der = nullptr;
  const int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  return Fill(DerOwner(der, size), out);
}

}  // namespace tovssl
