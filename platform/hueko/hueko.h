// Stand-in for the colour engine Hueko: the entries the library start and stop call.
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

// Ordinal 3: starts the engine with the binder's get-proc function; non-zero on success.
int32_t HuekoStart(TesselGetProcFn getProc, int32_t flags);
// Ordinal 4.
int32_t HuekoStop();
