// Fresh colour spaces for the transparency flattener: equivalent to the page's, built from the
// space's ICC profile (or its family) rather than shared with the document's drawing, with the
// working-space resources of the imaging cache kept pointing at them; and two colour-space
// predicates of the emitters.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"

// A new space equivalent to colorSpace; a Separation space gets a new base as well. The option
// bits (1, 2, 4, 8, 16) go to the graphics manager's colour-space creation. Empty when the
// graphics manager refuses; its errors are noted as the pending binder error.
CTesselContainerRef PSPrintColorSpace(const CTesselContainerRef& colorSpace, int32_t option);
// The same for a space that is not a Separation: a new space over a new profile from the same
// ICC bytes, or a new base space of the family. When colorSpace stands for a working space of
// the imaging cache, the new space is registered as that working space too.
CTesselContainerRef PSPrintBaseColorSpace(const CTesselContainerRef& colorSpace, int32_t option);
// A Separation space of the colorant over base with alternate colours (one per component of
// base), the alpha and spot flags and a tint; empty when the graphics manager offers no
// colour-space procedures.
CTesselContainerRef PSNewSeparationColorSpace(const char* colorant, const CTesselContainerRef& base,
                                              const float* alternateColors, bool alpha, bool spot,
                                              float tint);
// Lets go of the working-space resources the print spaces were registered as (at the end of a
// job, before the graphics manager stops).
void PSReleasePrintWorkingSpaces();
bool PSColorSpaceHasAlpha(const CTesselContainerRef& colorSpace);
bool PSColorSpaceIsSpot(const CTesselContainerRef& colorSpace);
