// Owning pointers for the OpenSSL objects the toolkit holds, one deleter
// per type. Internal to the toolkit: callers of the toolkit never see
// OpenSSL types.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <memory>

namespace tovssl {

// Deleter<T, Free> frees a T with Free; the unique_ptr never calls it on null.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const { Free(object); }
};

template <typename T, void (*Free)(T*)>
using Owner = std::unique_ptr<T, Deleter<T, Free>>;

// BIO_free returns int and OPENSSL_free is a macro; these wrappers give
// them the shape of a deleter.
inline void FreeBio(BIO* bio) { BIO_free(bio); }
inline void FreeOpenSslBytes(unsigned char* bytes) { OPENSSL_free(bytes); }
// A stack of extensions is freed with the extensions it holds.
inline void FreeX509Extensions(STACK_OF(X509_EXTENSION) * extensions) {
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
}

// Stacks of PKCS#12 bags and PKCS#7 safes, and of certificates, are freed
// with what they hold.
inline void FreeSafeBags(STACK_OF(PKCS12_SAFEBAG) * bags) {
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}
inline void FreeSafes(STACK_OF(PKCS7) * safes) { sk_PKCS7_pop_free(safes, PKCS7_free); }
inline void FreeX509Stack(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }

using BioOwner = Owner<BIO, FreeBio>;
using BytesOwner = Owner<unsigned char, FreeOpenSslBytes>;
using BignumOwner = Owner<BIGNUM, BN_free>;
using Asn1IntegerOwner = Owner<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1OctetStringOwner = Owner<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using Asn1Ia5StringOwner = Owner<ASN1_IA5STRING, ASN1_IA5STRING_free>;
using EvpCipherOwner = Owner<EVP_CIPHER, EVP_CIPHER_free>;
using EvpCipherContextOwner = Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using EvpKeyOwner = Owner<EVP_PKEY, EVP_PKEY_free>;
using EvpMdOwner = Owner<EVP_MD, EVP_MD_free>;
using EvpMdContextOwner = Owner<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpKeyContextOwner = Owner<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using GeneralNameOwner = Owner<GENERAL_NAME, GENERAL_NAME_free>;
using GeneralNamesOwner = Owner<GENERAL_NAMES, GENERAL_NAMES_free>;
using Pbe2ParamOwner = Owner<PBE2PARAM, PBE2PARAM_free>;
using PbeParamOwner = Owner<PBEPARAM, PBEPARAM_free>;
using Pbkdf2ParamOwner = Owner<PBKDF2PARAM, PBKDF2PARAM_free>;
using Pkcs8InfoOwner = Owner<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using Pkcs7Owner = Owner<PKCS7, PKCS7_free>;
using Pkcs12Owner = Owner<PKCS12, PKCS12_free>;
using SafeBagsOwner = Owner<STACK_OF(PKCS12_SAFEBAG), FreeSafeBags>;
using SafesOwner = Owner<STACK_OF(PKCS7), FreeSafes>;
using X509StackOwner = Owner<STACK_OF(X509), FreeX509Stack>;
using X509Owner = Owner<X509, X509_free>;
using X509ExtensionOwner = Owner<X509_EXTENSION, X509_EXTENSION_free>;
using X509ExtensionsOwner = Owner<STACK_OF(X509_EXTENSION), FreeX509Extensions>;
using X509NameOwner = Owner<X509_NAME, X509_NAME_free>;
using X509RequestOwner = Owner<X509_REQ, X509_REQ_free>;
using X509SigOwner = Owner<X509_SIG, X509_SIG_free>;

// DerOwner owns the buffer of an i2d_* output. It may hold a private key,
// so the bytes are wiped before they are freed.
class DerOwner {
 public:
  // Takes over an i2d_* output: `data` and the i2d result `size`.
  DerOwner(unsigned char* data, int size) : data_(data), size_(size) {}
  DerOwner(const DerOwner&) = delete;
  DerOwner& operator=(const DerOwner&) = delete;
  ~DerOwner() { OPENSSL_clear_free(data_, size_ > 0 ? static_cast<std::size_t>(size_) : 0); }

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_ > 0 ? static_cast<std::size_t>(size_) : 0; }
  bool empty() const { return data_ == nullptr || size_ <= 0; }

 private:
  unsigned char* data_ = nullptr;
  int size_ = 0;
};

}  // namespace tovssl
