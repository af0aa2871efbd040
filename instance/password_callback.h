// RetrieveInstancePasswordCb supplies the password of a feature's instance
// private key. It gets the feature id and fills the password; it runs on
// the caller's thread, inside the operation that needs the password, and
// only there. An empty callback is accepted where it is passed, but
// invoking it raises std::bad_function_call.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/secure.h"

namespace tovcert::store {

using RetrieveInstancePasswordCb = std::function<void(std::uint32_t, libsecure::CPassword&)>;

}  // namespace tovcert::store
