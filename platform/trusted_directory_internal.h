// The registry directory, which holds the registry's files and the key
// provider's secret, checked before anything in it is read or written.
// Internal to the platform library.
//
// Everything in the registry directory is trusted only when the directory
// and the file are the effective user's and nobody else may write them (the
// check OpenSSH makes of its key files): whoever can write there could
// plant a machine secret they know, or a "hklm.ini" holding a key of their
// choosing. What a check finds is told as an Access; the registry and the
// key provider each turn it into their own answers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tovplatform::registry {

// Access is what a check of the registry directory or of one of its files
// found.
enum class Access {
  kGranted,    // trusted, and read when a file was asked for
  kMissing,    // there is no such directory or file
  kUntrusted,  // someone else's or writable by others (or, for a file, a symbolic link)
  kDenied,     // not of the kind asked for, too large, or it cannot be examined or read
};

// TrustedDirectory is the registry directory, checked once for one
// operation. Since nobody else may write a trusted directory, no file of it
// can be swapped between the checks made of it and its use.
class TrustedDirectory {
 public:
  // Open checks the directory `dir` (ending with '/'; a symbolic link to a
  // directory is followed). kGranted when it is a directory owned by the
  // effective user and not writable by group or others; kMissing when it
  // does not exist; kUntrusted when it is someone else's or writable by
  // others; kDenied when it is not a directory or cannot be examined (a
  // link to a directory that is missing included).
  Access Open(const std::string& dir);

  // Read reads the file `name` of the checked directory, at most `limit`
  // bytes. kGranted with the bytes in `out`; kMissing when there is no such
  // file; kUntrusted when it is a symbolic link, is someone else's or is
  // writable by group or others; kDenied when it is not a regular file, is
  // larger than `limit` or cannot be read, or the directory was not
  // checked. `out` is empty unless kGranted. The file is examined through
  // the descriptor it is read from, and it is never waited for (a FIFO is
  // refused).
  Access Read(const char* name, std::string& out, std::size_t limit) const;

  // OpenLockFile opens (creating it 0600) the file `name` to hold a lock
  // on it: its descriptor, or -1 when it cannot be opened or is not a
  // regular file. It is opened without blocking, so a FIFO put in its
  // place cannot hold the caller.
  int OpenLockFile(const char* name) const;

  // Path is the directory as given to Open.
  const std::string& Path() const { return path_; }

 private:
  bool open_ = false;
  uid_t owner_ = 0;  // the effective user when the directory was checked
  std::string path_;
};

// EnsureDirectory checks the registry directory `dir` into `opened`,
// creating a missing one 0700 first, since it holds the key provider's
// secret and the stored keys; missing parents are created as usual.
// Results as TrustedDirectory::Open, never kMissing.
Access EnsureDirectory(const std::string& dir, TrustedDirectory& opened);

}  // namespace tovplatform::registry
