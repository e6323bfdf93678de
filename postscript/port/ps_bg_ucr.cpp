// Black generation and undercolour removal as the graphics manager sets them at the start of
// every page. Nothing is written here: the functions go out with a colour, through the writer of
// pending functions that comes with the halftone and transfer emitters. The port's own
// graphics-state port is not told: the graphics manager's shadow port does not serve these two.
#include "postscript/port/ps_print_port.h"

TesselErr PDPSPrintPortImpl::SetBlackGeneration(const CTesselContainerRef& function) {
  Keep([&] { gstate->blackGeneration = function; });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::SetUnderColorRemoval(const CTesselContainerRef&) { return nullptr; }
