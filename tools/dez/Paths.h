// What dez asks of the file system about a path before it writes there.
#pragma once

#include <string>

namespace dez {

// Exists: something (of any kind) is at `path`.
bool Exists(const std::string &path);

// IsDirectory: `path` is a directory, or a link to one.
bool IsDirectory(const std::string &path);

}  // namespace dez
