// certificateinfo_t and commoninfo_t are the two records in which the
// toolkit takes the contents of a new certificate and reports those of an
// existing one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/cstring.h"
#include "platform/export.h"

namespace tovssl {

// certificateinfo_t: the general information of a certificate, fields in
// this order.
struct TOV_EXPORT certificateinfo_t {
  tovwin::CString URI;                          // 1. subjectAltName URI (the first one)
  std::vector<tovwin::CString> DNSNames;        // 2. subjectAltName DNS names
  std::vector<tovwin::CString> IPAddresses;     // 3. subjectAltName IP addresses, as text
  tovwin::CString DNS;                          // 4. the single DNS name (the first one)
  tovwin::CString NetscapeComment;              // 5. nsComment
  std::int32_t ValidForSec = 0;                 // 6. validity in seconds

  void SetURI(const char* uri) { URI = uri; }
  void SetDNS(const char* dns) { DNS = dns; }
  void SetDNSCollection(std::initializer_list<tovwin::CString> names) { DNSNames.assign(names); }
  void SetIPCollection(std::initializer_list<tovwin::CString> addresses) {
    IPAddresses.assign(addresses);
  }
  void SetNetscapeComment(const char* comment) { NetscapeComment = comment; }
  void SetValidForSec(int seconds) { ValidForSec = seconds; }
};

// commoninfo_t: the subject (or issuer) name, fields in this order. Each
// non-empty field is one attribute of the name; empty ones are left out.
struct TOV_EXPORT commoninfo_t {
  tovwin::CString Organization;        // 1. O
  tovwin::CString OrganizationalUnit;  // 2. OU
  tovwin::CString Locality;            // 3. L
  tovwin::CString State;               // 4. ST
  tovwin::CString Country;             // 5. C
  tovwin::CString CommonName;          // 6. CN
  tovwin::CString DomainComponent;     // 7. DC

  void SetOrganization(const char* text) { Organization = text; }
  void SetOrganizationalUnit(const char* text) { OrganizationalUnit = text; }
  void SetLocality(const char* text) { Locality = text; }
  void SetState(const char* text) { State = text; }
  void SetCountry(const char* text) { Country = text; }
  void SetCommonName(const char* text) { CommonName = text; }
  void SetDomainName(const char* text) { DomainComponent = text; }
};

}  // namespace tovssl
