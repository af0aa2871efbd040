/*
 * Each text sits in a function-local static rather than at namespace scope, so a call made while
 * other static objects are being initialised still finds it built.
 */
#include "descriptors/local_host.h"

namespace tovcert {

tovwin::CString GetLocalhostString() {
  static const tovwin::CString text("localhost");
  return text;
}

tovwin::CString GetLocalhostLocaldomainString() {
  static const tovwin::CString text("localhost.localdomain");
  return text;
}

tovwin::CString GetIpv4LocalhostIPString() {
  static const tovwin::CString text("127.0.0.1");
  return text;
}

tovwin::CString GetIpv6LocalhostIPString() {
  static const tovwin::CString text("0:0:0:0:0:0:0:1");
  return text;
}

}  // namespace tovcert
