#include "store/file_backup.h"

#include "platform/files.h"

namespace tovcert::store {

FileBackup::FileBackup(const tovwin::CString& fileSpec, const tovwin::CString& directory)
    : FileSpec(fileSpec), Valid(true), RestorePending(true) {
  if (!tovplatform::FileExists(FileSpec)) return;
  // The first free number; the move below never replaces a file, so a
  // name taken between the test and the move fails the backup instead of
  // overwriting what is there.
  for (unsigned n = 0;; ++n) {
    BackupFileSpec.Format("%sTempFile%u.PEM", directory.c_str(), n);
    if (!tovplatform::FileExists(BackupFileSpec)) break;
  }
  if (tovwin::MoveFile(FileSpec, BackupFileSpec) == 0) Valid = false;
}

FileBackup::~FileBackup() {
  if (RestorePending) {
    // A destructor cannot report: a backup that cannot be moved back stays
    // where it is, the only copy, for the next try.
    (void)Restore();
  } else if (Valid && !KeepBackupFile && !BackupFileSpec.IsEmpty() &&
             tovplatform::FileExists(BackupFileSpec)) {
    // Only a copy this backup made is discarded: after a failed move the
    // chosen name may hold someone else's file.
    tovplatform::FileMakeWriteable(BackupFileSpec);
    tovplatform::FileDelete(BackupFileSpec);
  }
}

bool FileBackup::Restore() const {
  // A backup that could not move the file never touches it.
  if (!Valid) return false;
  tovplatform::FileDelete(FileSpec);
  if (BackupFileSpec.IsEmpty() || !tovplatform::FileExists(BackupFileSpec)) return false;
  // When this fails (also because the replacement could not be deleted:
  // the move never replaces), the temporary file is the only copy of the
  // old file and is left where it is.
  if (tovwin::MoveFile(BackupFileSpec, FileSpec) != 0) return true;
  KeepBackupFile = true;
  return false;
}

}  // namespace tovcert::store
