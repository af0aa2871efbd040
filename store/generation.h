// Giving feature stores their instance certificates: the password sources
// for the stores' private keys, the generation of one store's certificate
// and the installation of certificates for every store at once.
//
// Every operation that takes a context handle answers an empty handle
// (what CreateContext gives for a feature that is not installed) with its
// neutral value: it touches no file and invokes no callback.
#pragma once

#include <cstdint>

#include "instance/password_callback.h"
#include "platform/export.h"
#include "platform/secure.h"
#include "store/context.h"

namespace tovcert::store {

// DefaultRetrieveInstancePasswordCb is the library's own password callback:
// it asks the secure key provider for the password of `featureId`. Pass it
// wherever a RetrieveInstancePasswordCb is wanted and the key provider is
// to supply the password.
TOV_EXPORT void DefaultRetrieveInstancePasswordCb(std::uint32_t featureId,
                                                  libsecure::CPassword& password);

// GetPassword fills `password` with the key provider's password for the
// context's feature. All instances of one feature share it. An empty
// handle leaves `password` untouched.
TOV_EXPORT void GetPassword(const ContextHandle& context, libsecure::CPassword& password);

// GenerateInstanceCertificate makes sure the store has an instance
// certificate: it creates a new key pair (of the context's key strength)
// and a self-signed certificate valid for `lifespanSeconds` and installs
// them unless the store is complete already. A store whose certificate
// file exists and whose key opens with the callback's password is left
// byte for byte unchanged (the new certificate is discarded); a store with
// a certificate but no usable key loses its certificate, CRL and key
// files, which are then written anew. True when the store's certificate
// file exists at the end. False, with nothing touched and the callback not
// invoked, for an empty handle or a store without instance certificates;
// false when the certificate cannot be created or written. The callback is
// invoked (on this thread) only for an encrypted key; its exceptions, and
// std::bad_function_call from an empty callback, reach the caller.
[[nodiscard]] TOV_EXPORT bool GenerateInstanceCertificate(const ContextHandle& context,
                                            std::uint32_t lifespanSeconds,
                                            RetrieveInstancePasswordCb callback);

// Install gives every instance of every installed store feature an
// instance certificate, as GenerateInstanceCertificate with the lifespan
// GetDefaultLifespanSeconds() (3650 days). Each feature's instance-0
// store directories are laid out; a feature without instance
// certificates gets nothing more. A feature has one instance per
// friendly name, or the one instance 0 when it names none. Failures of
// single stores are ignored; an exception (such as the callback's) ends
// the walk and reaches the caller.
TOV_EXPORT void Install(RetrieveInstancePasswordCb callback);

}  // namespace tovcert::store
