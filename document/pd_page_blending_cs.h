// The blending colour space that the colour set-up gives a page's content.
#pragma once

#include "document/pd_page.h"
#include "frame/binder/tessel_holders.h"

// Reads the blending space out of a machine whose colour set-up is done; the drawing front end
// installs it when it starts.
using PDPageBlendingSpaceReader = void (*)(void* machine, CTesselContainerRef* out);
// Process-wide; null restores the unfilled state.
void PDPageSetBlendingSpaceReader(PDPageBlendingSpaceReader reader);

// Builds a machine with its colour set-up into the page's draw record when it has none. Empty
// when the set-up chose none; raises 0x40000001 before the drawing front end is installed.
void PDPageGetBlendingColorSpace(CTesselContainerRef* out, PDPage page);
