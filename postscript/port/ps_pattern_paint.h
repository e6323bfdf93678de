// Patterns and shadings as PostScript colours: a shading by reference or inline, the shading
// pattern dictionary (a tiling pattern that paints the shading below level 3), and a pattern paint
// server made the current colour, uncoloured patterns with their underlying colour, made patterns
// and host plates included.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "imaging/ie_resource.h"
#include "postscript/port/ps_print_port.h"

class ShadingPatternPrototype;

constexpr ASErrorCode kPSErrInvalidPattern = 0x20070034;  // "Invalid Pattern."
// Flag of a tiling pattern's parameters: uncoloured (PaintType 2).
constexpr intptr_t kPSPatternUncolored = 0x2000;

// Shading fill: through the shading's resource when it has one, else written inline.
void PSWriteShadingFill(const CTesselContainerRef& shading, PDPSPrintPortImpl* port, int32_t paint,
                        bool insideProcedure);
// A shading resource: inline when the page resource tree writes it in place, else its name and
// "/Shading findRes" ("exec" below level 3, "sh" from level 3 when paint is 1).
void PSWriteShadingRef(const Resource<ShadingDict>& shading, int32_t paint,
                       PDPSPrintPortImpl* port);
// The shading pattern's dictionary for pattern matrix and box (in pattern space).
void PSWriteShadingPattern(const float* matrix, const float* box,
                           const CTesselContainerRef& shading, PDPSPrintPortImpl* port);
// A shading pattern prototype's dictionary.
void PSEmitShadingPatternPrototype(ShadingPatternPrototype& prototype, PDPSPrintPortImpl* port);

// The pattern server as the current colour, ending in "setpattern".
void PSSetPatternPaint(const CTesselContainerRef& pattern, const float* matrix,
                       PDPSPrintPortImpl* port);
void PSSetSeparatedPatternPaint(const CTesselContainerRef& pattern, const float* matrix,
                                PDPSPrintPortImpl* port);
// The pattern dictionary and makepattern (with its matrix, or inside gsave/grestore).
void PSMakePattern(const CTesselContainerRef& pattern, const float* matrix,
                   PDPSPrintPortImpl* port);
void PSWritePatternDict(PDPSPrintPortImpl* port, const CTesselContainerRef& pattern,
                        const float* matrix, const float* box);

// Host plates' decisions for a colour in the space (0 nothing, 1 paint, 2 knock out, 3 leave), one
// per plate of the port's list, and their states in the current print state.
void SetPlateStates(const CTesselContainerRef& colorSpace, PDPSPrintPortImpl* port,
                    int32_t* decisions);
