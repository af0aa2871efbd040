/*
 * Reads a PKCS#12 file into the toolkit's certificate and key wrappers, and writes one from them.
 * Reading takes the whole file into memory, decodes it, and lets VerifyMac test each candidate
 * password against the bytes MacedContent finds. The password that passes goes to Open, which
 * decrypts the safes and hands their bags to TakeBags, and Contents gathers the result. A file
 * without a MAC goes straight to Open, so there the decryption itself is the test. ReadPkcs12File
 * then pairs the first key with its certificate. Writing runs the other way: check the pair, build
 * the structure, add the MAC, encode it and write it out atomically.
 */
#include "platform/ssl/pkcs12_file.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdint>
#include <utility>

#include "platform/files.h"
#include "platform/secret_text.h"
#include "platform/ssl/certificate_checks.h"
#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"
#include "platform/ssl/pem_reader_internal.h"

namespace tovssl {

namespace {

// Nested safe contents deeper than this are refused: files of real tools
// nest one level at most.
constexpr int kMaxNesting = 4;

// The password as OpenSSL's PKCS#12 functions take it. An empty password
// is tried both as no password and as the empty text, as the files of
// different tools mean one or the other.
struct Password {
  // Borrowed from the caller's password string, so a Password must not outlive that string.
  const char* text;
  int length;
};

// MacedContent finds the bytes the file's integrity check covers: the
// content of the outer ContentInfo, the second element of the PFX
// SEQUENCE. Decoded as a PKCS#7 ContentInfo of type data; null when the
// file does not have that shape.
Pkcs7Owner MacedContent(const unsigned char* der, long size) {
  // ASN1_get_object moves `body` past a tag and its length, and sets bit 0x80 in its result when
  // the header is malformed.
  const unsigned char* body = der;
  long length = 0;
  int tag = 0;
  int tagClass = 0;
  const int header = ASN1_get_object(&body, &length, &tag, &tagClass, size);
  if ((header & 0x80) != 0 || tag != V_ASN1_SEQUENCE) return {};
  // Counted from the file's size and not from the SEQUENCE's own length, because an
  // indefinite-length encoding gives no length there.
  const long rest = size - static_cast<long>(body - der);
  const unsigned char* version = body;
  const int versionHeader = ASN1_get_object(&body, &length, &tag, &tagClass, rest);
  if ((versionHeader & 0x80) != 0 || tag != V_ASN1_INTEGER || length > rest) return {};
  body += length;
  const unsigned char* cursor = body;
  // `body - version` is the whole version element. For version 3, encoded 02 01 03, the header
  // moves `body` by 2 and the content by 1, so `rest - 3` bytes are left for the ContentInfo.
  Pkcs7Owner content(d2i_PKCS7(nullptr, &cursor, rest - static_cast<long>(body - version)));
  // VerifyMac reads `content->d.data` without a check of its own, so it relies on both the type
  // and the pointer being tested here.
  if (!content || !PKCS7_type_is_data(content.get()) || content->d.data == nullptr) return {};
  return content;
}

// kUnsupported means the MAC could not be computed at all, which says nothing about the password;
// kWrong means it was computed and differs.
enum class MacAnswer { kVerified, kWrong, kUnsupported };

// VerifyMac checks the file's integrity check (an HMAC keyed by the
// PKCS#12 key derivation) with `password`, every step fetched from the
// toolkit's main context. The iteration count is checked first.
MacAnswer VerifyMac(const PKCS12* file, const PKCS7* content, Password password) {
  const ASN1_OCTET_STRING* mac = nullptr;
  const X509_ALGOR* macAlgorithm = nullptr;
  const ASN1_OCTET_STRING* salt = nullptr;
  const ASN1_INTEGER* iterations = nullptr;
  // These pointers belong to `file` and are not freed here.
  PKCS12_get0_mac(&mac, &macAlgorithm, &salt, &iterations, file);
  if (mac == nullptr || macAlgorithm == nullptr || salt == nullptr) return MacAnswer::kUnsupported;
  std::int64_t count = 1;  // absent: one iteration, as the format says
  if (iterations != nullptr && ASN1_INTEGER_get_int64(&count, iterations) != 1) return MacAnswer::kUnsupported;
  // The upper bound of 10,000,000 also keeps the cast of `count` to int below from overflowing.
  if (count < 1 || count > internal::kMaxKdfIterations) return MacAnswer::kUnsupported;
  const ASN1_OBJECT* digestObject = nullptr;
  X509_ALGOR_get0(&digestObject, nullptr, nullptr, macAlgorithm);
  const int digestNid = OBJ_obj2nid(digestObject);
  if (digestNid == NID_undef) return MacAnswer::kUnsupported;
  // A digest that the main context's default provider lacks ends here as unsupported, before any
  // key is derived.
  EvpMdOwner digest(EVP_MD_fetch(internal::LibraryContext(), OBJ_nid2sn(digestNid), nullptr));
  if (!digest) return MacAnswer::kUnsupported;
  const int keyLength = EVP_MD_get_size(digest.get());
  if (keyLength <= 0 || keyLength > EVP_MAX_MD_SIZE) return MacAnswer::kUnsupported;
  // The HMAC key is as long as the digest's output, for example 32 bytes for SHA-256.
  tovplatform::SecretText key(static_cast<std::size_t>(keyLength));
  if (PKCS12_key_gen_utf8_ex(password.text, password.length, salt->data, salt->length, PKCS12_MAC_ID,
                             static_cast<int>(count), keyLength, key.bytes(), digest.get(),
                             internal::LibraryContext(), nullptr) != 1) {
    return MacAnswer::kUnsupported;
  }
  unsigned char computed[EVP_MAX_MD_SIZE];
  std::size_t computedLength = 0;
  if (EVP_Q_mac(internal::LibraryContext(), "HMAC", nullptr, EVP_MD_get0_name(digest.get()), nullptr,
                key.bytes(), key.size(), content->d.data->data,
                static_cast<std::size_t>(content->d.data->length), computed, sizeof computed,
                &computedLength) == nullptr) {
    return MacAnswer::kUnsupported;
  }
  // The lengths are compared first, so CRYPTO_memcmp never reads past the stored MAC: a 20-byte
  // MAC against a computed 32 bytes is simply wrong. The comparison takes the same time wherever
  // the bytes differ.
  const bool same = computedLength == static_cast<std::size_t>(mac->length) &&
                    CRYPTO_memcmp(computed, mac->data, computedLength) == 0;
  OPENSSL_cleanse(computed, sizeof computed);
  return same ? MacAnswer::kVerified : MacAnswer::kWrong;
}

// What the bags of a file gave.
struct Contents {
  // Both lists keep the order in which the bags are met; ReadPkcs12File depends on it when it
  // takes the first key and the first certificate that fits.
  std::vector<X509Owner> certificates;
  std::vector<EvpKeyOwner> keys;
  bool closed = false;  // a bag or safe that did not open
};

// Chooses the context for decryption only; the keys themselves are made in the main context.
// Without the legacy module it falls back to the main one, so files with current ciphers still
// open.
OSSL_LIB_CTX* CipherContext() {
  OSSL_LIB_CTX* legacy = internal::LegacyLibraryContext();
  return legacy != nullptr ? legacy : internal::LibraryContext();
}

// Sorts the bags into `out`, calling itself for nested safe contents. A bag that fails sets
// `out.closed` and the loop goes on, so the caller must look at that flag before it uses the
// lists.
void TakeBags(const STACK_OF(PKCS12_SAFEBAG) * bags, Password password, int depth, Contents& out) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag: {
        const PKCS8_PRIV_KEY_INFO* info = PKCS12_SAFEBAG_get0_p8inf(bag);
        EvpKeyOwner key(info != nullptr ? EVP_PKCS82PKEY_ex(info, internal::LibraryContext(), nullptr)
                                        : nullptr);
        if (key) out.keys.push_back(std::move(key));
        else out.closed = true;
        break;
      }
      // DecryptPkcs8 checks the iteration count before it uses the password, so an excessive count
      // also ends as closed.
      case NID_pkcs8ShroudedKeyBag: {
        EvpKeyOwner key = internal::DecryptPkcs8(PKCS12_SAFEBAG_get0_pkcs8(bag), password.text,
                                                 password.length, CipherContext());
        if (key) out.keys.push_back(std::move(key));
        else out.closed = true;
        break;
      }
      case NID_certBag: {
        // Another kind of certificate is passed over without marking the contents closed.
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
        // Decoded once more from its DER, into the toolkit's context.
        const X509Owner decoded(PKCS12_SAFEBAG_get1_cert(bag));
        // i2d_X509 allocates the buffer because `encoded` is null, and `bytes` then owns it. A bag
        // that gave no certificate yields length -1, hence no bytes, and counts as closed.
        unsigned char* encoded = nullptr;
        const int length = decoded ? i2d_X509(decoded.get(), &encoded) : -1;
        const BytesOwner bytes(length > 0 ? encoded : nullptr);
        X509Owner certificate = bytes ? internal::DecodeCertificate(bytes.get(), length, false) : X509Owner();
        if (certificate) out.certificates.push_back(std::move(certificate));
        else out.closed = true;
        break;
      }
      case NID_safeContentsBag:
        // Open starts at depth 0, so bags nested at depths 0 to 3 are entered and one found at
        // depth 4 is refused.
        if (depth >= kMaxNesting) out.closed = true;
        else TakeBags(PKCS12_SAFEBAG_get0_safes(bag), password, depth + 1, out);
        break;
      default:  // CRLs, secrets: not the toolkit's concern
        break;
    }
  }
}

// Open decrypts every safe of the file with `password`.
bool Open(const PKCS12* file, Password password, Contents& out) {
  // On false, `out` may already hold what earlier safes gave, so callers must discard it.
  SafesOwner safes(PKCS12_unpack_authsafes(file));
  if (!safes) return false;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    SafeBagsOwner bags;
    if (PKCS7_type_is_data(safe)) {
      bags.reset(PKCS12_unpack_p7data(safe));
    } else if (PKCS7_type_is_encrypted(safe)) {
      if (safe->d.encrypted == nullptr || safe->d.encrypted->enc_data == nullptr) return false;
      const X509_ALGOR* scheme = safe->d.encrypted->enc_data->algorithm;
      const ASN1_OCTET_STRING* data = safe->d.encrypted->enc_data->enc_data;
      // The work bound comes before decryption because deriving the key is the costly step.
      if (data == nullptr || !internal::SchemeWithinWorkBound(scheme)) return false;
      // The argument 1 after `data` makes OpenSSL wipe the decrypted bytes once they are decoded,
      // as they may include private keys.
      bags.reset(static_cast<STACK_OF(PKCS12_SAFEBAG)*>(PKCS12_item_decrypt_d2i_ex(
          scheme, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), password.text, password.length, data, 1,
          CipherContext(), nullptr)));
    } else {
      continue;  // enveloped safes: public-key protection, not read here
    }
    if (!bags) return false;
    TakeBags(bags.get(), password, 0, out);
  }
  return !out.closed;
}

}  // namespace

// The outputs stay untouched until a certificate has been found. After that `certificate` and
// `chain` are set even for kNoPrivateKey and kKeyMismatch, while `keyPair` changes only with
// kRead.
Pkcs12FileStatus ReadPkcs12File(const char* path, const std::string& password, CCertificate& certificate,
                                CKeyPair& keyPair, std::vector<CCertificate>& chain) {
  if (path == nullptr) return Pkcs12FileStatus::kUnreadable;
  // OpenSSL takes the password's length as an int.
  if (password.size() > static_cast<std::size_t>(INT_MAX)) return Pkcs12FileStatus::kWrongPassword;
  internal::ErrorScope errors;
  tovplatform::SecretText content;
  if (!internal::ReadWholeFile(path, content)) return Pkcs12FileStatus::kUnreadable;
  const auto* der = reinterpret_cast<const unsigned char*>(content.str().data());
  const long size = static_cast<long>(content.str().size());
  const unsigned char* cursor = der;
  Pkcs12Owner file(d2i_PKCS12(nullptr, &cursor, size));
  // The structure must fill the file exactly; bytes left over after it make the file not PKCS#12.
  if (!file || cursor != der + size) return Pkcs12FileStatus::kNotPkcs12;
  const Pkcs7Owner maced = MacedContent(der, size);
  if (!maced) return Pkcs12FileStatus::kNotPkcs12;

  std::vector<Password> tries = {{password.c_str(), static_cast<int>(password.size())}};
  if (password.empty()) tries = {{nullptr, 0}, {"", 0}};
  Contents contents;
  bool opened = false;
  if (PKCS12_mac_present(file.get())) {
    // One unsupported answer outweighs a wrong one, since a password that could not be tested
    // cannot be called wrong.
    bool unsupported = false;
    for (const Password& attempt : tries) {
      const MacAnswer answer = VerifyMac(file.get(), maced.get(), attempt);
      if (answer == MacAnswer::kUnsupported) unsupported = true;
      if (answer != MacAnswer::kVerified) continue;
      // The password is right: what does not open now is refused for its
      // algorithm or work factor.
      if (!Open(file.get(), attempt, contents)) return Pkcs12FileStatus::kUnsupported;
      opened = true;
      break;
    }
    if (!opened) return unsupported ? Pkcs12FileStatus::kUnsupported : Pkcs12FileStatus::kWrongPassword;
  } else {
    // With no MAC, the right password is the one that opens everything. Each attempt fills its own
    // Contents, so a half-opened try leaves nothing behind, and a refusal for any reason is
    // reported as kWrongPassword.
    for (const Password& attempt : tries) {
      Contents tried;
      if (Open(file.get(), attempt, tried)) {
        contents = std::move(tried);
        opened = true;
        break;
      }
    }
    if (!opened) return Pkcs12FileStatus::kWrongPassword;
  }

  if (contents.certificates.empty()) return Pkcs12FileStatus::kNoCertificate;
  std::vector<CCertificate> certificates;
  for (X509Owner& item : contents.certificates) {
    // The wrapper owns the certificate before the list grows, so a failed allocation cannot leak
    // it.
    CCertificate held(item.release());
    certificates.push_back(std::move(held));
  }
  CKeyPair key;
  // Stays 0 when there is no key or none matches, so the first certificate is then returned as the
  // main one.
  std::size_t leaf = 0;
  Pkcs12FileStatus status = Pkcs12FileStatus::kNoPrivateKey;
  if (!contents.keys.empty()) {
    // Only the first key is used; further keys in the file are dropped.
    key.SetPrivateKey(CScopedEvpKey(contents.keys.front().release()));
    status = Pkcs12FileStatus::kKeyMismatch;
    for (std::size_t i = 0; i < certificates.size(); ++i) {
      if (IsCertificateForKey(certificates[i], key)) {
        leaf = i;
        status = Pkcs12FileStatus::kRead;
        break;
      }
    }
  }
  std::vector<CCertificate> others;
  // With three certificates and a key that fits index 1, `certificate` becomes the second and
  // `chain` holds the first and third, in file order.
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    if (i != leaf) others.push_back(certificates[i]);
  }
  certificate = certificates[leaf];
  chain = std::move(others);
  if (status == Pkcs12FileStatus::kRead) keyPair = std::move(key);
  return status;
}

// Refuses an empty password, a missing part or a key that does not belong to the certificate
// before it builds anything.
bool WritePkcs12File(const char* path, const std::string& password, const CCertificate& certificate,
                     const CKeyPair& keyPair, const std::vector<CCertificate>& chain,
                     Pkcs12Protection protection, bool replace) {
  if (path == nullptr || password.empty() || certificate.IsEmpty() || !keyPair.HasPrivateKey()) return false;
  if (!IsCertificateForKey(certificate, keyPair)) return false;
  internal::ErrorScope errors;
  const bool legacy = protection == Pkcs12Protection::kLegacy;
  OSSL_LIB_CTX* context = legacy ? internal::LegacyLibraryContext() : internal::LibraryContext();
  // Null when the legacy module cannot be loaded; the write then fails and does not turn to the
  // other protection.
  if (context == nullptr) return false;
  X509StackOwner others(sk_X509_new_null());
  if (!others) return false;
  for (const CCertificate& item : chain) {
    // The stack frees its certificates when it goes away, so each needs a reference of its own
    // beside the one `chain` holds.
    if (item.IsEmpty() || X509_up_ref(item.get()) != 1) return false;
    // The new reference is owned until the stack holds it.
    X509Owner reference(item.get());
    if (sk_X509_push(others.get(), reference.get()) <= 0) return false;
    static_cast<void>(reference.release());
  }
  // 0 asks OpenSSL 3 for its defaults: PBES2 / PBKDF2 / AES-256-CBC, and
  // its default iteration counts. The MAC is set apart below, so that its
  // digest is the one named here whatever OpenSSL's default.
  const int keyCipher = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
  // 40-bit RC2 comes from the legacy provider, which is why legacy protection needs that context.
  const int certificateCipher = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : 0;
  // The -1 is the MAC iteration count and tells OpenSSL to add no MAC; the 0 before it asks for
  // the default encryption iterations.
  Pkcs12Owner file(PKCS12_create_ex(password.c_str(), nullptr, keyPair.GetKey(), certificate.get(),
                                    others.get(), keyCipher, certificateCipher, 0, -1, 0, context,
                                    nullptr));
  if (!file) return false;
  EvpMdOwner digest(EVP_MD_fetch(context, legacy ? "SHA1" : "SHA256", nullptr));
  // A null salt of length 0 makes OpenSSL generate a random one.
  if (!digest || PKCS12_set_mac(file.get(), password.c_str(), static_cast<int>(password.size()), nullptr,
                                0, PKCS12_DEFAULT_ITER, digest.get()) != 1) {
    return false;
  }
  unsigned char* bytes = nullptr;
  const int length = i2d_PKCS12(file.get(), &bytes);
  // Takes the buffer even when encoding failed, so a negative length reads as empty below, and
  // wipes the bytes on every return.
  const DerOwner der(bytes, length);
  if (der.empty()) return false;
  // The file holds a private key, so either way it gets the owner-only mode.
  return replace ? tovplatform::WriteFileAtomic(path, der.data(), der.size(), internal::kKeyFileMode)
                 : tovplatform::WriteNewFileAtomic(path, der.data(), der.size(), internal::kKeyFileMode);
}

}  // namespace tovssl
