// Image-info records: the colour plan of an image for the port's level and output space, the
// data it is read from, and the reader chain with its conversion readers.
#include "postscript/port/ps_image_color.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cos/cos_streams.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_creators.h"
#include "images/model/image_xobject.h"
#include "images/model/image_xobject_private.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_image_queries.h"
#include "platform/grafon/grafon_mem_image.h"
#include "platform/grafon/grafon_ports.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_conversion_target.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_image_ops.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_errors.h"

namespace {

using PortImageProc = TesselErr (*)(TesselContainer port, TesselContainer image,
                                    const float* matrix, intptr_t flags);
using PortGetIntProc = int32_t (*)(TesselContainer port);
using PortGetObjectProc = TesselContainer (*)(TesselContainer port);
using RasterSetDstProfileProc = TesselErr (*)(TesselContainer port, TesselContainer profile,
                                              intptr_t, intptr_t);

// Records a graphics-manager error and lets the caller go on, so a port setting or a draw that
// fails does not stop the image.
void Note(TesselErr error) {
  if (error) TesselErrorNote(error);
}

// The decisions PlanColors makes and AddColorStages turns into readers, applied in the order
// expand, tint, convert. conversion is the space samples are converted into; delivered is the
// space they are labelled with afterwards.
struct ColorPlan {
  bool expand = false;
  bool tint = false;
  uint8_t convert = 0;
  CTesselContainerRef conversion;
  CTesselContainerRef delivered;
};

// Steps of the plan that change the space the samples are written in.
ColorPlan PlanColors(CTesselContainerRef& space, PDPSPrintPortImpl* port) {
  ColorPlan plan;
  const int32_t level = port->level;
  // The two steps can chain. At level 2, an Indexed space over DeviceN first sets expand and
  // becomes the DeviceN space, which the next test turns into tint and its base space. At level 3
  // both are skipped.
  if (level < 3 && PSColorSpaceFamily(space) == kPSFamilyIndexed) {
    const CTesselContainerRef base = PSColorSpaceBase(space);
    const int32_t family = PSColorSpaceFamily(base);
    if (family == kPSFamilySeparation || family == kPSFamilyDeviceN) {
      plan.expand = true;
      space = base;
    }
  }
  if (level == 2 && PSColorSpaceFamily(space) == kPSFamilyDeviceN) {
    plan.tint = true;
    space = PSColorSpaceBase(space);
    // The tint transform needs a space to deliver into, so a DeviceN space without a base cannot
    // be planned.
    if (space.Empty()) ASRaise(kASErrNoMemory);
  }
  // Asked last, with the space as rewritten above, because conversion acts on the samples that
  // leave the expansion and tint stages.
  PSImageConversionTarget(space, plan.conversion, plan.delivered, plan.convert, port);
  return plan;
}

// Index expansion, tint transform and conversion stages after the first stage.
void AddColorStages(ImageInfo& info, const ColorPlan& plan, int32_t rows, bool stencil,
                    const uint8_t* chromaKey, PDPSPrintPortImpl* port) {
  // Each stage wraps the one before it, so samples are pulled through the chain from the last
  // reader back to the first. Expansion must come before tinting, since the tint transform needs
  // colorant values and not palette indices.
  if (plan.expand) info.source = SourcePtr(new ExpandIndexReader(info.source, rows));
  if (plan.tint) info.source = SourcePtr(new TintTransformReader(info.source, rows));
  info.converted = plan.expand || plan.tint ? 1 : 0;
  // A stencil's samples are a shape without a colour of their own, so there is nothing to convert
  // or relabel.
  if (stencil) return;
  // Level 1 has neither Lab nor CIE-based spaces: their samples are converted into the device
  // space the choice gives them, as at the higher levels; other images are written as they are.
  const CTesselContainerRef& samples = info.source->colorSpace;
  const int32_t family = PSColorSpaceFamily(samples);
  const bool cieBased =
      family == kPSFamilyLab ||
      (family >= kPSFamilyGray && family <= kPSFamilyCMYK && PSColorSpaceHasProfile(samples));
  if (port->level < 2 && !(plan.convert && cieBased)) return;
  if (!plan.convert) {
    // No conversion is planned: the samples stay as they are and only the space they are written
    // under changes.
    if (!plan.delivered.Empty()) info.source->colorSpace = plan.delivered;
    return;
  }
  const GrafonDictionaryRef options = port->colorOptions;
  // Converted samples no longer match the key's values: the mask is made from the samples before
  // conversion and interleaved with the rows (ImageType 3), whatever space they are converted to.
  if (chromaKey && port->level >= 3) {
    info.source = SourcePtr(new ColorTransGenMaskReader(
        info.source, rows, plan.delivered, plan.conversion, options, port->gstatePort, chromaKey));
  } else {
    info.source = SourcePtr(new ColorTransformReader(info.source, rows, plan.delivered,
                                                     plan.conversion, options, port->gstatePort));
    CTesselContainerRef again, delivered;
    uint8_t convert = 0;
    // The space just delivered is put through the same choice again, since it may itself call for
    // conversion. If so, one more reader is added; the question is not asked a third time.
    PSImageConversionTarget(info.source->colorSpace, again, delivered, convert, port);
    if (convert)
      info.source = SourcePtr(
          new ColorTransformReader(info.source, rows, delivered, again, options, port->gstatePort));
  }
  info.converted = 1;
}

void Finish(ImageInfo& info, bool stencil, PDPSPrintPortImpl* port) {
  // The record takes its space from the last reader in the chain, so the colour space written for
  // the image agrees with the samples that reader delivers.
  if (info.source) info.colorSpace = info.source->colorSpace;
  if (!info.colorSpace.Empty() && !stencil) PSMarkProcessColorants(info.colorSpace, port, nullptr);
}

// The path named by a file specification: a string, or the dictionary's UF or F string.
std::string FileSpecPath(CosObj spec) {
  // A plain string is used directly. For a dictionary, F is consulted only when UF is not a
  // string, and anything that still is not a string raises.
  CosObj text = spec;
  if (CosObjGetType(spec) == CosDict) {
    text = CosDictGet(spec, ASAtomFromString("UF"));
    if (CosObjGetType(text) != CosString) text = CosDictGet(spec, ASAtomFromString("F"));
  }
  if (CosObjGetType(text) != CosString) ASRaise(0x20030038);
  ASInt32 length = 0;
  const char* bytes = CosStringValue(text, &length);
  // Built from the explicit length, so bytes after an embedded zero are kept. A null value gives
  // an empty path.
  return std::string(bytes ? bytes : "", bytes ? static_cast<size_t>(length) : 0);
}

// The JPEG 2000 stream at the chosen level; the geometry and matrix follow the level's size.
ASStm OpenJPX(ImageXObject* image, ImageInfo& info, ImageGeometry& g, float* matrix,
              PDPSPrintPortImpl* port) {
  ASStm jpx = nullptr;
  if (!OpenJPXImageStream(image->imageObj, &jpx) || !jpx) ASRaise(kASErrNoMemory);
  // With full resolution asked for, the stream just opened is closed and the ordinary decoded
  // stream is returned instead; geometry and matrix stay untouched.
  if (port->Params().jpxFullResolution) {
    ASStmClose(jpx);
    ASStm decoded = CosStreamOpenStm(image->imageObj, kCosOpenDecoded);
    if (!decoded) ASRaise(kASErrNoMemory);
    return decoded;
  }
  SorvexJPXDecoderState* state = JPXImageInfo(jpx);
  const int32_t count = state ? state->resolutionCount : 0;
  // With fewer than two levels there is nothing to choose, and the stream is returned at its
  // present size.
  if (count >= 2 && state->resolutions) {
    // Reduction level k is resolutions[count - 1 - k] (the decoder lists the lowest first).
    int32_t levels[32][2] = {};
    // Bounded by the local array. As k counts down from the full size, a stream with more than 32
    // levels loses only its smallest ones.
    const int32_t n = std::min(count, 32);
    for (int32_t k = 0; k < n; ++k) {
      // Each entry is a rectangle of two corners, so width and height are differences. With six
      // levels, k = 0 reads resolutions[5], the full size.
      const int32_t* r = state->resolutions[count - 1 - k];
      levels[k][0] = r[2] - r[0];
      levels[k][1] = r[3] - r[1];
    }
    float unit[6];
    const PrintGStateRec& gs = *port->gstate.get();
    float inv[6];
    // The matrix takes user space to image samples, so its inverse is needed to find how large the
    // image lies on the page. A zero determinant has no inverse, and the full size is kept.
    const double det = double(matrix[0]) * matrix[3] - double(matrix[1]) * matrix[2];
    if (det != 0) {
      inv[0] = float(matrix[3] / det);
      inv[1] = float(-matrix[1] / det);
      inv[2] = float(-matrix[2] / det);
      inv[3] = float(matrix[0] / det);
      // The unit square of the image in user space, then on the page.
      const float w = float(g.width), h = float(g.height);
      // The image's two sides as vectors: (width, 0) and (0, height) taken through the inverse.
      // The lines below carry them on through the CTM.
      const float a = w * inv[0], b = w * inv[1], c = h * inv[2], d = h * inv[3];
      unit[0] = a * gs.ctm[0] + b * gs.ctm[2];
      unit[1] = a * gs.ctm[1] + b * gs.ctm[3];
      unit[2] = c * gs.ctm[0] + d * gs.ctm[2];
      unit[3] = c * gs.ctm[1] + d * gs.ctm[3];
      // Only the lengths of the sides are measured, so the translation plays no part.
      unit[4] = unit[5] = 0;
      const double needed = PSJPXNeededSize(unit, port->Params().resolution);
      const int32_t k = PSChooseJPXLevel(levels, n, needed);
      if (k > 0) {
        // Converts back to the decoder's numbering, lowest level first: with count 6 and k = 1 the
        // decoder is set to level 4.
        state->level = static_cast<uint8_t>(count - 1 - k);
        const int32_t w2 = levels[k][0], h2 = levels[k][1];
        // The matrix must now yield coordinates in the smaller image. Going from 4000×3000 to
        // 2000×1500 gives sx = sy = 0.5, so a point that mapped to sample 3000 across maps to
        // 1500. Both factors are taken before g is overwritten.
        const float sx = float(w2) / float(g.width), sy = float(h2) / float(g.height);
        // [sx 0 0 sy 0 0] appended.
        matrix[0] *= sx, matrix[2] *= sx, matrix[4] *= sx;
        matrix[1] *= sy, matrix[3] *= sy, matrix[5] *= sy;
        g.width = w2;
        g.height = h2;
        // The row layout is rebuilt with the new size, because the source and readers made
        // afterwards size their rows from this geometry.
        g.bytesPerRow = PSCheckedBytesPerRow(g.bitsPerComponent, g.components, w2);
        g.totalBytes = int64_t{h2} * g.bytesPerRow;
        g.rowStride = g.bytesPerRow;
        g.contiguous = 1;
      }
    }
  }
  (void)info;
  return jpx;
}

// Looks up an entry of the image procs as the given type; null when there is no table, so callers
// test the result before calling it.
template <class Proc>
Proc ImageMember(uint32_t slot) {
  TesselProcs procs = GetGrafonImageProcs();
  return procs ? TesselSlot<Proc>(procs, slot) : nullptr;
}

}  // namespace

// The longer side is in points, and division by 72 makes it inches. A side of 144 points at
// resolution 300 needs 2 × 300 × 144 / 72 = 1200 samples.
double PSJPXNeededSize(const float* m, int32_t resolution) {
  const double e =
      std::max(std::hypot(double(m[0]), double(m[1])), std::hypot(double(m[2]), double(m[3])));
  return 2.0 * resolution * e / 72.0;
}

// Both sides must reach the needed size. With levels of 4000×3000 and 2000×1500, a need of 1200
// returns 1, while a need of 1600 returns 0 because 1500 falls short.
int32_t PSChooseJPXLevel(const int32_t (*levels)[2], int32_t count, double needed) {
  if (count < 2 || levels[0][0] < needed || levels[0][1] < needed) return 0;
  for (int32_t k = 1; k < count; ++k)
    if (levels[k][0] >= needed && levels[k][1] >= needed) return k;
  return 0;
}

// ---- PSImageInfo ----

PSImageInfo::PSImageInfo(ImageXObject* image, PDPSPrintPortImpl* port, ImageGeometry& geometry,
                         float* matrix) {
  if (!image) ASRaise(kASErrNoMemory);
  const bool stencil = image->imageMask != 0;
  // The graphics image's own space is preferred; the document's colour-space object is the
  // fallback when it has none.
  colorSpace = PSImageColorSpace(image->grafonImage);
  if (colorSpace.Empty())
    if (const ColorSpace* cs = ColorSpace::Of(image->colorSpace)) colorSpace = cs->grafonSpace;
  ColorPlan plan;
  bool decodeNeeded = false;
  // A duotone at level 2 takes the plan of any Indexed space over DeviceN (expanded, then through
  // its tint transform): the colour written for the image cannot tell a duotone from another
  // DeviceN space and would label the raw indices with the alternate space.
  if (!stencil) {
    plan = PlanColors(colorSpace, port);
    // The samples themselves are required by any colour stage, and also at depths of 9 bits or
    // more. This is passed to the encoding choice below, so the plan has to be made first.
    decodeNeeded = plan.expand || plan.tint || plan.convert || image->sourceBits >= 9 ||
                   image->deliveredBits >= 9;
  }
  const CosObj stream = image->imageObj;
  PSImageEncodingInit(&encoding, stream, port, decodeNeeded ? 1 : 0, 0);
  const int32_t rows = geometry.height;
  // External data is normally referred to by path and not opened here. The exception is DCT with
  // colour transform 2, which takes this branch even when it is external.
  if (!encoding.external || encoding.dctTransform2) {
    ASStm data = nullptr;
    if (encoding.jpxOnly && encoding.mustDecode) {
      // This call can reduce the geometry and scale the matrix, so the source, the row count and
      // the converter below must take their sizes after it.
      data = OpenJPX(image, *this, geometry, matrix, port);
    } else if (encoding.mustDecode) {
      data = image->OpenDataStream();
    } else {
      // Data the printer decodes: the stream's encoded bytes (DCT with colour transform 2
      // included, read straight from the document).
      data = CosStreamOpenStm(stream, kCosOpenDecrypted);
    }
    if (!data) ASRaise(kASErrNoMemory);
    source = SourcePtr(new ImageSource(image, geometry, data, geometry.components));
    // The decoded stream holds the document's samples; deeper than 8 bits they are narrowed by
    // the image's converter below.
    if (encoding.mustDecode && !encoding.jpxOnly && image->sourceBits > image->deliveredBits) {
      // The source must describe what the stream really holds. For a 16-bit image delivered at 8
      // bits, rows are read at the 16-bit width; at the delivered width each row would start at
      // the wrong byte.
      source->bitsPerComponent = image->sourceBits;
      source->bytesPerRow =
          PSCheckedBytesPerRow(image->sourceBits, source->components, source->width);
    }
    const int32_t height = geometry.height;
    // The converter sits directly on the source, ahead of the colour stages, so that they receive
    // samples already brought to the delivered form.
    if (image->converter && encoding.mustDecode)
      source = SourcePtr(
          new DataConverterReader(source, height, image->converter, image->deliveredBits >= 9));
    // Colour stages work on decoded rows only. When the bytes are passed on encoded, the most that
    // can be done is to relabel the source with the delivered space, from level 2 up.
    if (encoding.mustDecode)
      AddColorStages(*this, plan, height, stencil, PSImageChromaKey(image->grafonImage, image),
                     port);
    else if (!stencil && !plan.delivered.Empty() && port->level >= 2)
      source->colorSpace = plan.delivered;
    // Set only for pass-through data, where the source hands on the stream's stored bytes.
    if (!encoding.mustDecode) rawStream = stream;
    (void)rows;
  } else {
    externalPath = FileSpecPath(encoding.fileSpec);
    // This source has no data stream: it carries the shape, depth and colour space needed to
    // describe the image, while the samples stay in the external file.
    source = SourcePtr(new Source(geometry.height, stencil));
    source->colorSpace = stencil ? CTesselContainerRef() : colorSpace;
    source->width = geometry.width;
    source->bitsPerComponent = geometry.bitsPerComponent;
    source->components = geometry.components;
    source->bytesPerRow = geometry.bytesPerRow;
  }
  // Runs last in both constructors, since it reads the space from the finished reader chain.
  Finish(*this, stencil, port);
}

// ---- PSGrafonImageInfo ----

PSGrafonImageInfo::PSGrafonImageInfo(const CTesselContainerRef& image, bool stencil,
                                     PDPSPrintPortImpl* port) {
  colorSpace = PSImageColorSpace(image);
  ColorPlan plan;
  if (!stencil) plan = PlanColors(colorSpace, port);
  // There is no PDF stream behind this image, so a null object stands for it and decoding is
  // requested outright.
  PSImageEncodingInit(&encoding, CosNewNull(), port, 1, 1);
  const ImageGeometry g = PSImageGeometry(image);
  // The reader class depends on whether the image is virtual. If the procs offer no such query,
  // the image is read as a nonvirtual one.
  auto isVirtual = ImageMember<GrafonImageIsVirtualProc>(GrafonImageSlot::IsVirtual);
  if (isVirtual && isVirtual(image.Get()))
    source = SourcePtr(new VirtualImageSource(image, g.height, g));
  else
    source = SourcePtr(new NonvirtualImageSource(image, g.height, g));
  // The mark is set on the source itself; stencils then skip the colour stages altogether.
  if (stencil) source->isMask = 1;
  if (!stencil)
    AddColorStages(*this, plan, g.height, false, PSImageChromaKey(image, nullptr), port);
  Finish(*this, stencil, port);
}

// ---- ColorTransformReader ----

ColorTransformReader::ColorTransformReader(const SourcePtr& upstream, int32_t rows,
                                           const CTesselContainerRef& delivered,
                                           const CTesselContainerRef& conversion,
                                           const GrafonDictionaryRef& options,
                                           const CGrafonPortRef& gstatePort)
    : ColorTransformReader(upstream, rows, delivered, conversion, options, gstatePort, 0) {}

// The shared constructor. Drawing uses the conversion space, while the reader's output is labelled
// with the delivered space. extraBytesPerRow reserves room in each output row for a derived class,
// which places its mask there.
ColorTransformReader::ColorTransformReader(const SourcePtr& upstream, int32_t rows,
                                           const CTesselContainerRef& delivered,
                                           const CTesselContainerRef& conversion,
                                           const GrafonDictionaryRef& options,
                                           const CGrafonPortRef& gstatePort,
                                           int32_t extraBytesPerRow)
    : Reader(upstream, rows) {
  InitStages(conversion, options, gstatePort);
  Reader::Init(delivered, CosNewNull(), 0, extraBytesPerRow);
}

// The port goes first because it draws into the destination image; both images are released after
// it.
ColorTransformReader::~ColorTransformReader() {
  port_.Release();
  destination_.Release();
  sourceImage_.Release();
}

void ColorTransformReader::InitStages(const CTesselContainerRef& conversion,
                                      const GrafonDictionaryRef& options,
                                      const CGrafonPortRef& gstatePort) {
  const Source& up = *upstream_.get();
  const int32_t width = up.width;
  // With the zeros already in bounds_, this makes the rectangle 0, 0, width, 1, which both one-row
  // images share.
  bounds_[2] = width;
  bounds_[3] = 1;
  const bool indexed = PSColorSpaceFamily(up.colorSpace) == kPSFamilyIndexed;
  upBytes_ = PSCheckedBytesPerRow(up.bitsPerComponent, up.components, width);
  const int32_t n = PSColorSpaceComponents(conversion);
  // Without a component count or a source space neither image can be described, so this raises
  // before any buffer is allocated.
  if (n <= 0 || up.colorSpace.Empty()) ASRaise(kASErrNoMemory);
  outBytes_ = PSCheckedBytesPerRow(8, n, width);
  // Zeroed memory of at least one byte, so a zero-width row does not ask calloc for nothing. The
  // deleter pairs with calloc, so the buffer must be released through its holder.
  auto buffer = [](int32_t size) {
    void* data = std::calloc(static_cast<size_t>(std::max(size, 1)), 1);
    if (!data) ASRaise(kASErrNoMemory);
    return CTesselSharedBuffer(
        static_cast<size_t>(std::max(size, 1)), data, [](void* p) { std::free(p); }, 0);
  };
  // The raw pointers taken from these buffers are used for each row, long after the two local
  // holders are gone. They are valid only as long as the images made below keep the buffers alive.
  CTesselSharedBuffer inMemory = buffer(upBytes_);
  CTesselSharedBuffer outMemory = buffer(outBytes_);
  sourceMemory_ = static_cast<uint8_t*>(inMemory.Data());
  destinationMemory_ = static_cast<const uint8_t*>(outMemory.Data());
  // The source image views the input buffer, so new bytes written there are what the next draw
  // reads. An Indexed space gets no decode array; other spaces get the upstream reader's.
  sourceImage_.InitWithTable(
      GrafonNewImage(up.colorSpace.Get(), reinterpret_cast<intptr_t>(bounds_),
                     up.components * up.bitsPerComponent, inMemory.Get(), upBytes_, 0,
                     indexed ? 0 : reinterpret_cast<intptr_t>(up.decode), 0, nullptr, 0),
      true, GetGrafonImageProcs());
  // The destination has 8 bits for each of the n components and no decode array, matching the
  // outBytes_ computed above.
  destination_.InitWithTable(GrafonNewImage(conversion.Get(), reinterpret_cast<intptr_t>(bounds_),
                                            8 * n, outMemory.Get(), outBytes_, 0, 0, 0, nullptr, 0),
                             true, GetGrafonImageProcs());
  if (sourceImage_.Empty() || destination_.Empty()) ASRaise(kASErrNoMemory);
  TesselContainer made = GrafonNewImagePort(destination_.Get());
  if (!made) ASRaise(kASErrNoMemory);
  port_ = CGrafonPortRef(made);
  {
    // The holder took its own reference.
    CTesselContainerRef drop;
    drop.InitWithTable(made, true, nullptr);
  }
  TesselProcs procs = port_.PortProcs();
  if (!procs) ASRaise(kASErrNoMemory);
  using ObjProc = TesselErr (*)(TesselContainer, TesselContainer);
  using IntProc = TesselErr (*)(TesselContainer, int32_t);
  // Options are optional, and a failure to set them is noted without giving up the conversion.
  if (options.Get())
    Note(TesselSlot<ObjProc>(procs, GrafonPortMethod::SetColorConvertOptions)(port_.Get(),
                                                                              options.Get()));
  // The port is new and knows nothing of the page's state. Under-colour removal, black generation,
  // rendering intent and overprint mode are copied over so that the conversion follows the
  // graphics state; the two functions are set only when the state has them.
  if (TesselProcs g = gstatePort.GStateProcs()) {
    const TesselContainer gp = gstatePort.Get();
    if (auto ucr = TesselSlot<PortGetObjectProc>(g, GrafonGStatePortMethod::GetUnderColorRemoval))
      if (TesselContainer f = ucr(gp))
        Note(TesselSlot<ObjProc>(procs, GrafonPortMethod::SetUnderColorRemoval)(port_.Get(), f));
    if (auto bg = TesselSlot<PortGetObjectProc>(g, GrafonGStatePortMethod::GetBlackGeneration))
      if (TesselContainer f = bg(gp))
        Note(TesselSlot<ObjProc>(procs, GrafonPortMethod::SetBlackGeneration)(port_.Get(), f));
    if (auto intent = TesselSlot<PortGetIntProc>(g, GrafonGStatePortMethod::GetRenderIntent))
      Note(TesselSlot<IntProc>(procs, GrafonPortMethod::SetRenderIntent)(port_.Get(), intent(gp)));
    if (auto mode = TesselSlot<PortGetIntProc>(g, GrafonGStatePortMethod::GetOverPrintMode))
      Note(TesselSlot<IntProc>(procs, GrafonPortMethod::SetOverPrintMode)(port_.Get(),
                                                                          mode(gp) != 0));
  }
  // When the conversion space carries a profile, it is also set as the raster port's destination
  // profile.
  CTesselContainerRef profile;
  conversion.ColorSpaceGetProfile(profile);
  if (!profile.Empty())
    if (TesselProcs raster = GetGrafonRasterPortProcs())
      if (auto set =
              TesselSlot<RasterSetDstProfileProc>(raster, GrafonRasterPortSlot::SetDstProfile))
        Note(set(port_.Get(), profile.Get(), 0, 0));
}

void ColorTransformReader::Convert(const uint8_t* in, uint8_t* out) {
  // A missing input row is converted as zeros. Clearing the buffer matters because it still holds
  // the previous row.
  if (in)
    std::memcpy(sourceMemory_, in, static_cast<size_t>(upBytes_));
  else
    std::memset(sourceMemory_, 0, static_cast<size_t>(upBytes_));
  // The identity maps each source sample to the destination pixel at the same position, so the
  // draw changes colours and not geometry.
  static const float kIdentity[6] = {1, 0, 0, 1, 0, 0};
  // The draw is what converts: the port reads the source buffer and leaves its result in the
  // destination buffer, which is then copied out. Both buffers are reused for each row, so one
  // reader cannot convert two rows at once.
  auto image = TesselSlot<PortImageProc>(port_.PortProcs(), GrafonPortMethod::Image);
  if (image) Note(image(port_.Get(), sourceImage_.Get(), kIdentity, 0));
  if (destinationMemory_)
    std::memcpy(out, destinationMemory_, static_cast<size_t>(outBytes_));
  else
    std::memset(out, 0, static_cast<size_t>(outBytes_));
}

void ColorTransformReader::TransformRow(const uint8_t* in, uint8_t* out) { Convert(in, out); }

// ---- ColorTransGenMaskReader ----

ColorTransGenMaskReader::ColorTransGenMaskReader(const SourcePtr& upstream, int32_t rows,
                                                 const CTesselContainerRef& delivered,
                                                 const CTesselContainerRef& conversion,
                                                 const GrafonDictionaryRef& options,
                                                 const CGrafonPortRef& gstatePort,
                                                 const uint8_t* keyRanges)
    : ColorTransformReader(upstream, rows, delivered, conversion, options, gstatePort,
                           upstream ? (upstream->width + 7) / 8 : 0) {
  const Source& up = *upstream_.get();
  // Limited to the size of the minima and maxima arrays, which the copies below and the row loop
  // index by component.
  upComponents_ = std::clamp(up.components, 0, kPSMaxImageComponents);
  upBits_ = up.bitsPerComponent;
  if (keyRanges) {
    // The ranges arrive with all minima first and then all maxima: for three components, entries 0
    // to 2 are minima and 3 to 5 maxima.
    std::copy(keyRanges, keyRanges + upComponents_, minima_);
    std::copy(keyRanges + upComponents_, keyRanges + 2 * upComponents_, maxima_);
  }
  // Four-bit samples give 15. The case of 32 bits is separate because shifting a 32-bit value by
  // 32 is undefined.
  sampleMask_ = upBits_ >= 32 ? 0xFFFFFFFFu : (1u << upBits_) - 1;
  maskBytes_ = (up.width + 7) / 8;
}

void ColorTransGenMaskReader::TransformRow(const uint8_t* in, uint8_t* out) {
  // The mask starts as all zeros and bits are only ever added. A null input row skips the loop and
  // leaves it clear, and Convert then treats the row as zeros.
  std::memset(out, 0, static_cast<size_t>(maskBytes_));
  const int32_t width = upstream_->width;
  for (int32_t i = 0; in && i < width; ++i) {
    bool inside = true;
    // Stops at the first component outside its range, since one is enough to leave the sample out
    // of the key.
    for (int32_t j = 0; j < upComponents_ && inside; ++j) {
      uint32_t v;
      if (upBits_ >= 8) {
        // Each sample is read from the first byte it occupies.
        const int64_t bit = (int64_t{i} * upComponents_ + j) * upBits_;
        // With three 16-bit components, sample 1 of component 0 starts at bit 48, so byte 6 is
        // compared with the 8-bit key range.
        v = in[bit / 8] & 0xFF;
      } else {
        v = PSGetSample(i, upBits_, in, j, upComponents_) & sampleMask_;
      }
      // Both ends belong to the range, so equal minimum and maximum match exactly one value.
      inside = minima_[j] <= v && v <= maxima_[j];
    }
    // The leftmost sample takes the highest bit: sample 10 sets 0x80 >> 2 = 0x20 in byte 1.
    if (inside) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  // The colours follow the mask in the same output row: for a width of 10 the mask takes 2 bytes
  // and the converted samples start at byte 2. The key was tested on the unconverted input, as its
  // ranges require.
  Convert(in, out + maskBytes_);
}
