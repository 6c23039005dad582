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

// LoadFilter: the process's filter, loaded on the first call from the first of these that exists: the
// path in the environment variable DEZ_FILTER; dez/libdezfilter.so beside libdezhost (the install
// layout: the filter is a module in the host library's directory); libdezfilter.so beside libdezhost
// (the build tree, the Python package); ../lib/libdezfilter.so from the executable's directory; else
// libdezfilter.so by the dynamic loader's search. Null with `*error` set (the reason, with the path
// tried) when it cannot be loaded or lacks an entry point; later calls give the same answer.
const FilterLibrary *LoadFilter(std::string *error);

}  // namespace dezhost
