// Loading the filter: dlopen, then the entry points from the routine table of version 30. A build
// with DEZ_STATIC_FILTER (the WebAssembly module, which has no dynamic loader) links the filter in and
// takes VwGetRtns directly.
#include "host/FilterLibrary.h"

#ifndef DEZ_STATIC_FILTER
#include <dlfcn.h>
#endif
#include <limits.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/Path.h"

#include <dez/version.h>

#include "host/DezHost.h"

namespace dezhost {

namespace {

// VwGetRtns writes entries 34 and 35 whatever version it is given; the rest is headroom.

#ifndef DEZ_STATIC_FILTER
// Lexical: an absolute `path` without "." and "name/.." steps, as dez --version shows it
// (/usr/bin/../lib/x/dez/libdezfilter.so is /usr/lib/x/dez/libdezfilter.so); others as they are.
std::string Lexical(const std::string &path) {
  if (path.empty() || path[0] != '/') return path;
  std::vector<std::string> steps;
  for (size_t at = 1; at <= path.size();) {
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string step = path.substr(at, end - at);
    if (step == "..") {
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string &step : steps) out += "/" + step;
  // A step before ".." that is a symbolic link may lead elsewhere: then the path stays as it was.
  struct stat a {
  }, b{};
  const bool same =
      ::stat(path.c_str(), &a) == 0 && ::stat(out.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  return same ? out : path;
}

std::string FindFilter() {
  if (const char *chosen = std::getenv("DEZ_FILTER"); chosen != nullptr && chosen[0] != '\0') return chosen;
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void *>(&LoadFilter), &self) != 0 && self.dli_fname != nullptr) {
    const std::string host = ParentOf(self.dli_fname);
    for (const std::string &candidate :
         {host + "/" DEZ_FILTER_DIR_NAME "/libdezfilter.so", host + "/libdezfilter.so"}) {
      if (Exists(candidate)) return Lexical(candidate);
    }
  }
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    const std::string candidate = ParentOf(ParentOf(exe)) + "/lib/libdezfilter.so";
    if (Exists(candidate)) return Lexical(candidate);
  }
  return "libdezfilter.so";
}
#endif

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
#ifdef DEZ_STATIC_FILTER
  lib.path = "(linked in)";
  auto getRtns = &VwGetRtns;
#else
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
#endif
  void *table[DEZ_RTN_ENTRIES] = {};
  getRtns(table, DEZ_RTN_VERSION);
  const bool complete =
      Take(table, DEZ_RTN_STREAM_OPEN, lib.streamOpen) && Take(table, DEZ_RTN_STREAM_SECTION, lib.streamSection) &&
      Take(table, DEZ_RTN_STREAM_READ, lib.streamRead) && Take(table, DEZ_RTN_GET_INFO, lib.getInfo) &&
      Take(table, DEZ_RTN_GET_DATA, lib.getData) && Take(table, DEZ_RTN_SET_DATA, lib.setData) &&
      Take(table, DEZ_RTN_LOCAL_UP, lib.localUp) && Take(table, DEZ_RTN_LOCAL_DOWN, lib.localDown) &&
      Take(table, DEZ_RTN_ALLOC_PROC, lib.allocProc) && Take(table, DEZ_RTN_FREE_PROC, lib.freeProc) &&
      Take(table, DEZ_RTN_SET_USER, lib.setUser) && Take(table, DEZ_RTN_SET_SO_RTN, lib.setSoRtn) &&
      Take(table, DEZ_RTN_STREAM_READ_RECORD, lib.streamReadRecord);
  if (!complete) {
    result.error = "cannot load the filter: " + lib.path + " lacks entry points";
    return result;
  }
  uint8_t answer[DEZ_INFO_ANSWER_MAX] = {};
  if (lib.getInfo(answer, DEZ_INFO_FILTER_ID) == 1) lib.filterId = uint32_t{answer[0]} | (uint32_t{answer[1]} << 8);
  result.ok = true;
  return result;
}

}  // namespace

FilterIdentity LoadedFilter() {
  FilterIdentity identity;
  const FilterLibrary *lib = LoadFilter(&identity.error);
  if (lib != nullptr) {
    identity.path = lib->path;
    identity.id = lib->filterId;
  }
  return identity;
}

const char *Version() { return DEZ_VERSION_STRING; }

const FilterLibrary *LoadFilter(std::string *error) {
  static const Loaded loaded = Load();  // thread-safe, once per process
  if (!loaded.ok) {
    if (error != nullptr) *error = loaded.error;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace dezhost
