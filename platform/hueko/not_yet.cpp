// The colour engine is not built yet: its start and stop succeed and do nothing.
#include "platform/hueko/hueko.h"

int32_t HuekoStart(TesselGetProcFn, int32_t) { return 1; }
int32_t HuekoStop() { return 1; }
