// placeholder
#include "filter/FilterProc.h"
extern "C" int32_t VwStreamSection(BufStream *, FilterProc *) { return 0; }
