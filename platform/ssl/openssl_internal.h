// How the toolkit meets OpenSSL: its own library context, the error queue,
// the password callback, and files read into and written from memory.
// Internal to the toolkit.
#pragma once

#include <openssl/bio.h>
#include <openssl/types.h>
#include <sys/types.h>

#include <string>

namespace tovssl::internal {

// File modes, set from a file's first byte: a file that holds a private
// key is the owner's alone; certificates are for everyone to read.
constexpr mode_t kKeyFileMode = 0600;
constexpr mode_t kCertificateFileMode = 0644;

// LibraryContext is the toolkit's OpenSSL library context. Only the
// default provider is loaded into it, and no configuration file, so a
// system setting cannot bring in legacy ciphers. Built once, thread-safe;
// never null (an OpenSSL that cannot load its default provider aborts).
OSSL_LIB_CTX* LibraryContext();

// ErrorScope drops every OpenSSL error queued during its life, so that a
// failed toolkit call leaves nothing behind on the thread's error queue.
class ErrorScope {
 public:
  ErrorScope();
  ErrorScope(const ErrorScope&) = delete;
  ErrorScope& operator=(const ErrorScope&) = delete;
  ~ErrorScope();
};

// PasswordCallback is the pem_password_cb that every OpenSSL read gets.
// `userdata` points to a zero-terminated password or is null. It copies a
// non-empty password that fits into `buffer`, and refuses (-1) otherwise,
// so OpenSSL never falls back to a prompt on a terminal.
int PasswordCallback(char* buffer, int size, int rwflag, void* userdata);

// SecretText is file content that may hold a private key; its storage is
// wiped when it goes away.
class SecretText {
 public:
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  std::string& str() { return text_; }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// ReadWholeFile reads a regular file into `out`. False for a missing file,
// a directory or a read error.
bool ReadWholeFile(const char* path, SecretText& out);

// WriteBioToFile replaces `path` with the contents of the memory BIO `bio`
// through tovplatform::WriteFileAtomic: a temporary file created with
// `mode` from its first byte, renamed into place. On failure `path` is
// left as it was.
bool WriteBioToFile(const char* path, BIO* bio, mode_t mode);

// NewSecretMemoryBio is an empty memory BIO for private key bytes: its
// buffer comes from OpenSSL's secure heap where one is set up, and is
// wiped when freed or grown. Null when out of memory.
BIO* NewSecretMemoryBio();

}  // namespace tovssl::internal
