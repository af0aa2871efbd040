#include "platform/ssl/openssl_internal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace tovssl::internal {

OSSL_LIB_CTX* LibraryContext() {
  // Built on first use and kept for the life of the process: certificates
  // and keys made in it may outlive any static destructor order.
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made == nullptr || OSSL_PROVIDER_load(made, "default") == nullptr) std::abort();
    return made;
  }();
  return context;
}

OSSL_LIB_CTX* LegacyLibraryContext() {
  static OSSL_LIB_CTX* const context = []() -> OSSL_LIB_CTX* {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made == nullptr) return nullptr;
    if (OSSL_PROVIDER_load(made, "default") == nullptr ||
        OSSL_PROVIDER_load(made, "legacy") == nullptr) {
      // Providers loaded into it go with the context.
      OSSL_LIB_CTX_free(made);
      ERR_clear_error();
      return nullptr;
    }
    return made;
  }();
  return context;
}

ErrorScope::ErrorScope() { ERR_set_mark(); }
ErrorScope::~ErrorScope() { ERR_pop_to_mark(); }

int PasswordCallback(char* buffer, int size, int /*rwflag*/, void* userdata) {
  const char* password = static_cast<const char*>(userdata);
  if (password == nullptr || buffer == nullptr || size <= 0) return -1;
  const std::size_t length = std::strlen(password);
  if (length == 0 || length >= static_cast<std::size_t>(size)) return -1;
  std::memcpy(buffer, password, length);
  return static_cast<int>(length);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Open(const char* path) {
  if (fd_ >= 0 || path == nullptr || *path == '\0') return false;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is then
  // refused as not a regular file.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxInputSize) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<std::size_t>(st.st_size);
  return true;
}

long ReadMore(int fd, tovplatform::SecretText& buffer, std::size_t count) {
  std::string& text = buffer.str();
  const std::size_t before = text.size();
  if (text.capacity() - before < count) buffer.Reserve(std::max(before + count, 2 * text.capacity()));
  // Within the reserved room: resizing never moves the text.
  text.resize(before + count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, text.data() + before + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      OPENSSL_cleanse(text.data() + before, got);
      text.resize(before);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(before + got);
  return static_cast<long>(got);
}

bool ReadWholeFile(const char* path, tovplatform::SecretText& out) {
  out.Discard(out.str().size());
  InputFile file;
  if (!file.Open(path)) return false;
  // One byte more than the file holds: the read that finds the end needs
  // no room of its own, so a file read whole never takes a second buffer.
  out.Reserve(file.size() + 1);
  for (;;) {
    const std::size_t room = out.str().capacity() - out.str().size();
    // A file that grew since fstat is read on, in steps, up to the limit.
    const long n = ReadMore(file.fd(), out, room > 0 ? room : out.str().size());
    if (n < 0 || out.str().size() > kMaxInputSize) {
      out.Discard(out.str().size());
      return false;
    }
    if (n == 0) return true;
  }
}

bool WriteBioToFile(const char* path, BIO* bio, mode_t mode) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0 || data == nullptr) return false;
  return tovplatform::WriteFileAtomic(path, data, static_cast<std::size_t>(size), mode);
}

BIO* NewSecretMemoryBio() { return BIO_new(BIO_s_secmem()); }

}  // namespace tovssl::internal
