// Shared by the registry and the key provider, which keep their files in
// the registry directory. Internal to the platform library.
//
// Everything in the registry directory is trusted only when the directory
// and the file are the effective user's and nobody else may write them (the
// check OpenSSH makes of its key files): whoever can write there could
// plant a machine secret they know, or a "hklm.ini" holding a key of their
// choosing. Results are the registry's codes (platform/registry.h).
#pragma once

#include <cstddef>
#include <string>

namespace tovplatform::registry {

// CheckDirectory examines the registry directory `dir` (ending with '/';
// a symbolic link to a directory is followed). kRegSuccess when it is a
// directory owned by the effective user and not writable by group or
// others; kRegFileNotFound when it does not exist; kRegUntrusted when it is
// someone else's, writable by others or not a directory; kRegAccessDenied
// when it cannot be examined.
long CheckDirectory(const std::string& dir);

// EnsureDirectory makes sure the registry directory `dir` exists and can
// be trusted. A missing one is created 0700, since it holds the key
// provider's secret and the stored keys; missing parents are created as
// usual. Results as CheckDirectory, never kRegFileNotFound.
long EnsureDirectory(const std::string& dir);

// ReadTrustedFile reads the file `path` of a directory that the caller has
// checked with CheckDirectory, at most `limit` bytes. kRegSuccess with the
// bytes in `out`; kRegFileNotFound when there is no such file;
// kRegUntrusted when it is a symbolic link, is someone else's or is
// writable by group or others; kRegAccessDenied when it is not a regular
// file, is larger than `limit` or cannot be read. `out` is empty unless
// kRegSuccess. The file is examined through the descriptor it is read
// from, and it is never waited for (a FIFO is refused).
long ReadTrustedFile(const std::string& path, std::string& out, std::size_t limit);

// ReadValue reads value `name` of key `keyPath` in the registry root file
// `rootFile` of the registry directory, in one pass over the file: what
// CRegKey::Open followed by QueryStringValue answers, without reading the
// file twice. `damaged`, when given, tells whether the file held a line
// that could not be read (the value found may then not be the key's own).
long ReadValue(const char* rootFile, const char* keyPath, const char* name, std::string& value,
               bool* damaged = nullptr);

// WriteValue sets value `name` of key `keyPath`, creating the key when it
// is absent, in one pass over the file and one write: what CRegKey::Create
// followed by SetStringValue does.
long WriteValue(const char* rootFile, const char* keyPath, const char* name, const char* value);

}  // namespace tovplatform::registry
