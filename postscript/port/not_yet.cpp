// Writers of other emitters that the print port calls before they are written: each raises
// 0x40000001, which the calling slot keeps like any slot error, so the page fails after it is
// drawn.
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_const_color.h"
#include "postscript/port/ps_glyph_run.h"
#include "postscript/port/ps_paint_server.h"
#include "postscript/port/ps_pattern_paint.h"
#include "postscript/port/ps_plates.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_resource_defs.h"
#include "postscript/port/ps_text_slots.h"
#include "postscript/port/ps_xp_hints.h"
#include "support/core/as_errors.h"

// Host plates' decision for a marking operation, made with host separations.
int32_t PlateDecision(PSPlateEntry*, int32_t, PDPSPrintPortImpl*) { ASRaise(kASErrGeneral); }
// Host separations' plate set-up before a page body.
void PreparePlates(PSPlateList*) { ASRaise(kASErrGeneral); }
void WritePlateHalftones(PDPSPrintPortImpl*, PSPlateList*) { ASRaise(kASErrGeneral); }

// Writers of the function, halftone, pattern, shading, image and host-separation emitters that
// the colour and paint writers call.
void PSWriteProcessTintTransform(const char*, PDPSPrintPortImpl*) { ASRaise(kASErrGeneral); }
void WriteSeparatedOperation(PDPSPrintPortImpl*, const char*, const char*) {
  ASRaise(kASErrGeneral);
}
// Texts without a source-text binder, shown through the font layer or plate by plate.
int32_t WriteSeparatedShow(PDPSPrintPortImpl*, TesselContainer, int32_t) { ASRaise(kASErrGeneral); }
void WriteSeparatedImage(TesselContainer, const float*, int32_t, bool, bool, PDPSPrintPortImpl*) {
  ASRaise(kASErrGeneral);
}

// Writers of the form and tiling-pattern emitters, the reference-form target and the host
// plates' states that resource definitions and pattern paint call.
void PDFormPrepareRefTarget(CosObj) { ASRaise(kASErrGeneral); }
void SetPlateStates(const CTesselContainerRef&, PDPSPrintPortImpl*, int32_t*) {
  ASRaise(kASErrGeneral);
}
