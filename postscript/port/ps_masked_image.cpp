// Images masked by images: ImageType 3 dictionaries at levels 1 and 3, a pattern painted through
// the mask at level 2, and the mask dictionary, named when the mask is a page resource.
#include <algorithm>
#include <cstring>

#include "images/model/image_xobject.h"
#include "images/model/ip_inline_image_table.h"
#include "postscript/port/ps_const_color.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_image_color.h"
#include "postscript/port/ps_image_ops.h"
#include "postscript/port/ps_image_slot.h"
#include "postscript/port/ps_plates.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_resource_defs.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Writes the PostScript that paints one image through another, or through its own alpha samples.
// One form is an ImageType 3 dictionary, where the image's colour is set up first, then the mask
// dictionary is written, then the data dictionary. The other makes the image a pattern cell, sets
// that pattern as the current colour and paints the mask as a stencil. Two entry points take image
// servers and build their matrices through FromServer; two take an image and a matrix directly and
// choose the form by the port's level. Order matters in both forms, since each piece goes straight
// to the port's stream.
struct ServerImage {
  CTesselContainerRef image;
  float matrix[6] = {1, 0, 0, 1, 0, 0};  // image to page, the paint record's matrix included
  float inverse[6] = {1, 0, 0, 1, 0, 0};
  int32_t flags = 0;
};

// 1-bit rows of the alpha samples upstream: bit 1 where alpha lies below one half.
class AlphaMaskReader : public Reader {
 public:
  // Delivers a stencil, so it is initialised with an empty colour space and a null colour-space
  // object.
  AlphaMaskReader(const SourcePtr& upstream, int32_t rows) : Reader(upstream, rows) {
    isMask = 1;
    bitsPerComponent = 1;
    Init(CTesselContainerRef(), CosNewNull(), 1, 0);
  }
  // Bits are only ever set, so the row is cleared first. Pixel 10 goes to byte 1 under the bit
  // 0x80 >> 2 = 0x20. A decoded alpha of exactly 0.5 leaves its bit 0.
  void TransformRow(const uint8_t* in, uint8_t* out) override {
    const Source& up = *upstream_.get();
    std::memset(out, 0, static_cast<size_t>(bytesPerRow));
    for (int32_t i = 0; i < width; ++i)
      if (DecodeWith(UpSample(in, i, 0), up.decode[0], up.decode[1]) < 0.5f)
        out[i >> 3] = static_cast<uint8_t>(out[i >> 3] | (0x80 >> (i & 7)));
  }
};

// Joins the server's own matrix with the paint record's and keeps the inverse too, which is what
// the writers below take as the image's matrix. Raises when the server gives no parameters or the
// product cannot be inverted, so callers get a complete record.
ServerImage FromServer(const CTesselContainerRef& server, const float* recordMatrix) {
  ServerImage s;
  float m[6];
  if (!PSImageServerParameters(server, s.image, m, &s.flags)) ASRaise(kASErrNoMemory);
  PSConcatMatrix(m, recordMatrix, s.matrix);
  if (!PSInvertMatrix(s.matrix, s.inverse)) ASRaise(kASErrBadParm);
  return s;
}

// The pattern cell holds the image where it lies in user space, the pattern's space.
void WritePatternCell(const ImageGeometry& g, const float* matrix, PDPSPrintPortImpl* port) {
  float toUser[6];
  // The matrix passed in leads from user space to the image's samples; the corners have to go the
  // other way.
  if (!PSInvertMatrix(matrix, toUser)) ASRaise(kASErrBadParm);
  // Starts inside out, so that the first corner replaces all four values.
  float box[4] = {1e30f, 1e30f, -1e30f, -1e30f};
  // All four corners are needed because rotation or mirroring can make any of them the extreme
  // one. A 10 by 20 image under [0 1 -1 0 0 0] covers x from -20 to 0 and y from 0 to 10, giving a
  // step of 20 by 10.
  for (const float u : {0.0f, float(g.width)})
    for (const float v : {0.0f, float(g.height)}) {
      const float x = u * toUser[0] + v * toUser[2] + toUser[4];
      const float y = u * toUser[1] + v * toUser[3] + toUser[5];
      box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
    }
  // The steps equal the size of the box, so neighbouring cells abut. The floor of 0.001 keeps them
  // from being zero, which a pattern does not allow, when the box is flat.
  port->printf(port->stream, "/BBox [%F %F %F %F] /XStep %F /YStep %F ", double(box[0]),
               double(box[1]), double(box[2]), double(box[3]),
               double(std::max(box[2] - box[0], 1e-3f)), double(std::max(box[3] - box[1], 1e-3f)));
}

}  // namespace

// Hands over to the separation writer when there are plates, and to the XP writer when inXPHints
// is set, which wins if both hold. Otherwise it writes the ImageType 3 dictionary itself.
void PSWriteImageType3(const CTesselContainerRef& colorServer,
                       const CTesselContainerRef& alphaServer, bool notPageLevel,
                       bool writeOperator, PDPSPrintPortImpl* port) {
  PrintGStateRec& g = *port->gstate.get();
  const ServerImage image = FromServer(colorServer, g.paint.matrix);
  // The mask is placed by the first paint record's matrix, not by the one the image uses, so the
  // two may lie differently on the page.
  const ServerImage mask = FromServer(alphaServer, g.firstPaint.matrix);
  if (port->plates && !port->inXPHints) {
    WriteSeparatedMaskedImage(image.image, image.inverse, image.flags, mask.image, mask.inverse,
                              mask.flags, notPageLevel, writeOperator, port);
    return;
  }
  if (port->inXPHints) {
    PSWriteXPProxyDropShadowImage(image.inverse, port, image.image, image.flags, mask.image,
                                  notPageLevel, writeOperator);
    return;
  }
  {
    // This block exists for the colour space alone. A record backed by a Cos stream is described
    // by PSImageInfo, anything else by PSGrafonImageInfo, and both are gone before the dictionary
    // is begun.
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
    // Must come before the dictionary is opened, or its output would land among the dictionary's
    // entries.
    SetImageMaskColor(port, space);
  }
  ASStmPutString(port->stream, "<</ImageType 3\n/InterleaveType 3\n/MaskDict\n");
  // No operator is asked for here, because the mask is a value inside the outer dictionary;
  // writeOperator is passed on with the data dictionary.
  PSWriteMaskDict(port, mask.image, mask.inverse, mask.flags | 0x2001, notPageLevel, false);
  PSPutLine("/DataDict", port->stream);
  PSDrawImage(image.image, image.inverse, image.flags | 0x3000, notPageLevel, writeOperator, port);
}

// Unlike the ImageType 3 writer, this one looks at the plates alone and does not consult
// inXPHints.
void PSWriteMaskedImagePattern(const CTesselContainerRef& colorServer,
                               const CTesselContainerRef& alphaServer, bool notPageLevel,
                               bool writeOperator, PDPSPrintPortImpl* port) {
  PrintGStateRec& g = *port->gstate.get();
  const ServerImage image = FromServer(colorServer, g.paint.matrix);
  const ServerImage mask = FromServer(alphaServer, g.firstPaint.matrix);
  if (port->plates) {
    WriteSeparatedMaskedImage(image.image, image.inverse, image.flags, mask.image, mask.inverse,
                              mask.flags, notPageLevel, writeOperator, port);
    return;
  }
  PSPutLine("<< /PatternType 1 /TilingType 1 /PaintType 1 ", port->stream);
  // The cell covers the image where its matrix places it, whatever the matrix.
  WritePatternCell(PSImageGeometry(image.image), image.inverse, port);
  // The interpreter calls PaintProc with the pattern dictionary on the stack, and the pop removes
  // it before the image is drawn.
  PSPutLine("/PaintProc { pop", port->stream);
  // Of the caller's flags only interpolation is kept, and notPageLevel is true because the image
  // is written inside a procedure.
  PSDrawImage(image.image, image.inverse, image.flags & kPSImageInterpolate, true, writeOperator,
              port);
  // The bare matrix is the identity, so pattern space is the user space in force here, the one the
  // cell's box was computed in.
  PSPutLine(" } bind >> matrix makepattern setpattern", port->stream);
  // Painted after setpattern, so the stencil's marks take their colour from the image.
  PSDrawImage(mask.image, mask.inverse, kPSImageStencil, notPageLevel, writeOperator, port);
}

SourcePtr PSAlphaMaskSource(const SourcePtr& upstream, int32_t rows) {
  // Has to happen before the reader is built and before any row is read: the reader then finds
  // alpha as sample 0, under the alpha's decode pair. An upstream stage that is not an ImageSource
  // is used as it stands.
  if (auto* image = dynamic_cast<ImageSource*>(upstream.get())) image->DeliverAlpha();
  return SourcePtr(new AlphaMaskReader(upstream, rows));
}

// Here one image supplies both parts, so the same matrix places the colour samples and the mask
// made from its alpha.
void PSWriteAlphaImage(const CTesselContainerRef& image, const float* matrix, int32_t flags,
                       bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port) {
  // ImageType 3 is a level 3 feature, so level 2 gets the pattern form instead.
  if (port->level == 2) {
    PSPutLine("<< /PatternType 1 /TilingType 1 /PaintType 1 ", port->stream);
    WritePatternCell(PSImageGeometry(image), matrix, port);
    PSPutLine("/PaintProc { pop", port->stream);
    PSWriteGrafonImage(image, matrix, flags & kPSImageInterpolate, true, writeOperator, port);
    PSPutLine(" } bind >> matrix makepattern setpattern", port->stream);
    PSWriteImageAlphaMask(image, matrix, kPSImageStencil, notPageLevel, writeOperator, port);
    return;
  }
  {
    PSGrafonImageInfo info(image, false, port);
    SetImageMaskColor(port, info.colorSpace);
  }
  ASStmPutString(port->stream, "<</ImageType 3\n/InterleaveType 3\n/MaskDict\n");
  // The mask is written first and without an operator, as the value of /MaskDict; the colour
  // samples follow under /DataDict with the caller's own flags added.
  PSWriteImageAlphaMask(image, matrix, kPSImageType3Part | kPSImageStencil, notPageLevel, false,
                        port);
  PSPutLine("/DataDict", port->stream);
  PSWriteGrafonImage(image, matrix, flags | kPSImageType3Part | kPSImageType3Data, notPageLevel,
                     writeOperator, port);
}

// The image and the mask each bring their own matrix, already leading from user space to samples,
// so nothing is inverted here except for the pattern's box.
void PSWriteImageThroughMask(const CTesselContainerRef& image, const float* matrix, int32_t flags,
                             const CTesselContainerRef& mask, const float* maskMatrix,
                             int32_t maskFlags, bool notPageLevel, bool writeOperator,
                             PDPSPrintPortImpl* port) {
  if (port->level == 2) {
    PSPutLine("<< /PatternType 1 /TilingType 1 /PaintType 1 ", port->stream);
    // The cell is sized from the image and not from the mask. Because the steps match the box, a
    // mask reaching past the image is painted with repeats of it.
    WritePatternCell(PSImageGeometry(image), matrix, port);
    PSPutLine("/PaintProc { pop", port->stream);
    PSDrawImage(image, matrix, flags & kPSImageInterpolate, true, writeOperator, port);
    PSPutLine(" } bind >> matrix makepattern setpattern", port->stream);
    PSDrawImage(mask, maskMatrix, kPSImageStencil, notPageLevel, writeOperator, port);
    return;
  }
  {
    PSGrafonImageInfo info(image, false, port);
    SetImageMaskColor(port, info.colorSpace);
  }
  ASStmPutString(port->stream, "<</ImageType 3\n/InterleaveType 3\n/MaskDict\n");
  PSWriteMaskDict(port, mask, maskMatrix, maskFlags | 0x2001, notPageLevel, false);
  PSPutLine("/DataDict", port->stream);
  PSDrawImage(image, matrix, flags | 0x3000, notPageLevel, writeOperator, port);
}

// Leaves the mask dictionary either by looking up a named resource or by writing it out. In the
// named cases matrix, flags and writeOperator play no part, as the resource is taken as it was
// defined.
void PSWriteMaskDict(PDPSPrintPortImpl* port, const CTesselContainerRef& mask, const float* matrix,
                     int32_t flags, bool notPageLevel, bool writeOperator) {
  // A soft mask's resource holds its own samples, not the 1-bit mask made of them here.
  if (ImageXObject* layer = PSImageLayerRecord(mask)) {
    // A mask with a layer record that fails one of these tests goes straight to PSDrawImage; the
    // inline table is searched only when there is no record.
    if (CosObjGetType(layer->imageObj) == CosStream && !PSIsSoftMaskImage(mask) &&
        !PSResourceInPlace(8, layer->imageObj, port)) {
      // The name goes out first because findRes takes it and the category /Image from the stack.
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
