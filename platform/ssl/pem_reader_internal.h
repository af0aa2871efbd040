// PemReader decodes the PEM blocks of a text one by one: certificates and
// private keys, in the order they appear. The text is either in memory or
// read from a file a chunk at a time. Internal to the toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"

namespace tovssl::internal {

// kMaxKdfIterations is the most iterations the key derivation of an
// encrypted PKCS#8 block may ask for (PBKDF2, or the PKCS#12 derivation of
// the older PBE schemes). A block that asks for more is refused before any
// key is derived, with any password: its count alone could hold a reader
// for minutes (2^31-1 rounds of PBKDF2 take about twelve). OpenSSL writes
// 2,048 by default.
constexpr std::int64_t kMaxKdfIterations = 10'000'000;

// kPemReadChunk is how much of a file PemReader reads at a time.
constexpr std::size_t kPemReadChunk = 64 * 1024;

// DecodeCertificate decodes `size` bytes of DER (followed by OpenSSL's
// trust settings when `trusted`) into a certificate of the toolkit's
// library context; empty when they do not decode.
X509Owner DecodeCertificate(const unsigned char* der, long size, bool trusted);

// DecodePkcs8 decodes an unencrypted PKCS#8 private key of `size` bytes
// of DER into a key of the toolkit's library context; empty when they do
// not decode.
EvpKeyOwner DecodePkcs8(const unsigned char* der, long size);

// SchemeWithinWorkBound is false when the password-based encryption
// scheme `scheme` asks its key derivation for more than kMaxKdfIterations
// iterations, or for a count that cannot be read or is negative. PBES2
// with PBKDF2 and the PKCS#5 v1 and PKCS#12 schemes carry a count; other
// schemes are left to OpenSSL, which refuses those it does not know.
bool SchemeWithinWorkBound(const X509_ALGOR* scheme);

// DecryptPkcs8 opens an encrypted PKCS#8 key with the `length` bytes of
// `password`, its cipher and key derivation fetched from `cipherContext`
// (the toolkit's main context, or its legacy one for older PKCS#12
// files); the key itself belongs to the toolkit's main context. The work
// bound is checked before the password is used. Empty when the scheme is
// refused, the password is wrong or the key does not decode.
EvpKeyOwner DecryptPkcs8(const X509_SIG* sealed, const char* password, int length,
                         OSSL_LIB_CTX* cipherContext);

// DecodeEncryptedPkcs8 decodes `size` bytes of DER, an encrypted PKCS#8
// key, and opens it with the zero-terminated `password` in the toolkit's
// main context (schemes outside the default provider stay closed).
EvpKeyOwner DecodeEncryptedPkcs8(const unsigned char* der, long size, const char* password);

// Exported for the toolkit's tests and fuzz target only; the header is not
// installed.
class TOV_EXPORT PemReader {
 public:
  // Reads `text`, which must outlive the reader. `password` (null or empty
  // for none) is offered to encrypted private keys only, and only through
  // the toolkit's password callback; without one they are skipped.
  PemReader(const std::string& text, const char* password);

  // Reads the file open as `fd` from its current offset to its end,
  // `chunk` bytes at a time (at least 1), holding in memory only the block
  // being decoded and the unread rest of the last chunk; the bytes are
  // wiped when they are let go. `fd` stays open and must outlive the
  // reader. At most kMaxInputSize bytes are read: a file that holds more,
  // or a read error, ends the reading and makes Failed() true. `password`
  // as above.
  PemReader(int fd, const char* password, std::size_t chunk = kPemReadChunk);

  ~PemReader();  // wipes what is left of the file's bytes

  PemReader(const PemReader&) = delete;
  PemReader& operator=(const PemReader&) = delete;

  // Next decodes the next certificate ("CERTIFICATE", "X509 CERTIFICATE",
  // "TRUSTED CERTIFICATE") or private key (PKCS#8 plain or encrypted,
  // traditional RSA, EC or DSA, legacy-encrypted with Proc-Type headers).
  // Blocks of other kinds and blocks that do not decode are skipped, as is
  // an encrypted PKCS#8 block whose key derivation asks for more than
  // kMaxKdfIterations. A UTF-8 byte-order mark before the text's first
  // line is ignored. True with exactly one of `certificate` and `key` set;
  // false, both empty, at the end of the text or when reading failed.
  bool Next(X509Owner& certificate, EvpKeyOwner& key);

  // Failed is true when reading the file failed (see the constructor);
  // what Next returned before is then only part of the file.
  bool Failed() const { return failed_; }

  // ClosedKeys is the number of encrypted private key blocks passed so far
  // that stayed closed: no password was given, it was the wrong one, or
  // the block asks for a cipher or a key derivation the toolkit refuses.
  // Next skips them; this tells a text without keys from one whose keys
  // are locked.
  std::size_t ClosedKeys() const { return closedKeys_; }

 private:
  // ReadOn makes more of the file available: it lets go of the text before
  // `keep` (keeping the byte just before it, which tells whether `keep`
  // begins a line), then appends the next chunk. False when there is
  // nothing more to read (the end of the file, or a failure).
  bool ReadOn(std::size_t keep);
  bool AtEnd() const { return fd_ < 0 || ended_; }

  std::string_view text_;       // in view: the whole text, or a window of the file
  tovplatform::SecretText window_;           // the window's bytes, when reading a file
  int fd_ = -1;                 // the file, or -1 for a text in memory
  std::size_t chunk_ = kPemReadChunk;
  std::size_t consumed_ = 0;    // bytes of the file let go before the window
  bool ended_ = false;          // the file's end has been read
  bool failed_ = false;
  std::size_t closedKeys_ = 0;
  std::size_t firstLine_ = 0;   // where the text's first line begins in view; npos once let go
  std::size_t next_ = 0;        // where the search for the next block begins
  std::size_t start_ = std::string_view::npos;  // the block being read, when its end is not yet in view
  std::size_t scan_ = 0;        // where the search for that block's end goes on
  const char* password_;
};

}  // namespace tovssl::internal
