// NativeFaults: counts and fails the host utility calls that the filter makes, for the tests, the fuzz
// targets and the benchmarks only. Linking this library puts its SYSNativeAlloc, SYSNativeFree and
// UTGetGlobalOption before libdezhost's in symbol lookup; each counts, may fail, and forwards to
// libdezhost's through dlsym(RTLD_NEXT). libdezhost itself carries no counters.
#pragma once

#include <cstdint>

namespace deztest {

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

}  // namespace deztest
