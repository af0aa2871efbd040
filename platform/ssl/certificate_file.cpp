#include "platform/ssl/certificate_file.h"

#include <openssl/asn1.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"
#include "platform/ssl/pem_reader_internal.h"

namespace tovssl {

namespace {

// CountCertificateBlocks counts the PEM certificate blocks that `text`
// opens, whether or not they decode.
std::size_t CountCertificateBlocks(std::string_view text) {
  std::size_t count = 0;
  for (const std::string_view label :
       {std::string_view("-----BEGIN CERTIFICATE-----"),
        std::string_view("-----BEGIN X509 CERTIFICATE-----"),
        std::string_view("-----BEGIN TRUSTED CERTIFICATE-----")}) {
    for (std::size_t at = text.find(label); at != std::string_view::npos;
         at = text.find(label, at + label.size())) {
      ++count;
    }
  }
  return count;
}

constexpr std::string_view kPkcs7Begin = "-----BEGIN PKCS7-----";

// Pkcs7Certificates appends the certificates of a PKCS#7 structure of
// `size` bytes of DER (a signed-data chain, as "certs-only" files hold
// it), each decoded again into the toolkit's library context. False when
// the DER is not PKCS#7 signed data, is followed by other bytes, or one of
// its certificates does not encode.
bool Pkcs7Certificates(const unsigned char* der, long size, std::vector<CCertificate>& out) {
  const unsigned char* cursor = der;
  Pkcs7Owner structure(d2i_PKCS7(nullptr, &cursor, size));
  if (!structure || cursor != der + size || !PKCS7_type_is_signed(structure.get()) ||
      structure->d.sign == nullptr) {
    return false;
  }
  const STACK_OF(X509)* certificates = structure->d.sign->cert;
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    unsigned char* encoded = nullptr;
    const int length = i2d_X509(sk_X509_value(certificates, i), &encoded);
    const BytesOwner bytes(length > 0 ? encoded : nullptr);
    if (!bytes) return false;
    X509Owner certificate = internal::DecodeCertificate(bytes.get(), length, false);
    if (!certificate) return false;
    CCertificate item(certificate.release());
    out.push_back(std::move(item));
  }
  return true;
}

// ReadPemPkcs7 appends the certificates of every "PKCS7" block of `text`;
// false when one of them does not decode.
bool ReadPemPkcs7(std::string_view text, std::vector<CCertificate>& out) {
  for (std::size_t at = text.find(kPkcs7Begin); at != std::string_view::npos;
       at = text.find(kPkcs7Begin, at + kPkcs7Begin.size())) {
    const std::string_view rest = text.substr(at);
    if (rest.size() > static_cast<std::size_t>(INT_MAX)) return false;
    BioOwner bio(BIO_new_mem_buf(rest.data(), static_cast<int>(rest.size())));
    if (!bio) return false;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    const int read = PEM_read_bio_ex(bio.get(), &name, &header, &data, &length, PEM_FLAG_ONLY_B64);
    const BytesOwner nameOwner(reinterpret_cast<unsigned char*>(name));
    const BytesOwner headerOwner(reinterpret_cast<unsigned char*>(header));
    const BytesOwner dataOwner(data);
    if (read != 1 || std::string_view(name) != PEM_STRING_PKCS7 ||
        !Pkcs7Certificates(data, length, out)) {
      return false;
    }
  }
  return true;
}

CertificateFileStatus ReadPem(const std::string& text, std::vector<CCertificate>& out) {
  const std::size_t blocks = CountCertificateBlocks(text);
  internal::PemReader reader(text, nullptr);
  std::vector<CCertificate> certificates;
  X509Owner certificate;
  EvpKeyOwner key;
  while (reader.Next(certificate, key)) {
    key.reset();
    if (certificate) {
      // Owned by its wrapper before the list grows.
      CCertificate item(certificate.release());
      certificates.push_back(std::move(item));
    }
  }
  const bool whole = certificates.size() == blocks;
  const bool pkcs7 = text.find(kPkcs7Begin) != std::string::npos;
  if (pkcs7 && !ReadPemPkcs7(text, certificates)) {
    return certificates.empty() ? CertificateFileStatus::kNoCertificate : CertificateFileStatus::kDamaged;
  }
  if (certificates.empty()) return CertificateFileStatus::kNoCertificate;
  if (!whole) return CertificateFileStatus::kDamaged;
  out = std::move(certificates);
  return CertificateFileStatus::kRead;
}

// ReadDer reads DER certificates one after another, each element's extent
// taken from its own header.
CertificateFileStatus ReadDer(const std::string& content, std::vector<CCertificate>& out) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(content.data());
  const auto* const end = begin + content.size();
  std::vector<CCertificate> certificates;
  for (const unsigned char* at = begin; at < end;) {
    const unsigned char* body = at;
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    const int header = ASN1_get_object(&body, &length, &tag, &tagClass, end - at);
    // 0x80: a header that does not parse or a length beyond the data;
    // 0x21: an indefinite length, which DER does not have.
    const bool whole = (header & 0x80) == 0 && header != 0x21 && length >= 0 &&
                       length <= end - body;
    X509Owner certificate;
    if (whole) {
      const long size = static_cast<long>(body - at) + length;
      certificate = internal::DecodeCertificate(at, size, false);
      at += size;
    }
    if (!certificate) {
      return certificates.empty() ? CertificateFileStatus::kNoCertificate
                                  : CertificateFileStatus::kDamaged;
    }
    CCertificate item(certificate.release());
    certificates.push_back(std::move(item));
  }
  if (certificates.empty()) return CertificateFileStatus::kNoCertificate;
  out = std::move(certificates);
  return CertificateFileStatus::kRead;
}

}  // namespace

CertificateFileStatus ReadCertificateFile(const char* path,
                                          std::vector<CCertificate>& certificates) {
  certificates.clear();
  if (path == nullptr) return CertificateFileStatus::kUnreadable;
  internal::ErrorScope errors;
  tovplatform::SecretText content;
  if (!internal::ReadWholeFile(path, content)) return CertificateFileStatus::kUnreadable;
  // A DER certificate opens with a SEQUENCE tag; a PEM file with text.
  if (!content.str().empty() && static_cast<unsigned char>(content.str()[0]) == 0x30) {
    const CertificateFileStatus der = ReadDer(content.str(), certificates);
    if (der != CertificateFileStatus::kNoCertificate) return der;
    // Not a certificate: a PKCS#7 chain, or nothing the reader takes.
    std::vector<CCertificate> chain;
    if (!Pkcs7Certificates(reinterpret_cast<const unsigned char*>(content.str().data()),
                           static_cast<long>(content.str().size()), chain) ||
        chain.empty()) {
      return CertificateFileStatus::kNoCertificate;
    }
    certificates = std::move(chain);
    return CertificateFileStatus::kRead;
  }
  return ReadPem(content.str(), certificates);
}

bool EncodeCertificateFile(const std::vector<CCertificate>& certificates, bool pem, std::string& out) {
  out.clear();
  if (certificates.empty()) return false;
  internal::ErrorScope errors;
  BioOwner bio(BIO_new(BIO_s_mem()));
  if (!bio) return false;
  for (const CCertificate& certificate : certificates) {
    if (certificate.IsEmpty()) return false;
    const int written = pem ? PEM_write_bio_X509(bio.get(), certificate.get())
                            : i2d_X509_bio(bio.get(), certificate.get());
    if (written != 1) return false;
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (size <= 0 || data == nullptr || static_cast<std::size_t>(size) > kMaxInputSize) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

}  // namespace tovssl
