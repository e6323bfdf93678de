// Stand-in for the font engine Kernova: the entries the library start and stop call.
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

// Ordinal 1: starts the engine with the binder's get-proc function and three option words;
// non-zero on success.
int32_t KernovaStart(TesselGetProcFn getProc, int32_t cacheOption, int32_t option2,
                     int32_t option3);
// Ordinal 3.
int32_t KernovaStop();
