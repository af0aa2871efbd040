// Baselines for the creation and installation benchmarks: the least work
// raw OpenSSL and POSIX must do for what the library does, written here
// without the library, so that a ratio to them shows the library's own
// cost. Benchmarks only.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/ssl/owners_internal.h"

namespace bench_raw {

using tovssl::X509ExtensionOwner;
using tovssl::X509Owner;

// What goes into the certificate, as the library's instance certificates
// carry it.
struct Names {
  std::string commonName;
  std::string domainComponent;
  std::string organization;
  std::string country;
  std::string dns;
  std::string comment;
  long lifespanSeconds = 0;
};

inline bool AddExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  X509ExtensionOwner extension(X509V3_EXT_conf_nid(nullptr, context, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// SelfSigned makes the certificate of the library's profile (v3, 16-byte
// random serial, a day of back-dating, the same extensions, SHA-256) for
// `key`, signed with it; nothing is checked afterwards. Null on failure.
inline X509Owner SelfSigned(const Names& names, EVP_PKEY* key) {
  X509Owner certificate(X509_new());
  if (!certificate) return {};
  X509* x = certificate.get();
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return {};
  serial[0] = static_cast<unsigned char>((serial[0] & 0x3F) | 0x40);
  tovssl::BignumOwner number(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!number || BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(x)) == nullptr) return {};
  const std::time_t now = std::time(nullptr);
  X509_NAME* name = X509_get_subject_name(x);
  const auto add = [name](const char* field, const std::string& value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                      0) == 1;
  };
  if (X509_set_version(x, X509_VERSION_3) != 1 ||
      ASN1_TIME_set(X509_getm_notBefore(x), now - 24L * 60 * 60) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(x), now + names.lifespanSeconds) == nullptr ||
      !add("DC", names.domainComponent) || !add("C", names.country) ||
      !add("O", names.organization) || !add("CN", names.commonName) ||
      X509_set_issuer_name(x, name) != 1 || X509_set_pubkey(x, key) != 1) {
    return {};
  }
  X509V3_CTX context;
  X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
  const std::string san = "DNS:" + names.dns;
  if (!AddExtension(x, &context, NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(x, &context, NID_key_usage,
                    "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,"
                    "keyCertSign") ||
      !AddExtension(x, &context, NID_ext_key_usage, "serverAuth,clientAuth") ||
      !AddExtension(x, &context, NID_subject_key_identifier, "hash") ||
      !AddExtension(x, &context, NID_authority_key_identifier, "keyid:always") ||
      !AddExtension(x, &context, NID_subject_alt_name, san.c_str()) ||
      !AddExtension(x, &context, NID_netscape_comment, names.comment.c_str()) ||
      X509_sign(x, key, EVP_sha256()) <= 0) {
    return {};
  }
  return certificate;
}

// ReadAll reads the file at `path` whole: open, fstat, read, close.
inline bool ReadAll(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  out.assign(static_cast<std::size_t>(st.st_size), '\0');
  const bool ok = ::read(fd, out.data(), out.size()) == st.st_size;
  ::close(fd);
  return ok;
}

// DurableWrite replaces `dir`/`name` with `data` the crash-safe way and no
// more: a new temporary file created with `mode`, written, fsync'd,
// renamed into place, the directory fsync'd.
inline bool DurableWrite(const std::string& dir, const std::string& name, const std::string& data,
                         mode_t mode) {
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  const std::string temp = name + ".raw-tmp";
  const int fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  bool ok = fd >= 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
            ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  ok = ok && ::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) == 0 && ::fsync(dirFd) == 0;
  if (!ok) ::unlinkat(dirFd, temp.c_str(), 0);
  ::close(dirFd);
  return ok;
}

}  // namespace bench_raw
