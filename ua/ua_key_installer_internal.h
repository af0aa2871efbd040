// Where the OPC UA instance certificate's private key lives: the key
// provider's protected storage, never a file. Not installed.
#pragma once

#include "instance/private_key_installer.h"
#include "platform/cstring.h"
#include "platform/secure.h"
#include "platform/ssl/key_pair.h"

namespace tovcert::ua {

// UAPrivateKeyInstaller keeps the key under `keyName` ("UA {name}") with
// the key provider, in the toolkit's traditional encoding (PkToBin: PKCS#1
// for RSA, SEC1 for EC), the form in which the OPC UA server reads its
// key: libsecure::keyutils::LoadKeyFromRegistry(keyName, ...) gives exactly
// those bytes back. (RegistryPrivateKeyInstaller stores PKCS#8 instead.)
// The provider keeps the key in the subkey `keyName` of the product's
// registry key (tovutil::GetProductRegistryKey()) in "hklm.ini". Like the
// other installers it holds nothing between calls.
class UAPrivateKeyInstaller : public store::IPrivateKeyInstaller {
 public:
  explicit UAPrivateKeyInstaller(const char* keyName);

  // The key provider's answer for the key name.
  bool IsPrivateKeyInstalled() override;
  // Hands the key's traditional encoding to the key provider. True when it
  // is stored; false for an empty key pair or when the provider failed.
  bool Install(const tovssl::CKeyPair& keyPair) override;
  // Deletes the subkey `keyName` of the product's registry key with
  // everything below it. A missing key or subkey leaves everything as it
  // was.
  void Remove() override;
  // The key provider's FindKey for the key name.
  libsecure::KeyPresence FindPrivateKey() override;
  // FindPrivateKey and, when the key is in place, the key decoded into
  // `keyPair`, from one read of the key store.
  libsecure::KeyPresence LoadPrivateKey(tovssl::CKeyPair& keyPair) override;

 private:
  tovwin::CString KeyName;
};

}  // namespace tovcert::ua
