// placeholder
#include "filter/FilterProc.h"
extern "C" int32_t VwStreamRead(BufStream *, FilterProc *) { return 0; }
extern "C" int32_t VwStreamReadRecord(BufStream *, uint32_t, FilterProc *) { return 0; }
