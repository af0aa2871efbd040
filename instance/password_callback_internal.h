// Asking a password callback for a feature's password, and reading a key
// file with it. Not installed.
#pragma once

#include <cstdint>

#include "instance/password_callback.h"
#include "platform/secret_text.h"
#include "platform/ssl/pem_data.h"

namespace tovcert::store {

// _RetrievePassword asks `callback` for the password of feature
// `featureId` and puts its plain text into `password`, which wipes it when
// it goes (also when the scope is left by an exception). An empty callback
// throws std::bad_function_call here, before any file is touched.
void _RetrievePassword(const RetrieveInstancePasswordCb& callback, std::uint32_t featureId,
                       tovplatform::SecretText& password);

// _ReadKeyFile reads the PEM file `keyFileSpec` with the password that
// `callback` gives for feature `featureId` (asked for on every call, also
// when the file is missing). The password is wiped before it returns.
// When `noPassword` is given, it tells whether the callback gave an empty
// password (with which no encrypted key opens).
tovssl::pem_data_t _ReadKeyFile(const char* keyFileSpec, std::uint32_t featureId,
                                const RetrieveInstancePasswordCb& callback,
                                bool* noPassword = nullptr);

}  // namespace tovcert::store
