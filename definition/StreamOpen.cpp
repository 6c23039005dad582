// placeholder
#include "filter/FilterProc.h"
extern "C" int32_t VwStreamOpen(BufStream *, int32_t, const char *, void *, FilterProc *) { return 10; }
