// Exporting an OPC UA instance's application instance certificate for a
// peer: the certificate alone (PEM or DER), for a peer's trust list, or
// with its private key (from the key provider's protected storage) as a
// PKCS#12 file under a password. The instance itself is never changed.
#pragma once

#include <string>

#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/secret_text.h"
#include "store/certificate_export.h"
#include "ua/ua_cert_instance.h"

namespace tovcert::ua {

// ExportUACertificate writes the instance's certificate to the file at
// `path` as `request` says, with the answers and file modes of
// store::ExportInstanceCertificate. Differences: `request.chain` adds the
// issuers' certificates that follow the instance's own in its file (a
// CA-issued certificate's chain, see ua/ua_ca_issued.h); the key
// of kPkcs12 is the one the key provider keeps under the instance's
// KeyName (kNoPrivateKey when it is absent, unreadable or not the
// certificate's); and kStoreFile also refuses a target below the OPC UA
// root (CUACertInstance::GetProfileDir), where the instance's own files
// live. The key's bytes are wiped once the file is written.
[[nodiscard]] TOV_EXPORT store::ExportStatus ExportUACertificate(const CUACertInstance& instance,
                                                                 const tovwin::CString& path,
                                                                 const store::export_request_t& request,
                                                                 const tovplatform::SecretText& password);

// ExportUACertificateBytes gives the bytes of a kPem or kDer export in
// `out`; kNotSupported for kPkcs12.
[[nodiscard]] TOV_EXPORT store::ExportStatus ExportUACertificateBytes(const CUACertInstance& instance,
                                                                      const store::export_request_t& request,
                                                                      std::string& out);

}  // namespace tovcert::ua
