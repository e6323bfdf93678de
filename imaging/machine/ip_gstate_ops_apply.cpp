// Sending a whole graphics state to a port that is being set up, and the transfer functions as
// the port receives them.
#include "frame/colour/colour_small.h"
#include "frame/grafon/grafon_port_ref.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/machine/ip_gstate_ops.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_function.h"
#include "imaging/resources/ie_halftone.h"

using ip_machine::CallPort;
using ip_machine::Drop;

// Prepares transfer functions for the port and sends a whole state to a port being set up.
// IETransferObject gives null for a missing function, for one without a port object and for an
// interpolation function named Identity. IEGStateApplyToPort works from the state it is given, not
// from a machine, and has no entry flags to consult, so the values and the port's kind decide what
// is sent.
TesselContainer IETransferObject(const Resource<Function>& function) {
  const Function* f = Function::Of(function);
  if (!f || f->grafonFunction.Empty()) return nullptr;
  if (dynamic_cast<const InterpolationFunction*>(f) && f->name == ASAtomFromString("Identity"))
    return nullptr;
  return f->grafonFunction.Get();
}

void IEGStateApplyToPort(const IEGStateRec& g, const CTesselContainerRef& holder,
                         ASBool thinLines) {
  const CGrafonPortRef port = ip_machine::PortOf(holder);
  // A holder that gives no port ends the work before any call is made.
  if (port.Empty()) return;
  // Guards the halftone and the transfer functions below, by the same test as in SendEntries.
  const bool colorFree = !g.colorIgnored && !g.inPatternCell && !g.inGlyphProc;
  Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetBlendingMode,
                                   GrafonBlendModeFromAtom(g.blendModes[0])));
  PortSetLineDash(port, g.dashPhase, g.dashCount, g.dashArray);
  if (!g.inPatternCell)
    Drop(CallPort<GrafonPortRealProc>(port, GrafonPortMethod::SetFlat, g.flatness));
  if (const Halftone* halftone = Halftone::Of(g.halftone); halftone && colorFree)
    GrafonPortSetHalftone(port, halftone->grafonHalftone);
  Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetLineCap, g.lineCap));
  Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetLineJoin, g.lineJoin));
  PortSetLineWidth(port, thinLines ? 0.0f : g.lineWidth);
  Drop(CallPort<GrafonPortRealProc>(port, GrafonPortMethod::SetMiterLimit, g.miterLimit));
  CGrafonPortRef raster;
  raster.InitRasterPort(holder);
  // An empty raster reference means another kind of port, and only such a port gets the stroke
  // adjustment.
  if (raster.Empty())
    Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetStrokeAdjust, g.strokeAdjust));
  if (g.smoothness >= 0 && !g.inPatternCell)
    Drop(CallPort<GrafonPortRealProc>(port, GrafonPortMethod::SetSmoothness, g.smoothness));
  // The first function decides for all four: without it no transfer call is made, even if a later
  // one is set.
  if (g.transfer[0] && colorFree) {
    TesselContainer f[4];
    for (int i = 0; i < 4; ++i) f[i] = IETransferObject(g.transfer[i]);
    Drop(CallPort<GrafonPortSetTransferProc>(port, GrafonPortMethod::SetTransfer, f[0], f[1], f[2],
                                             f[3]));
  }
}
