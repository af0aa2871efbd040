/*
 * Turns the last failed backup and the last lock wait that ran out, both remembered by the
 * library, into text for an error line. Both records are cleared before an operation, so a later
 * report cannot pick up an earlier failure.
 */
#include "backup_failure.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "counted.h"
#include "session.h"
#include "platform/lock_wait_internal.h"
#include "store/file_backup.h"

namespace certstore {

void ForgetBackupFailures() {
  tovcert::store::FileBackup::ClearLastFailure();
  tovplatform::ClearLastLockTimeout();
}

std::string LockBlock() {
  const tovplatform::LockTimeout timeout = tovplatform::LastLockTimeout();
  if (timeout.what.empty()) return "";
  return "another process holds the lock of " + timeout.what + "; waited " + Counted(timeout.seconds, "second") +
         " for it";
}

void FailIfLockBlocked(const std::string& notDone) {
  const std::string lock = LockBlock();
  if (!lock.empty()) Failed(notDone + ": " + lock);
}

std::string BackupBlock() {
  std::string lock = LockBlock();
  if (!lock.empty()) return lock;
  const tovcert::store::BackupFailure failure = tovcert::store::FileBackup::LastFailure();
  if (failure.error == 0) return "";
  // Here the search for a free temporary name ran out, so the last name tried tells more than the
  // errno text would.
  if (failure.error == EEXIST)
    return "every temporary name up to " + failure.backupFileSpec.str() + " is taken; remove the stale ones";
  return "moving " + failure.fileSpec.str() + " to " + failure.backupFileSpec.str() + ": " +
         std::strerror(failure.error);
}

}  // namespace certstore
