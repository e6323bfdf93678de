// The raster library is not built yet: its start and stop succeed and do nothing.
#include "platform/blitra/blitra.h"

int32_t BlitraStart(TesselGetProcFn) { return 1; }
int32_t BlitraStop() { return 1; }
