/*
 * Builds, signs and encodes a PKCS#10 request. CreateSha256 assembles the name, public key and
 * extensions in a local request, signs and checks it, and only then replaces request_. The PEM
 * writers and GetPublicKey read that pointer, which is null for an empty request. It is a raw
 * owning pointer, so the move operations and the destructor keep it with a single owner.
 */
#include "platform/ssl/certificate_request.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <utility>

#include "platform/fault_seam_internal.h"
#include "platform/ssl/certificate_profile_internal.h"
#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"

namespace tovssl {

namespace {

using tovplatform::fault::Op;
using tovplatform::fault::ShouldFail;

// AddFixed appends an extension given in OpenSSL's configuration syntax;
// only the profile's constant texts go through it.
bool AddFixed(STACK_OF(X509_EXTENSION) * extensions, X509V3_CTX* context, int nid,
              const char* value) {
  X509ExtensionOwner extension(X509V3_EXT_conf_nid(nullptr, context, nid, value));
  // A push stores the pointer without copying and returns the new count, or zero or less on
  // failure. The owner lets go only after success, so a failed push still frees the extension.
  if (!extension || sk_X509_EXTENSION_push(extensions, extension.get()) <= 0) return false;
  extension.release();
  return true;
}

// RequestedExtensions builds the extensions a request asks for.
X509ExtensionsOwner RequestedExtensions(X509_REQ* request, const certificateinfo_t& general) {
  X509ExtensionsOwner extensions(sk_X509_EXTENSION_new_null());
  if (!extensions) return {};
  GeneralNamesOwner names;
  if (!internal::BuildSubjectAltNames(general, names)) return {};
  // Null names after a successful build mean that none were given, so the extension is skipped;
  // null extensions, by contrast, mean failure to the caller.
  if (names) {
    X509ExtensionOwner alternative(X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get()));
    if (!alternative || sk_X509_EXTENSION_push(extensions.get(), alternative.get()) <= 0) {
      return {};
    }
    alternative.release();
  }
  X509V3_CTX context;
  X509V3_set_ctx(&context, nullptr, nullptr, request, nullptr, 0);
  if (!AddFixed(extensions.get(), &context, NID_basic_constraints, internal::kBasicConstraints) ||
      !AddFixed(extensions.get(), &context, NID_key_usage, internal::kKeyUsageIssued) ||
      !AddFixed(extensions.get(), &context, NID_ext_key_usage, internal::kExtendedKeyUsage)) {
    return {};
  }
  return extensions;
}

}  // namespace

CCertificateRequest::CCertificateRequest(CCertificateRequest&& other) noexcept
    : request_(std::exchange(other.request_, nullptr)) {}

CCertificateRequest& CCertificateRequest::operator=(CCertificateRequest&& other) noexcept {
  // Without this test a self-move would free the request and then keep the dangling pointer.
  if (this != &other) {
    X509_REQ_free(request_);
    request_ = std::exchange(other.request_, nullptr);
  }
  return *this;
}

CCertificateRequest::~CCertificateRequest() { X509_REQ_free(request_); }

bool CCertificateRequest::CreateSha256(const certificateinfo_t& general,
                                       const commoninfo_t& subject, const CKeyPair& keyPair) {
  EVP_PKEY* key = keyPair.GetKey();
  if (key == nullptr) return false;
  internal::ErrorScope errors;
  X509RequestOwner request(X509_REQ_new_ex(internal::LibraryContext(), nullptr));
  X509NameOwner name = internal::BuildSubjectName(subject);
  if (!request || !name) return false;
  // Version 1 is encoded as 0, the only version PKCS#10 defines.
  if (X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1 ||
      X509_REQ_set_subject_name(request.get(), name.get()) != 1 ||
      X509_REQ_set_pubkey(request.get(), key) != 1) {
    return false;
  }
  X509ExtensionsOwner extensions = RequestedExtensions(request.get(), general);
  // The signature covers the extensions, so they must be added before signing. X509_REQ_sign
  // returns the signature's length, 256 bytes for an RSA-2048 key, hence the test against zero
  // rather than one.
  if (!extensions || X509_REQ_add_extensions(request.get(), extensions.get()) != 1 ||
      X509_REQ_sign(request.get(), key, EVP_sha256()) <= 0 ||
      X509_REQ_verify(request.get(), key) != 1) {
    return false;
  }
  // Reached only once every step has succeeded, so a failure above leaves the earlier request in
  // place. Freeing null is harmless on first use.
  X509_REQ_free(request_);
  request_ = request.release();
  return true;
}

bool CCertificateRequest::ToPEM(tovwin::CString& text) const {
  text.Empty();
  if (request_ == nullptr) return false;
  internal::ErrorScope errors;
  BioOwner bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509_REQ(bio.get(), request_) != 1) return false;
  char* data = nullptr;
  // The bytes belong to the memory BIO and carry no terminating zero, so the size goes along and
  // the text is made while the BIO lives.
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (size <= 0 || data == nullptr) return false;
  text = tovwin::CString(data, static_cast<std::size_t>(size));
  return true;
}

bool CCertificateRequest::ExportPEM(const char* path) const {
  if (request_ == nullptr || path == nullptr) return false;
  if (ShouldFail(Op::kCertWrite)) return false;
  internal::ErrorScope errors;
  BioOwner bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509_REQ(bio.get(), request_) != 1) return false;
  return internal::WriteBioToFile(path, bio.get(), internal::kCertificateFileMode);
}

CScopedEvpKey CCertificateRequest::GetPublicKey() const {
  if (request_ == nullptr) return {};
  internal::ErrorScope errors;
  // X509_REQ_get_pubkey hands out a reference of its own, which the returned wrapper frees; the
  // key therefore stays valid after this request is gone.
  return CScopedEvpKey(X509_REQ_get_pubkey(request_));
}

}  // namespace tovssl
