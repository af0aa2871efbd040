#include "instance/certificate_files_internal.h"

#include <sys/stat.h>

#include "platform/file_search.h"
#include "platform/files.h"
#include "platform/ssl/certificate.h"

namespace tovcert {

namespace {

void DeleteWriteable(const char* path) {
  tovplatform::FileMakeWriteable(path);
  tovplatform::FileDelete(path);
  tovplatform::RemoveStaleTemporaries(path);
}

// Deletes every file the search reports, relative to the directory the
// search holds open.
class CRemoveCallback : public tovplatform::CFileSearch::IFsCallback {
 public:
  bool OnFileAt(int directory, const char* name, const char* /*path*/) override {
    tovplatform::FileMakeWriteableAt(directory, name);
    tovplatform::FileDeleteAt(directory, name);
    tovplatform::RemoveStaleTemporariesAt(directory, name);
    return false;
  }
};

}  // namespace

bool CertificateFilePresent(const tovwin::CString& certificateFileSpec) {
  struct stat st {};
  return ::stat(certificateFileSpec.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RemoveCertificateFiles(const tovwin::CString& certificateFileSpec,
                            const tovwin::CString& crlFileSpec, const tovwin::CString& searchRoot,
                            const tovwin::CString& copyExtension) {
  // The copies are named by the thumbprint, so they are looked for while
  // the certificate file can still be read.
  if (tovplatform::FileExists(certificateFileSpec)) {
    tovssl::CCertificate certificate;
    tovwin::CString thumbprint;
    if (certificate.Import(certificateFileSpec) && certificate.GetThumbprint(thumbprint)) {
      CRemoveCallback callback;
      tovplatform::CFileSearch::FindFile(searchRoot, thumbprint + copyExtension, &callback, true);
    }
    DeleteWriteable(certificateFileSpec);
  }
  if (tovplatform::FileExists(crlFileSpec)) DeleteWriteable(crlFileSpec);
  // What killed writers left goes also when the file itself is gone.
  tovplatform::RemoveStaleTemporaries(certificateFileSpec);
  tovplatform::RemoveStaleTemporaries(crlFileSpec);
}

}  // namespace tovcert
