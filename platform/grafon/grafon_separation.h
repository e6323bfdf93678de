// Separation colour spaces of the graphics-manager stand-in: the alternate colours, alpha flag and
// spot flag they were made with. Colour profiles: GetIntent of a profile over a colour-engine
// profile answers the rendering intent of the profile's ICC header, none for 0 (also what a header
// naming no intent holds) or when the engine cannot give its bytes; other profiles answer the
// intent they were made with, none for 0.
#pragma once

#include "platform/grafon/grafon.h"

// NewSeparationColorSpace (name string atom, alternate space, alternate colours, alpha flag, spot
// flag, tint): the alternate colours point to one value per component of the alternate space;
// the space keeps a copy. GetAltColors answers that copy (borrowed while the space lives), null
// for other spaces; HasAlpha and GetSeparationIsSpotColor answer the flags of a Separation space
// (NewSeparationColorSpace or NewSeparation2ColorSpace), 0 for any other space.
using GrafonColorSpaceGetAltColorsProc = const float* (*)(TesselContainer colorSpace);

namespace grafon {
// The members above; null for any other.
void* SeparationProcFor(const char* interfaceName, const char* member);
}  // namespace grafon
