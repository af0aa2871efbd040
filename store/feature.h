// Feature is one store feature: a product feature that talks over secured
// channels and so owns a certificate store on disk. The five store
// features are fixed (see store/feature_list.h); a Feature can also be made
// for any group and name, as store contexts do.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/ssl/key_pair.h"

namespace tovcert::store {

struct TOV_EXPORT Feature {
  // Feature copies `group` and `name` (null is the empty text), takes the
  // default settings below and resolves FriendlyName from the catalogue.
  Feature(const char* group, const char* name, std::uint32_t id);

  // Carried for callers of GetFeatures; the library does not read it.
  bool AuxiliaryFlag = false;
  // When false the store has no instance certificate of its own: the
  // instance certificate operations decline it; its trust store is used.
  bool SupportsInstanceCertificate = true;
  // The instance private key is kept in a password-protected PEM file;
  // when false, in an unencrypted one.
  bool IsPrivateKeyEncrypted = true;
  // Key strength for generated instance key pairs.
  tovssl::CKeyPair::seed_security_t KeySeedSecurity = 2048;
  // The feature serves only this machine: its certificates also name the
  // loopback host names and addresses.
  bool IsLocal = false;
  // Optional first directory level and file-name prefix of the store.
  tovwin::CString Group;
  // The store's directory name and file stem.
  tovwin::CString Name;
  // The feature's catalogue id.
  std::uint32_t Id;
  // The catalogue's display name for Id, resolved at construction.
  tovwin::CString FriendlyName;
  // One entry per instance certificate; instance index i belongs to entry
  // i. Empty means one instance certificate, index 0.
  std::vector<tovwin::CString> InstanceCertificateFriendlyNames;
};

// GetFriendlyName is the catalogue's display name of feature `id`; empty
// when no catalogue row has that id.
TOV_EXPORT tovwin::CString GetFriendlyName(std::uint32_t id);

// GetDefaultLifespanSeconds is the lifespan of instance certificates made
// when all stores are installed at once: 315360000 seconds (3650 days).
TOV_EXPORT std::uint32_t GetDefaultLifespanSeconds();

}  // namespace tovcert::store
