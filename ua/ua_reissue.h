// Replacing the OPC UA application instance certificate of an instance
// with a new self-signed one before the old one runs out: a renewal that
// never leaves the instance without a working certificate and key.
// CUACertInstance::Install keeps a complete installation as it is, and
// Remove followed by Install would leave nothing behind when the second
// step fails; ReissueUACertificate replaces both as one unit.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "ua/ua_cert_instance.h"

namespace tovcert::ua {

// What ReissueUACertificate did; every status but kReissued leaves the
// instance's certificate file, CRL file and stored key as they were.
enum class UAReissueStatus : std::uint32_t {
  kReissued = 0,       // a new key and certificate are in place
  kNoCertificate = 1,  // no certificate file (a regular file) to renew; Install creates one
  kNoPrivateKey = 2,   // no key is stored for the instance, or it does not open
  kBackupFailed = 3,   // the certificate or CRL file could not be moved aside; nothing was written
  kFailed = 4,         // creating or writing the new certificate or key failed; the old ones are back
  // The OPC UA root, the instance's folder or its certificate directory is
  // someone else's or writable by others (CUACertInstance::CheckDirectories):
  // nothing was read or written.
  kUntrustedDirectory = 5,
};

// ReissueUACertificate replaces the certificate and the private key of the
// OPC UA instance `name` with a new RSA-2048 key pair and a new
// self-signed certificate valid for `config.LifespanSeconds`, made as
// CUACertInstance::Install(config) makes them (same names, URI and
// usages). It needs a complete installation: a certificate file and its
// key stored under CUACertInstance::KeyName.
//
// The certificate file and the CRL file are moved aside into the
// instance's certificate directory (store::FileBackup, "TempFile%d.PEM"),
// the old key's bytes are kept in memory (wiped when done), and the new
// key and certificate are installed. On success the moved-aside files are
// deleted (a CRL belongs to the certificate it was issued for); copies of
// the old certificate elsewhere below the OPC UA root are not touched. On
// any failure the old key is stored again and the old files are moved
// back, byte for byte. Two calls for one instance must not run at the same
// time, nor with Install or Remove of that instance.
TOV_EXPORT UAReissueStatus ReissueUACertificate(const char* name, const UACertConfig& config);

}  // namespace tovcert::ua
