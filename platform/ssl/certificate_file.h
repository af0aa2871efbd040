// ReadCertificateFile reads a file that holds certificates only, as a
// certification authority hands them out: one certificate, optionally
// followed by the certificates of its chain, in PEM, DER or PKCS#7.
#pragma once

#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/ssl/certificate.h"

namespace tovssl {

// What ReadCertificateFile found.
enum class CertificateFileStatus {
  kRead,           // every certificate of the file was read
  kUnreadable,     // the file is missing, is not a regular file, or cannot be read
  kNoCertificate,  // nothing in the file decodes as a certificate
  kDamaged,        // some certificates decode, but not all of the file does
};

// ReadCertificateFile reads every certificate of the file at `path` into
// `certificates`, in file order. The file is either DER (one certificate,
// several written one after another, or a PKCS#7 chain as .p7b files hold
// it) or PEM: blocks labelled "CERTIFICATE", "X509 CERTIFICATE" or
// "TRUSTED CERTIFICATE", with any text between them, and "PKCS7" blocks,
// whose certificates follow those of the other blocks, in their own order.
// A PKCS#7 chain without certificates holds nothing. Private key blocks in a PEM file are skipped and never
// handed out; encrypted ones are not opened. A file in which a certificate
// block (PEM) or element (DER) does not decode, or DER followed by bytes
// that are not a certificate, is damaged: nothing of it is trusted. On any
// answer but kRead, `certificates` is empty.
[[nodiscard]] TOV_EXPORT CertificateFileStatus ReadCertificateFile(const char* path,
                                                     std::vector<CCertificate>& certificates);

// EncodeCertificateFile gives the bytes of a certificate file holding
// `certificates` in list order, as ReadCertificateFile reads it back: PEM
// ("CERTIFICATE" blocks) when `pem`, else DER, one certificate after
// another. False, with `out` empty, for an empty list, an empty
// certificate, or a list larger than kMaxInputSize.
[[nodiscard]] TOV_EXPORT bool EncodeCertificateFile(const std::vector<CCertificate>& certificates, bool pem,
                                                    std::string& out);

}  // namespace tovssl
