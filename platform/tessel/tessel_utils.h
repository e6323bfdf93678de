// The binder utilities library: the start and stop entries the library start and stop call.
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

// Ordinal 3: non-zero on success.
int32_t TesselUtilsStart(TesselGetProcFn getProc);
// Ordinal 4.
int32_t TesselUtilsStop();
