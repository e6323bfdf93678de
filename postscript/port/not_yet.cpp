// Slots of the print port whose PostScript is not written yet: each raises 0x40000001 inside the
// slot's frame, so the code is kept like any slot error and the page fails after it is drawn.
#include "postscript/port/ps_glyph_run.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_errors.h"

namespace {
TesselErr NotYet(PDPSPrintPortImpl* port, bool keepReal = true) {
  port->Keep([] { ASRaise(kASErrGeneral); }, keepReal);
  return nullptr;
}
}  // namespace

TesselErr PDPSPrintPortImpl::SetAlphaServer(const CTesselContainerRef&, const float*, uint8_t) {
  return NotYet(this);
}
TesselErr PDPSPrintPortImpl::SetColorServer(const CTesselContainerRef&, const float*, uint8_t) {
  return NotYet(this);
}
TesselErr PDPSPrintPortImpl::Fill() { return NotYet(this); }
TesselErr PDPSPrintPortImpl::EOFill() { return NotYet(this); }
TesselErr PDPSPrintPortImpl::FillClip() { return NotYet(this); }
TesselErr PDPSPrintPortImpl::Stroke() { return NotYet(this); }
TesselErr PDPSPrintPortImpl::Image(TesselContainer, const float*, intptr_t) { return NotYet(this); }
TesselErr PDPSPrintPortImpl::Show(TesselContainer) { return NotYet(this); }
TesselErr PDPSPrintPortImpl::ShowOld(TesselContainer) { return NotYet(this); }
TesselErr PDPSPrintPortImpl::TextClip(TesselContainer) { return NotYet(this); }
TesselErr PDPSPrintPortImpl::TextClipOld(TesselContainer) { return NotYet(this); }
TesselErr PDPSPrintPortImpl::ShadingFill(const CTesselContainerRef&) { return NotYet(this); }
TesselErr PDPSPrintPortImpl::SetUnderColorRemoval(const CTesselContainerRef&) {
  return NotYet(this);
}
TesselErr PDPSPrintPortImpl::SetBlackGeneration(const CTesselContainerRef&) { return NotYet(this); }
TesselErr PDPSPrintPortImpl::SetTransfer(const CTesselContainerRef&, const CTesselContainerRef&,
                                         const CTesselContainerRef&, const CTesselContainerRef&) {
  return NotYet(this);
}
TesselErr PDPSPrintPortImpl::SetHalftone(const CTesselContainerRef&) { return NotYet(this); }
TesselErr PDPSPrintPortImpl::StartOPI(intptr_t, intptr_t) { return NotYet(this); }
TesselErr PDPSPrintPortImpl::EndOPI(intptr_t) { return NotYet(this); }
TesselErr PDPSPrintPortImpl::DoPSXObject(intptr_t) { return NotYet(this); }
TesselErr PDPSPrintPortImpl::RectFill(float, float, float, float) { return NotYet(this, false); }
TesselErr PDPSPrintPortImpl::DoFormXObject(intptr_t, intptr_t) { return NotYet(this); }
// Host plates' decision for a marking operation, made with host separations.
int32_t PlateDecision(PSPlateEntry*, int32_t, PDPSPrintPortImpl*) { ASRaise(kASErrGeneral); }
