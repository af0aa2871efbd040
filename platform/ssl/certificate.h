// tovssl::CCertificate is one X.509 certificate of the certificate toolkit.
// No operation throws, prompts for a password or writes to a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/ssl/certificate_info.h"
#include "platform/ssl/key_pair.h"
#include "platform/timestamp.h"

// OpenSSL's certificate type; callers never look inside.
struct x509_st;

namespace tovssl {

// kMaxInputSize is the largest file the toolkit reads, 64 MiB: each of its
// readers (pem_data_t, ReadCertificateFile, CCertificate::Import and
// ImportPEM) refuses a larger file whole. A file written to be read again
// must keep within it (see CCertificate::PEMListSize).
inline constexpr std::size_t kMaxInputSize = std::size_t{64} << 20;

class TOV_EXPORT CCertificate {
 public:
  // An empty certificate; every getter answers its empty value.
  CCertificate() = default;
  // Takes over `certificate` (which may be null).
  explicit CCertificate(x509_st* certificate) : cert_(certificate) {}
  // Copies share the underlying immutable certificate.
  CCertificate(const CCertificate& other);
  CCertificate& operator=(const CCertificate& other);
  CCertificate(CCertificate&& other) noexcept;
  CCertificate& operator=(CCertificate&& other) noexcept;
  ~CCertificate();

  bool IsEmpty() const { return cert_ == nullptr; }
  // get: the certificate itself, still owned by this object; null when
  // empty. For the toolkit's own writers, which hand it to OpenSSL.
  x509_st* get() const { return cert_; }

  // Import reads a certificate file: DER, or the first certificate of a PEM
  // file. False, leaving this certificate as it was, when the file is
  // missing or holds no certificate.
  [[nodiscard]] bool Import(const char* path);
  // ImportPEM reads the first certificate of a PEM file and the private key
  // of the file that matches it (unencrypted keys only). False when either
  // is missing; this certificate and `keyPair` are then left as they were.
  [[nodiscard]] bool ImportPEM(const char* path, CKeyPair& keyPair);
  // CreateSha256 generates a key pair of strength `seed` into `keyPair` and
  // a self-signed SHA-256 certificate from `general` and `subject` into this
  // object; `keyPair` then owns the new key. False when the strength is out
  // of range, the lifespan (`general.ValidForSec`) is not positive, or a
  // name or address cannot be encoded (a DNS name or URI outside ASCII, an
  // address that is not IPv4 or IPv6, a country that is not two letters);
  // both are then left as they were.
  [[nodiscard]] bool CreateSha256(const certificateinfo_t& general, const commoninfo_t& subject,
                    CKeyPair& keyPair, CKeyPair::seed_security_t seed);
  // CanCreateSha256 is true when CreateSha256 accepts `general` and
  // `subject`: the lifespan is positive and every name, address and the
  // comment can be encoded. It generates no key and signs nothing.
  static bool CanCreateSha256(const certificateinfo_t& general, const commoninfo_t& subject);
  // CreateSha256ForKey makes the same certificate as CreateSha256 for the
  // key `keyPair` already holds, generating no key: the certificate is
  // self-signed with that key, which stays with `keyPair` unchanged. False
  // when `keyPair` is empty, for the lifespans and names CreateSha256
  // refuses, and when the key cannot sign with SHA-256 (an Ed25519 key);
  // this certificate is then left as it was.
  bool CreateSha256ForKey(const certificateinfo_t& general, const commoninfo_t& subject,
                          const CKeyPair& keyPair);

  // Export writes the certificate as DER (mode 0644, replacing the file
  // through a temporary file). False, `path` untouched, for an empty
  // certificate or a failed write.
  [[nodiscard]] bool Export(const char* path) const;
  // ExportPEM writes one PEM certificate block: appended to the file when
  // `append` is true, else replacing it. The file is rewritten whole
  // through a temporary file either way; a new or replaced file is 0644, an
  // appended one keeps its mode where that is narrower (a file holding a
  // key stays 0600). Appending to a symbolic link is refused: false,
  // nothing read and nothing written (replacing replaces the link itself,
  // never its target). False, `path` untouched, for an empty certificate
  // or a failed read or write.
  [[nodiscard]] bool ExportPEM(const char* path, bool append) const;
  // ExportPEM writes the certificate block, then the private key as an
  // unencrypted PKCS#8 block; the file is 0600 from its first byte. False,
  // `path` untouched, for an empty certificate or key pair or a failed
  // write.
  [[nodiscard]] bool ExportPEM(const char* path, const CKeyPair& keyPair) const;
  // ExportPEMList writes `certificates` to `path` as PEM certificate
  // blocks, one per certificate in list order, replacing the file (0644)
  // in one write through a temporary file, so that a list of n
  // certificates costs one write of n blocks. Each certificate counts as
  // one certificate write (as ExportPEM) for the fault seam. False, with
  // `path` untouched, for an empty list, an empty certificate or a failed
  // block or write.
  [[nodiscard]] static bool ExportPEMList(const char* path, const std::vector<CCertificate>& certificates);
  // PEMListSize sets `size` to the number of bytes of the text that
  // ExportPEMList writes for `certificates` (0 for an empty list),
  // counted by encoding every block and keeping none of them. A list larger
  // than kMaxInputSize makes a file that no reader of the toolkit takes.
  // False, `size` left as it was, when a certificate is empty or cannot be
  // encoded. Writes nothing and asks no fault.
  [[nodiscard]] static bool PEMListSize(const std::vector<CCertificate>& certificates, std::size_t& size);

  // GetThumbprint sets `thumbprint` to the SHA-1 of the DER encoding, 40
  // upper-case hex digits. False (empty text) for an empty certificate.
  [[nodiscard]] bool GetThumbprint(tovwin::CString& thumbprint) const;
  // GetGeneral and GetSubject replace the records' contents with the
  // certificate's.
  void GetGeneral(certificateinfo_t& general) const;
  void GetSubject(commoninfo_t& subject) const;
  // RFC 2253 texts in UTF-8.
  tovwin::CString GetIssuerRaw() const;
  tovwin::CString GetSubjectRaw() const;
  // notBefore and notAfter in UTC (all zeros for an empty certificate).
  _SYSTEMTIME GetStart() const;
  _SYSTEMTIME GetStop() const;
  // GetX509Version: 1, 2 or 3 (any other version field plus one, held to
  // the int64 range); 0 for an empty certificate.
  std::int64_t GetX509Version() const;
  // IsExpired: notAfter lies before now, or cannot be read.
  bool IsExpired() const;
  // IsSelfSigned: the subject and issuer names are equal.
  bool IsSelfSigned() const;
  // GetPublicKey: the certificate's public key; empty when none.
  CScopedEvpKey GetPublicKey() const;
  // IsSignatureValid: OpenSSL's verification of the signature with `key`
  // answers 1.
  bool IsSignatureValid(const CScopedEvpKey& key) const;

 private:
  x509_st* cert_ = nullptr;
};

}  // namespace tovssl
