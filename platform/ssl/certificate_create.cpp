// CCertificate::CreateSha256: the profile of the self-signed application
// instance certificates that the toolkit makes, which OPC UA stacks and
// TLS peers accept.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <string>
#include <string_view>

#include "platform/fault_seam_internal.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_profile_internal.h"
#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"

namespace tovssl {

namespace {

constexpr CKeyPair::seed_security_t kMinimumRsaBits = 2048;
constexpr CKeyPair::seed_security_t kMaximumRsaBits = 8192;
constexpr int kSerialBytes = 16;
// Peers whose clocks lag still accept a new certificate.
constexpr long kBackdateSeconds = 24L * 60 * 60;

EvpKeyOwner GenerateRsaKey(CKeyPair::seed_security_t bits) {
  if (!CKeyPair::IsSupportedStrength(bits)) return {};
  EvpKeyContextOwner context(
      EVP_PKEY_CTX_new_from_name(internal::LibraryContext(), "RSA", nullptr));
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(bits)) != 1) {
    return {};
  }
  EVP_PKEY* key = nullptr;
  if (tovplatform::fault::ShouldFail(tovplatform::fault::Op::kKeyGenerate) ||
      EVP_PKEY_generate(context.get(), &key) != 1) {
    return {};
  }
  return EvpKeyOwner(key);
}

// SetRandomSerial sets a serial of 16 random bytes whose first byte lies in
// 0x40..0x7F: positive, non-zero, and always encoded in 16 bytes.
bool SetRandomSerial(X509* certificate) {
  unsigned char bytes[kSerialBytes];
  if (RAND_bytes_ex(internal::LibraryContext(), bytes, sizeof bytes, 0) != 1) return false;
  bytes[0] = static_cast<unsigned char>((bytes[0] & 0x3F) | 0x40);
  BignumOwner number(BN_bin2bn(bytes, sizeof bytes, nullptr));
  if (!number) return false;
  Asn1IntegerOwner serial(BN_to_ASN1_INTEGER(number.get(), nullptr));
  return serial && X509_set_serialNumber(certificate, serial.get()) == 1;
}

// SetValidity: notBefore one day before now, notAfter exactly `seconds`
// after now.
bool SetValidity(X509* certificate, std::int32_t seconds) {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return false;
  return ASN1_TIME_set(X509_getm_notBefore(certificate), now - kBackdateSeconds) != nullptr &&
         ASN1_TIME_set(X509_getm_notAfter(certificate), now + seconds) != nullptr;
}

// AddSubjectAltName adds the subjectAltName of `general`; no extension
// when it names nothing.
bool AddSubjectAltName(X509* certificate, const certificateinfo_t& general) {
  GeneralNamesOwner names;
  if (!internal::BuildSubjectAltNames(general, names)) return false;
  if (!names) return true;
  return X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0,
                           X509V3_ADD_DEFAULT) == 1;
}

// AsciiComment replaces every character outside ASCII with one '?': a lead
// byte (or a stray byte) becomes '?', UTF-8 continuation bytes are dropped.
std::string AsciiComment(std::string_view comment) {
  std::string ascii;
  ascii.reserve(comment.size());
  for (char c : comment) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      ascii.push_back(c);
    } else if ((byte & 0xC0) != 0x80) {
      ascii.push_back('?');
    }
  }
  return ascii;
}

bool AddComment(X509* certificate, const tovwin::CString& comment) {
  if (comment.IsEmpty()) return true;
  const std::string ascii = AsciiComment(comment.view());
  Asn1Ia5StringOwner text(ASN1_IA5STRING_new());
  if (!text || ASN1_STRING_set(text.get(), ascii.data(), static_cast<int>(ascii.size())) != 1) {
    return false;
  }
  return X509_add1_ext_i2d(certificate, NID_netscape_comment, text.get(), 0,
                                   X509V3_ADD_DEFAULT) == 1;
}

// AddFixedExtension adds an extension given in OpenSSL's configuration
// syntax; only constant texts of this file go through it.
bool AddFixedExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  X509ExtensionOwner extension(X509V3_EXT_conf_nid(nullptr, context, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool AddExtensions(X509* certificate, const certificateinfo_t& general) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  // The authority key identifier repeats the subject key identifier, which
  // some peers compare to decide that a certificate is self-signed.
  return AddFixedExtension(certificate, &context, NID_basic_constraints,
                           internal::kBasicConstraints) &&
         AddFixedExtension(certificate, &context, NID_key_usage, internal::kKeyUsageSelfSigned) &&
         AddFixedExtension(certificate, &context, NID_ext_key_usage,
                           internal::kExtendedKeyUsage) &&
         AddFixedExtension(certificate, &context, NID_subject_key_identifier, "hash") &&
         AddFixedExtension(certificate, &context, NID_authority_key_identifier, "keyid:always") &&
         AddSubjectAltName(certificate, general) && AddComment(certificate, general.NetscapeComment);
}

// SignSelfSigned makes the self-signed certificate of `key` from
// `general` and `subject`; null when a name or address cannot be encoded
// or the certificate does not verify with its own key afterwards.
X509Owner SignSelfSigned(const certificateinfo_t& general, const commoninfo_t& subject,
                         EVP_PKEY* key) {
  X509Owner certificate(X509_new_ex(internal::LibraryContext(), nullptr));
  X509NameOwner name = internal::BuildSubjectName(subject);
  if (!certificate || !name) return {};
  if (X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
      !SetRandomSerial(certificate.get()) ||
      !SetValidity(certificate.get(), general.ValidForSec) ||
      X509_set_subject_name(certificate.get(), name.get()) != 1 ||
      X509_set_issuer_name(certificate.get(), name.get()) != 1 ||
      X509_set_pubkey(certificate.get(), key) != 1 || !AddExtensions(certificate.get(), general) ||
      X509_sign(certificate.get(), key, EVP_sha256()) <= 0) {
    return {};
  }
  // The certificate must verify with its own key and match the key pair
  // before anyone sees it.
  if (X509_verify(certificate.get(), key) != 1 ||
      X509_check_private_key(certificate.get(), key) != 1) {
    return {};
  }
  return certificate;
}

}  // namespace

bool CKeyPair::IsSupportedStrength(seed_security_t seed) {
  return seed >= kMinimumRsaBits && seed <= kMaximumRsaBits;
}

bool CCertificate::CreateSha256(const certificateinfo_t& general, const commoninfo_t& subject,
                                CKeyPair& keyPair, CKeyPair::seed_security_t seed) {
  // A lifespan that is not positive would make a certificate that is
  // expired when it is made.
  if (general.ValidForSec <= 0) return false;
  internal::ErrorScope errors;
  EvpKeyOwner key = GenerateRsaKey(seed);
  if (!key) return false;
  X509Owner certificate = SignSelfSigned(general, subject, key.get());
  if (!certificate) return false;
  *this = CCertificate(certificate.release());
  keyPair.SetPrivateKey(CScopedEvpKey(key.release()));
  return true;
}

bool CCertificate::CanCreateSha256(const certificateinfo_t& general, const commoninfo_t& subject) {
  if (general.ValidForSec <= 0) return false;
  internal::ErrorScope errors;
  // The names go into a certificate that is never signed, so that they are
  // judged by the very code that encodes them for CreateSha256.
  X509Owner scratch(X509_new_ex(internal::LibraryContext(), nullptr));
  return scratch && internal::BuildSubjectName(subject) && AddSubjectAltName(scratch.get(), general) &&
         AddComment(scratch.get(), general.NetscapeComment);
}

bool CCertificate::CreateSha256ForKey(const certificateinfo_t& general,
                                      const commoninfo_t& subject, const CKeyPair& keyPair) {
  if (general.ValidForSec <= 0 || !keyPair.HasPrivateKey()) return false;
  internal::ErrorScope errors;
  X509Owner certificate = SignSelfSigned(general, subject, keyPair.GetKey());
  if (!certificate) return false;
  X509_free(cert_);
  cert_ = certificate.release();
  return true;
}

}  // namespace tovssl
