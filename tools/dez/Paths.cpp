/*
 * Both answers come from stat, which follows symbolic links: a dangling link counts as absent.
 */
#include "tools/dez/Paths.h"

#include <sys/stat.h>

namespace dez {

bool Exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace dez
