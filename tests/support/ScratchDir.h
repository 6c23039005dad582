// ScratchDir: a fresh directory in the temporary directory ($TMPDIR, else /tmp) for the tests that run
// on real files (the host library, the dez tool), removed with everything in it when the test ends.
// ReadFile, WriteFile, ListDir: a whole file's bytes, and the names in a directory.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace deztest {

class ScratchDir {
 public:
  // The name has no dot: the filter takes the last dot of a table's name for its extension (a dot in
  // $TMPDIR is behind a slash, which the filter stops at).
  // `base`: the directory to make it in, instead of the temporary directory.
  explicit ScratchDir(const std::string &prefix, const std::string &base = "") {
    const char *tmp = std::getenv("TMPDIR");
    const std::string parent = !base.empty() ? base : tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// WriteFile: `bytes` as the whole file at `path` (created or truncated).
inline void WriteFile(const std::string &path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  WriteFile(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

// ListDir: the names in `dir` but . and .., sorted.
inline std::vector<std::string> ListDir(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (dirent *e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace deztest
