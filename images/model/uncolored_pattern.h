// The paint server of an uncoloured tiling pattern in one colour.
#pragma once

#include "frame/binder/tessel_holders.h"

// A copy of the tiling pattern's server whose paint list is one constant server of the
// components in the colour space; out is left empty when a server cannot be made.
void NewUncoloredPatternServer(CTesselContainerRef& out, const CTesselContainerRef& tilingServer,
                               const CTesselContainerRef& colorSpace, const float* components);
