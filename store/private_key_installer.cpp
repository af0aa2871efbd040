#include "store/private_key_installer.h"

#include <cstring>
#include <utility>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/secure.h"
#include "platform/ssl/key_writer.h"
#include "platform/ssl/pem_data.h"

namespace tovcert::store {

namespace {

// A password in plain text that is wiped when it goes out of scope, also
// when the scope is left by an exception.
struct ScopedPasswordText {
  ScopedPasswordText() = default;
  ScopedPasswordText(const ScopedPasswordText&) = delete;
  ScopedPasswordText& operator=(const ScopedPasswordText&) = delete;
  ~ScopedPasswordText() { text.Wipe(); }

  tovwin::CString text;
};

// Asks `callback` for the password of `featureId` into `password`. An
// empty callback throws std::bad_function_call here, before any file is
// touched.
void RetrievePassword(const RetrieveInstancePasswordCb& callback, std::uint32_t featureId,
                      ScopedPasswordText& password) {
  libsecure::CPassword secret("");
  callback(featureId, secret);
  secret.GetPlainText(password.text);
}

bool HoldsPrivateKey(const tovssl::pem_data_t& pem) { return !pem.privateKeys.empty(); }

// Both file forms remove their key the same way.
void RemoveKeyFile(const tovwin::CString& keyFileSpec) { tovplatform::FileDelete(keyFileSpec); }

constexpr int kOpenToChange = 0;

}  // namespace

IPrivateKeyInstaller::~IPrivateKeyInstaller() = default;

FilePemPrivateKeyInstaller::FilePemPrivateKeyInstaller(const char* keyFileSpec,
                                                       std::uint32_t featureId,
                                                       RetrieveInstancePasswordCb passwordCallback)
    : KeyFileSpec(keyFileSpec), FeatureId(featureId), PasswordCallback(std::move(passwordCallback)) {}

bool FilePemPrivateKeyInstaller::IsPrivateKeyInstalled() {
  if (!tovplatform::FileExists(KeyFileSpec)) return false;
  ScopedPasswordText password;
  RetrievePassword(PasswordCallback, FeatureId, password);
  return HoldsPrivateKey(tovssl::pem_data_t(KeyFileSpec, password.text));
}

bool FilePemPrivateKeyInstaller::Install(const tovssl::CKeyPair& keyPair) {
  ScopedPasswordText password;
  RetrievePassword(PasswordCallback, FeatureId, password);
  return tovssl::WritePrivateKeyPEM(KeyFileSpec, password.text, keyPair);
}

void FilePemPrivateKeyInstaller::Remove() { RemoveKeyFile(KeyFileSpec); }

UnencryptedFilePemPrivateKeyInstaller::UnencryptedFilePemPrivateKeyInstaller(
    const char* keyFileSpec)
    : KeyFileSpec(keyFileSpec) {}

bool UnencryptedFilePemPrivateKeyInstaller::IsPrivateKeyInstalled() {
  if (!tovplatform::FileExists(KeyFileSpec)) return false;
  return HoldsPrivateKey(tovssl::pem_data_t(KeyFileSpec));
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
  libsecure::keyutils::SaveKeyToRegistry(bytes, KeyName);
  // The provider reports nothing, so read the key back: only the bytes just
  // handed over count as stored (an older key under the same name does not).
  CGrowableBuffer stored;
  return libsecure::keyutils::LoadKeyFromRegistry(KeyName, stored) &&
         stored.GetSize() == bytes.GetSize() &&
         std::memcmp(stored.GetData(), bytes.GetData(), bytes.GetSize()) == 0;
}

void RegistryPrivateKeyInstaller::Remove() {
  tovwin::CRegKey key;
  if (key.Open(tovwin::kRegistryRootFile, RegistryKeyPath, kOpenToChange) == tovwin::kRegSuccess) {
    key.RecurseDeleteKey(KeyName);
  }
}

// Until the installers tell a failed check apart, a key that does not
// answer as installed counts as absent.
libsecure::KeyPresence FilePemPrivateKeyInstaller::FindPrivateKey() {
  return IsPrivateKeyInstalled() ? libsecure::KeyPresence::kPresent
                                 : libsecure::KeyPresence::kAbsent;
}
libsecure::KeyPresence UnencryptedFilePemPrivateKeyInstaller::FindPrivateKey() {
  return IsPrivateKeyInstalled() ? libsecure::KeyPresence::kPresent
                                 : libsecure::KeyPresence::kAbsent;
}
libsecure::KeyPresence RegistryPrivateKeyInstaller::FindPrivateKey() {
  return libsecure::keyutils::FindPrivateKey(KeyName);
}

}  // namespace tovcert::store
