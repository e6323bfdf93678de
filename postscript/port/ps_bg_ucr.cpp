// Black generation and undercolour removal as the graphics manager sets them at the start of
// every page: kept by the print port and passed on to its own graphics-state port. Nothing is
// written here: the functions go out with a colour, through the writer of pending functions that
// comes with the halftone and transfer emitters.
#include "frame/binder/tessel_error.h"
#include "platform/grafon/grafon_ports.h"
#include "postscript/port/ps_print_port.h"

namespace {

void PassOn(const CGrafonPortRef& port, uint32_t slot, const CTesselContainerRef& function) {
  if (port.Empty() || !port.PortProcs()) return;
  if (TesselErr error =
          TesselSlot<GrafonPortObjectProc>(port.PortProcs(), slot)(port.Get(), function.Get()))
    TesselErrorNote(error);
}

}  // namespace

TesselErr PDPSPrintPortImpl::SetBlackGeneration(const CTesselContainerRef& function) {
  Keep([&] {
    gstate->blackGeneration = function;
    PassOn(gstatePort, GrafonPortMethod::SetBlackGeneration, function);
  });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::SetUnderColorRemoval(const CTesselContainerRef& function) {
  Keep([&] { PassOn(gstatePort, GrafonPortMethod::SetUnderColorRemoval, function); });
  return nullptr;
}
