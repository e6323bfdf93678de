// Images masked by images: ImageType 3 dictionaries at levels 1 and 3, a pattern painted through
// the mask at level 2, and the mask dictionary, named when the mask is a page resource.
#include <algorithm>

#include "images/model/image_xobject.h"
#include "imaging/machine/ip_inline_image_table.h"
#include "postscript/port/ps_const_color.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_image_color.h"
#include "postscript/port/ps_image_ops.h"
#include "postscript/port/ps_image_slot.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_resource_defs.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

namespace {

struct ServerImage {
  CTesselContainerRef image;
  float matrix[6] = {1, 0, 0, 1, 0, 0};  // image to page, the paint record's matrix included
  float inverse[6] = {1, 0, 0, 1, 0, 0};
  int32_t flags = 0;
};

ServerImage FromServer(const CTesselContainerRef& server, const float* recordMatrix) {
  ServerImage s;
  float m[6];
  if (!PSImageServerParameters(server, s.image, m, &s.flags)) ASRaise(kASErrNoMemory);
  PSConcatMatrix(m, recordMatrix, s.matrix);
  if (!PSInvertMatrix(s.matrix, s.inverse)) ASRaise(kASErrBadParm);
  return s;
}

}  // namespace

void PSWriteImageType3(const CTesselContainerRef& colorServer,
                       const CTesselContainerRef& alphaServer, bool notPageLevel,
                       bool writeOperator, PDPSPrintPortImpl* port) {
  PrintGStateRec& g = *port->gstate.get();
  const ServerImage image = FromServer(colorServer, g.paint.matrix);
  const ServerImage mask = FromServer(alphaServer, g.firstPaint.matrix);
  if (port->inXPHints) {
    PSWriteXPProxyDropShadowImage(image.inverse, port, image.image, image.flags, mask.image,
                                  notPageLevel, writeOperator);
    return;
  }
  {
    ImageXObject* layer = PSImageLayerRecord(image.image);
    CTesselContainerRef space;
    if (layer && CosObjGetType(layer->imageObj) == CosStream) {
      ImageGeometry geometry = PSImageGeometry(image.image);
      float m[6];
      std::copy(image.inverse, image.inverse + 6, m);
      PSImageInfo info(layer, port, geometry, m);
      space = info.colorSpace;
    } else {
      PSGrafonImageInfo info(image.image, false, port);
      space = info.colorSpace;
    }
    SetImageMaskColor(port, space);
  }
  ASStmPutString(port->stream, "<</ImageType 3\n/InterleaveType 3\n/MaskDict\n");
  PSWriteMaskDict(port, mask.image, mask.inverse, mask.flags | 0x2001, notPageLevel, false);
  PSPutLine("/DataDict", port->stream);
  PSDrawImage(image.image, image.inverse, image.flags | 0x3000, notPageLevel, writeOperator, port);
}

void PSWriteMaskedImagePattern(const CTesselContainerRef& colorServer,
                               const CTesselContainerRef& alphaServer, bool notPageLevel,
                               bool writeOperator, PDPSPrintPortImpl* port) {
  PrintGStateRec& g = *port->gstate.get();
  const ServerImage image = FromServer(colorServer, g.paint.matrix);
  const ServerImage mask = FromServer(alphaServer, g.firstPaint.matrix);
  const ImageGeometry geometry = PSImageGeometry(image.image);
  PSPutLine("<< /PatternType 1 /TilingType 1 /PaintType 1 ", port->stream);
  port->printf(port->stream, "/BBox [0 0 %d %d] /XStep %d /YStep %d ", geometry.width,
               geometry.height, geometry.width, geometry.height);
  PSPutLine("/PaintProc { pop", port->stream);
  PSDrawImage(image.image, image.inverse, 0, true, writeOperator, port);
  PSPutLine(" } bind >> matrix makepattern setpattern", port->stream);
  PSDrawImage(mask.image, mask.inverse, kPSImageStencil, notPageLevel, writeOperator, port);
}

void PSWriteMaskDict(PDPSPrintPortImpl* port, const CTesselContainerRef& mask, const float* matrix,
                     int32_t flags, bool notPageLevel, bool writeOperator) {
  if (ImageXObject* layer = PSImageLayerRecord(mask)) {
    if (CosObjGetType(layer->imageObj) == CosStream &&
        !PSResourceInPlace(8, layer->imageObj, port)) {
      PSEmitCosObjName(layer->imageObj, port);
      port->printf(port->stream, "/%s findRes ", "Image");
      return;
    }
  } else if (const IPInlineImageRecord inlineMask =
                 IPMachineFindInlineImage(port->machine, mask.Get());
             inlineMask.image) {
    // An inline mask the content machine has read is named by its number in the machine's table.
    port->printf(port->stream, "/II%d /%s findRes ", inlineMask.number, "Image");
    return;
  }
  PSDrawImage(mask, matrix, flags, notPageLevel, writeOperator, port);
}
