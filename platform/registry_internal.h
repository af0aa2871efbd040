// Shared by the registry and the key provider, which keep their files in
// the registry directory. Internal to the platform library.
#pragma once

#include <string>

namespace tovplatform::registry {

// EnsureDirectory makes sure the registry directory `dir` (ending with '/')
// exists. It creates a missing one 0700, since it holds the key provider's
// secret and the stored keys; missing parents are created as usual. True
// when `dir` is a directory afterwards.
bool EnsureDirectory(const std::string& dir);

}  // namespace tovplatform::registry
