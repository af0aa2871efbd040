#include "backup_failure.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "store/file_backup.h"

namespace certstore {

void ForgetBackupFailures() { tovcert::store::FileBackup::ClearLastFailure(); }

std::string BackupBlock() {
  const tovcert::store::BackupFailure failure = tovcert::store::FileBackup::LastFailure();
  if (failure.error == 0) return "";
  if (failure.error == EEXIST)
    return "every temporary name up to " + failure.backupFileSpec.str() + " is taken; remove the stale ones";
  return "moving " + failure.fileSpec.str() + " to " + failure.backupFileSpec.str() + ": " +
         std::strerror(failure.error);
}

}  // namespace certstore
