// CScopedEvpKey owns one key handle; CKeyPair holds the private key of a
// certificate.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/growable_buffer.h"

// OpenSSL's key type, named here only so that the toolkit can hand keys
// around; callers never look inside.
struct evp_pkey_st;

namespace tovssl {

// CScopedEvpKey owns a key (public, or private with its public part).
// Movable, not copyable; empty when default-constructed or moved from.
class TOV_EXPORT CScopedEvpKey {
 public:
  CScopedEvpKey() = default;
  // Takes over `key` (which may be null).
  explicit CScopedEvpKey(evp_pkey_st* key) : key_(key) {}
  CScopedEvpKey(CScopedEvpKey&& other) noexcept : key_(other.release()) {}
  CScopedEvpKey& operator=(CScopedEvpKey&& other) noexcept;
  CScopedEvpKey(const CScopedEvpKey&) = delete;
  CScopedEvpKey& operator=(const CScopedEvpKey&) = delete;
  ~CScopedEvpKey();

  evp_pkey_st* get() const { return key_; }
  // release gives up ownership and returns the key.
  evp_pkey_st* release() {
    evp_pkey_st* key = key_;
    key_ = nullptr;
    return key;
  }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  evp_pkey_st* key_ = nullptr;
};

// CKeyPair: a private key (with its public part), or empty.
class TOV_EXPORT CKeyPair {
 public:
  // Key strength: 2048 means RSA-2048; other values give RSA of that many
  // bits within 2048-8192, anything else fails key generation.
  using seed_security_t = std::uint32_t;

  // Key type codes of GetPrivateKeyType.
  static constexpr int kNone = 0;
  static constexpr int kRsa = 1;
  static constexpr int kEc = 2;
  static constexpr int kOther = 3;

  CKeyPair() = default;
  CKeyPair(CKeyPair&&) noexcept = default;
  CKeyPair& operator=(CKeyPair&&) noexcept = default;
  CKeyPair(const CKeyPair&) = delete;
  CKeyPair& operator=(const CKeyPair&) = delete;
  ~CKeyPair();

  // SetPrivateKey takes over `key`; `key` is empty afterwards.
  void SetPrivateKey(CScopedEvpKey&& key);
  bool HasPrivateKey() const { return static_cast<bool>(key_); }
  // GetPrivateKeyType: kRsa, kEc, kOther for other kinds, kNone when empty.
  int GetPrivateKeyType() const;
  // IsSupportedStrength is true for the strengths key generation accepts.
  static bool IsSupportedStrength(seed_security_t seed);
  // BinToPk replaces the key with the one DER-encoded in `in`: PKCS#8
  // PrivateKeyInfo, or the key type's traditional form (as PkToBin writes
  // it). False, the pair left as it was, when `in` holds no such key.
  bool BinToPk(const CGrowableBuffer& in);

  // PkToBin fills `out` with the traditional DER form of the key (PKCS#1
  // RSAPrivateKey for RSA, SEC1 for EC); PkToBinPKCS8 with the PKCS#8
  // PrivateKeyInfo DER. On success `out` holds exactly those bytes (what it
  // held before is wiped); false, `out` untouched, when empty.
  [[nodiscard]] bool PkToBin(CGrowableBuffer& out) const;
  [[nodiscard]] bool PkToBinPKCS8(CGrowableBuffer& out) const;

  // GetKey is the key, still owned by the pair; null when empty.
  evp_pkey_st* GetKey() const { return key_.get(); }

 private:
  CScopedEvpKey key_;
};

}  // namespace tovssl
