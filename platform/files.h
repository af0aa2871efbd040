// File operations of the platform. None of them throws: each reports its
// outcome in its result.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cstring.h"
#include "platform/export.h"

namespace tovplatform {

// FileExists is true when `path` names an existing file or directory
// (symbolic links are followed). A null or empty path does not exist.
TOV_EXPORT bool FileExists(const char* path);
// FileExistsNoFollow is true when anything at all is at `path` itself: a
// file, a directory, a symbolic link (also one whose target is missing),
// a FIFO or a socket; links are not followed. False when nothing is there
// and when `path` cannot be looked at (errno then says why: ENOENT,
// ENOTDIR, EACCES, ...), so a caller that goes on to create something at
// `path` meets that same error there. A null or empty path does not exist.
[[nodiscard]] TOV_EXPORT bool FileExistsNoFollow(const char* path);
// FileDelete removes a file (or a symbolic link itself); it never removes a
// directory. True when the file is gone because of this call.
TOV_EXPORT bool FileDelete(const char* path);
// FileDeleteAt is FileDelete of the entry `name` of the open directory
// `directory` (AT_FDCWD: the working directory). Acting relative to a
// directory the caller holds open, it deletes in that directory even when
// the directory's path has meanwhile been made to lead elsewhere.
TOV_EXPORT bool FileDeleteAt(int directory, const char* name);
// FileMakeWriteable adds the owner's write bit to a regular file itself,
// never to the target of a symbolic link: the file is opened without
// following links and changed through that descriptor, so a link swapped
// in at `path` at any moment is refused, not followed. A file that belongs
// to another user or has more than one name (hard links) is left as it is.
// True when the file has the owner's write bit afterwards.
TOV_EXPORT bool FileMakeWriteable(const char* path);
// FileMakeWriteableAt is FileMakeWriteable of the entry `name` of the open
// directory `directory` (AT_FDCWD: the working directory).
TOV_EXPORT bool FileMakeWriteableAt(int directory, const char* name);
// CreatePath creates `dir` and every missing parent, each 0755 (a umask
// may narrow it, never widen it to group or others' writing). A trailing
// '/' is allowed. True when the directory exists afterwards.
[[nodiscard]] TOV_EXPORT bool CreatePath(const char* dir);
// OwnDirectory is what CheckOwnDirectory finds.
enum class OwnDirectory : std::uint32_t {
  kTrusted = 0,           // a directory of the effective user that nobody else may write
  kMissing = 1,           // nothing at `dir`
  kForeignOwner = 2,      // a directory of another user
  kWritableByOthers = 3,  // the effective user's, but group or others may write it (sticky or not)
  kUnusable = 4,          // not a directory, or it cannot be examined
};
// CheckOwnDirectory applies to the directory `dir` the rule the registry
// directory follows: owned by the effective user and writable by nobody
// else. A symbolic link to a directory is followed; one to nothing is
// kUnusable. Nothing is changed.
TOV_EXPORT OwnDirectory CheckOwnDirectory(const char* dir);
// LinkFile gives the file at `from` a second name `to` (a hard link; a
// symbolic link at `from` is linked itself, never followed); it never
// replaces anything at `to`. True on success; on failure errno says why:
// EEXIST when anything is at `to`, EINVAL for a null or empty path, EIO
// for a failure made by the fault seam, else the error of the link.
[[nodiscard]] TOV_EXPORT bool LinkFile(const char* from, const char* to);
// ReplaceFile renames `from` to `to`, replacing what is at `to` in one
// step: a reader sees the old file or the new one, never none. When both
// names are links of one file, `from` is deleted (FileDelete) and `to`
// stays. True on
// success; on failure errno says why (EIO for the fault seam).
[[nodiscard]] TOV_EXPORT bool ReplaceFile(const char* from, const char* to);
// IsSameFile is true when `a` and `b` both name one file (links are not
// followed): two hard links of it, or one name twice.
[[nodiscard]] TOV_EXPORT bool IsSameFile(const char* a, const char* b);
// SyncDirectory makes the entries of the directory `dir` (created,
// renamed, deleted) last: fsync of the directory. True when synced.
TOV_EXPORT bool SyncDirectory(const char* dir);
// GetAppDir is the application directory, ending with '/'.
TOV_EXPORT tovwin::CString GetAppDir();

// WriteFileAtomic replaces (or creates) `path` with `size` bytes: they are
// written to a temporary file in the same directory created with `mode`
// from its first byte, synced, renamed into place, and the directory is
// synced. On failure the temporary file is removed and `path` is untouched.
// The file ends with exactly `mode` (a new file is never widened later).
//
// Temporary files are named "{start of the name}.tmp-{16 hex digits for
// the whole name}-{16 random hex digits}", where the start is the first 64
// bytes of the file's name at most: at most 102 bytes, so every name the
// file system allows can be written, and one pattern per file. A writer
// holds an exclusive flock on its temporary file until the rename. Before
// it writes, each writer removes what writers of the same file left behind
// when they were killed (RemoveStaleTemporaries).
[[nodiscard]] TOV_EXPORT bool WriteFileAtomic(const char* path, const void* data, std::size_t size, mode_t mode);
// WriteNewFileAtomic writes a new file the same way but never replaces an
// existing `path`: of two processes creating the same file at once, exactly
// one succeeds, and nobody ever sees a part-written file. False when `path`
// exists already or the write fails.
[[nodiscard]] TOV_EXPORT bool WriteNewFileAtomic(const char* path, const void* data, std::size_t size,
                                   mode_t mode);
// RemoveStaleTemporaries deletes the temporary files of writes of `path`
// (its own pattern, above) that no live writer holds: those a killed writer
// left behind. A temporary file that a writer is filling at the moment is
// never touched, nor any other file. Reports nothing.
TOV_EXPORT void RemoveStaleTemporaries(const char* path);
// RemoveStaleTemporariesAt does the same for the file `name` of the open
// directory `directory`.
TOV_EXPORT void RemoveStaleTemporariesAt(int directory, const char* name);

// kMaxReadSize is the largest file the platform reads whole by default
// (registry files among them): 64 MiB, far beyond any certificate, key or
// registry file, and small enough to hold in memory.
inline constexpr std::size_t kMaxReadSize = std::size_t{64} << 20;

// ReadFile reads a regular file whole into `out`, at most `limit` bytes
// (a larger file fails). False for a missing file, a directory or a read
// error; `out` is then empty, and errno says why: ENOENT or ENOTDIR when
// nothing is at `path`, EISDIR for a directory, EINVAL for another kind of
// file that is not a regular one, EFBIG for a file over the limit, else
// the error of the call that failed (EMFILE, EIO, EACCES, ...).
TOV_EXPORT bool ReadFile(const char* path, std::string& out, std::size_t limit = kMaxReadSize);
// FileReadable is true when the regular file at `path` can be read whole
// within `limit`, as by ReadFile; what is read is wiped at once. False,
// with errno set as by ReadFile, when it cannot.
[[nodiscard]] TOV_EXPORT bool FileReadable(const char* path, std::size_t limit = kMaxReadSize);
// ReadFileNoFollow is ReadFile that refuses a symbolic link at `path`
// (errno ELOOP) instead of following it.
[[nodiscard]] TOV_EXPORT bool ReadFileNoFollow(const char* path, std::string& out,
                                 std::size_t limit = kMaxReadSize);

}  // namespace tovplatform

namespace tovwin {

// MoveFile renames `from` to `to`; it never replaces an existing `to`.
// Nonzero on success. On failure (0) errno says why: EEXIST when anything
// is at `to` (a symbolic link whose target is missing included), EINVAL for
// a null or empty path, EIO for a failure made by the fault seam, else the
// error of the rename (ENOENT, ENOTDIR, EACCES, EXDEV, ...).
[[nodiscard]] TOV_EXPORT int MoveFile(const char* from, const char* to);

}  // namespace tovwin
