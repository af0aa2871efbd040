// libsecure: the secure key provider. It derives the per-feature passwords
// of instance keys and keeps private keys in protected storage in the
// registry. Its one secret is a 32-byte random machine secret, the file
// "machine.secret" in the registry directory (mode 0600 from its first
// byte), created once: processes that start together agree on one secret,
// and an existing secret is never replaced. The secret is used only when
// it and the registry directory are the effective user's and nobody else
// may write them; otherwise no password is derived and nothing is stored.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/growable_buffer.h"
#include "platform/secret_text.h"

namespace libsecure {

// CPassword holds a password, in a SecretText: its storage is wiped when it
// changes or is destroyed; it is never printed.
class TOV_EXPORT CPassword {
 public:
  CPassword();
  explicit CPassword(const char* text);
  CPassword(const CPassword& other);
  CPassword& operator=(const CPassword& other);
  ~CPassword();

  // GetPlainText copies the password into `text`. The caller wipes it.
  void GetPlainText(tovwin::CString& text) const;
  // GetPlainText copies the password into `text`, which wipes it when it
  // goes.
  void GetPlainText(tovplatform::SecretText& text) const;
  // SetPlainText replaces the password.
  void SetPlainText(const char* text);
  bool IsEmpty() const;

 private:
  tovplatform::SecretText text_;
};

// KeyPresence answers "is this key in place?" in three ways, so that a
// check that could not be made is never taken for an absent key (which
// would have a caller delete a working certificate and make a new one).
enum class KeyPresence {
  kPresent,      // the key is stored and opens
  kAbsent,       // there is no such key, or it does not open
  kCheckFailed,  // the check itself failed: I/O error, damaged or unreadable secret or registry
};

// IKeyProvider is the secure key provider's interface.
class TOV_EXPORT IKeyProvider {
 public:
  // 1.
  virtual ~IKeyProvider();
  // 2. SaveKey keeps `bytes` under `name`, encrypted and authenticated.
  // True when stored; false (nothing stored) for an empty name or empty
  // bytes, or when the secret or the registry cannot be written.
  [[nodiscard]] virtual bool SaveKey(const CGrowableBuffer& bytes, const char* name) = 0;
  // 3. LoadKey fills `bytes` with the key stored under `name`. False when
  // there is none or it does not decrypt; `bytes` is then empty.
  [[nodiscard]] virtual bool LoadKey(const char* name, CGrowableBuffer& bytes) = 0;
  // 4. RetrieveInstancePassword fills `password` with the stable password
  // of feature `featureId`: the same in every process of this machine,
  // different for every feature. When no machine secret can be read or
  // created the password is left empty (an empty password encrypts
  // nothing).
  virtual void RetrieveInstancePassword(std::uint32_t featureId, CPassword& password) = 0;
  // 5. HasKey is true when a key stored under `name` exists and decrypts:
  // FindKey(name) == kPresent.
  [[nodiscard]] virtual bool HasKey(const char* name) = 0;
  // 6. FindKey tells whether a key stored under `name` exists and decrypts,
  // or whether that could not be found out. kAbsent only when the key is
  // truly not there (no registry file, no such key, no value) or does not
  // decrypt (changed, cut, copied from another name, sealed under another
  // secret, or no machine secret at all). kCheckFailed when the check
  // cannot be made: the registry or the secret cannot be read (an I/O
  // error, no file descriptor left, a registry over 64 MiB), the secret is
  // damaged (not 32 bytes), either one or the registry directory is not
  // the effective user's or may be written by others, or the registry file
  // is damaged and the key does not open from what could be read of it. It
  // only reads: it never creates, replaces or changes a file.
  [[nodiscard]] virtual KeyPresence FindKey(const char* name) = 0;
};

// GetKeyProvider is the process's key provider (never null).
TOV_EXPORT IKeyProvider* GetKeyProvider();

namespace keyutils {

// SaveKeyToRegistry keeps `bytes` under `name`: the value "Key" of the
// subkey `name` below Software\{company}\{product}\{version} in "hklm.ini",
// encrypted and authenticated with AES-256-GCM. Reports nothing.
TOV_EXPORT void SaveKeyToRegistry(CGrowableBuffer bytes, const char* name);
// IsPrivateKeyInstalled is true when that value exists and decrypts:
// FindPrivateKey(name) == kPresent.
[[nodiscard]] TOV_EXPORT bool IsPrivateKeyInstalled(const char* name);
// FindPrivateKey is the key provider's FindKey for `name`.
[[nodiscard]] TOV_EXPORT KeyPresence FindPrivateKey(const char* name);
// LoadKeyFromRegistry gives the stored key back to the server.
[[nodiscard]] TOV_EXPORT bool LoadKeyFromRegistry(const char* name, CGrowableBuffer& bytes);
// LoadPrivateKey is LoadKeyFromRegistry and FindPrivateKey in one read of
// the registry: kPresent with the key in `bytes`; otherwise what
// FindPrivateKey answers, with `bytes` empty.
[[nodiscard]] TOV_EXPORT KeyPresence LoadPrivateKey(const char* name, CGrowableBuffer& bytes);
// RetrieveExistingInstancePassword is the key provider's
// RetrieveInstancePassword for a caller that only looks: it derives the
// same password from the machine secret, but creates neither the secret
// nor the registry directory; without a secret the password is empty (no
// key made on this machine would open with it anyway).
TOV_EXPORT void RetrieveExistingInstancePassword(std::uint32_t featureId, CPassword& password);

}  // namespace keyutils
}  // namespace libsecure
