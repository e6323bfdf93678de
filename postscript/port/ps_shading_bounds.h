// The area a shading paint server can paint, in its shading space: the server's own box; else a
// function shading's domain through its matrix, the box of both circles of a radial shading
// that is not extended, the x and y decode ranges of a mesh; else the infinite rectangle.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "support/core/as_fixed.h"

// (-1e30, -1e30, 1e30, 1e30): a shading whose area has no bound.
constexpr ASRealRect kShadingUnbounded{-1e30f, -1e30f, 1e30f, 1e30f};

// The server must hold the paint interface's table; anything the readers refuse is unbounded.
ASRealRect ShadingPaintServerBounds(const CTesselContainerRef& server);
