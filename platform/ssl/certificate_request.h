// tovssl::CCertificateRequest is a PKCS#10 certification request: what the
// holder of a key pair sends to a certification authority (CA) to have a
// certificate issued for that key. It carries the public key only; the
// private key signs it and never leaves the key pair. No operation throws,
// prompts for a password or writes to a terminal.
#pragma once

#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/ssl/certificate_info.h"
#include "platform/ssl/key_pair.h"

// OpenSSL's request type; callers never look inside.
struct X509_req_st;

namespace tovssl {

class TOV_EXPORT CCertificateRequest {
 public:
  // An empty request: ToPEM and ExportPEM refuse it.
  CCertificateRequest() = default;
  CCertificateRequest(CCertificateRequest&& other) noexcept;
  CCertificateRequest& operator=(CCertificateRequest&& other) noexcept;
  CCertificateRequest(const CCertificateRequest&) = delete;
  CCertificateRequest& operator=(const CCertificateRequest&) = delete;
  ~CCertificateRequest();

  bool IsEmpty() const { return request_ == nullptr; }

  // CreateSha256 makes a request for the public key of `keyPair`, signed
  // with its private key (SHA-256), for the holder that `subject` and
  // `general` describe, the same way CCertificate::CreateSha256 puts them
  // into a certificate:
  //   subject      each non-empty field of `subject`, one attribute each
  //   extensions   requested from the CA (PKCS#9 extensionRequest):
  //                subjectAltName with the URI, the DNS names (DNS first)
  //                and the IP addresses, as iPAddress entries, of
  //                `general` (left out when it names none);
  //                basicConstraints critical CA:FALSE; keyUsage critical
  //                digitalSignature, nonRepudiation, keyEncipherment,
  //                dataEncipherment; extendedKeyUsage serverAuth,
  //                clientAuth
  // keyCertSign, which self-signed certificates carry, is not requested:
  // it belongs to CA certificates. The Netscape comment and the validity
  // of `general` are not part of a request (the CA sets the validity).
  // The request is verified with the key before it is kept. False, with
  // this request left as it was, when `keyPair` is empty, a name or
  // address cannot be encoded (a DNS name or URI outside ASCII, an address
  // that is not IPv4 or IPv6, a country that is not two letters) or the key
  // cannot sign with SHA-256.
  [[nodiscard]] bool CreateSha256(const certificateinfo_t& general, const commoninfo_t& subject,
                    const CKeyPair& keyPair);

  // ToPEM sets `text` to the request as one PEM block ("-----BEGIN
  // CERTIFICATE REQUEST-----"), as `openssl req` reads it. False, with
  // `text` emptied, for an empty request.
  [[nodiscard]] bool ToPEM(tovwin::CString& text) const;

  // ExportPEM writes the PEM block of ToPEM to `path`, replacing the file
  // (mode 0644) through a temporary file, so that `path` holds either its
  // old content or the whole request. A request holds no secret. For the
  // fault seam it is a certificate write. False, with `path` untouched,
  // for an empty request or a failed write.
  [[nodiscard]] bool ExportPEM(const char* path) const;

  // GetPublicKey is the key the request asks a certificate for (a copy
  // that the caller owns); empty for an empty request.
  CScopedEvpKey GetPublicKey() const;

 private:
  X509_req_st* request_ = nullptr;
};

}  // namespace tovssl
