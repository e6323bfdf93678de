// Stand-in for the raster library Blitra: the entries the library start and stop call.
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

// Ordinal 3: non-zero on success.
int32_t BlitraStart(TesselGetProcFn getProc);
// Ordinal 4.
int32_t BlitraStop();
