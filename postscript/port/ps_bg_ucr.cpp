// Black generation and undercolour removal.  The graphics manager sets them at the start of every
// page; the paint server marks the functions of a colour's space pending, and they go out just
// before the colour that needs them.  The port's own graphics-state port is not told: the
// graphics manager's shadow port does not serve these two.
#include "postscript/port/ps_function.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_transfer.h"

TesselErr PDPSPrintPortImpl::SetBlackGeneration(const CTesselContainerRef& function) {
  Keep([&] { gstate->blackGeneration = function; });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::SetUnderColorRemoval(const CTesselContainerRef& function) {
  Keep([&] { gstate->underColorRemoval = function; });
  return nullptr;
}

namespace {

void WritePending(const CTesselContainerRef& function, int32_t category, const char* fallback,
                  const char* op, PDPSPrintPortImpl* port) {
  port->printf(port->stream, "\n");
  if (function.Empty())
    port->printf(port->stream, "%s", fallback);
  else
    WriteFunction(function, category, !port->gstate->pageLevel, 0, port);
  port->printf(port->stream, "%s", op);
}

}  // namespace

void WritePendingBlackGenerationAndUCR(PDPSPrintPortImpl* port) {
  PrintGStateRec& g = *port->gstate.get();
  if (g.Unknown()) return;
  if (port->Params().emitBlackGeneration && g.blackGenerationPending) {
    WritePending(g.spaceBlackGeneration, kPSFunctionProcedure, "/_defaultblackgeneration load ",
                 "setblackgeneration\n", port);
    g.blackGenerationPending = 0;
  }
  if (port->Params().emitUndercolorRemoval && g.underColorRemovalPending) {
    WritePending(g.spaceUnderColorRemoval, kPSFunctionUnderColor,
                 "/_defaultundercolorremoval load ", "setundercolorremoval\n", port);
    g.underColorRemovalPending = 0;
  }
}
