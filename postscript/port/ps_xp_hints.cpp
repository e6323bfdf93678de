// Trapping hints: the hint block written before an image or a list fill whose paint carries hint
// artwork, and the proxies its images become while that artwork is played.
#include "postscript/port/ps_xp_hints.h"

#include <algorithm>

#include "frame/grafon_client/grafon_objects.h"
#include "images/model/image_xobject.h"
#include "postscript/port/ps_annot_print.h"
#include "postscript/port/ps_image_color.h"
#include "postscript/port/ps_image_ops.h"
#include "postscript/port/ps_image_slot.h"
#include "postscript/port/ps_page_draw.h"
#include "postscript/port/ps_paint_server.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// The image's width and height as its record reads them; the record marks the process colours
// the image paints.
void ProxyLine(const CTesselContainerRef& image, const float* m, bool stencil,
               PDPSPrintPortImpl* port, const char* procedure) {
  ImageGeometry g = PSImageGeometry(image);
  ImageXObject* layer = PSImageLayerRecord(image);
  if (layer && CosObjGetType(layer->imageObj) == CosStream) {
    float copy[6];
    // The constructor gets a copy, so the matrix printed below is still the caller's.
    std::copy(m, m + 6, copy);
    PSImageInfo info(layer, port, g, copy);
  } else {
    PSGrafonImageInfo info(image, stencil, port);
  }
  port->printf(port->stream, "%d %d %F %F %F %F %F %F  %s\n", g.width, g.height, double(m[0]),
               double(m[1]), double(m[2]), double(m[3]), double(m[4]), double(m[5]), procedure);
}

}  // namespace

// An empty holder is returned when the paint server carries no hint artwork.
CTesselContainerRef PSPaintHintObject(PDPSPrintPortImpl* port) {
  CTesselContainerRef hints;
  if (TesselContainer found = PSPaintXPHints(port->gstate->paint.server))
    hints.InitWithTable(found, false, nullptr);
  return hints;
}

void PSWriteXPHintsBlock(PDPSPrintPortImpl* port, TesselContainer hints) {
  ASStm s = port->stream;
  const float* b = port->xpImageBox;
  ASStmPutString(s, "%%Begin XP Trapping Hints\n");
  // The box is stored as two corners and written as origin and size: corners 10 20 and 110 70
  // become 10 20 100 50.
  port->printf(s, "%F %F %F %F %s ZORBeginXPHints not { ", double(b[0]), double(b[1]),
               double(b[2] - b[0]), double(b[3] - b[1]),
               port->events.eventsMode == 0 ? "true" : "false");
  // When ZORBeginXPHints answers false, flushfile discards the input through the marker. That
  // skips gsave, the artwork, grestore and the ZOREndXPHints call together, so the graphics state
  // stays balanced. The marker written after the artwork must match this string exactly.
  ASStmPutString(s, "currentfile 1 (%%ZOREndXPHints) /SubFileDecode filter flushfile } if\n");
  ASStmPutString(s, "gsave\n");
  port->inXPHints = 1;
  // A raise is held back so that inXPHints is cleared and the block gets its grestore and end
  // marker before the error goes on to the caller.
  const ASErrorCode code = ASCatchToCode([&] {
    GrafonDisplayListPortRef list;
    list.InitExisting(hints);
    PSPlayDisplayList(list, PSBindPort(port->container));
  });
  port->inXPHints = 0;
  ASStmPutString(s, "grestore\nZOREndXPHints\n%%ZOREndXPHints\n%%End   XP Trapping Hints\n");
  if (code) ASRaise(code);
}

void PSWriteXPProxyImage(const CTesselContainerRef& image, const float* matrix,
                         PDPSPrintPortImpl* port, int32_t flags, bool notPageLevel,
                         bool writeOperator) {
  ImageXObject* layer = PSImageLayerRecord(image);
  const bool stencil = (flags & kPSImageStencil) || (layer && layer->imageMask);
  // While colorLocked is set, an image with colours of its own writes nothing. A stencil carries
  // only a shape, so it goes on.
  if (!stencil && port->gstate->colorLocked) return;
  if (stencil) {
    const ImageGeometry g = PSImageGeometry(image);
    // The product is 1 only for one component of one bit. Such a stencil is drawn as a real image
    // even inside the hints; a deeper one falls through to the proxy line.
    if (g.bitsPerComponent * g.components == 1) {
      PSDrawImage(image, matrix, flags | kPSImageStencil, notPageLevel, writeOperator, port);
      return;
    }
  }
  ProxyLine(image, matrix, stencil, port, "ZORXPHintsProxyImage");
}

void PSWriteXPProxyDropShadowImage(const float* matrix, PDPSPrintPortImpl* port,
                                   const CTesselContainerRef& image, int32_t flags,
                                   const CTesselContainerRef& mask, bool notPageLevel,
                                   bool writeOperator) {
  const ImageGeometry mg = PSImageGeometry(mask);
  // A one-bit mask takes the ordinary proxy path, which makes its own colour-lock test and may
  // draw a stencil in full. Deeper masks get the drop-shadow procedure.
  if (mg.bitsPerComponent == 1) {
    PSWriteXPProxyImage(image, matrix, port, flags, notPageLevel, writeOperator);
    return;
  }
  if (!(flags & kPSImageStencil) && port->gstate->colorLocked) return;
  ProxyLine(image, matrix, false, port, "ZORXPHintsProxyDropShadowImage");
}
