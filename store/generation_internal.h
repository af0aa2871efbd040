// The instance certificate record of a store, for the store operations
// that work on the instance certificate. Not installed.
#pragma once

#include <memory>

#include "instance/cert_instance.h"
#include "instance/password_callback.h"
#include "store/context.h"

namespace tovcert::store {

// _CreateCertInstanceInfo describes the context's instance certificate:
// its paths, the extension ".pem", and the key installer the context calls
// for, an encrypted PEM key file whose installer keeps `callback`, or an
// unencrypted one. The callback is not invoked here. Null for an empty
// handle.
std::unique_ptr<CCertInstance::cert_instance_info_t> _CreateCertInstanceInfo(
    const ContextHandle& context, RetrieveInstancePasswordCb callback);

}  // namespace tovcert::store
