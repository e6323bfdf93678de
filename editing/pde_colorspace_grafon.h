// The private editing table's conversions of editable colour spaces to and from the graphics
// manager.
#pragma once

#include "editing/pde_object.h"
#include "platform/tessel/tessel.h"

// The space's Cos object as a new graphics-manager colour space, handed out with the reference the
// caller adopts; null for families without a conversion. Anything but an editable colour space
// raises 0x40100002; the conversion's codes are raised as they come.
TesselContainer PDEColorSpaceToGrafon(PDEObject space);
// An editable colour space (one reference) over a new colour-space object of the layer's working
// document; null when the conversion makes none.
PDEObject PDEColorSpaceFromGrafon(TesselContainer space);
