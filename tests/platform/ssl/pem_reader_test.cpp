// PemReader over a file, a chunk at a time, finds what it finds in the
// whole text, wherever the chunks end: inside a marker, between the two
// bytes of a line end, inside the byte-order mark.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/ssl/pem_reader_internal.h"
#include "tests/support/peer_checks.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::OpenSsl;
using testing_support::ReadText;
using testing_support::WriteText;
using tovssl::internal::PemReader;

// One thing read: "C" and the certificate's DER, or "K" and the key's
// public DER.
std::string Describe(const tovssl::X509Owner& certificate, const tovssl::EvpKeyOwner& key) {
  unsigned char* der = nullptr;
  const int size = certificate ? i2d_X509(certificate.get(), &der) : i2d_PUBKEY(key.get(), &der);
  std::string text = (certificate ? "C" : "K") + std::string(reinterpret_cast<char*>(der), size);
  OPENSSL_free(der);
  return text;
}

std::vector<std::string> ReadAll(PemReader& reader) {
  std::vector<std::string> read;
  tovssl::X509Owner certificate;
  tovssl::EvpKeyOwner key;
  while (reader.Next(certificate, key)) read.push_back(Describe(certificate, key));
  return read;
}

TEST(PemReaderTest, ChunkBoundariesChangeNothing) {
  testing_support::Sandbox sandbox;
  const auto path = [&](const char* name) { return sandbox.Path(name); };
  OpenSsl({"genrsa", "-traditional", "-out", path("rsa.pem"), "2048"});
  OpenSsl({"ecparam", "-name", "prime256v1", "-genkey", "-out", path("ec.pem")});
  OpenSsl({"req", "-x509", "-key", path("rsa.pem"), "-subj", "/CN=rsa", "-days", "2", "-out",
           path("rsa_cert.pem")});
  OpenSsl({"pkey", "-in", path("rsa.pem"), "-aes256", "-passout", "pass:s3cret", "-out",
           path("pkcs8_encrypted.pem")});
  const std::string cert = ReadText(path("rsa_cert.pem"));
  const std::string key = ReadText(path("ec.pem"));
  // Blocks that do not decode, and one cut short.
  const std::string noise =
      "-----BEGIN CERTIFICATE-----\nSGVsbG8sIHdvcmxkIQ==\n-----END CERTIFICATE-----\n"
      "text between -----BEGIN blocks\n" + cert.substr(0, cert.find('\n', cert.size() / 2) + 1);
  const std::string lf = "\xEF\xBB\xBF" + cert + key + noise + ReadText(path("pkcs8_encrypted.pem")) +
                         cert + "-----BEGIN TRAILING";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }

  for (const std::string& text : {lf, crlf}) {
    PemReader whole(text, "s3cret");
    const std::vector<std::string> expected = ReadAll(whole);
    // The certificate, the EC key (its parameters skipped), the encrypted
    // key and the certificate again.
    ASSERT_EQ(expected.size(), 4u);
    ASSERT_TRUE(WriteText(path("bundle.pem"), text));
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{10},
                              std::size_t{11}, std::size_t{12}, std::size_t{100},
                              std::size_t{1000}, tovssl::internal::kPemReadChunk}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      const int fd = ::open(path("bundle.pem").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      PemReader reader(fd, "s3cret", chunk);
      EXPECT_EQ(ReadAll(reader), expected);
      EXPECT_FALSE(reader.Failed());
      ::close(fd);
    }
  }
}

TEST(PemReaderTest, ReadErrorFails) {
  testing_support::Sandbox sandbox;
  const int fd = ::open(sandbox.Path("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PemReader reader(fd, nullptr);  // read(2) on a directory fails
  tovssl::X509Owner certificate;
  tovssl::EvpKeyOwner key;
  EXPECT_FALSE(reader.Next(certificate, key));
  EXPECT_TRUE(reader.Failed());
  ::close(fd);
}

}  // namespace
