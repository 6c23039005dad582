// The host utility services that the filter imports: native memory, the global option store and the
// 8-bit to 16-bit string copy. The C functions are declared in filter/DezFilter.h and defined (and
// exported) by libdezhost; this header adds the host-side controls, used by the reference host and by
// the tests.
#pragma once

#include <cstdint>
#include <optional>

namespace dezhost {

// Option 112, the filter's stream buffer size in KiB. Absent by default; process-wide.
void SetBufferOption(std::optional<uint32_t> kib);

// Native memory counters and fault injection, per thread (each thread drives its own FilterProc).
struct NativeMemoryStats {
  int64_t allocations = 0;  // SYSNativeAlloc calls, failed ones included
  int64_t live = 0;         // blocks allocated and not yet freed
  int64_t optionReads = 0;  // UTGetGlobalOption calls
};
NativeMemoryStats NativeStats();
void ResetNativeStats();
// The n-th SYSNativeAlloc call from now (1-based) answers null; 0 turns the injection off.
void FailNativeAllocAt(int64_t n);
// The n-th UTGetGlobalOption call from now (1-based) fails; 0 turns the injection off.
void FailOptionReadAt(int64_t n);

}  // namespace dezhost
