// How the toolkit meets OpenSSL: its own library context, the error queue,
// the password callback, and files read into and written from memory.
// Internal to the toolkit.
#pragma once

#include <openssl/bio.h>
#include <openssl/types.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/secret_text.h"
// kMaxInputSize, the largest file the toolkit reads (as much as the
// platform's own reader takes), is public: writers keep within it.
#include "platform/ssl/certificate.h"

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

// LegacyLibraryContext is a second library context of the toolkit's own,
// with the default and the legacy provider and no configuration file:
// the ciphers of older PKCS#12 files (RC2, single DES) are found there and
// nowhere else, so neither the process's default context nor the
// toolkit's main one ever offers them. Built once, thread-safe; null when
// OpenSSL's legacy module cannot be loaded (legacy files then stay closed).
OSSL_LIB_CTX* LegacyLibraryContext();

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

// InputFile is a regular file open for reading. Open refuses a null or
// empty path, a missing file, anything that is not a regular file and a
// file larger than kMaxInputSize; it never blocks (a FIFO is opened
// without waiting for a writer, then refused). The descriptor is closed
// when the object goes away.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  bool Open(const char* path);
  int fd() const { return fd_; }
  // The size fstat gave when the file was opened; it may grow later.
  std::size_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
};

// ReadMore appends up to `count` bytes of `fd` to `buffer`, growing its
// storage (wiped, see tovplatform::SecretText::Reserve) when it lacks the room. Reads
// until `count` bytes arrived or the file ends, retrying interrupted
// reads. The number of bytes appended, 0 at the end of the file; -1 on a
// read error, with `buffer` as it was.
long ReadMore(int fd, tovplatform::SecretText& buffer, std::size_t count);

// ReadWholeFile reads a regular file of at most kMaxInputSize bytes into
// `out`, in storage sized from the file's size, so a file read whole needs
// one buffer (a file that grows while it is read is followed up to the
// limit). False for a missing file, a directory or any other file that is
// not regular, a larger file or a read error; `out` is then empty.
bool ReadWholeFile(const char* path, tovplatform::SecretText& out);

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
