// pem_fuzzer feeds arbitrary bytes to the toolkit's readers: pem_data_t
// with and without a password, CCertificate::Import and ImportPEM, the
// certificate file reader (PEM, DER, PKCS#7), the private key file reader,
// the PKCS#12 reader, and the getters of whatever certificate they accept. The readers take paths, so
// each input is placed in an in-memory file. It also reads the file a few
// bytes at a time (a chunk size taken from the input) and stops when that
// finds anything other than what reading the whole text finds.
#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_file.h"
#include "platform/ssl/pem_data.h"
#include "platform/ssl/pem_reader_internal.h"
#include "platform/ssl/pkcs12_file.h"
#include "platform/ssl/private_key_file.h"

namespace {

// InputFile is one memfd, reused for every input, named by its /proc path.
class InputFile {
 public:
  InputFile() : fd_(memfd_create("pem_fuzzer", MFD_CLOEXEC)) {
    std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
  }

  int fd() const { return fd_; }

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
  (void)certificate.GetThumbprint(text);  // only exercised: either answer is fine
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

// Everything `reader` reads: certificates and public keys as DER, each
// marked with its kind.
std::vector<std::string> ReadAll(tovssl::internal::PemReader& reader) {
  std::vector<std::string> read;
  tovssl::X509Owner certificate;
  tovssl::EvpKeyOwner key;
  while (reader.Next(certificate, key)) {
    unsigned char* der = nullptr;
    const int size = certificate ? i2d_X509(certificate.get(), &der) : i2d_PUBKEY(key.get(), &der);
    read.push_back((certificate ? "C" : "K") +
                   std::string(reinterpret_cast<char*>(der), size > 0 ? size : 0));
    OPENSSL_free(der);
  }
  return read;
}

void CompareChunked(int fd, const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tovssl::internal::PemReader whole(text, "password");
  const std::size_t chunk = size > 0 ? 1 + data[size - 1] % 97 : 1;
  if (lseek(fd, 0, SEEK_SET) != 0) return;
  tovssl::internal::PemReader chunked(fd, "password", chunk);
  if (ReadAll(whole) != ReadAll(chunked) || chunked.Failed()) __builtin_trap();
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
  CompareChunked(file.fd(), data, size);
  tovssl::CCertificate certificate;
  if (certificate.Import(path)) Exercise(certificate);
  tovssl::CKeyPair keyPair;
  if (certificate.ImportPEM(path, keyPair)) Exercise(certificate);

  std::vector<tovssl::CCertificate> certificates;
  if (tovssl::ReadCertificateFile(path, certificates) == tovssl::CertificateFileStatus::kRead) {
    for (const tovssl::CCertificate& item : certificates) Exercise(item);
  }
  for (const char* password : {"", "password"}) {
    tovssl::CKeyPair key;
    (void)tovssl::ReadPrivateKeyFile(path, password, key);
    tovssl::CCertificate leaf;
    tovssl::CKeyPair leafKey;
    std::vector<tovssl::CCertificate> chain;
    if (tovssl::ReadPkcs12File(path, password, leaf, leafKey, chain) == tovssl::Pkcs12FileStatus::kRead) {
      Exercise(leaf);
      for (const tovssl::CCertificate& item : chain) Exercise(item);
    }
  }
  return 0;
}
