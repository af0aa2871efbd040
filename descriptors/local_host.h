// The loopback host names and addresses of the local machine, which the
// certificates of local instances carry besides the computer name.
//
// Each function returns a fresh copy that the caller owns. The stored text
// is built on the first call of its function (safe when first calls race)
// and never changes.
#pragma once

#include "platform/cstring.h"
#include "platform/export.h"

namespace tovcert {

// "localhost"
TOV_EXPORT tovwin::CString GetLocalhostString();
// "localhost.localdomain"
TOV_EXPORT tovwin::CString GetLocalhostLocaldomainString();
// "127.0.0.1"
TOV_EXPORT tovwin::CString GetIpv4LocalhostIPString();
// "0:0:0:0:0:0:0:1": the IPv6 loopback address in its uncompressed form,
// as the toolkit reports certificate addresses.
TOV_EXPORT tovwin::CString GetIpv6LocalhostIPString();

}  // namespace tovcert
