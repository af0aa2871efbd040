// A certification authority for tests, made and run with the openssl
// command and python3's cryptography module: it signs certification
// requests as a site's CA would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/sandbox.h"

namespace testing_support {

class TestCa {
 public:
  // Makes a CA key and a self-signed CA certificate (CA:TRUE, keyCertSign,
  // cRLSign) named `commonName` below `directory` (ending with '/').
  TestCa(const std::string& directory, const std::string& commonName = "Test CA")
      : key_(directory + "ca.key"), certificate_(directory + "ca.pem") {
    const RunResult made = RunOpenSsl(
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_, "-out", certificate_,
         "-subj", "/CN=" + commonName, "-days", "2", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    EXPECT_EQ(made.status, 0) << made.out;
  }

  const std::string& Key() const { return key_; }
  // The CA certificate (PEM): the only trust a client of issued
  // certificates needs.
  const std::string& Certificate() const { return certificate_; }

  // Sign issues a certificate for the request at `request` into `out`
  // (PEM), valid from now for `days`, with the extensions the request asks
  // for (openssl x509 -req -copy_extensions copy). True when openssl did.
  bool Sign(const std::string& request, const std::string& out, int days = 1) const {
    const RunResult signed_ = RunOpenSsl({"x509", "-req", "-in", request, "-CA", certificate_,
                                          "-CAkey", key_, "-set_serial", NextSerial(),
                                          "-copy_extensions", "copy", "-days",
                                          std::to_string(days), "-out", out});
    EXPECT_EQ(signed_.status, 0) << signed_.out;
    return signed_.status == 0;
  }

  // SignValidity issues a certificate for the request as Sign does, but
  // valid from `fromSeconds` to `untilSeconds` relative to now (negative:
  // in the past), written as `format` ("PEM" or "DER").
  bool SignValidity(const std::string& request, const std::string& out, long fromSeconds,
                    long untilSeconds, const std::string& format = "PEM") const {
    static const char kScript[] = R"PY(
import sys, datetime
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
request, out, ca_cert, ca_key, start, end, form = sys.argv[1:]
csr = x509.load_pem_x509_csr(open(request, 'rb').read())
ca = x509.load_pem_x509_certificate(open(ca_cert, 'rb').read())
key = serialization.load_pem_private_key(open(ca_key, 'rb').read(), None)
now = datetime.datetime.now(datetime.timezone.utc)
builder = (x509.CertificateBuilder().subject_name(csr.subject).issuer_name(ca.subject)
           .public_key(csr.public_key()).serial_number(x509.random_serial_number())
           .not_valid_before(now + datetime.timedelta(seconds=int(start)))
           .not_valid_after(now + datetime.timedelta(seconds=int(end))))
for extension in csr.extensions:
    builder = builder.add_extension(extension.value, extension.critical)
cert = builder.sign(key, hashes.SHA256())
encoding = serialization.Encoding.DER if form == 'DER' else serialization.Encoding.PEM
open(out, 'wb').write(cert.public_bytes(encoding))
print('OK')
)PY";
    const RunResult signed_ =
        RunPython(kScript, {request, out, certificate_, key_, std::to_string(fromSeconds),
                            std::to_string(untilSeconds), format});
    EXPECT_EQ(signed_.status, 0) << signed_.out;
    return signed_.status == 0;
  }

  // SignWithAltNames issues a certificate for the request as Sign does,
  // but with `altNames` (openssl's form: "URI:urn:a,DNS:host") as its
  // subjectAltName in place of the names the request asks for: a CA that
  // rewrites or drops what it was asked.
  bool SignWithAltNames(const std::string& request, const std::string& out, const std::string& altNames,
                        int days = 1) const {
    const std::string extensions = out + ".ext";
    EXPECT_TRUE(WriteText(extensions, "[issued]\nbasicConstraints=critical,CA:FALSE\n"
                                      "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment,"
                                      "dataEncipherment\nextendedKeyUsage=serverAuth,clientAuth\n" +
                                          (altNames.empty() ? std::string() : "subjectAltName=" + altNames + "\n")));
    const RunResult signed_ = RunOpenSsl({"x509", "-req", "-in", request, "-CA", certificate_, "-CAkey", key_,
                                          "-set_serial", NextSerial(), "-extfile", extensions, "-extensions", "issued",
                                          "-days", std::to_string(days), "-out", out});
    EXPECT_EQ(signed_.status, 0) << signed_.out;
    return signed_.status == 0;
  }

  // Crl writes the CA's certificate revocation list, revoking nothing and
  // valid for a day, to `out` (PEM).
  bool Crl(const std::string& out) const {
    static const char kScript[] = R"PY(
import sys, datetime
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
ca_cert, ca_key, out = sys.argv[1:]
ca = x509.load_pem_x509_certificate(open(ca_cert, 'rb').read())
key = serialization.load_pem_private_key(open(ca_key, 'rb').read(), None)
now = datetime.datetime.now(datetime.timezone.utc)
crl = (x509.CertificateRevocationListBuilder().issuer_name(ca.subject)
       .last_update(now - datetime.timedelta(hours=1)).next_update(now + datetime.timedelta(days=1))
       .sign(key, hashes.SHA256()))
open(out, 'wb').write(crl.public_bytes(serialization.Encoding.PEM))
print('OK')
)PY";
    const RunResult made = RunPython(kScript, {certificate_, key_, out});
    EXPECT_EQ(made.status, 0) << made.out;
    return made.status == 0;
  }

 private:
  // NextSerial is a serial number the CA has not given yet: a CA never
  // issues two certificates with one serial, and two requests signed in
  // the same second would otherwise come out byte for byte the same.
  std::string NextSerial() const { return std::to_string(++issued_); }

  std::string key_;
  std::string certificate_;
  mutable unsigned long issued_ = 4710;
};

}  // namespace testing_support
