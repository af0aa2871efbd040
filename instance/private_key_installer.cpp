#include "instance/private_key_installer.h"

#include <cerrno>
#include <utility>

#include "instance/password_callback_internal.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/secure.h"
#include "platform/ssl/key_writer.h"
#include "platform/ssl/pem_data.h"

namespace tovcert::store {

namespace {

bool HoldsPrivateKey(const tovssl::pem_data_t& pem) { return !pem.privateKeys.empty(); }

// TakesPrivateKey is HoldsPrivateKey, and hands the file's first key to
// `keyPair` when there is one.
bool TakesPrivateKey(tovssl::pem_data_t pem, tovssl::CKeyPair& keyPair) {
  if (pem.privateKeys.empty()) return false;
  keyPair.SetPrivateKey(std::move(pem.privateKeys.front()));
  return true;
}

bool NothingThere(int error) { return error == ENOENT || error == ENOTDIR; }

// KeyFilePresence is FindPrivateKey of both file forms; `opensKey` reads
// the key file with the toolkit and tells whether a private key opened.
// The toolkit reports a file it could not read as one without a key, so
// the file is also read here to tell the two apart: first (nothing there
// is an absent key, and the password is not asked for), and, when no key
// opened, once more, so that a read that failed in between is not taken
// for a file without a key.
template <typename OpensKey>
libsecure::KeyPresence KeyFilePresence(const tovwin::CString& keyFileSpec, OpensKey opensKey) {
  using libsecure::KeyPresence;
  if (!tovplatform::FileReadable(keyFileSpec)) {
    return NothingThere(errno) ? KeyPresence::kAbsent : KeyPresence::kCheckFailed;
  }
  if (opensKey()) return KeyPresence::kPresent;
  if (tovplatform::FileReadable(keyFileSpec) || NothingThere(errno)) return KeyPresence::kAbsent;
  return KeyPresence::kCheckFailed;
}

// Both file forms remove their key the same way, with what killed writers
// of the key file left behind (the start of a key, perhaps).
void RemoveKeyFile(const tovwin::CString& keyFileSpec) {
  tovplatform::FileDelete(keyFileSpec);
  tovplatform::RemoveStaleTemporaries(keyFileSpec);
}

// Without a password no encrypted key opens, so a key file that yields
// none then tells nothing about the key in it: that check could not be
// made. Taken for an absent key, it would have the installation cleared
// away, and no new key can be written without a password either.
libsecure::KeyPresence WithoutPasswordUnknown(libsecure::KeyPresence presence, bool noPassword) {
  return presence == libsecure::KeyPresence::kAbsent && noPassword
             ? libsecure::KeyPresence::kCheckFailed
             : presence;
}

}  // namespace

IPrivateKeyInstaller::~IPrivateKeyInstaller() = default;

FilePemPrivateKeyInstaller::FilePemPrivateKeyInstaller(const char* keyFileSpec,
                                                       std::uint32_t featureId,
                                                       RetrieveInstancePasswordCb passwordCallback)
    : KeyFileSpec(keyFileSpec), FeatureId(featureId), PasswordCallback(std::move(passwordCallback)) {}

bool FilePemPrivateKeyInstaller::IsPrivateKeyInstalled() {
  return FindPrivateKey() == libsecure::KeyPresence::kPresent;
}

libsecure::KeyPresence FilePemPrivateKeyInstaller::FindPrivateKey() {
  bool noPassword = false;
  const libsecure::KeyPresence presence = KeyFilePresence(KeyFileSpec, [this, &noPassword] {
    return HoldsPrivateKey(_ReadKeyFile(KeyFileSpec, FeatureId, PasswordCallback, &noPassword));
  });
  return WithoutPasswordUnknown(presence, noPassword);
}

libsecure::KeyPresence FilePemPrivateKeyInstaller::LoadPrivateKey(tovssl::CKeyPair& keyPair) {
  bool noPassword = false;
  const libsecure::KeyPresence presence =
      KeyFilePresence(KeyFileSpec, [this, &keyPair, &noPassword] {
        return TakesPrivateKey(
            _ReadKeyFile(KeyFileSpec, FeatureId, PasswordCallback, &noPassword), keyPair);
      });
  return WithoutPasswordUnknown(presence, noPassword);
}

bool FilePemPrivateKeyInstaller::Install(const tovssl::CKeyPair& keyPair) {
  tovplatform::SecretText password;
  _RetrievePassword(PasswordCallback, FeatureId, password);
  return tovssl::WritePrivateKeyPEM(KeyFileSpec, password.c_str(), keyPair);
}

void FilePemPrivateKeyInstaller::Remove() { RemoveKeyFile(KeyFileSpec); }

UnencryptedFilePemPrivateKeyInstaller::UnencryptedFilePemPrivateKeyInstaller(
    const char* keyFileSpec)
    : KeyFileSpec(keyFileSpec) {}

bool UnencryptedFilePemPrivateKeyInstaller::IsPrivateKeyInstalled() {
  return FindPrivateKey() == libsecure::KeyPresence::kPresent;
}

libsecure::KeyPresence UnencryptedFilePemPrivateKeyInstaller::FindPrivateKey() {
  return KeyFilePresence(KeyFileSpec,
                         [this] { return HoldsPrivateKey(tovssl::pem_data_t(KeyFileSpec)); });
}

libsecure::KeyPresence UnencryptedFilePemPrivateKeyInstaller::LoadPrivateKey(
    tovssl::CKeyPair& keyPair) {
  return KeyFilePresence(KeyFileSpec, [this, &keyPair] {
    return TakesPrivateKey(tovssl::pem_data_t(KeyFileSpec), keyPair);
  });
}

bool UnencryptedFilePemPrivateKeyInstaller::Install(const tovssl::CKeyPair& keyPair) {
  return tovssl::WriteUnencryptedPrivateKeyPEM(KeyFileSpec, keyPair);
}

void UnencryptedFilePemPrivateKeyInstaller::Remove() { RemoveKeyFile(KeyFileSpec); }

RegistryPrivateKeyInstaller::RegistryPrivateKeyInstaller(const char* registryKeyPath,
                                                         const char* keyName)
    : RegistryKeyPath(registryKeyPath), KeyName(keyName) {}

bool RegistryPrivateKeyInstaller::IsPrivateKeyInstalled() {
  return libsecure::keyutils::IsPrivateKeyInstalled(KeyName);
}

bool RegistryPrivateKeyInstaller::Install(const tovssl::CKeyPair& keyPair) {
  CGrowableBuffer bytes(16);
  if (!keyPair.PkToBinPKCS8(bytes)) return false;
  // The provider's own save answers whether these very bytes were written
  // (the registry file replaced through a synced temporary file), so the
  // key is not read back and decrypted again to find out; an older key
  // under the same name never counts as stored.
  return libsecure::GetKeyProvider()->SaveKey(bytes, KeyName);
}

void RegistryPrivateKeyInstaller::Remove() {
  // Looked for first with one read of the registry and no lock: a fresh
  // installation removes first, and there is usually nothing to remove.
  tovwin::CString stored;
  stored.Format("%s\\%s", RegistryKeyPath.c_str(), KeyName.c_str());
  tovwin::CRegKey key;
  if (key.Open(tovwin::kRegistryRootFile, stored, tovwin::kRegOpenToRead) == tovwin::kRegFileNotFound) return;
  if (key.Open(tovwin::kRegistryRootFile, RegistryKeyPath, tovwin::kRegOpenToChange) == tovwin::kRegSuccess) {
    key.RecurseDeleteKey(KeyName);
  }
}

libsecure::KeyPresence RegistryPrivateKeyInstaller::FindPrivateKey() {
  return libsecure::keyutils::FindPrivateKey(KeyName);
}

libsecure::KeyPresence RegistryPrivateKeyInstaller::LoadPrivateKey(tovssl::CKeyPair& keyPair) {
  // One read of the key store, whether the key is there or not.
  CGrowableBuffer bytes;
  const libsecure::KeyPresence presence = libsecure::keyutils::LoadPrivateKey(KeyName, bytes);
  if (presence == libsecure::KeyPresence::kPresent) keyPair.BinToPk(bytes);
  return presence;
}

}  // namespace tovcert::store
