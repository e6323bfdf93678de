// The image model's part of the content machine: image XObjects and inline images attached to
// their producer's drawing instance, drawn or replaced by a gray box, bracketed for OPI, filled
// whole or in strips, and what the producer reports collected afterwards. The machine reaches it
// through its table of the image model's procedures, which ImageModelFillLowerTables fills.
#include <algorithm>
#include <cmath>
#include <vector>

#include "frame/binder/pos_interfaces.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/core/core_globals.h"
#include "images/model/image_cache.h"
#include "images/model/image_jpx_colour.h"
#include "images/model/image_prematted_producer.h"
#include "images/model/image_producer.h"
#include "images/model/image_xobject.h"
#include "images/model/inline_image.h"
#include "images/model/uncolored_pattern.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_image_procs.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_image_observe.h"
#include "imaging/machine/ip_image_opi.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/machine/ip_xobject_paint.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_opi.h"
#include "platform/grafon/grafon_display_list.h"
#include "support/core/as_errors.h"

using namespace ip_machine;

namespace {

void EndPending(IPMachine* m);

constexpr int64_t kLargeImageBytes = 131072;
constexpr int32_t kStripBudget = 393216;
constexpr int32_t kStripPortType = 5;
constexpr ASErrorCode kBytesNotReady = 0x400A0013;
constexpr ASErrorCode kPortFailed = 0x40090003;
constexpr ASInt32 kClientInlineImage = 4;
// Port option bits the machine turns off around one image: bit 2 for every image drawn outside
// an OPI bracket, bit 4 for an image whose soft-mask dictionary carries Matte.
constexpr int32_t kPortOptionImage = 2;
constexpr int32_t kPortOptionMatted = 4;

CGrafonPortRef PortOfMachine(const IPMachine& m) {
  return m.drawing ? PortOf(m.drawing->port) : CGrafonPortRef();
}

ASRealRect RoundOut(const ASRealRect& r) {
  ASRealRect out;
  ASRealRectRoundOut(&out, &r);
  return out;
}

// The thread's front-end setting that has every image drawn whatever its size; off on a thread
// without core globals.
bool EveryImageAllowed() {
  const CoreThreadGlobals* globals = CoreGetThreadGlobals();
  return globals && globals->imageFlag != 0;
}

int32_t PortType(const CGrafonPortRef& port) {
  if (port.Empty() || !port.PortProcs()) return -1;
  return TesselSlot<GrafonPortGetPortTypeProc>(port.PortProcs(),
                                               GrafonPortMethod::GetPortType)(port.Get());
}

void FillRect(const CGrafonPortRef& port, float x0, float y0, float x1, float y1) {
  PortNewPath(port);
  PortRect(port, x0, y0, x1, y1);
  Note(CallPort<GrafonPortProc>(port, GrafonPortMethod::Fill));
}

// The production error a producer recorded, whichever kind it is.
ASErrorCode ProductionErrorOf(LarkVirtualImageProducer* producer) {
  if (auto* cos = dynamic_cast<CosImageProducer*>(producer)) return cos->productionError;
  if (auto* matted = dynamic_cast<CosPremattedImageProducer*>(producer))
    return matted->productionError;
  return 0;
}

// Takes the producer's data producer away from it without deleting it.
ImageDataProducer* TakeDataProducer(LarkVirtualImageProducer* producer) {
  ImageDataProducer* taken = producer->GetDataProducer();
  if (auto* cos = dynamic_cast<CosImageProducer*>(producer)) {
    if (ImageInstanceRec* inst = cos->Current()) inst->dataProducer = nullptr;
  }
  return taken;
}

bool IsMaskImage(const Image* image) { return image->imageMask != 0; }

// Clears port option bits that are set, and sets them again when it goes, however the drawing
// ends.
class OptionBitsOff {
 public:
  OptionBitsOff(const CGrafonPortRef& port, int32_t bits, bool wanted = true) : port_(port) {
    if (!wanted) return;
    bits_ = GrafonPortOptions(port_, kGrafonPortOptionsRead, 0) & bits;
    if (bits_) GrafonPortOptions(port_, kGrafonPortOptionsClear, bits_);
  }
  ~OptionBitsOff() {
    if (bits_) GrafonPortOptions(port_, kGrafonPortOptionsSet, bits_);
  }
  OptionBitsOff(const OptionBitsOff&) = delete;
  OptionBitsOff& operator=(const OptionBitsOff&) = delete;

 private:
  const CGrafonPortRef port_;
  int32_t bits_ = 0;
};

CosObj DictOf(CosObj image) {
  return CosObjGetType(image) == CosStream ? CosStreamDict(image) : image;
}

// An SMask given as a plain dictionary (not a stream) that carries Matte.
bool HasMattedSMaskDict(CosObj image) {
  const CosObj smask = CosDictGetByString(DictOf(image), "SMask");
  return CosObjGetType(smask) == CosDict && CosDictKnownByString(smask, "Matte");
}

}  // namespace

// ---- Image::Draw ----

void Image::Draw(IPMachine* machine) {
  const CGrafonPortRef port = PortOfMachine(*machine);
  const intptr_t options = interpolate ? 4 : 0;
  CTesselContainerRef server;
  server.InitNewGrafonImageServer(grafonImage.Get(), reinterpret_cast<intptr_t>(matrix), options);
  if (server.Empty()) ASRaise(kIEErrBadImage);
  if (imageMask || dynamic_cast<SoftMaskImage*>(this)) {
    GrafonPortSetAlphaServer(port, server, nullptr, false);
    return;
  }
  PortSetColorServer(port, server, nullptr, false);
  if (auto* colour = dynamic_cast<ColorImageXObject*>(this)) {
    if (ImageXObject* mask = ImageXObject::Of(colour->mask))
      mask->Draw(machine);
    else if (SoftMaskImage* soft = SoftMaskImage::Of(colour->softMask))
      soft->Draw(machine);
  }
}

// ---- Entries ----

void IPMachine::DrawImageXObject(const IPXObjectRecord& record) {
  Resource<ImageXObject> handle = ImageXObjectResource(record.object);
  ImageXObject* image = ImageXObject::Of(handle);
  if (!image) ASRaise(kIEErrBadImage);
  if (LarkVirtualImageProducer* producer = ProducerOfImage(image)) {
    // One drawing of the image: this Do's record, then each enclosing context's.
    std::vector<ASUns32> key{0, current->currentXObjectRecord};
    for (IPExecContext* cx = current->previous; cx; cx = cx->previous)
      key.push_back(cx->currentXObjectRecord);
    key[0] = static_cast<ASUns32>(key.size() - 1);
    producer->SelectInstance(reinterpret_cast<const ImageInstanceKey*>(key.data()));
    if (!(current->flags & kIPExecSecondClient)) producer->DisableReduction();
    if (deadline == 0xFFFFFFFFu) {
      producer->SetCancelProc(imageCancelProc, imageCancelData);
    } else {
      producer->SetDeadline(deadline);
      if (!current->imageInProgress) {
        current->currentImage = handle;
        current->imageInProgress = 1;
      }
    }
    if (auto* cos = dynamic_cast<CosImageProducer*>(producer)) cos->reduceAllowed = reduceAllowed;
    const OptionBitsOff matted(PortOfMachine(*this), kPortOptionMatted,
                               HasMattedSMaskDict(image->imageObj));
    DrawImage(image);
    return;
  }
  DrawImage(image);
}

namespace {

// The ID operator: the inline image the compiled content names.
void DrawInlineImage(IPMachine* m) {
  const ASUns32 index = m->NextLong();
  IPParser* parser = m->current->parser;
  InlineImage* image = parser ? parser->GetInlineImage(static_cast<ASInt32>(index)) : nullptr;
  if (!image) ASRaise(kIEErrBadImage);
  const ASRealRect box = m->ComputeInlineImageBounds(image);
  const bool callback = (m->current->flags & kIPExecClientCallback) != 0;
  if (callback) m->CallClient(kClientInlineImage, index);
  if ((m->current->flags & kIPExecDraw) &&
      !(m->boundsKnown && ASRealRectsDisjoint(&box, &m->clipLimit)))
    m->DrawImage(image);
  // Nothing reads the image again in a single pass, unless a client was shown it or it stands in
  // a text object, which the machine runs a second time after measuring it.
  if (!callback && m->current->textObjectDepth == 0)
    parser->InlineImageDrawn(static_cast<ASInt32>(index));
}

}  // namespace

ASRealRect IPMachine::ComputeInlineImageBounds(InlineImage* image) {
  ASRealRect box = TransformRect({0, 0, 1, 1});
  ASRealRectRoundOut(&box, &box);
  image->deviceBounds = box;
  if (current->flags & kIPExecCollectXObjectBounds) AccumulateMarkBounds(box);
  return box;
}

// ---- Drawing ----

void IPMachine::DrawImage(Image* image) {
  EraseBackgroundIfPending();
  const CGrafonPortRef port = PortOfMachine(*this);
  const bool noMarking = drawing && drawing->noMarking != 0;
  if (noMarking ||
      (image->GetDataSize() > kLargeImageBytes && !largeImagesAllowed && !EveryImageAllowed())) {
    PaintImagePlaceholder(noMarking ? 0.0f : 0.5f);
    EndPending(this);
    AccumulateMarkBounds(RoundOut(TransformRect({0, 0, 1, 1})));
    return;
  }
  const CosObj opiDict = CosDictGetByString(DictOf(image->imageObj), "OPI");
  // A print job's machine brackets its proxies whatever its large-image switch says: the page
  // drawing front end makes it with the print flag alone.
  const bool opi = (current->flags & kIPExecDraw) && (largeImagesAllowed || printMode) &&
                   !image->isInline && CosObjGetType(opiDict) == CosDict;
  if (!opi) {
    const OptionBitsOff off(port, kPortOptionImage);
    PaintImage(image);
    return;
  }
  const CTesselContainerRef target = drawing ? drawing->port : CTesselContainerRef();
  PDPSPrintPortRef print;
  print.Init(target);
  if (print.Empty() && !IPListOverPrintPort(target)) {
    PaintImage(image);
    return;
  }
  // The port reads the OPI record from the cached resource; a dictionary that cannot be read is
  // reported and the proxy drawn without comments.
  Resource<OPI> info;
  if (const ASErrorCode code = ASCatchToCode([&] { info = Resource<OPI>(opiDict, this); }))
    ReportError(code);
  const IPOPIBracket bracket = IPStartOPI(target, info);
  try {
    PaintImage(image);
  } catch (...) {
    IPEndOPI(target, info, bracket);
    throw;
  }
  IPEndOPI(target, info, bracket);
}

void IPMachine::PaintImage(Image* image) {
  // A drawing with images turned off still paints stencil masks, which are fills.
  if (drawing && drawing->flag2 && !IsMaskImage(image)) return;
  const CGrafonPortRef port = PortOfMachine(*this);
  const bool isVirtual = ProducerOfImage(image) != nullptr;
  if (isVirtual)
    PushGState();
  else
    PortGSave(port);
  if (image->hasIntent)
    Note(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetRenderIntent, image->intent));
  LarkVirtualImageProducer* producer = ProducerOfImage(image);
  ASErrorCode raised = 0;
  bool portFailed = false;
  try {
    // An image paints with the fill alpha and overprint, as a stencil's colour does (its colour
    // itself stays the image's).
    InstallColor(&gstate->fillColor, nullptr, 0, IsMaskImage(image) ? 1 : 0, 1);
    IPTellImagePaintObserver(image);
    image->Draw(this);
    if (producer) {
      producer->ClearProducedFlag();
      producer->SetDataProducer(retainedDataProducer);
      retainedDataProducer = nullptr;
    }
    float portMatrix[6] = {1, 0, 0, 1, 0, 0};
    bool striped = false;
    if (isVirtual && largeImagesAllowed && PortType(port) == kStripPortType &&
        image->bytesPerRow > 0) {
      const int32_t bitsPerPixel = image->components * image->deliveredBits;
      int32_t rows = kStripBudget / image->bytesPerRow;
      if (bitsPerPixel > 8) {
        const int32_t bytesPerPixel = bitsPerPixel / 8;
        rows -= rows % bytesPerPixel;
      }
      rows = std::max(rows, bitsPerPixel);
      if (port.GStateProcs())
        Drop(TesselSlot<GrafonGStatePortGetMatrixProc>(
            port.GStateProcs(), GrafonGStatePortMethod::GetMatrix)(port.Get(), portMatrix));
      const float* im = image->matrix;
      const float ma = im[0] * portMatrix[0] + im[1] * portMatrix[2];
      const float md = im[2] * portMatrix[1] + im[3] * portMatrix[3];
      if (rows < image->height && ma == 0 && md == 0) {
        const double step = std::max(0.01, static_cast<double>(rows) / image->height);
        if (step < 1) {
          striped = true;
          const bool alongY = im[3] != 0;
          const bool downward = im[2] < 0 || im[3] < 0;
          ASErrorCode stripError = 0;
          for (double t = downward ? 1.0 : 0.0; downward ? t > 0 : t < 1;
               t = downward ? t - step : t + step) {
            const float u0 = static_cast<float>(downward ? std::max(0.0, t - step) : t);
            const float u1 = static_cast<float>(downward ? t : std::min(1.0, t + step));
            if (stripError == 0) {
              stripError = ASCatchToCode([&] {
                if (alongY)
                  FillRect(port, 0, u0, 1, u1);
                else
                  FillRect(port, u0, 0, u1, 1);
              });
            }
          }
          raised = stripError;
        }
      }
    }
    if (!striped) {
      FillRect(port, 0, 0, 1, 1);
      portFailed = port.HasError() && ProductionErrorOf(producer) != kBytesNotReady;
    }
  } catch (...) {
    raised = ASErrorFromCurrentException();
    if (raised == 0) raised = kASErrGeneral;
  }
  if (isVirtual) {
    PopGState();
  } else {
    PortGRestore(port);
    AccumulateMarkBounds(RoundOut(TransformRect({0, 0, 1, 1})));
  }
  if (raised) ASRaise(raised);
  if (portFailed) ASRaise(kPortFailed);
  if (!producer) return;
  int32_t first = 0, last = 0;
  producer->GetProducedRows(&first, &last);
  const float h = image->height > 0 ? static_cast<float>(image->height) : 1.0f;
  const ASRealRect band = RoundOut(TransformRect({0, 1 - last / h, 1, 1 - first / h}));
  if (band.x0 < band.x1 && band.y0 < band.y1) AccumulateMarkBounds(band);
  delete retainedDataProducer;
  retainedDataProducer = TakeDataProducer(producer);
  const ASErrorCode code = ProductionErrorOf(producer);
  const bool finished = producer->IsFinished();
  if (finished) {
    allFullResolution = allFullResolution && producer->IsFullResolution() ? 1 : 0;
    if (eraseState == kIPEraseCovered) eraseState = kIPEraseDone;
  } else if (eraseState == kIPEraseCovered) {
    const ASRealRect unproduced = TransformRect({0, 0, 1, 1 - last / h});
    EraseBackground(unproduced, 0);
    AccumulateMarkBounds(RoundOut(unproduced));
    eraseState = kIPEraseDone;
  }
  if (code == 0 && !finished) return;
  EndPending(this);
  if (code == kBytesNotReady) ASRaise(code);
  if (code != 0) ReportError(code);
}

void IPMachine::PaintImagePlaceholder(float gray) {
  const CGrafonPortRef port = PortOfMachine(*this);
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(kIEFamilyGray, false, false, false, false, false);
  CTesselContainerRef server;
  server.InitNewGrafonConstantServer(space, &gray);
  PortSetColorServer(port, server, nullptr, false);
  PortNewPath(port);
  PortGSave(port);
  Drop(CallPort<GrafonPortSetTransferProc>(port, GrafonPortMethod::SetTransfer, nullptr, nullptr,
                                           nullptr, nullptr));
  PortRect(port, 0, 0, 1, 1);
  Note(CallPort<GrafonPortProc>(port, GrafonPortMethod::Fill));
  PortGRestore(port);
}

ASRealRect IPMachine::TransformRect(const ASRealRect& rect) const {
  ASRealRect out;
  ASRealMatrixTransformRect(&out, &rect, &gstate->ctm);
  return out;
}

// ---- The pending image ----

namespace {

// Ends the image whose production is in progress, and drops the retained data producer.
void EndPending(IPMachine* m) {
  IPExecContext* current = m->current;
  if (current && current->imageInProgress) {
    if (ImageXObject* image = ImageXObject::Of(current->currentImage)) {
      if (LarkVirtualImageProducer* producer = ProducerOfImage(image))
        producer->SetCancelProc(m->imageCancelProc, m->imageCancelData);
    }
    current->currentImage = Resource<ImageXObject>();
    current->imageInProgress = 0;
  }
  delete m->retainedDataProducer;
  m->retainedDataProducer = nullptr;
}

void AbandonXObject(IPMachine* m) {
  if (m->current && m->current->imageInProgress) EndPending(m);
}

}  // namespace

void ImageModelFillLowerTables() {
  static const IPImageProcs kImages = {
      &InlineImageMake,
      [](InlineImage* image) { image->~InlineImage(); },
      [](InlineImage* image) {
        // While the image is read the bytes are its own; once made, its buffer holds them.
        IPInlineImageData data{image->dictRef.Get(), image->data, image->dataBytes,
                               image->GetDataSize()};
        if (!data.bytes) {
          data.bytes = static_cast<const uint8_t*>(image->dataHolder.Data());
          data.count = image->dataHolder.Size();
        }
        return data;
      },
      [](CosObj xobject, IPMachine* machine) { Resource<ImageXObject> image(xobject, machine); },
      &ImageCacheDestroy,
      &ImageCacheReplace,
      &JPXEngineProfileOfSpace,
      &NewUncoloredPatternServer,
      &DrawInlineImage,
      [](IPMachine* m, const IPXObjectRecord& record) { m->DrawImageXObject(record); },
      &EndPending,
      &AbandonXObject,
  };
  IPSetImageProcs(&kImages);
}
