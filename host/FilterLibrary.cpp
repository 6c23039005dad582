// Loading the filter: dlopen, then the entry points from the routine table of version 30.
#include "host/FilterLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <sys/stat.h>

namespace dezhost {

namespace {

// VwGetRtns writes entries 34 and 35 whatever version it is given; the rest is headroom.
constexpr int kRoutineTableEntries = 64;
constexpr uint32_t kRoutineTableVersion = 30;

bool Exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string DirectoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string FindFilter() {
  if (const char *chosen = std::getenv("DEZ_FILTER"); chosen != nullptr && chosen[0] != '\0') return chosen;
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    const std::string candidate = DirectoryOf(DirectoryOf(exe)) + "/lib/libdezfilter.so";
    if (Exists(candidate)) return candidate;
  }
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void *>(&LoadFilter), &self) != 0 && self.dli_fname != nullptr) {
    const std::string candidate = DirectoryOf(self.dli_fname) + "/libdezfilter.so";
    if (Exists(candidate)) return candidate;
  }
  return "libdezfilter.so";
}

template <typename Fn>
bool Take(void *const *table, int entry, Fn &out) {
  out = reinterpret_cast<Fn>(table[entry]);
  return out != nullptr;
}

struct Loaded {
  FilterLibrary library;
  std::string error;
  bool ok = false;
};

Loaded Load() {
  Loaded result;
  FilterLibrary &lib = result.library;
  lib.path = FindFilter();
  // RTLD_NOW: an unresolved host function shows up here, not in the middle of a table.
  void *handle = ::dlopen(lib.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *why = ::dlerror();
    result.error = "cannot load the filter: " + std::string(why != nullptr ? why : lib.path);
    return result;
  }
  auto getRtns = reinterpret_cast<decltype(&VwGetRtns)>(::dlsym(handle, "VwGetRtns"));
  if (getRtns == nullptr) {
    result.error = "cannot load the filter: " + lib.path + " has no VwGetRtns";
    return result;
  }
  void *table[kRoutineTableEntries] = {};
  getRtns(table, kRoutineTableVersion);
  const bool complete = Take(table, 0, lib.streamOpen) && Take(table, 1, lib.streamSection) &&
                        Take(table, 2, lib.streamRead) && Take(table, 5, lib.getInfo) &&
                        Take(table, 6, lib.getData) && Take(table, 7, lib.setData) &&
                        Take(table, 8, lib.localUp) && Take(table, 9, lib.localDown) &&
                        Take(table, 10, lib.allocProc) && Take(table, 11, lib.freeProc) &&
                        Take(table, 12, lib.setUser) && Take(table, 13, lib.setSoRtn) &&
                        Take(table, 17, lib.streamReadRecord);
  if (!complete) {
    result.error = "cannot load the filter: " + lib.path + " lacks entry points";
    return result;
  }
  uint8_t answer[12] = {};
  if (lib.getInfo(answer, 7) == 1) lib.filterId = answer[0] | (answer[1] << 8);
  result.ok = true;
  return result;
}

}  // namespace

const FilterLibrary *LoadFilter(std::string *error) {
  static const Loaded loaded = Load();  // thread-safe, once per process
  if (!loaded.ok) {
    if (error != nullptr) *error = loaded.error;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace dezhost
