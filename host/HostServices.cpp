// Native memory, options and the string copy, as a host framework provides them to the filter.
// Handles are deliberately not addresses: a block is reached only through SYSNativeLock.
#include "host/HostServices.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "filter/DezFilter.h"

namespace {

// Flipping the top bit gives a non-canonical x86-64 address (on wasm32, one past a heap below 2 GB):
// writing through a handle faults at once.
constexpr uintptr_t kHandleMask = uintptr_t{1} << (sizeof(uintptr_t) * 8 - 1);

std::atomic<int64_t> gBufferOptionKib{-1};   // -1: absent
thread_local int64_t tBufferOptionKib = -1;  // -1: absent; used while gBufferOptionKib is
constexpr uint64_t kMaxDefinitionBufferKib = 1024;

}  // namespace

namespace dezhost {

void SetBufferOption(std::optional<uint32_t> kib) { gBufferOptionKib = kib ? int64_t{*kib} : -1; }

uint32_t DefinitionBufferKib(uint64_t bytes) {
  const uint64_t kib = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
  return static_cast<uint32_t>(kib < 1 ? 1 : kib > kMaxDefinitionBufferKib ? kMaxDefinitionBufferKib : kib);
}

ScopedThreadBufferOption::ScopedThreadBufferOption(uint32_t kib) : previous_(tBufferOptionKib) {
  tBufferOptionKib = kib;
}

ScopedThreadBufferOption::~ScopedThreadBufferOption() { tBufferOptionKib = previous_; }

}  // namespace dezhost

extern "C" {

__attribute__((visibility("default"))) void *SYSNativeAlloc(uint32_t size) {
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(block) ^ kHandleMask);
}

__attribute__((visibility("default"))) void *SYSNativeLock(void *handle) {
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(handle) ^ kHandleMask);
}

__attribute__((visibility("default"))) int32_t SYSNativeUnlock(void *handle) { return handle ? 0 : -1; }

__attribute__((visibility("default"))) int32_t SYSNativeFree(void *handle) {
  if (handle == nullptr) return -1;
  std::free(SYSNativeLock(handle));
  return 0;
}

__attribute__((visibility("default"))) int32_t UTGetGlobalOption(int32_t option, void *value, uint32_t *size) {
  int64_t kib = gBufferOptionKib.load();
  if (kib < 0) kib = tBufferOptionKib;
  if (option != DEZ_OPTION_BUFFER_KIB || kib < 0 || value == nullptr || size == nullptr || *size < 4) return -1;
  const auto answer = static_cast<uint32_t>(kib);
  std::memcpy(value, &answer, sizeof answer);
  return 0;
}

__attribute__((visibility("default"))) int32_t UTwsstrcpy(uint16_t *dst, const char *src) {
  if (dst == nullptr || src == nullptr) return -1;
  size_t n = 0;
  do {
    dst[n] = static_cast<unsigned char>(src[n]);
  } while (src[n++] != '\0');
  return 0;
}

}  // extern "C"
