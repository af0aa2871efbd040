// FileBackup protects one file while an operation replaces it. The
// constructor moves the current file aside into a numbered temporary file
// of a given directory, so that the replacement is written to a free path;
// Release() declares the operation a success; the destructor then either
// discards the temporary copy (released) or puts the old file back (not
// released). It is a scope guard: create it on the stack before anything
// writes the file and let it go on every path, exceptions included.
//
//   FileBackup backup(file, storageDirectory);
//   if (!backup.IsValid()) return false;   // nothing was moved, nothing written
//   ... write `file` ...
//   backup.Release();                      // only when the new file is complete
//
// The temporary name is the directory followed by "TempFile%d.PEM" for the
// first n = 0, 1, 2, ... at which nothing is (always ".PEM", whatever the
// protected file is called). A name is taken by anything there: a file, a
// directory, a symbolic link, also one whose target is missing. The move
// never replaces what is at the name: when another backup takes the name
// between the look and the move, the move fails and the next name is
// tried. So backups made at the same time in one directory, by threads or
// processes, each get a name of their own and never touch each other's
// files.
//
// A backup can also keep the file in place (Mode::kLinkAside): the
// temporary name is then a second name (a hard link) of the same file,
// which stays readable at its path all along, and Restore() puts the old
// file back over a replacement in one rename, so that a reader never finds
// the path empty. The names are chosen and taken the same way.
#pragma once

#include "platform/cstring.h"
#include "platform/export.h"

namespace tovcert::store {

// BackupFailure is what a backup that could not be made found: the file it
// protected, the temporary name it last tried (the one that blocked it
// when every name was taken) and the errno (see FileBackup::GetError).
struct TOV_EXPORT BackupFailure {
  tovwin::CString fileSpec;
  tovwin::CString backupFileSpec;
  int error = 0;  // 0: no backup failed
};

class TOV_EXPORT FileBackup {
 public:
  // kMaxBackupNames is how many temporary names a backup tries, from
  // "TempFile0.PEM" to "TempFile4095.PEM", before it gives up.
  static constexpr unsigned kMaxBackupNames = 4096;

  // Moves an existing `fileSpec` aside into `directory` (used unchanged as
  // a prefix, so it ends with '/'). No file at `fileSpec`: nothing is moved
  // and the backup is valid. The move fails (every name taken, or another
  // error; see GetError): the backup is not valid, the file stays where it
  // is, and neither Restore() nor the destructor ever touches it. Throws
  // nothing of its own.
  enum class Mode { kMoveAside, kLinkAside };
  FileBackup(const tovwin::CString& fileSpec, const tovwin::CString& directory,
             Mode mode = Mode::kMoveAside);
  FileBackup(const FileBackup&) = delete;
  FileBackup& operator=(const FileBackup&) = delete;
  // Not released: as Restore(). Released: deletes the temporary copy.
  ~FileBackup();

  // IsValid is false when the file could not be moved aside; callers then
  // give up without writing.
  bool IsValid() const { return Valid; }

  // Release keeps the replacement: the temporary copy is deleted when the
  // backup ends. A backup that is not valid made no copy and deletes
  // nothing.
  void Release() { RestorePending = false; }

  // Detach hands the temporary copy over to the caller, who names it by
  // GetBackupFileSpec(): the backup neither restores nor deletes anything
  // when it ends.
  void Detach() { Detached = true; }

  // Restore deletes whatever is at the file's path now and moves the old
  // file back (a linked backup: renames the old file over whatever is
  // there, in one step). True when the old file is back in place. False when the
  // backup is not valid (the untouched old file stays), when there was no
  // old file (the path is then left empty, which completes the undo), or
  // when moving back fails: the old contents then exist only in the
  // temporary file, which stays under its temporary name and is never
  // deleted by this backup. Leaves the release state unchanged.
  [[nodiscard]] bool Restore() const;

  // Where the file was protected and where its old contents went (empty
  // when there was nothing to move). For a backup that is not valid,
  // GetBackupFileSpec is the last name it tried.
  const tovwin::CString& GetFileSpec() const { return FileSpec; }
  const tovwin::CString& GetBackupFileSpec() const { return BackupFileSpec; }

  // PutBack puts the old file kept at `backupFileSpec` back at `fileSpec`,
  // over whatever is there, in one rename; when both are names of one file
  // (nothing replaced it), only the backup's name goes (when it cannot be
  // deleted, it stays: a second name loses nothing). True when the old
  // file is at `fileSpec`. For a backup that
  // outlived the process that made it (see store/replacement_internal.h).
  [[nodiscard]] static bool PutBack(const tovwin::CString& backupFileSpec,
                                    const tovwin::CString& fileSpec);

  // GetError says why a backup is not valid: the errno of the step that
  // failed; 0 for a valid backup. EEXIST: every one of the kMaxBackupNames
  // names was taken, and GetBackupFileSpec() is the last of them. Any
  // other value is the error of moving GetFileSpec() to
  // GetBackupFileSpec() (tovwin::MoveFile): ENOENT or ENOTDIR when the
  // directory is missing or not a directory, EACCES, EPERM or EROFS when
  // a directory cannot be written, EXDEV when the two paths lie on
  // different file systems, EIO for a move failed by the fault seam.
  int GetError() const { return Error; }

  // LastFailure is the failure of the last backup on the calling thread
  // that could not be made since ClearLastFailure (error 0 when none
  // failed). It lets a caller whose operation answered only that a backup
  // failed say which file blocked it and why.
  static BackupFailure LastFailure();
  static void ClearLastFailure();

 private:
  // Fail marks the backup as not valid with `error` and notes it for
  // LastFailure.
  void Fail(int error);

  tovwin::CString FileSpec;
  tovwin::CString BackupFileSpec;
  bool Valid;
  bool RestorePending;
  Mode BackupMode;
  int Error = 0;
  // Set when moving the old file back failed: the temporary file is then
  // the only copy of it and is kept, released or not.
  mutable bool KeepBackupFile = false;
  bool Detached = false;
};

}  // namespace tovcert::store
