// The binder utilities are not built yet: their start and stop succeed and do nothing.
#include "platform/tessel/tessel_utils.h"

int32_t TesselUtilsStart(TesselGetProcFn) { return 1; }
int32_t TesselUtilsStop() { return 1; }
