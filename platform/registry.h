// CRegKey is a key of the product's registry, kept in an INI file (the
// registry root file, "hklm.ini") in the registry directory.
//
// Format: a section per key, named by its full backslash path, e.g.
//   [Software\Example Company\Example Server\1.0\UA Main Site]
//   Key=...
// Subkeys are the sections below a key. Key paths and value names compare
// ignoring ASCII case; names are stored as first written. Every change
// rewrites the file whole into a temporary file that is renamed into place,
// under an advisory lock, so that concurrent writers from several processes
// lose no value. Every file of the registry directory is 0600.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/export.h"

namespace tovwin {

// Result codes, with the values the registry API has always used.
constexpr long kRegSuccess = 0;
constexpr long kRegFileNotFound = 2;      // no such key or value
constexpr long kRegAccessDenied = 5;      // the file cannot be read or written
constexpr long kRegInvalidHandle = 6;     // the key is not open
constexpr long kRegInvalidParameter = 87; // a name or value the format cannot hold
constexpr long kRegMoreData = 234;        // the caller's buffer is too small

class TOV_EXPORT CRegKey {
 public:
  CRegKey() = default;
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;
  ~CRegKey();

  // Open opens an existing key `keyPath` in the registry root file
  // `rootFile` (a file name in the registry directory, e.g. "hklm.ini").
  // `flag` 1 opens it to read, 0 to change or delete below it. 0 on success,
  // kRegFileNotFound when the key does not exist.
  long Open(const char* rootFile, const char* keyPath, int flag);
  // Create opens `keyPath`, creating it (and writing the file) when absent.
  long Create(const char* rootFile, const char* keyPath);
  void Close();
  bool IsOpen() const { return open_; }

  // QueryStringValue reads value `name` into `buffer`. On entry `*length`
  // is the buffer's capacity in bytes, the terminating NUL included; on
  // success it is the number of bytes written, NUL included. A value that
  // does not fit fails with kRegMoreData, sets `*length` to the capacity
  // needed and leaves `buffer` empty.
  long QueryStringValue(const char* name, char* buffer, unsigned long* length) const;
  // QueryStringValue into a CString, without a size limit.
  long QueryStringValue(const char* name, CString& value) const;
  // SetStringValue writes value `name`. A name or value holding a newline,
  // a NUL or (for names) '=' cannot be stored: kRegInvalidParameter, and
  // nothing is written.
  long SetStringValue(const char* name, const char* value);
  long DeleteValue(const char* name);
  // RecurseDeleteKey deletes subkey `subKey` of this key and every key
  // below it. kRegFileNotFound when there is no such subkey.
  long RecurseDeleteKey(const char* subKey);

 private:
  CString root_file_;
  CString path_;
  bool open_ = false;
};

}  // namespace tovwin
