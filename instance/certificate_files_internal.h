// Removing an instance certificate's files: the certificate file, the
// copies of it found by thumbprint, and the revocation list. Shared by the
// generic and the OPC UA instance certificate. Not installed.
#pragma once

#include "platform/cstring.h"

namespace tovcert {

// CertificateFilePresent is true when `certificateFileSpec` is a regular
// file (a symbolic link is followed, as by FileExists). A directory or any
// other kind of file there is no certificate, and nothing can be written
// in its place.
bool CertificateFilePresent(const tovwin::CString& certificateFileSpec);

// RemoveCertificateFiles deletes, when the file `certificateFileSpec`
// exists: every regular file named by its thumbprint followed by
// `copyExtension` anywhere below `searchRoot` (when the certificate can be
// read), then the certificate file itself; and the file `crlFileSpec` when
// it exists. Each file is made writeable first, and what killed writers of
// it left behind goes with it. The search never follows a symbolic link,
// and every copy is changed and deleted relative to the directory the
// search holds open, never through its path: an entry or a directory
// swapped for a link meanwhile leads nowhere outside `searchRoot`, and no
// path length limits the depth. Nothing is reported.
void RemoveCertificateFiles(const tovwin::CString& certificateFileSpec,
                            const tovwin::CString& crlFileSpec, const tovwin::CString& searchRoot,
                            const tovwin::CString& copyExtension);

}  // namespace tovcert
