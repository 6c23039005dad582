// FilterLibrary: libdezfilter.so loaded once per process, and the entry points that VwGetRtns put in
// the routine table. The filter keeps no writable global state, so one library serves every table on
// every thread.
#pragma once

#include <cstdint>
#include <string>

#include "filter/DezFilter.h"

namespace dezhost {

struct FilterLibrary {
  std::string path;  // what was loaded
  decltype(&VwStreamOpen) streamOpen = nullptr;
  decltype(&VwStreamSection) streamSection = nullptr;
  decltype(&VwStreamRead) streamRead = nullptr;
  decltype(&VwGetInfo) getInfo = nullptr;
  decltype(&VwGetData) getData = nullptr;
  decltype(&VwSetData) setData = nullptr;
  decltype(&VwLocalUp) localUp = nullptr;
  decltype(&VwLocalDown) localDown = nullptr;
  decltype(&VwAllocProc) allocProc = nullptr;
  decltype(&VwFreeProc) freeProc = nullptr;
  decltype(&VwSetUser) setUser = nullptr;
  decltype(&VwSetSoRtn) setSoRtn = nullptr;
  decltype(&VwStreamReadRecord) streamReadRecord = nullptr;
  uint32_t filterId = 0;  // VwGetInfo id 7
};

// LoadFilter: the process's filter, loaded on the first call from, in this order: the path in the
// environment variable DEZ_FILTER; ../lib/libdezfilter.so beside the executable's directory (the build
// and install layout); libdezfilter.so beside libdezhost.so. Null with `*error` set (the reason, with
// the path tried) when it cannot be loaded or lacks an entry point; later calls give the same answer.
const FilterLibrary *LoadFilter(std::string *error);

}  // namespace dezhost
