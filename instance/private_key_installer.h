// Private key installers: where an instance certificate's private key
// lives. An installer is bound to one key location and answers three
// questions for the instance certificate code: is the key there, write it,
// take it away. It holds no file, registry key or key material between
// calls; every call starts from the disk or the key provider as they are.
//
// Three forms: an encrypted PEM key file whose password comes from a
// password callback, an unencrypted PEM key file, and the key provider's
// protected storage in the registry. They are named in tovcert::store,
// where the feature stores, their first users, and callers name them.
#pragma once

#include <cstdint>

#include "instance/password_callback.h"
#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/secure.h"
#include "platform/ssl/key_pair.h"

namespace tovcert::store {

// IPrivateKeyInstaller is the interface the instance certificate code
// calls; it is destroyed through it.
class TOV_EXPORT IPrivateKeyInstaller {
 public:
  virtual ~IPrivateKeyInstaller();
  // IsPrivateKeyInstalled is true when a usable private key is in place.
  [[nodiscard]] virtual bool IsPrivateKeyInstalled() = 0;
  // Install writes the private key of `keyPair`, replacing any key there.
  // True when the key is stored.
  [[nodiscard]] virtual bool Install(const tovssl::CKeyPair& keyPair) = 0;
  // Remove takes the key away. A missing key is not an error; nothing is
  // reported.
  virtual void Remove() = 0;
  // FindPrivateKey tells apart a key that is in place, one that is absent
  // (or does not open with the current password), and a check that could
  // not be made. IsPrivateKeyInstalled is FindPrivateKey() == kPresent.
  [[nodiscard]] virtual libsecure::KeyPresence FindPrivateKey() = 0;
  // LoadPrivateKey is FindPrivateKey, and when the key is in place it also
  // puts the key into `keyPair`, from the same read (a password is asked
  // for exactly as often as FindPrivateKey asks). `keyPair` is changed only
  // then; it stays as it was when the answer is kPresent but the key cannot
  // be handed over (a stored key the toolkit does not decode).
  [[nodiscard]] virtual libsecure::KeyPresence LoadPrivateKey(tovssl::CKeyPair& keyPair) = 0;
};

// FilePemPrivateKeyInstaller keeps the key in an encrypted PKCS#8 PEM file.
// The password is asked from the callback (with the feature id) each time
// the key is read or written, and wiped when the call ends. An empty
// callback raises std::bad_function_call from those calls, before anything
// is read or written; IsPrivateKeyInstalled on a missing key file answers
// false without asking for the password.
class TOV_EXPORT FilePemPrivateKeyInstaller : public IPrivateKeyInstaller {
 public:
  FilePemPrivateKeyInstaller(const char* keyFileSpec, std::uint32_t featureId,
                             RetrieveInstancePasswordCb passwordCallback);

  // True when the key file exists and, read with the password, yields a
  // private key. A wrong password, a damaged file or a file without a key
  // give false.
  bool IsPrivateKeyInstalled() override;
  // Writes the key encrypted with the password (0600 from the first byte,
  // through a temporary file). False when the write fails or the password
  // is empty. Creates no directory.
  bool Install(const tovssl::CKeyPair& keyPair) override;
  // Deletes the key file, and the temporary files that killed writers of
  // it left behind.
  void Remove() override;
  // kPresent as IsPrivateKeyInstalled; kAbsent when nothing is at the key
  // file's path, or the file reads but yields no key with the password
  // (wrong password, damaged, no key in it); kCheckFailed when the file
  // cannot be read (an I/O error other than "no such file", e.g. EIO,
  // EMFILE, EACCES; a directory or another kind of file at its path; a
  // file over the reader's size limit), and when the callback gives an
  // empty password and no key opens (without a password an encrypted key
  // cannot be checked). The password is asked for only when the file can
  // be read.
  libsecure::KeyPresence FindPrivateKey() override;
  libsecure::KeyPresence LoadPrivateKey(tovssl::CKeyPair& keyPair) override;

 private:
  tovwin::CString KeyFileSpec;
  std::uint32_t FeatureId;
  RetrieveInstancePasswordCb PasswordCallback;
};

// UnencryptedFilePemPrivateKeyInstaller keeps the key in a plain PKCS#8
// PEM file. An encrypted key file reads as not installed through it.
class TOV_EXPORT UnencryptedFilePemPrivateKeyInstaller : public IPrivateKeyInstaller {
 public:
  explicit UnencryptedFilePemPrivateKeyInstaller(const char* keyFileSpec);

  // True when the key file exists and, read without a password, yields a
  // private key.
  bool IsPrivateKeyInstalled() override;
  // Writes the key in the clear (0600 from the first byte, through a
  // temporary file). False when the write fails. Creates no directory.
  bool Install(const tovssl::CKeyPair& keyPair) override;
  // Deletes the key file, and the temporary files that killed writers of
  // it left behind.
  void Remove() override;
  // As for the encrypted form, without a password.
  libsecure::KeyPresence FindPrivateKey() override;
  libsecure::KeyPresence LoadPrivateKey(tovssl::CKeyPair& keyPair) override;

 private:
  tovwin::CString KeyFileSpec;
};

// RegistryPrivateKeyInstaller keeps the key's PKCS#8 encoding in the key
// provider's protected storage under `keyName`, which lies in the subkey
// `keyName` of `registryKeyPath` in "hklm.ini".
class TOV_EXPORT RegistryPrivateKeyInstaller : public IPrivateKeyInstaller {
 public:
  RegistryPrivateKeyInstaller(const char* registryKeyPath, const char* keyName);

  // The key provider's answer for the key name.
  bool IsPrivateKeyInstalled() override;
  // Hands the key to the key provider. True when the provider gives back
  // exactly the bytes handed to it; false for an empty key pair or when
  // the provider failed to store them.
  bool Install(const tovssl::CKeyPair& keyPair) override;
  // Deletes the subkey `keyName` of `registryKeyPath` with everything
  // below it. A missing path or subkey leaves everything as it was.
  void Remove() override;
  libsecure::KeyPresence FindPrivateKey() override;
  libsecure::KeyPresence LoadPrivateKey(tovssl::CKeyPair& keyPair) override;

 private:
  tovwin::CString RegistryKeyPath;
  tovwin::CString KeyName;
};

}  // namespace tovcert::store
