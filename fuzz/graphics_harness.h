// Start-up shared by the imaging fuzz targets: the interface binder, bound, and the graphics
// manager over it. The colour engine, where a target needs it, starts after this.
#pragma once

#include "frame/binder/tessel_binding.h"
#include "platform/grafon/grafon.h"
#include "platform/tessel/tessel.h"

// True when the binder started, bound and the graphics manager answered its start.
inline bool FuzzStartGraphicsManager() {
  return TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                     1) != nullptr &&
         TesselBindStart(&TesselGetProcAddress) &&
         GrafonStart(&TesselGetProcAddress, 0x40E2F) == 1;
}
