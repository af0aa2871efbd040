#include "platform/ssl/pem_reader_internal.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/ssl/openssl_internal.h"

namespace tovssl::internal {

namespace {

// PemBlock owns what PEM_read_bio_ex hands out. The decoded bytes may be a
// private key, so they live on the secure heap and are wiped when freed.
struct PemBlock {
  PemBlock() = default;
  PemBlock(const PemBlock&) = delete;
  PemBlock& operator=(const PemBlock&) = delete;
  ~PemBlock() {
    OPENSSL_secure_free(name);
    OPENSSL_secure_free(header);
    OPENSSL_secure_clear_free(data, static_cast<std::size_t>(size));
  }

  bool Is(const char* label) const { return std::strcmp(name, label) == 0; }

  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long size = 0;
};

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// BlockStart is where the first line at or after `from` that opens a PEM
// block begins; npos when there is none. `firstLine` is where the text's
// first line begins (past a byte-order mark), npos when it is not in view.
std::size_t BlockStart(std::string_view text, std::size_t from, std::size_t firstLine) {
  for (std::size_t at = text.find(kBegin, from); at != std::string_view::npos;
       at = text.find(kBegin, at + 1)) {
    if (at == firstLine || (at > 0 && text[at - 1] == '\n')) return at;
  }
  return std::string_view::npos;
}

// FirstLine is where the first line of a text that begins with `head`
// begins: past a UTF-8 byte-order mark, as editors on Windows save one.
std::size_t FirstLine(std::string_view head) {
  return head.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
}

// Tail is where the part of `text` begins that may hold the start of an
// opening line not yet wholly in view.
std::size_t Tail(std::string_view text) {
  return text.size() - std::min(text.size(), kBegin.size() - 1);
}

bool HasPassword(const char* password) { return password != nullptr && *password != '\0'; }

EvpKeyOwner KeyFromPkcs8(const PKCS8_PRIV_KEY_INFO* info) {
  if (info == nullptr) return {};
  return EvpKeyOwner(EVP_PKCS82PKEY_ex(info, LibraryContext(), nullptr));
}

// DecodeTraditional decodes an "RSA PRIVATE KEY", "EC PRIVATE KEY" or
// "DSA PRIVATE KEY" block, first decrypting it in place when its headers say
// "Proc-Type: 4,ENCRYPTED"; `encrypted` is set when they do.
EvpKeyOwner DecodeTraditional(PemBlock& block, int type, const char* password, bool& encrypted) {
  EVP_CIPHER_INFO cipher;
  if (!PEM_get_EVP_CIPHER_INFO(block.header, &cipher)) return {};
  encrypted = cipher.cipher != nullptr;
  if (encrypted) {
    if (!HasPassword(password)) return {};
    // PEM_do_header decrypts through OpenSSL's default context; refuse any
    // cipher that the toolkit's own context (default provider only) lacks.
    EvpCipherOwner available(
        EVP_CIPHER_fetch(LibraryContext(), EVP_CIPHER_get0_name(cipher.cipher), nullptr));
    if (!available) return {};
    if (!PEM_do_header(&cipher, block.data, &block.size, PasswordCallback,
                       const_cast<char*>(password))) {
      return {};
    }
  }
  const unsigned char* cursor = block.data;
  return EvpKeyOwner(d2i_PrivateKey_ex(type, nullptr, &cursor, block.size, LibraryContext(), nullptr));
}

}  // namespace

EvpKeyOwner DecodePkcs8(const unsigned char* der, long size) {
  const unsigned char* cursor = der;
  Pkcs8InfoOwner info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, size));
  return KeyFromPkcs8(info.get());
}

namespace {

// Count reads an iteration count; -1 when there is none or it does not
// fit.
std::int64_t Count(const ASN1_INTEGER* iterations) {
  std::int64_t count = 0;
  if (iterations == nullptr || ASN1_INTEGER_get_int64(&count, iterations) != 1) return -1;
  return count;
}

// Pbkdf2Iterations and PbeIterations read the iteration count of PBKDF2's
// parameters and of the older PBE schemes' parameters; -1 when they do
// not decode.
std::int64_t Pbkdf2Iterations(const ASN1_TYPE* parameters) {
  if (parameters == nullptr) return -1;
  Pbkdf2ParamOwner decoded(static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), parameters)));
  return decoded ? Count(decoded->iter) : -1;
}

std::int64_t PbeIterations(const ASN1_TYPE* parameters) {
  if (parameters == nullptr) return -1;
  PbeParamOwner decoded(static_cast<PBEPARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), parameters)));
  return decoded ? Count(decoded->iter) : -1;
}

}  // namespace

bool SchemeWithinWorkBound(const X509_ALGOR* scheme) {
  if (scheme == nullptr) return false;
  std::int64_t iterations = 0;
  if (OBJ_obj2nid(scheme->algorithm) == NID_pbes2) {
    Pbe2ParamOwner pbes2(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme->parameter)));
    if (!pbes2 || pbes2->keyfunc == nullptr) return false;
    if (OBJ_obj2nid(pbes2->keyfunc->algorithm) != NID_id_pbkdf2) return true;
    iterations = Pbkdf2Iterations(pbes2->keyfunc->parameter);
  } else if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, OBJ_obj2nid(scheme->algorithm), nullptr, nullptr,
                          nullptr) == 1) {
    iterations = PbeIterations(scheme->parameter);
  } else {
    return true;
  }
  return iterations >= 0 && iterations <= kMaxKdfIterations;
}

EvpKeyOwner DecryptPkcs8(const X509_SIG* sealed, const char* password, int length,
                         OSSL_LIB_CTX* cipherContext) {
  if (sealed == nullptr || cipherContext == nullptr) return {};
  const X509_ALGOR* scheme = nullptr;
  X509_SIG_get0(sealed, &scheme, nullptr);
  // The iteration count is the block's own: checked before any password
  // is used, so a hostile count costs nothing, whatever the password.
  if (!SchemeWithinWorkBound(scheme)) return {};
  Pkcs8InfoOwner info(PKCS8_decrypt_ex(sealed, password, length, cipherContext, nullptr));
  return KeyFromPkcs8(info.get());
}

EvpKeyOwner DecodeEncryptedPkcs8(const unsigned char* der, long size, const char* password) {
  const unsigned char* cursor = der;
  X509SigOwner sealed(d2i_X509_SIG(nullptr, &cursor, size));
  if (!sealed) return {};
  // The cipher and key derivation are fetched from the toolkit's context,
  // so schemes outside the default provider (RC2, single DES) stay closed.
  return DecryptPkcs8(sealed.get(), password, static_cast<int>(std::strlen(password)),
                      LibraryContext());
}

X509Owner DecodeCertificate(const unsigned char* der, long size, bool trusted) {
  if (der == nullptr || size <= 0) return {};
  X509* made = X509_new_ex(LibraryContext(), nullptr);
  if (made == nullptr) return {};
  const unsigned char* cursor = der;
  // On failure d2i_* either frees `made` and nulls it, or leaves it to us.
  X509* decoded = trusted ? d2i_X509_AUX(&made, &cursor, size) : d2i_X509(&made, &cursor, size);
  if (decoded == nullptr) {
    X509_free(made);
    return {};
  }
  return X509Owner(decoded);
}

PemReader::PemReader(const std::string& text, const char* password)
    : text_(text), firstLine_(FirstLine(text)), password_(password) {}

PemReader::PemReader(int fd, const char* password, std::size_t chunk)
    : fd_(fd), chunk_(std::max<std::size_t>(chunk, 1)), password_(password) {
  // Enough for a byte-order mark to be seen whole, however small the chunk.
  const long n = ReadMore(fd_, window_, std::max(chunk_, kByteOrderMark.size()));
  if (n < 0 || window_.str().size() > kMaxInputSize) {
    failed_ = true;
    window_.Discard(window_.str().size());
  }
  ended_ = n <= 0;
  text_ = window_.str();
  firstLine_ = FirstLine(text_);
}

PemReader::~PemReader() = default;

bool PemReader::ReadOn(std::size_t keep) {
  if (AtEnd() || failed_) return false;
  // What goes is wiped; the byte before `keep` stays. Nothing moves unless
  // at least as much goes as stays, so a long block read over many chunks
  // is not moved again for each of them.
  const std::size_t drop = keep > 0 ? keep - 1 : 0;
  if (drop > 0 && drop >= window_.str().size() - drop) {
    window_.Discard(drop);
    consumed_ += drop;
    next_ = std::max(next_, keep) - drop;
    if (start_ != std::string_view::npos) start_ -= drop;
    scan_ = scan_ >= drop ? scan_ - drop : 0;
    firstLine_ = firstLine_ != std::string_view::npos && firstLine_ >= drop ? firstLine_ - drop
                                                                            : std::string_view::npos;
  } else {
    next_ = std::max(next_, keep);
  }
  const long n = ReadMore(fd_, window_, chunk_);
  if (n < 0 || consumed_ + window_.str().size() > kMaxInputSize) {
    failed_ = true;
    window_.Discard(window_.str().size());
    text_ = window_.str();
    return false;
  }
  text_ = window_.str();
  if (n == 0) ended_ = true;
  return n > 0;
}

bool PemReader::Next(X509Owner& certificate, EvpKeyOwner& key) {
  certificate.reset();
  key.reset();
  while (!failed_) {
    if (start_ == std::string_view::npos) {
      start_ = BlockStart(text_, next_, firstLine_);
      if (start_ == std::string_view::npos) {
        // Nothing opens in view: all of it can go but a tail that may be
        // the beginning of the next opening line.
        if (!ReadOn(std::max(next_, Tail(text_)))) break;
        continue;
      }
      scan_ = start_ + 1;
    }
    // Each block is read on its own, up to the line that opens the next
    // one, so that a block cut short cannot swallow the block after it.
    std::size_t end = BlockStart(text_, scan_, firstLine_);
    if (end == std::string_view::npos && !AtEnd()) {
      scan_ = std::max(scan_, Tail(text_));
      ReadOn(start_);
      continue;
    }
    if (end == std::string_view::npos) end = text_.size();
    const std::size_t start = std::exchange(start_, std::string_view::npos);
    next_ = end;
    if (end - start > static_cast<std::size_t>(INT_MAX)) continue;
    // A read-only memory BIO over the text itself: no copy of key bytes.
    BioOwner bio(BIO_new_mem_buf(text_.data() + start, static_cast<int>(end - start)));
    if (!bio) break;
    PemBlock block;
    if (PEM_read_bio_ex(bio.get(), &block.name, &block.header, &block.data, &block.size,
                        PEM_FLAG_SECURE | PEM_FLAG_EAY_COMPATIBLE) != 1) {
      continue;  // a block that does not decode is skipped
    }
    bool encrypted = false;
    if (block.Is(PEM_STRING_X509) || block.Is(PEM_STRING_X509_OLD)) {
      certificate = DecodeCertificate(block.data, block.size, false);
    } else if (block.Is(PEM_STRING_X509_TRUSTED)) {
      certificate = DecodeCertificate(block.data, block.size, true);
    } else if (block.Is(PEM_STRING_PKCS8INF)) {
      key = DecodePkcs8(block.data, block.size);
    } else if (block.Is(PEM_STRING_PKCS8)) {
      encrypted = true;
      if (HasPassword(password_)) key = DecodeEncryptedPkcs8(block.data, block.size, password_);
    } else if (block.Is(PEM_STRING_RSA)) {
      key = DecodeTraditional(block, EVP_PKEY_RSA, password_, encrypted);
    } else if (block.Is(PEM_STRING_ECPRIVATEKEY)) {
      key = DecodeTraditional(block, EVP_PKEY_EC, password_, encrypted);
    } else if (block.Is(PEM_STRING_DSA)) {
      key = DecodeTraditional(block, EVP_PKEY_DSA, password_, encrypted);
    }
    if (certificate || key) return true;
    if (encrypted) ++closedKeys_;
  }
  next_ = text_.size();
  return false;
}

}  // namespace tovssl::internal
