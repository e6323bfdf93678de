// The graphics manager is not built yet: its start and stop succeed and do nothing.
#include "platform/grafon/grafon.h"

int32_t GrafonStart(TesselGetProcFn, int32_t) { return 1; }
int32_t GrafonStop() { return 1; }
