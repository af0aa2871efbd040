// Why a replacement could not begin: the library's replace flows answer
// only that a current file could not be moved aside; the backup that
// failed says which file blocked it and why.
#pragma once

#include <string>

namespace certstore {

// ForgetBackupFailures is called before an operation whose failed backup
// BackupBlock is to describe.
void ForgetBackupFailures();

// BackupBlock describes the last backup that could not be made since
// ForgetBackupFailures, for the line that reports the failure: "every
// temporary name up to DIR/TempFile4095.PEM is taken; remove the stale
// ones" or "moving FILE to DIR/TempFileN.PEM: REASON". "" when no backup
// failed.
std::string BackupBlock();

}  // namespace certstore
