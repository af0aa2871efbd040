// PemReader decodes the PEM blocks of a text one by one: certificates and
// private keys, in the order they appear. Internal to the toolkit.
#pragma once

#include <cstddef>
#include <string>

#include "platform/ssl/owners_internal.h"

namespace tovssl::internal {

// DecodeCertificate decodes `size` bytes of DER (followed by OpenSSL's
// trust settings when `trusted`) into a certificate of the toolkit's
// library context; empty when they do not decode.
X509Owner DecodeCertificate(const unsigned char* der, long size, bool trusted);

class PemReader {
 public:
  // Reads `text`, which must outlive the reader. `password` (null or empty
  // for none) is offered to encrypted private keys only, and only through
  // the toolkit's password callback; without one they are skipped.
  PemReader(const std::string& text, const char* password);

  // Next decodes the next certificate ("CERTIFICATE", "X509 CERTIFICATE",
  // "TRUSTED CERTIFICATE") or private key (PKCS#8 plain or encrypted,
  // traditional RSA or EC, legacy-encrypted with Proc-Type headers). Blocks
  // of other kinds and blocks that do not decode are skipped. True with
  // exactly one of `certificate` and `key` set; false, both empty, at the
  // end of the text.
  bool Next(X509Owner& certificate, EvpKeyOwner& key);

 private:
  const std::string& text_;
  std::size_t next_ = 0;  // where the search for the next block begins
  const char* password_;
};

}  // namespace tovssl::internal
