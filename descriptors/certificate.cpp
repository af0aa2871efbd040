/*
 * Fills a plain summary of an X.509 certificate from the toolkit's object, and copies and compares
 * such summaries. Filling from a path imports the file into a temporary toolkit object and hands
 * that to the object overload, so both routes derive the fields in one place. Only the path route
 * records where the certificate came from.
 */
#include "descriptors/certificate.h"

#include <strings.h>

#include <cstring>

#include "platform/path.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_info.h"

namespace tovcert {

namespace {

// True when `fileName` is `thumbprint` (case ignored) followed by exactly
// four more characters, as in "<thumbprint>.der".
bool IsNamedBy(const char* fileName, const tovwin::CString& thumbprint) {
  const std::size_t length = std::strlen(fileName);
  const auto stem = static_cast<std::size_t>(thumbprint.GetLength());
  // The first test keeps length - 4 from wrapping on names shorter than four characters. With a
  // 40-character thumbprint only a 44-character name can match, and its last four characters are
  // not looked at.
  return length >= 4 && length - 4 == stem && strncasecmp(fileName, thumbprint.c_str(), stem) == 0;
}

}  // namespace

CCertificate::CCertificate()
    : NamedByThumbprint(false), StartDate(false), ExpirationDate(false), X509Version(0) {}

// Delegates to the default constructor first because the assignment skips NamedByThumbprint and
// X509Version, which would otherwise stay uninitialised in the copy.
CCertificate::CCertificate(const CCertificate& other) : CCertificate() { *this = other; }

CCertificate& CCertificate::operator=(const CCertificate& other) {
  if (this == &other) return *this;
  FilePath = other.FilePath;
  GeneralListEntry = other.GeneralListEntry;
  Name = other.Name;
  GeneralText = other.GeneralText;
  Thumbprint = other.Thumbprint;
  GeneralExtraText = other.GeneralExtraText;
  StartDate = other.StartDate;
  ExpirationDate = other.ExpirationDate;
  return *this;
}

// Covers the same fields as operator=, so a field added to one list needs adding to the other.
bool CCertificate::operator==(const CCertificate& other) const {
  return FilePath == other.FilePath && GeneralListEntry == other.GeneralListEntry &&
         Name == other.Name && GeneralText == other.GeneralText &&
         Thumbprint == other.Thumbprint && GeneralExtraText == other.GeneralExtraText &&
         StartDate == other.StartDate && ExpirationDate == other.ExpirationDate;
}

void CCertificate::SetThumbprint(const tovwin::CString& thumbprint) { Thumbprint = thumbprint; }

void CCertificate::SetExpirationDate(const tovplatform::CTimeStamp& expiration) {
  ExpirationDate = expiration;
}

bool CCertificate::InitializeFromCert(const tovssl::CCertificate& certificate) {
  NamedByThumbprint = false;
  FilePath.Empty();

  tovssl::certificateinfo_t general;
  tovssl::commoninfo_t subject;
  certificate.GetGeneral(general);
  certificate.GetSubject(subject);
  // An empty certificate has no thumbprint: the summary's is then empty.
  (void)certificate.GetThumbprint(Thumbprint);
  StartDate = tovplatform::CTimeStamp(certificate.GetStart());
  ExpirationDate = tovplatform::CTimeStamp(certificate.GetStop());

  if (!subject.CommonName.IsEmpty()) {
    Name = subject.CommonName;
  } else if (!subject.Organization.IsEmpty()) {
    Name = subject.Organization;
  } else if (!subject.OrganizationalUnit.IsEmpty()) {
    Name = subject.OrganizationalUnit;
  } else {
    Name = "<unknown>";
  }
  // A certificate without an IP address or a comment keeps what an earlier
  // fill put there.
  if (!general.IPAddresses.empty()) GeneralListEntry = general.IPAddresses.front();
  // Assigned without a test, unlike its two neighbours: a certificate without a URI clears the
  // text of an earlier fill.
  GeneralText = general.URI;
  if (!general.NetscapeComment.IsEmpty()) GeneralExtraText = general.NetscapeComment;

  IssuerRaw = certificate.GetIssuerRaw();
  SubjectRaw = certificate.GetSubjectRaw();
  X509Version = certificate.GetX509Version();
  return true;
}

bool CCertificate::InitializeFromCert(const char* path) {
  NamedByThumbprint = false;
  tovssl::CCertificate certificate;
  if (path == nullptr || !certificate.Import(path)) return false;
  // Has to run before the two assignments below, since it empties FilePath, resets the flag and
  // sets the Thumbprint that the file name is compared with.
  InitializeFromCert(certificate);
  FilePath = path;
  // The file name is the end of `path`, so it ends with its NUL.
  NamedByThumbprint = IsNamedBy(tovplatform::FileNameOf(path).data(), Thumbprint);
  return true;
}

}  // namespace tovcert
