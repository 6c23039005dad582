// The CPUs a process may run on: its affinity mask, not the machine's count, so that a job pool under
// taskset or in a cpuset-limited container starts as many workers as it can run at once. WebAssembly
// without threads has one CPU and no affinity call.
#if !defined(__EMSCRIPTEN__)
#include <sched.h>
#endif

#include <thread>

#include "host/DezHost.h"

namespace dezhost {

unsigned UsableCpus() {
#if defined(__EMSCRIPTEN__)
  return 1;
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? machine : 1;
#endif
}

}  // namespace dezhost
