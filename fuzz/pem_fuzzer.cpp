// pem_fuzzer feeds arbitrary bytes to the toolkit's readers: pem_data_t
// with and without a password, CCertificate::Import and ImportPEM, and the
// getters of whatever certificate they accept. The readers take paths, so
// each input is placed in an in-memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ssl/certificate.h"
#include "platform/ssl/pem_data.h"

namespace {

// InputFile is one memfd, reused for every input, named by its /proc path.
class InputFile {
 public:
  InputFile() : fd_(memfd_create("pem_fuzzer", MFD_CLOEXEC)) {
    std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
  }

  const char* Fill(const std::uint8_t* data, std::size_t size) {
    if (fd_ < 0 || ftruncate(fd_, 0) != 0) return nullptr;
    if (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) return nullptr;
    return path_;
  }

 private:
  int fd_;
  char path_[64];
};

void Exercise(const tovssl::CCertificate& certificate) {
  tovwin::CString text;
  certificate.GetThumbprint(text);
  tovssl::certificateinfo_t general;
  certificate.GetGeneral(general);
  tovssl::commoninfo_t subject;
  certificate.GetSubject(subject);
  certificate.GetIssuerRaw();
  certificate.GetSubjectRaw();
  certificate.GetStart();
  certificate.GetStop();
  certificate.GetX509Version();
  certificate.IsExpired();
  certificate.IsSelfSigned();
  certificate.IsSignatureValid(certificate.GetPublicKey());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InputFile file;
  const char* path = file.Fill(data, size);
  if (path == nullptr) return 0;

  for (const char* password : {"", "password"}) {
    tovssl::pem_data_t pem(path, password);
    for (const tovssl::CCertificate& certificate : pem.certificates) Exercise(certificate);
  }
  tovssl::CCertificate certificate;
  if (certificate.Import(path)) Exercise(certificate);
  tovssl::CKeyPair keyPair;
  if (certificate.ImportPEM(path, keyPair)) Exercise(certificate);
  return 0;
}
