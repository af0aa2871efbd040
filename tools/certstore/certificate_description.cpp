// The description is built from the library's certificate summary
// (tovcert::CCertificate), so that certstore shows the names and dates as
// the library's callers see them.
#include "certificate_description.h"

#include <ctime>
#include <string>

#include "descriptors/certificate.h"
#include "platform/ssl/certificate.h"
#include "store/certificate_check.h"
#include "store/verification.h"

namespace certstore {

std::int64_t DaysLeft(std::int64_t unixSeconds) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // An hour ago gives (3600 + 86399) / 86400 = 1, hence -1, where plain integer division would
  // truncate to 0. Exactly one day ago is still -1, one second more is -2.
  const std::int64_t diff = unixSeconds - now;
  // Rounded towards minus infinity: a certificate that ends in an hour has
  // 0 days left, one that ended an hour ago -1.
  return diff >= 0 ? diff / 86400 : -((-diff + 86399) / 86400);
}

// StateColour and the check command compare these words literally, and the check treats anything
// but "valid" as critical, so a word changed here has to change there too.
std::string StateName(tovcert::store::VerifyStatus status) {
  using tovcert::store::VerifyStatus;
  switch (status) {
    case VerifyStatus::kPassed: return "valid";
    case VerifyStatus::kNotYetValid: return "not yet valid";
    case VerifyStatus::kExpired: return "expired";
    case VerifyStatus::kBadSignature: return "bad signature";
    case VerifyStatus::kKeyMismatch: return "key mismatch";
    // These three leave the switch together and become "missing", as does a value that matches no
    // case.
    case VerifyStatus::kNotSupported:
    case VerifyStatus::kNoPrivateKey:
    case VerifyStatus::kNoCertificate:
      break;
  }
  return "missing";
}

Colour StateColour(const std::string& state) {
  if (state == "valid") return Colour::kGreen;
  if (state == "missing") return Colour::kYellow;
  return Colour::kRed;
}

nlohmann::json DescribeCertificate(const tovssl::CCertificate& certificate) {
  tovcert::CCertificate summary;
  summary.InitializeFromCert(certificate);
  // Names, thumbprint and dates come from the summary, state and origin from the certificate
  // itself. Each inner pair starts with a string, which makes nlohmann::json build an object and
  // not an array.
  return {{"name", summary.Name.str()},
          {"subject", summary.SubjectRaw.str()},
          {"issuer", summary.IssuerRaw.str()},
          {"thumbprint", summary.Thumbprint.str()},
          {"valid_from", summary.StartDate.ToString().str()},
          {"valid_until", summary.ExpirationDate.ToString().str()},
          {"days_left", DaysLeft(summary.ExpirationDate.GetUnixSeconds())},
          {"state", StateName(tovcert::store::CheckCertificate(certificate))},
          {"origin", OriginName(certificate)}};
}

std::string Thumbprint(const tovssl::CCertificate& certificate) {
  tovwin::CString thumbprint;
  if (!certificate.GetThumbprint(thumbprint)) return "";
  return thumbprint.str();
}

std::string ThumbprintOf(const tovcert::store::ContextHandle& context) {
  tovcert::CCertificate summary;
  // Reads the certificate through its file path; when the summary cannot be filled from it, the
  // caller gets an empty string.
  if (!summary.InitializeFromCert(context->GetInstanceCertificateFileSpec().c_str())) return "";
  return summary.Thumbprint.str();
}

std::string OriginName(const tovssl::CCertificate& certificate) {
  return certificate.IsSelfSigned() ? "self-signed" : "CA-issued";
}

std::string OriginText(const tovssl::CCertificate& certificate) {
  // Tested first, because a self-signed certificate's issuer is its own subject name.
  if (certificate.IsSelfSigned()) return "self-signed";
  return "CA-issued by " + certificate.GetIssuerRaw().str();
}

}  // namespace certstore
