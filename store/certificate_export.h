// Exporting a feature store's instance certificate for a peer: the
// certificate alone (PEM or DER, optionally with the chain its file
// holds), for a peer's trust list, or with its private key as a PKCS#12
// file under a password, for another machine or tool. The store itself is
// never changed, and never written to.
#pragma once

#include <cstdint>
#include <string>

#include "instance/password_callback.h"
#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/secret_text.h"
#include "store/context.h"

namespace tovcert::store {

// The form of an exported file.
enum class ExportFormat : std::uint32_t {
  kPem = 0,     // "CERTIFICATE" blocks
  kDer = 1,     // DER, one certificate after another
  kPkcs12 = 2,  // the certificate with its private key, under a password
};

// export_request_t says what to export and how.
struct export_request_t {
  ExportFormat format = ExportFormat::kPem;
  // Also the certificates that follow the instance certificate in the
  // store's certificate file (the chain a CA handed over with it).
  bool chain = false;
  // For kPkcs12: the older ciphers (3DES, RC2-40, SHA-1 MAC) for peers
  // that read nothing newer, in place of PBES2 / AES-256 / SHA-256.
  bool legacy = false;
  // Replace a file that is there already; without it such a file is
  // refused and left alone.
  bool replace = false;
};

// What an export did.
enum class ExportStatus : std::uint32_t {
  kOk = 0,
  kNotSupported = 1,   // empty handle, or a store without instance certificates
  kNoCertificate = 2,  // the store holds no certificate that can be read
  kNoPrivateKey = 3,   // kPkcs12: the store's key cannot be read, or is not the certificate's
  kNoPassword = 4,     // kPkcs12: the password is empty
  kStoreFile = 5,      // the target lies below the stores' base directory (symbolic links followed)
  kExists = 6,         // the target is there and `replace` was not asked
  kWriteFailed = 7,    // the file could not be written (for kPkcs12 also: the ciphers are missing)
};

// ExportInstanceCertificate writes the store's instance certificate to the
// file at `path` as `request` says: kPem and kDer with mode 0644, kPkcs12
// (the key read with the callback's password where the store's key is
// encrypted, and sealed under `password`) with mode 0600 from the file's
// first byte. The file is written through a temporary file and a rename:
// on any answer but kOk it is as it was (or still absent). The callback is
// invoked for kPkcs12 only, and only once the target has been judged; an
// exception it throws passes to the caller, with nothing written.
[[nodiscard]] TOV_EXPORT ExportStatus ExportInstanceCertificate(const ContextHandle& context,
                                                                const tovwin::CString& path,
                                                                const export_request_t& request,
                                                                const tovplatform::SecretText& password,
                                                                RetrieveInstancePasswordCb callback);

// ExportInstanceCertificateBytes gives the bytes of a kPem or kDer export
// in `out`, for a caller that writes them elsewhere (a pipe). kNotSupported
// for a kPkcs12 request, whose file must be written with its mode.
[[nodiscard]] TOV_EXPORT ExportStatus ExportInstanceCertificateBytes(const ContextHandle& context,
                                                                     const export_request_t& request,
                                                                     std::string& out);

}  // namespace tovcert::store
