/*
 * Holds one counted reference to an OpenSSL X509, or null, and moves it between files and readable
 * values. Imports decode into a temporary and replace the current certificate only on success;
 * exports build the complete output in memory before one call writes the file. The getters pass
 * names, times and addresses through the helpers at the top, which turn unreadable fields into
 * empty or zero values. A null certificate is an ordinary state: getters then give empty results,
 * and exports return false.
 */
#include "platform/ssl/certificate.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fault_seam_internal.h"
#include "platform/files.h"
#include "platform/ssl/certificate_key_file.h"
#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"
#include "platform/ssl/pem_reader_internal.h"

namespace tovssl {

namespace {

using tovplatform::fault::Op;
using tovplatform::fault::ShouldFail;

// FirstPemCertificate is the first certificate block of a PEM text.
X509Owner FirstPemCertificate(const std::string& text) {
  internal::PemReader reader(text, nullptr);
  X509Owner certificate;
  EvpKeyOwner key;
  // A block that yields only a key leaves `certificate` null and is passed over.
  while (reader.Next(certificate, key)) {
    if (certificate) return certificate;
  }
  return {};
}

// Utf8 converts an ASN.1 string to UTF-8 text; an embedded NUL (which no
// honest name or address carries) gives the empty text.
tovwin::CString Utf8(const ASN1_STRING* value) {
  if (value == nullptr) return {};
  unsigned char* bytes = nullptr;
  const int length = ASN1_STRING_to_UTF8(&bytes, value);
  // Takes the buffer OpenSSL allocated before the result is examined, so the early returns below
  // need no cleanup.
  const BytesOwner utf8(bytes);
  if (length < 0 || !utf8) return {};
  const std::string_view text(reinterpret_cast<const char*>(utf8.get()),
                              static_cast<std::size_t>(length));
  // Read as a C string, "a.example\0.b.example" would pass for "a.example", so the whole value is
  // dropped rather than cut.
  if (text.find('\0') != std::string_view::npos) return {};
  return tovwin::CString(text);
}

// IpText renders an iPAddress entry as OpenSSL prints it: dotted IPv4, or
// eight upper-case hex groups without compression for IPv6.
tovwin::CString IpText(const ASN1_OCTET_STRING* address) {
  const unsigned char* bytes = ASN1_STRING_get0_data(address);
  tovwin::CString text;
  // Any length other than 4 or 16 leaves the text empty, and GetGeneral then leaves the entry out.
  if (ASN1_STRING_length(address) == 4) {
    text.Format("%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  } else if (ASN1_STRING_length(address) == 16) {
    for (int group = 0; group < 8; ++group) {
      // Each group joins two bytes, high byte first: 0x0D and 0xB8 give 0x0DB8, printed as "DB8"
      // without leading zeros.
      text.AppendFormat(group == 0 ? "%X" : ":%X", bytes[2 * group] << 8 | bytes[2 * group + 1]);
    }
  }
  return text;
}

// RFC 2253 prints the last entry first: a name stored as C=XX, O=Org, CN=a becomes
// "CN=a,O=Org,C=XX".
tovwin::CString NameText(const X509_NAME* name) {
  if (name == nullptr) return {};
  BioOwner bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  // RFC 2253, but with UTF-8 left as it is rather than escaped byte by byte.
  if (X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
    return {};
  }
  char* data = nullptr;
  // `data` points into the BIO's own memory and has no terminating NUL, so the text is made from
  // `size` while `bio` still lives. A name without entries prints nothing and ends as empty text.
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (size <= 0) return {};
  return tovwin::CString(data, static_cast<std::size_t>(size));
}

// The result is in GMT. A null or unreadable time gives all zeros, which no real date can equal
// because its month is at least 1.
_SYSTEMTIME SystemTime(const ASN1_TIME* time) {
  _SYSTEMTIME result{};
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return result;
  // std::tm counts years from 1900 and months from 0, so June 2025 arrives as 125 and 5 and leaves
  // as 2025 and 6.
  result.wYear = static_cast<std::uint16_t>(parts.tm_year + 1900);
  result.wMonth = static_cast<std::uint16_t>(parts.tm_mon + 1);
  result.wDayOfWeek = static_cast<std::uint16_t>(parts.tm_wday);
  result.wDay = static_cast<std::uint16_t>(parts.tm_mday);
  result.wHour = static_cast<std::uint16_t>(parts.tm_hour);
  result.wMinute = static_cast<std::uint16_t>(parts.tm_min);
  result.wSecond = static_cast<std::uint16_t>(parts.tm_sec);
  return result;
}

// ValiditySeconds is notAfter minus notBefore, held to the int32 range.
std::int32_t ValiditySeconds(const X509* certificate) {
  int days = 0;
  int seconds = 0;
  if (ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate),
                     X509_get0_notAfter(certificate)) != 1) {
    return 0;
  }
  // Widened before multiplying, since int32 seconds run out after about 68 years: 30000 days is
  // 2592000000 seconds, above 2147483647, and is held to that limit. The total is negative when
  // notAfter comes before notBefore.
  const long long total = static_cast<long long>(days) * 86400 + seconds;
  if (total > INT32_MAX) return INT32_MAX;
  if (total < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(total);
}

}  // namespace

// Copies share the same X509 and raise its count; the certificate itself is not duplicated.
CCertificate::CCertificate(const CCertificate& other) : cert_(other.cert_) {
  if (cert_ != nullptr) X509_up_ref(cert_);
}

CCertificate& CCertificate::operator=(const CCertificate& other) {
  if (this != &other) {
    // The new reference is taken before the old one is given up. Afterwards each object owns a
    // reference of its own, so either may be destroyed first. X509_free accepts null, so an empty
    // target needs no check.
    if (other.cert_ != nullptr) X509_up_ref(other.cert_);
    X509_free(cert_);
    cert_ = other.cert_;
  }
  return *this;
}

// The source is left null, as an empty certificate, so its destructor releases nothing.
CCertificate::CCertificate(CCertificate&& other) noexcept
    : cert_(std::exchange(other.cert_, nullptr)) {}

CCertificate& CCertificate::operator=(CCertificate&& other) noexcept {
  // Without this check a self-move would free the X509 and then store the same pointer again.
  if (this != &other) {
    X509_free(cert_);
    cert_ = std::exchange(other.cert_, nullptr);
  }
  return *this;
}

CCertificate::~CCertificate() { X509_free(cert_); }

bool CCertificate::Import(const char* path) {
  internal::ErrorScope errors;
  // A PEM file may carry a private key beside the certificate, so the text is held in storage that
  // is wiped.
  tovplatform::SecretText content;
  if (!internal::ReadWholeFile(path, content)) return false;
  // A DER certificate opens with a SEQUENCE tag; anything else, or DER
  // that does not decode, is read as PEM.
  X509Owner certificate;
  if (!content.str().empty() && static_cast<unsigned char>(content.str()[0]) == 0x30) {
    certificate = internal::DecodeCertificate(
        reinterpret_cast<const unsigned char*>(content.str().data()),
        static_cast<long>(content.str().size()), false);
  }
  // 0x30 is also the character '0', so a text file that starts with that digit fails to decode as
  // DER and still gets its turn as PEM here.
  if (!certificate) certificate = FirstPemCertificate(content.str());
  if (!certificate) return false;
  *this = CCertificate(certificate.release());
  return true;
}

bool CCertificate::ImportPEM(const char* path, CKeyPair& keyPair) {
  // Both halves are read into locals first, so a failed read leaves this certificate and `keyPair`
  // as they were.
  CCertificate certificate;
  CKeyPair key;
  if (ReadCertificateKeyFile(path, certificate, key) != CertificateKeyFileStatus::kRead) return false;
  *this = std::move(certificate);
  keyPair = std::move(key);
  return true;
}

bool CCertificate::Export(const char* path) const {
  if (cert_ == nullptr) return false;
  if (ShouldFail(Op::kCertWrite)) return false;
  internal::ErrorScope errors;
  unsigned char* bytes = nullptr;
  // Because `bytes` starts null, i2d_X509 allocates the buffer itself and returns its length, or a
  // negative number on failure.
  const int size = i2d_X509(cert_, &bytes);
  const DerOwner der(bytes, size);
  if (der.empty()) return false;
  return tovplatform::WriteFileAtomic(path, der.data(), der.size(), internal::kCertificateFileMode);
}

bool CCertificate::ExportPEM(const char* path, bool append) const {
  if (cert_ == nullptr) return false;
  if (ShouldFail(Op::kCertWrite)) return false;
  internal::ErrorScope errors;
  // The old content copied in below may include a private key, hence the secret BIO rather than a
  // plain memory one.
  BioOwner bio(internal::NewSecretMemoryBio());
  if (!bio) return false;
  mode_t mode = internal::kCertificateFileMode;
  if (append) {
    // Appending rewrites the whole file atomically: the old content, then
    // the new block. The mode is the certificate mode narrowed by the
    // file's own, so a file that also holds a key is never widened and a
    // file that someone widened is brought back to 0644.
    // A symbolic link at `path` is refused: read through, the link's
    // target would be copied into the file that replaces the link. The
    // file is read without following links, so a link swapped in after the
    // check is refused as well.
    tovplatform::SecretText old;
    struct stat st {};
    if (::lstat(path, &st) == 0) {
      if (S_ISLNK(st.st_mode)) return false;
      if (!tovplatform::ReadFileNoFollow(path, old.str())) return false;
      // The mask also drops the file type bits in st_mode. A 0600 file stays 0600, while 0666
      // becomes 0644.
      mode = internal::kCertificateFileMode & st.st_mode;
    }
    if (!old.str().empty() &&
        BIO_write(bio.get(), old.str().data(), static_cast<int>(old.str().size())) !=
            static_cast<int>(old.str().size())) {
      return false;
    }
    // A PEM header must begin its own line. If the old text ended in "-----END CERTIFICATE-----"
    // without a newline, the new BEGIN would run on from it and the block would not be found.
    if (!old.str().empty() && old.str().back() != '\n' && BIO_write(bio.get(), "\n", 1) != 1) {
      return false;
    }
  }
  if (PEM_write_bio_X509(bio.get(), cert_) != 1) return false;
  return internal::WriteBioToFile(path, bio.get(), mode);
}

// Writes the certificate first and its private key after it. A pair that lacks the private half is
// refused before anything is built.
bool CCertificate::ExportPEM(const char* path, const CKeyPair& keyPair) const {
  if (cert_ == nullptr || !keyPair.HasPrivateKey()) return false;
  if (ShouldFail(Op::kExport)) return false;
  internal::ErrorScope errors;
  BioOwner bio(internal::NewSecretMemoryBio());
  if (!bio || PEM_write_bio_X509(bio.get(), cert_) != 1) return false;
  // The null cipher means the key is written as unencrypted PKCS#8, which is why the text is built
  // in a secret BIO and the file gets the key mode.
  if (PEM_write_bio_PKCS8PrivateKey(bio.get(), keyPair.GetKey(), nullptr, nullptr, 0,
                                    internal::PasswordCallback, nullptr) != 1) {
    return false;
  }
  return internal::WriteBioToFile(path, bio.get(), internal::kKeyFileMode);
}

// All or nothing: one empty entry in the list returns false before the file is touched. Blocks
// keep the order of the vector.
bool CCertificate::ExportPEMList(const char* path, const std::vector<CCertificate>& certificates) {
  if (certificates.empty()) return false;
  internal::ErrorScope errors;
  BioOwner bio(BIO_new(BIO_s_mem()));
  if (!bio) return false;
  for (const CCertificate& certificate : certificates) {
    if (certificate.cert_ == nullptr) return false;
    if (ShouldFail(Op::kCertWrite)) return false;
    if (PEM_write_bio_X509(bio.get(), certificate.cert_) != 1) return false;
  }
  return internal::WriteBioToFile(path, bio.get(), internal::kCertificateFileMode);
}

// Encodes the same blocks as ExportPEMList, so `size` is the byte count that function would write.
// An empty list succeeds here with 0, though ExportPEMList refuses it. On failure `size` is not
// changed.
bool CCertificate::PEMListSize(const std::vector<CCertificate>& certificates, std::size_t& size) {
  internal::ErrorScope errors;
  // The null sink takes every byte and keeps none; it only counts them.
  BioOwner sink(BIO_new(BIO_s_null()));
  if (!sink) return false;
  for (const CCertificate& certificate : certificates) {
    if (certificate.cert_ == nullptr) return false;
    if (PEM_write_bio_X509(sink.get(), certificate.cert_) != 1) return false;
  }
  size = static_cast<std::size_t>(BIO_number_written(sink.get()));
  return true;
}

bool CCertificate::GetThumbprint(tovwin::CString& thumbprint) const {
  // Cleared first, so a failed call cannot leave an earlier thumbprint behind.
  thumbprint.Empty();
  if (cert_ == nullptr) return false;
  internal::ErrorScope errors;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert_, EVP_sha1(), digest, &length) != 1) return false;
  tovwin::CString text;
  // Two digits per byte keep leading zeros: 0x0A becomes "0A", and the 20 bytes of a SHA-1 digest
  // give 40 characters without separators.
  for (unsigned int i = 0; i < length; ++i) text.AppendFormat("%02X", digest[i]);
  thumbprint = text;
  return true;
}

// Everything is gathered in `result` and moved out at the end, so no value from an earlier call
// survives in `general`, even when there is no certificate.
void CCertificate::GetGeneral(certificateinfo_t& general) const {
  certificateinfo_t result;
  if (cert_ != nullptr) {
    internal::ErrorScope errors;
    GeneralNamesOwner names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert_, NID_subject_alt_name, nullptr, nullptr)));
    // Without a subjectAltName extension `names` is null; the count is then -1 and the loop does
    // not run.
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
      if (name->type == GEN_URI) {
        // Keeps the first URI that converts to non-empty text; later ones are ignored, whereas DNS
        // names and addresses are all collected.
        if (result.URI.IsEmpty()) result.URI = Utf8(name->d.uniformResourceIdentifier);
      } else if (name->type == GEN_DNS) {
        tovwin::CString dns = Utf8(name->d.dNSName);
        if (!dns.IsEmpty()) result.DNSNames.push_back(dns);
      } else if (name->type == GEN_IPADD) {
        tovwin::CString ip = IpText(name->d.iPAddress);
        if (!ip.IsEmpty()) result.IPAddresses.push_back(ip);
      }
    }
    if (!result.DNSNames.empty()) result.DNS = result.DNSNames.front();
    Asn1Ia5StringOwner comment(static_cast<ASN1_IA5STRING*>(
        X509_get_ext_d2i(cert_, NID_netscape_comment, nullptr, nullptr)));
    result.NetscapeComment = Utf8(comment.get());
    result.ValidForSec = ValiditySeconds(cert_);
  }
  general = std::move(result);
}

void CCertificate::GetSubject(commoninfo_t& subject) const {
  commoninfo_t result;
  if (cert_ != nullptr) {
    internal::ErrorScope errors;
    const X509_NAME* name = X509_get_subject_name(cert_);
    // Searching from -1 starts at the first entry, so of two organizational units only the earlier
    // one is reported. A missing entry gives empty text.
    const auto first = [name](int nid) {
      const int at = X509_NAME_get_index_by_NID(name, nid, -1);
      if (at < 0) return tovwin::CString();
      return Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    };
    result.Organization = first(NID_organizationName);
    result.OrganizationalUnit = first(NID_organizationalUnitName);
    result.Locality = first(NID_localityName);
    result.State = first(NID_stateOrProvinceName);
    result.Country = first(NID_countryName);
    result.CommonName = first(NID_commonName);
    result.DomainComponent = first(NID_domainComponent);
  }
  subject = std::move(result);
}

tovwin::CString CCertificate::GetIssuerRaw() const {
  if (cert_ == nullptr) return {};
  internal::ErrorScope errors;
  return NameText(X509_get_issuer_name(cert_));
}

tovwin::CString CCertificate::GetSubjectRaw() const {
  if (cert_ == nullptr) return {};
  internal::ErrorScope errors;
  return NameText(X509_get_subject_name(cert_));
}

_SYSTEMTIME CCertificate::GetStart() const {
  if (cert_ == nullptr) return {};
  internal::ErrorScope errors;
  return SystemTime(X509_get0_notBefore(cert_));
}

_SYSTEMTIME CCertificate::GetStop() const {
  if (cert_ == nullptr) return {};
  internal::ErrorScope errors;
  return SystemTime(X509_get0_notAfter(cert_));
}

// X.509 numbers versions from zero, so a v3 certificate stores 2 and gives 3. Without a
// certificate the answer is 0.
std::int64_t CCertificate::GetX509Version() const {
  if (cert_ == nullptr) return 0;
  // The field is an INTEGER of any value that OpenSSL parses; its largest
  // has no successor.
  const long field = X509_get_version(cert_);
  if (field == LONG_MAX) return INT64_MAX;
  return std::int64_t{field} + 1;
}

// Looks at notAfter alone, so a certificate whose validity has not begun is not expired. An empty
// object counts as expired.
bool CCertificate::IsExpired() const {
  if (cert_ == nullptr) return true;
  internal::ErrorScope errors;
  // X509_cmp_time answers 1 only for a readable time after now; an
  // unreadable one (0) counts as expired.
  return X509_cmp_time(X509_get0_notAfter(cert_), nullptr) != 1;
}

// Decides by comparing the subject and issuer names. Whether the signature matches is a separate
// question, answered by IsSignatureValid with the key from GetPublicKey.
bool CCertificate::IsSelfSigned() const {
  if (cert_ == nullptr) return false;
  return X509_NAME_cmp(X509_get_subject_name(cert_), X509_get_issuer_name(cert_)) == 0;
}

CScopedEvpKey CCertificate::GetPublicKey() const {
  if (cert_ == nullptr) return {};
  internal::ErrorScope errors;
  // X509_get_pubkey returns a new reference that must be released, so it goes straight into the
  // scoped key. It is null when the key cannot be decoded, and IsSignatureValid answers false for
  // such a key.
  return CScopedEvpKey(X509_get_pubkey(cert_));
}

bool CCertificate::IsSignatureValid(const CScopedEvpKey& key) const {
  if (cert_ == nullptr || !key) return false;
  internal::ErrorScope errors;
  // X509_verify may return a negative number on error, which a plain truth test would take for
  // success. Only the signature is checked, not the dates or names.
  return X509_verify(cert_, key.get()) == 1;
}

}  // namespace tovssl
