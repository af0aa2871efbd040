// The rules by which an instance certificate and its private key are
// installed, whatever stores the key and however the certificate file is
// written. Shared by the generic and the OPC UA instance certificate. Not
// installed.
#pragma once

#include <functional>

#include "instance/private_key_installer.h"
#include "platform/cstring.h"
#include "platform/secure.h"
#include "platform/ssl/key_pair.h"

namespace tovcert {

// ApplyInstallRules installs `keyPair` through `keyInstaller` and the
// certificate that `writeCertificate` writes to `certificateFileSpec`,
// once the key check has answered `presence` (kPresent when there is no
// key installer). The rules, in order:
//   kCheckFailed: false; nothing is removed or written, since nothing is
//     known to be wrong with what is installed.
//   kAbsent: a certificate without its key is no installation:
//     `removeInstallation` clears it away (certificate file, copies, CRL,
//     key); false, with nothing written, when the certificate file is
//     still there afterwards.
//   A regular file at `certificateFileSpec`: the installation is complete;
//     true, nothing written.
//   kPresent with a key installer, no certificate file: the installed key
//     may be the only copy of an identity (a replacement or a removal that
//     stopped half way, a certificate deleted by hand), so it is never
//     written over. The certificate is written for it when
//     `forInstalledKey` answers that the certificate carries the installed
//     key; otherwise false, nothing written, the key kept as it is.
//     (Remove discards a key on purpose.)
//   Anything else at that path (a directory): false, nothing written.
//   Otherwise the certificate file's directory is created, the key is
//     installed (when there is a key installer), and then the certificate
//     written: the certificate never stands beside a key it does not
//     match. Each step runs only when the one before it succeeded; false
//     at the first that fails.
// True when the certificate was written and is a regular file at the end.
// `forInstalledKey` is asked only in the row above.
// Exceptions from the installer and the callables reach the caller.
bool ApplyInstallRules(libsecure::KeyPresence presence, const tovwin::CString& certificateFileSpec,
                       store::IPrivateKeyInstaller* keyInstaller, const tovssl::CKeyPair& keyPair,
                       const std::function<void()>& removeInstallation,
                       const std::function<bool()>& writeCertificate,
                       const std::function<bool()>& forInstalledKey);

}  // namespace tovcert
