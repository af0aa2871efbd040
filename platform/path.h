// Paths as texts: joining a directory and a name, and taking a path apart
// into its directory and its file name. Nothing here looks at the disk.
// A directory in this library's texts ends with '/'.
#pragma once

#include <string>
#include <string_view>

#include "platform/export.h"

namespace tovplatform {

// JoinPath is `name` below `directory`: the two joined by one '/', which is
// left out when `directory` is empty or already ends with one. `name` is
// taken as it is (a name ending with '/' names a directory).
TOV_EXPORT std::string JoinPath(std::string_view directory, std::string_view name);

// DirectoryOf is the directory of `path`, ending with '/': all of it up to
// and including its last '/', or "./" when it has none.
TOV_EXPORT std::string DirectoryOf(std::string_view path);

// FileNameOf is the file name of `path`: what follows its last '/', or all
// of it when it has none. It points into `path`.
TOV_EXPORT std::string_view FileNameOf(std::string_view path);

}  // namespace tovplatform
