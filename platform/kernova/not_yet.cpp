// The font engine is not built yet: its start and stop succeed and do nothing.
#include "platform/kernova/kernova.h"

int32_t KernovaStart(TesselGetProcFn, int32_t, int32_t, int32_t) { return 1; }
int32_t KernovaStop() { return 1; }
