#include "store/file_backup.h"

#include <cerrno>

#include "platform/files.h"

namespace tovcert::store {

namespace {

// Per thread, so that operations on other threads do not overwrite what
// a caller is about to report.
thread_local BackupFailure lastFailure;

}  // namespace

BackupFailure FileBackup::LastFailure() { return lastFailure; }
void FileBackup::ClearLastFailure() { lastFailure = BackupFailure(); }

void FileBackup::Fail(int error) {
  Valid = false;
  Error = error;
  lastFailure = BackupFailure{FileSpec, BackupFileSpec, error};
}

FileBackup::FileBackup(const tovwin::CString& fileSpec, const tovwin::CString& directory,
                       Mode mode)
    : FileSpec(fileSpec), Valid(true), RestorePending(true), BackupMode(mode) {
  if (!tovplatform::FileExists(FileSpec)) return;
  // The first free number. Names are looked at without following links:
  // a link whose target is missing takes its name as much as a file does.
  // The move never replaces anything, so a name that another backup took
  // after the look fails it with EEXIST, and the next name is tried.
  for (unsigned n = 0; n < kMaxBackupNames; ++n) {
    BackupFileSpec.Format("%sTempFile%u.PEM", directory.c_str(), n);
    if (tovplatform::FileExistsNoFollow(BackupFileSpec)) continue;
    const bool taken = BackupMode == Mode::kLinkAside
                           ? tovplatform::LinkFile(FileSpec, BackupFileSpec)
                           : tovwin::MoveFile(FileSpec, BackupFileSpec) != 0;
    if (taken) return;
    const int error = errno;
    if (error != EEXIST) {
      Fail(error);
      return;
    }
  }
  Fail(EEXIST);
}

FileBackup::~FileBackup() {
  if (Detached) return;
  if (RestorePending) {
    // A destructor cannot report: a backup that cannot be moved back stays
    // where it is, the only copy, for the next try.
    (void)Restore();
  } else if (Valid && !KeepBackupFile && !BackupFileSpec.IsEmpty() &&
             tovplatform::FileExists(BackupFileSpec)) {
    // Only a copy this backup made is discarded: after a failed move the
    // chosen name may hold someone else's file. A linked backup is a
    // second name of a file whose permissions are not this backup's to
    // change; deleting a name needs none.
    if (BackupMode == Mode::kMoveAside) tovplatform::FileMakeWriteable(BackupFileSpec);
    tovplatform::FileDelete(BackupFileSpec);
  }
}

bool FileBackup::PutBack(const tovwin::CString& backupFileSpec, const tovwin::CString& fileSpec) {
  if (tovplatform::IsSameFile(backupFileSpec, fileSpec)) {
    // Nothing replaced the old file: only its second name is to go, and a
    // second name left over loses nothing.
    (void)tovplatform::FileDelete(backupFileSpec);
    return true;
  }
  return tovplatform::ReplaceFile(backupFileSpec, fileSpec);
}

bool FileBackup::Restore() const {
  // A backup that could not move the file never touches it.
  if (!Valid) return false;
  if (BackupMode == Mode::kLinkAside && !BackupFileSpec.IsEmpty()) {
    // The path is never empty: the old file replaces the new one in one
    // step (or, when nothing replaced it, keeps its place).
    if (PutBack(BackupFileSpec, FileSpec)) return true;
    KeepBackupFile = true;
    return false;
  }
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
