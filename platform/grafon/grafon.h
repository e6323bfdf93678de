// Stand-in for the graphics manager Grafon: the entries the library start and stop call.
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

// Ordinal 3: starts the graphics manager with the binder's get-proc function and its option
// word; non-zero on success.
int32_t GrafonStart(TesselGetProcFn getProc, int32_t options);
// Ordinal 4.
int32_t GrafonStop();
