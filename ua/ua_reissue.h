// Replacing the OPC UA application instance certificate of an instance
// with a new self-signed one before the old one runs out: a renewal that
// never leaves the instance without a working certificate and key.
// CUACertInstance::Install keeps a complete installation as it is, and
// Remove followed by Install would leave nothing behind when the second
// step fails; ReissueUACertificate replaces both as one unit.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/export.h"
#include "ua/ua_cert_instance.h"

namespace tovcert::ua {

// What ReissueUACertificate did; every status but kReissued leaves the
// instance's certificate file, CRL file and stored key as they were.
enum class UAReissueStatus : std::uint32_t {
  kReissued = 0,       // a new key and certificate are in place
  kNoCertificate = 1,  // no certificate file (a regular file) to renew; Install creates one
  kNoPrivateKey = 2,   // no key is stored for the instance, or it does not open
  kBackupFailed = 3,   // the certificate or CRL file could not be moved aside, or another process
                       // held the certificate directory's lock past the wait (TOV_LOCK_WAIT_SECONDS,
                       // 60 seconds by default); nothing was written
  kFailed = 4,         // creating or writing the new certificate or key failed; the old ones are back
  kRestoreFailed = 5,  // as kFailed (or an earlier reissue's), but the old state could not all
                       // be brought back: what is not back is kept aside (see below)
  // The OPC UA root, the instance's folder or its certificate directory is
  // someone else's or writable by others (CUACertInstance::CheckDirectories):
  // nothing was read or written.
  kUntrustedDirectory = 6,
};

// ReissueUACertificate replaces the certificate and the private key of the
// OPC UA instance `name` with a new RSA-2048 key pair and a new
// self-signed certificate valid for `config.LifespanSeconds`, made as
// CUACertInstance::Install(config) makes them (same names, URI and
// usages). It needs a complete installation: a certificate file and its
// key stored under CUACertInstance::KeyName.
//
// The new key and certificate are made in memory first. The old
// certificate and CRL files stay readable in place, each also kept under a
// second name in the instance's certificate directory ("TempFile%d.PEM"),
// and the old key is stored again under a side name ("UA {name}/previous")
// before the new key replaces it; a record of the replacement
// ("{base name}_replacement.rec" there) says what is kept where. Then the
// new key is stored and the new certificate written (in one rename). On
// success the CRL and the kept copies are deleted (a CRL belongs to the
// certificate it was issued for); copies of the old certificate elsewhere
// below the OPC UA root are not touched. On any failure the old key,
// certificate and CRL are put back. A crash at any point is undone (or,
// once the new state was complete, finished) by the next operation on the
// instance: every CUACertInstance looks at the record when it is made.
// When putting back fails (a full disk), the answer is kRestoreFailed, the
// record stays for the next operation to try again, and `kept`, when not
// null, receives the first copy that still holds an old file or key (a
// file path, or the side key name). When all is back but the side copy of
// the old key cannot be deleted (on a full disk the key store cannot be
// rewritten), the answer is kFailed and the record stays, so that the next
// operation deletes the copy. Calls for one instance wait for each other.
TOV_EXPORT UAReissueStatus ReissueUACertificate(const char* name, const UACertConfig& config,
                                                tovwin::CString* kept = nullptr);

}  // namespace tovcert::ua
