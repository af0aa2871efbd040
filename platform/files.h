// File operations of the platform. None of them throws: each reports its
// outcome in its result.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/cstring.h"
#include "platform/export.h"

namespace tovplatform {

// FileExists is true when `path` names an existing file or directory
// (symbolic links are followed). A null or empty path does not exist.
TOV_EXPORT bool FileExists(const char* path);
// FileDelete removes a file (or a symbolic link itself); it never removes a
// directory. True when the file is gone because of this call.
TOV_EXPORT bool FileDelete(const char* path);
// FileMakeWriteable adds the owner's write bit to the file itself (never to
// the target of a symbolic link). True on success.
TOV_EXPORT bool FileMakeWriteable(const char* path);
// CreatePath creates `dir` and every missing parent, each 0755. A trailing
// '/' is allowed. True when the directory exists afterwards.
TOV_EXPORT bool CreatePath(const char* dir);
// GetAppDir is the application directory, ending with '/'.
TOV_EXPORT tovwin::CString GetAppDir();

// WriteFileAtomic replaces (or creates) `path` with `size` bytes: they are
// written to a temporary file in the same directory created with `mode`
// from its first byte, synced, renamed into place, and the directory is
// synced. On failure the temporary file is removed and `path` is untouched.
// The file ends with exactly `mode` (a new file is never widened later).
TOV_EXPORT bool WriteFileAtomic(const char* path, const void* data, std::size_t size, mode_t mode);
// WriteNewFileAtomic writes a new file the same way but never replaces an
// existing `path`: of two processes creating the same file at once, exactly
// one succeeds, and nobody ever sees a part-written file. False when `path`
// exists already or the write fails.
TOV_EXPORT bool WriteNewFileAtomic(const char* path, const void* data, std::size_t size,
                                   mode_t mode);

// ReadFile reads a regular file whole into `out`, at most `limit` bytes
// (a larger file fails). False for a missing file, a directory or a read
// error; `out` is then empty.
TOV_EXPORT bool ReadFile(const char* path, std::string& out, std::size_t limit = 64u << 20);

}  // namespace tovplatform

namespace tovwin {

// MoveFile renames `from` to `to`; it never replaces an existing `to`.
// Nonzero on success.
TOV_EXPORT int MoveFile(const char* from, const char* to);

}  // namespace tovwin
