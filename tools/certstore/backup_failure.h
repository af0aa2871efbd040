// Why a replacement could not begin: the library's replace flows answer
// only that a current file could not be moved aside; the backup that
// failed says which file blocked it and why, and a lock another process
// kept past the wait says which directory or file it locks.
#pragma once

#include <string>

namespace certstore {

// ForgetBackupFailures is called before an operation whose failed backup
// or lock BackupBlock or LockBlock is to describe.
void ForgetBackupFailures();

// LockBlock describes the last lock waited for in vain since
// ForgetBackupFailures: "another process holds the lock of PATH; waited N
// seconds for it". "" when no lock wait ran out.
std::string LockBlock();

// FailIfLockBlocked fails (exit status 1) with "`notDone`: " and LockBlock
// when a lock wait ran out since ForgetBackupFailures; otherwise it
// returns.
void FailIfLockBlocked(const std::string& notDone);

// BackupBlock describes the last backup that could not be made since
// ForgetBackupFailures, for the line that reports the failure: "every
// temporary name up to DIR/TempFile4095.PEM is taken; remove the stale
// ones" or "moving FILE to DIR/TempFileN.PEM: REASON"; LockBlock when the
// directory's lock could not be taken in time, so no backup was tried.
// "" when no backup failed.
std::string BackupBlock();

}  // namespace certstore
