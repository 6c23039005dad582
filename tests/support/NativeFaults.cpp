// The counting and failing host utility calls. Defined in the test program, they come before
// libdezhost's in lookup, both for a filter linked in and for one loaded with dlopen.
#include "tests/support/NativeFaults.h"

#include <dlfcn.h>

#include <cstdlib>

namespace {

struct ThreadCounters {
  deztest::NativeMemoryStats stats;
  int64_t failAllocAt = 0;
  int64_t failOptionAt = 0;
};
thread_local ThreadCounters tCounters;

bool TakeFault(int64_t &countdown) {
  if (countdown <= 0) return false;
  return --countdown == 0;
}

// Next: libdezhost's definition of `name`. Without it the program is built wrong; stop at once.
template <typename Fn>
Fn *Next(const char *name) {
  void *found = ::dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();
  return reinterpret_cast<Fn *>(found);
}

}  // namespace

namespace deztest {

NativeMemoryStats NativeStats() { return tCounters.stats; }
void ResetNativeStats() { tCounters.stats = {}; }
void FailNativeAllocAt(int64_t n) { tCounters.failAllocAt = n; }
void FailOptionReadAt(int64_t n) { tCounters.failOptionAt = n; }

}  // namespace deztest

extern "C" {

__attribute__((visibility("default"))) void *SYSNativeAlloc(uint32_t size) {
  static auto *const next = Next<void *(uint32_t)>("SYSNativeAlloc");
  ++tCounters.stats.allocations;
  if (TakeFault(tCounters.failAllocAt)) return nullptr;
  void *handle = next(size);
  if (handle != nullptr) ++tCounters.stats.live;
  return handle;
}

__attribute__((visibility("default"))) int32_t SYSNativeFree(void *handle) {
  static auto *const next = Next<int32_t(void *)>("SYSNativeFree");
  if (handle != nullptr) --tCounters.stats.live;
  return next(handle);
}

__attribute__((visibility("default"))) int32_t UTGetGlobalOption(int32_t option, void *value, uint32_t *size) {
  static auto *const next = Next<int32_t(int32_t, void *, uint32_t *)>("UTGetGlobalOption");
  ++tCounters.stats.optionReads;
  if (TakeFault(tCounters.failOptionAt)) return -1;
  return next(option, value, size);
}

}  // extern "C"
