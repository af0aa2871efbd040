// Shared by the registry and the key provider, which keep their files in
// the registry directory. Internal to the platform library.
//
// Everything in the registry directory is trusted only when the directory
// and the file are the effective user's and nobody else may write them (the
// check OpenSSH makes of its key files): whoever can write there could
// plant a machine secret they know, or a "hklm.ini" holding a key of their
// choosing. Results are the registry's codes (platform/registry.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tovplatform::registry {

// TrustedDirectory is the registry directory, checked once for one
// operation. Since nobody else may write a trusted directory, no file of it
// can be swapped between the checks made of it and its use.
class TrustedDirectory {
 public:
  // Open checks the directory `dir` (ending with '/'; a symbolic link to a
  // directory is followed). kRegSuccess when it is a directory owned by the
  // effective user and not writable by group or others; kRegFileNotFound
  // when it does not exist; kRegUntrusted when it is someone else's or
  // writable by others; kRegAccessDenied when it is not a directory or
  // cannot be examined (a link to a directory that is missing included).
  long Open(const std::string& dir);

  // Read reads the file `name` of the checked directory, at most `limit`
  // bytes. kRegSuccess with the bytes in `out`; kRegFileNotFound when there
  // is no such file; kRegUntrusted when it is a symbolic link, is someone
  // else's or is writable by group or others; kRegAccessDenied when it is
  // not a regular file, is larger than `limit` or cannot be read. `out` is
  // empty unless kRegSuccess. The file is examined through the descriptor
  // it is read from, and it is never waited for (a FIFO is refused).
  long Read(const char* name, std::string& out, std::size_t limit) const;

  // OpenLockFile opens (creating it 0600) the file `name` to hold a lock
  // on it: its descriptor, or -1 when it cannot be opened or is not a
  // regular file. It is opened without blocking, so a FIFO put in its
  // place cannot hold the caller.
  int OpenLockFile(const char* name) const;

 private:
  bool open_ = false;
  uid_t owner_ = 0;  // the effective user when the directory was checked
  std::string path_;
};

// EnsureDirectory checks the registry directory `dir` into `opened`,
// creating a missing one 0700 first, since it holds the key provider's
// secret and the stored keys; missing parents are created as usual.
// Results as TrustedDirectory::Open, never kRegFileNotFound.
long EnsureDirectory(const std::string& dir, TrustedDirectory& opened);

// ReadValue reads value `name` of key `keyPath` in the registry root file
// `rootFile` of the checked registry directory `dir`, in one pass over the
// file: what CRegKey::Open followed by QueryStringValue answers, without
// reading the file twice. `damaged`, when given, tells whether the file
// held a line that could not be read (the value found may then not be the
// key's own).
long ReadValue(const TrustedDirectory& dir, const char* rootFile, const char* keyPath, const char* name,
               std::string& value, bool* damaged = nullptr);

// WriteValue sets value `name` of key `keyPath`, creating the key when it
// is absent, in one pass over the file and one write: what CRegKey::Create
// followed by SetStringValue does.
long WriteValue(const char* rootFile, const char* keyPath, const char* name, const char* value);

}  // namespace tovplatform::registry
