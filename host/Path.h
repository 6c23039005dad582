// Paths as the host and dez take them apart: '/' is the only separator, and a name's extension is
// what follows its last dot. Exists and IsDirectory ask the file system. Header-only: no state.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace dezhost {

// DirectoryPart: `path` up to and including its last '/'; empty when it has none ("a/b.DBD" gives
// "a/", "b.DBD" gives "").
inline std::string_view DirectoryPart(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// LastComponent: what follows the last '/' of `path`; all of it when it has none.
inline std::string_view LastComponent(std::string_view path) { return path.substr(DirectoryPart(path).size()); }

// ParentOf: the directory `path` is in, without the trailing '/': "." when `path` has no '/', "/" for
// a name in the root.
inline std::string ParentOf(std::string_view path) {
  const std::string_view dir = DirectoryPart(path);
  if (dir.empty()) return ".";
  return dir.size() == 1 ? std::string("/") : std::string(dir.substr(0, dir.size() - 1));
}

// ExtensionOf: the last component's extension with its dot (".DBD"); empty when it has no dot, or
// only a leading one (".profile" has none).
inline std::string_view ExtensionOf(std::string_view path) {
  const std::string_view name = LastComponent(path);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

// Exists: something (of any kind, a link followed) is at `path`.
inline bool Exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// IsDirectory: `path` is a directory, or a link to one.
inline bool IsDirectory(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace dezhost
