// tovcert::CCertificate is the summary of one X.509 certificate that the
// library hands to its callers: issuer and subject, display name,
// thumbprint, validity and version, and the file it was read from. It is a
// plain value; it holds no toolkit object and no open resource, so it stays
// valid after the certificate it came from is gone.
//
// Not to be confused with tovssl::CCertificate, the toolkit's certificate
// object from which a summary is filled.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/timestamp.h"

namespace tovssl {
class CCertificate;
}

namespace tovcert {

class TOV_EXPORT CCertificate {
 public:
  // Empty texts, NamedByThumbprint false, both dates unset, version 0.
  CCertificate();
  // Copying carries the eight compared fields only (see operator=): a copy
  // starts empty and then takes those from `other`.
  CCertificate(const CCertificate& other);
  // operator= copies FilePath, GeneralListEntry, Name, GeneralText,
  // Thumbprint, GeneralExtraText, StartDate and ExpirationDate. The target
  // keeps its own NamedByThumbprint, IssuerRaw, SubjectRaw and X509Version.
  CCertificate& operator=(const CCertificate& other);
  ~CCertificate() = default;

  // operator== is true when the same eight fields are equal: texts exactly
  // (case matters), dates by time stamp equality. The other four fields
  // take no part.
  bool operator==(const CCertificate& other) const;
  bool operator!=(const CCertificate& other) const { return !(*this == other); }

  // SetThumbprint and SetExpirationDate replace that one field.
  void SetThumbprint(const tovwin::CString& thumbprint);
  void SetExpirationDate(const tovplatform::CTimeStamp& expiration);

  // InitializeFromCert fills the summary from `certificate` and returns
  // true. NamedByThumbprint becomes false and FilePath empty.
  // GeneralListEntry and GeneralExtraText are left as they were when the
  // certificate has no value for them; every other field is replaced.
  bool InitializeFromCert(const tovssl::CCertificate& certificate);
  // InitializeFromCert reads the certificate file at `path` (DER or PEM)
  // and fills the summary from it, with FilePath = `path` as given.
  // NamedByThumbprint is true when the file name, less its last four
  // characters, is the thumbprint (case ignored). False when the file
  // cannot be imported or `path` is null: NamedByThumbprint is then false
  // and every other field keeps its value.
  [[nodiscard]] bool InitializeFromCert(const char* path);

  // Fields, in this order.
  bool NamedByThumbprint;
  tovwin::CString IssuerRaw;         // RFC 2253 issuer name
  tovwin::CString SubjectRaw;        // RFC 2253 subject name
  tovwin::CString FilePath;          // the file filled from; empty otherwise
  tovwin::CString GeneralListEntry;  // the first subjectAltName IP address
  tovwin::CString Name;              // CN, else O, else OU, else "<unknown>"
  tovwin::CString GeneralText;       // the subjectAltName URI
  tovwin::CString Thumbprint;        // SHA-1 of the DER encoding, hex
  tovwin::CString GeneralExtraText;  // the Netscape comment
  tovplatform::CTimeStamp StartDate;
  tovplatform::CTimeStamp ExpirationDate;
  std::int64_t X509Version;
};

}  // namespace tovcert
