// CRegKey is a key of the product's registry, kept in an INI file (the
// registry root file, "hklm.ini") in the registry directory.
//
// Format: a section per key, named by its full backslash path, e.g.
//   [Software\Example Company\Example Server\1.0\UA Main Site]
//   Key=...
// Subkeys are the sections below a key. Key paths and value names compare
// ignoring ASCII case; names are stored as first written. A header may have
// blanks around it; lines beginning with ';' or '#' are comments, and they
// and blank lines are kept when the file is changed. Each call reads the
// file once, in time linear in its size. Every change rewrites the file
// whole into a temporary file that is renamed into place, under an advisory
// lock on "<root file>.lock", so that concurrent writers from several
// processes lose no value; a lock file that is not a regular file (a FIFO,
// a link, a directory) refuses every change with kRegAccessDenied at once.
// Every file of the registry directory is 0600.
//
// The registry is trusted only when its directory and its file are the
// effective user's and nobody else may write them, and the file is not a
// symbolic link; otherwise every call answers kRegUntrusted and nothing is
// read or written. A file holding a
// line that is none of header, value, comment or blank is damaged: what
// could be read is still read, a lookup that finds nothing answers
// kRegCorrupt (the missing part may be in the damaged line), and every
// change is refused with kRegCorrupt, so the file is never rewritten
// without what it held.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/export.h"

namespace tovwin {

// kRegistryRootFile is the name of the registry root file that holds the
// machine's keys (HKEY_LOCAL_MACHINE in the registry it stands for).
inline constexpr char kRegistryRootFile[] = "hklm.ini";

// Result codes, with the values the registry API has always used.
constexpr long kRegSuccess = 0;
constexpr long kRegFileNotFound = 2;      // no such key or value
constexpr long kRegAccessDenied = 5;      // the file cannot be read or written
constexpr long kRegInvalidHandle = 6;     // the key is not open
constexpr long kRegInvalidParameter = 87; // a name or value the format cannot hold
constexpr long kRegMoreData = 234;        // the caller's buffer is too small
constexpr long kRegCorrupt = 1015;        // the file holds a line that cannot be read
constexpr long kRegUntrusted = 1307;      // directory or file someone else owns or may write

// The flags of CRegKey::Open, with the values the registry API has always
// used.
inline constexpr int kRegOpenToChange = 0;  // read, change and delete below the key
inline constexpr int kRegOpenToRead = 1;    // read only

class TOV_EXPORT CRegKey {
 public:
  CRegKey() = default;
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;
  ~CRegKey();

  // Open opens an existing key `keyPath` in the registry root file
  // `rootFile` (a file name in the registry directory, e.g. "hklm.ini").
  // A key exists when it or a key below it has been created. `flag`
  // kRegOpenToRead opens it to read (changes then fail with
  // kRegAccessDenied), kRegOpenToChange to change or delete below it. 0 on
  // success, kRegFileNotFound when the key does not exist,
  // kRegInvalidParameter for a root file that is not a plain file name, an
  // empty key path or another flag, kRegAccessDenied when the file cannot
  // be read (larger than 64 MiB included). Empty components of a path (two
  // backslashes in a row, a leading or trailing one) are dropped.
  [[nodiscard]] long Open(const char* rootFile, const char* keyPath, int flag);
  // Create opens `keyPath` to change, creating it (and writing the file)
  // when absent. A missing registry directory is created 0700.
  [[nodiscard]] long Create(const char* rootFile, const char* keyPath);
  void Close();
  bool IsOpen() const { return open_; }

  // QueryStringValue reads value `name` into `buffer`. On entry `*length`
  // is the buffer's capacity in bytes, the terminating NUL included; on
  // success it is the number of bytes written, NUL included. A value that
  // does not fit fails with kRegMoreData, sets `*length` to the capacity
  // needed and leaves `buffer` empty.
  [[nodiscard]] long QueryStringValue(const char* name, char* buffer, unsigned long* length) const;
  // QueryStringValue into a CString, without a size limit.
  [[nodiscard]] long QueryStringValue(const char* name, CString& value) const;
  // SetStringValue writes value `name` (null is the empty name). A name or
  // value holding a line break, or a name holding '=' or whose first
  // character other than a blank is '[', ';' or '#' (the line would read as
  // a header or a comment), cannot be stored: kRegInvalidParameter, and
  // nothing is written.
  // (A NUL ends a C text, so it can never be part of one.) A change that
  // would make the file larger than the 64 MiB that is read fails with
  // kRegAccessDenied and writes nothing.
  [[nodiscard]] long SetStringValue(const char* name, const char* value);
  // DeleteValue removes value `name`; kRegFileNotFound when absent.
  [[nodiscard]] long DeleteValue(const char* name);
  // RecurseDeleteKey deletes subkey `subKey` of this key and every key
  // below it. kRegFileNotFound when there is no such subkey.
  long RecurseDeleteKey(const char* subKey);

 private:
  CString root_file_;  // the registry file's full path
  CString path_;       // the key path, normalised
  bool open_ = false;
  bool writable_ = false;
};

}  // namespace tovwin
