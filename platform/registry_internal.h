// The registry's own operations for the key provider, which keeps its
// secret and its keys in the registry directory. Internal to the platform
// library. Results are the registry's codes (platform/registry.h).
#pragma once

#include <string>

#include "platform/trusted_directory_internal.h"

namespace tovplatform::registry {

// ResultOf is the registry's code for what a check of the registry
// directory found: kRegSuccess, kRegFileNotFound, kRegUntrusted or
// kRegAccessDenied.
long ResultOf(Access access);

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
