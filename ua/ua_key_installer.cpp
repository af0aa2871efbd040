/*
 * Saving and reading go through libsecure and deleting through the registry, all under the one
 * KeyName, so that Remove deletes what Install stored and LoadPrivateKey decodes.
 */
#include "ua/ua_key_installer_internal.h"

#include "platform/growable_buffer.h"
#include "platform/registry.h"
#include "platform/util.h"

namespace tovcert::ua {

UAPrivateKeyInstaller::UAPrivateKeyInstaller(const char* keyName) : KeyName(keyName) {}

bool UAPrivateKeyInstaller::IsPrivateKeyInstalled() {
  // kCheckFailed gives false here too; a caller that must tell it from an absent key uses
  // FindPrivateKey.
  return FindPrivateKey() == libsecure::KeyPresence::kPresent;
}

bool UAPrivateKeyInstaller::Install(const tovssl::CKeyPair& keyPair) {
  CGrowableBuffer bytes(16);
  if (!keyPair.PkToBin(bytes)) return false;
  return libsecure::GetKeyProvider()->SaveKey(bytes, KeyName);
}

void UAPrivateKeyInstaller::Remove() {
  tovwin::CRegKey key;
  if (key.Open(tovwin::kRegistryRootFile, tovutil::GetProductRegistryKey(),
               tovwin::kRegOpenToChange) == tovwin::kRegSuccess) {
    key.RecurseDeleteKey(KeyName);
  }
}

libsecure::KeyPresence UAPrivateKeyInstaller::FindPrivateKey() {
  return libsecure::keyutils::FindPrivateKey(KeyName);
}

libsecure::KeyPresence UAPrivateKeyInstaller::LoadPrivateKey(tovssl::CKeyPair& keyPair) {
  CGrowableBuffer bytes;
  const libsecure::KeyPresence presence = libsecure::keyutils::LoadPrivateKey(KeyName, bytes);
  // kPresent speaks for the bytes read, not for their decoding, so ExportUACertificate also asks
  // HasPrivateKey. On other answers keyPair stays as it was.
  if (presence == libsecure::KeyPresence::kPresent) keyPair.BinToPk(bytes);
  return presence;
}

}  // namespace tovcert::ua
