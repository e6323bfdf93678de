// Colour-engine questions of colour installation and groups.
#pragma once

#include "frame/binder/tessel_holders.h"

// True when the space has a profile that the colour engine can use for output.
bool ColorSpaceProfileOutputCapable(const CTesselContainerRef& space);
