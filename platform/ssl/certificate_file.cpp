#include "platform/ssl/certificate_file.h"

#include <openssl/asn1.h>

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
  if (certificates.empty()) return CertificateFileStatus::kNoCertificate;
  if (certificates.size() != blocks) return CertificateFileStatus::kDamaged;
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
    return ReadDer(content.str(), certificates);
  }
  return ReadPem(content.str(), certificates);
}

}  // namespace tovssl
