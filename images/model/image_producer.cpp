// The image producer for the graphics manager, its band iterator, tiles, and access to an
// image's encoded data.
#include "images/model/image_producer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cos/cos_streams.h"
#include "document/pd_doc.h"
#include "document/pd_services.h"
#include "frame/binder/pos_interfaces.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/grafon/grafon_creators.h"
#include "images/model/image_xobject_private.h"
#include "imaging/ip_cos2pos.h"
#include "platform/grafon/grafon_image_queries.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"

using namespace Tessel_NT_MT;

namespace {

// Serves image samples to the graphics manager in bands, tiles or one piece. A draw goes through
// ProduceImage to Produce, which settles the sample depth, lets Prepare pick a data producer and a
// band size, and then hands back either a finished image or a placeholder with an iterator whose
// NextTile pulls the rest. Both iterators work on the instance record picked by SelectInstance, so
// progress survives between calls. Its state steers this: 0 starts over, 1 and 3 are under way at
// final and preliminary quality, and 2 and 4 let the next draw choose again.
ImageDataProducer* (*gWrapFull)(ImageDataProducer*) = nullptr;

TesselProcs ImageProcs() { return GetGrafonImageProcs(); }

template <class Proc>
Proc ImageMember(uint32_t slot) {
  TesselProcs procs = ImageProcs();
  return procs ? TesselSlot<Proc>(procs, slot) : nullptr;
}

IncomingImage Incoming(const CTesselContainerRef& image) {
  IncomingImage in;
  TesselContainer c = image.Get();
  if (!c) return in;
  if (auto f = ImageMember<GrafonGetObjectProc>(GrafonImageSlot::GetColorSpace))
    in.colorSpace = f(c);
  if (auto f = ImageMember<GrafonImageGetIntProc>(GrafonImageSlot::GetEncoding)) in.encoding = f(c);
  if (auto f = ImageMember<GrafonImageGetFloatsProc>(GrafonImageSlot::GetDecode)) in.decode = f(c);
  if (auto f = ImageMember<GrafonImageGetChromaKeyProc>(GrafonImageSlot::GetChromaKey))
    in.chromaKey = f(c);
  if (auto f = ImageMember<GrafonImageGetObjectProc>(GrafonImageSlot::GetOPI)) in.opi = f(c);
  if (auto f = ImageMember<GrafonImageGetFloatsProc>(GrafonImageSlot::GetMatteColor))
    in.matte = f(c);
  return in;
}

int32_t ColorSpaceFamily(TesselContainer colorSpace) {
  if (!colorSpace) return -1;
  TesselProcs procs = GetGrafonColorSpaceProcs();
  auto family =
      procs ? TesselSlot<GrafonGetIntProc>(procs, GrafonColorSpaceSlot::GetFamily) : nullptr;
  return family ? family(colorSpace) : -1;
}

bool SameKey(const std::vector<ASUns32>& words, const ImageInstanceKey* key) {
  // A null key equals an empty one; the test for zero keeps the null from being followed.
  const ASUns32 count = key ? key->count : 0;
  if (words.size() != count) return false;
  return count == 0 || std::equal(words.begin(), words.end(), key->Elements());
}

CTesselContainerRef AsImage(TesselContainer made) { return ImageHoldNew(made); }

int32_t Trunc(double v) {
  // Written with negations so that NaN is refused too, since every comparison with it is false;
  // the two limits are refused as well.
  if (!(v > INT32_MIN) || !(v < INT32_MAX)) ASRaise(kIEErrBadImage);
  return static_cast<int32_t>(v);
}

}  // namespace

IncomingImage ImageIncomingAttributes(const CTesselContainerRef& image) { return Incoming(image); }

CTesselContainerRef ImageHoldNew(TesselContainer made) {
  CTesselContainerRef image;
  image.InitGrafonImage(made);
  CTesselContainerRef creation;
  creation.Attach(made, true);
  return image;
}

void CosImageProducerTestWrapFullProducer(ImageDataProducer* (*wrap)(ImageDataProducer*)) {
  gWrapFull = wrap;
}

// ---- Construction ----

CosImageProducer::CosImageProducer() : bandBudget(0), rowsMode(0), placeholder_(true) {}

CosImageProducer::CosImageProducer(ImageXObject* image) {
  width = image->width;
  height = image->height;
  bitsPerComponent = image->deliveredBits;
  sourceBitsPerComponent = image->sourceBits;
  components = image->components;
  bytesPerRow = image->bytesPerRow;
  imageStream = image->imageObj;
  converter = image->converter;
  jpxFlag = image->jpxAlpha;
  const CosDoc doc = CosObjGetDoc(imageStream);
  docSerial = CosDocGetSerialNumber(doc);
  ASFile file = nullptr;
  // A document of objects only has no page-level document: its own file counts then.
  PDDoc pd = nullptr;
  (void)ASCatchToCode([&] { pd = PDDocFromCosDoc(doc); });
  if (pd) file = PDDocGetFile(pd);
  if (!file) file = CosDocGetFile(doc);
  fileArriving = file && (ASFileGetStatus(file) & 3) != 0 ? 1 : 0;
  // A stream here rules out reduced output in ChooseDataProducer; a colour-key array does not.
  const CosObj mask = CosDictGetByString(CosStreamDict(imageStream), "Mask");
  maskIsStream = CosObjGetType(mask) == CosStream ? 1 : 0;
  bandBudget = fileArriving ? kArrivingBandBudget : kBandBudget;
  // A new producer never reuses data decoded for an earlier one.
  RemoveDecoded();
  ownsDecoded_ = !image->jpxStream;
  if (image->jpxStream) {
    if (JPXHasLevels(image->jpxStream)) {
      if (const SorvexJPXDecoderState* info = JPXImageInfo(image->jpxStream)) {
        hasLevels = 1;
        // ChooseLevel relies on the levels running from smallest to largest, the last one being
        // full size.
        lastLevel = info->resolutionCount - 1;
        for (int32_t i = 0; i < info->resolutionCount; ++i) {
          const int32_t* r = info->resolutions[i];
          levelRect.push_back({r[0], r[1], r[2], r[3]});
          levelWidth.push_back(r[2] - r[0]);
          levelHeight.push_back(r[3] - r[1]);
        }
      }
    }
    // Closed even when no level table was built; the null keeps image from pointing at a closed
    // stream.
    ASStmClose(image->jpxStream);
    image->jpxStream = nullptr;
  }
}

CosImageProducer::~CosImageProducer() {
  // Each record is unlinked before it is freed, and its data producer goes with it; the cache
  // entries are dropped only after that.
  while (ImageInstanceRec* inst = instances_) {
    instances_ = inst->next;
    delete inst->dataProducer;
    delete inst;
  }
  // What this producer decoded serves no other: a later producer of the image removes it before
  // use. Kept, it stayed until the cache filled, a page's pictures after page. (The colour and
  // the alpha of a JPEG 2000 picture share its decoding, so theirs stays.)
  if (ownsDecoded_) RemoveDecoded();
}

void CosImageProducer::RemoveDecoded() {
  if (ImageCache* cache = ImageCacheGet()) cache->Remove(ImageCacheKey(imageStream, docSerial, 0));
}

ImageXObjectInfo CosImageProducer::Record() const {
  // A snapshot: bitsPerComponent and bytesPerRow change when Produce switches depth, so a record
  // taken earlier would describe other rows.
  ImageXObjectInfo info{};
  info.width = width;
  info.height = height;
  info.deliveredBits = bitsPerComponent;
  info.sourceBits = sourceBitsPerComponent;
  info.components = components;
  info.bytesPerRow = bytesPerRow;
  info.totalSize = int64_t{bytesPerRow} * height;
  info.stream = imageStream;
  return info;
}

// ---- The ten instance operations ----

bool CosImageProducer::IsFullResolution() {
  // True before the first production as well; only a produced, preliminary picture answers no.
  return !(current_ && current_->produced && !current_->fullResolution);
}

ImageInstanceRec* CosImageProducer::ClearProducedFlag() {
  if (current_) current_->produced = 0;
  return current_;
}

void CosImageProducer::GetProducedRows(int32_t* first, int32_t* last) {
  *first = current_ ? current_->firstRow : 0;
  *last = current_ ? current_->lastRow : 0;
}

void CosImageProducer::SetDeadline(ASUns32 ticks) {
  // From now on MayGoOn looks at the clock alone; SetCancelProc clears this again.
  deadlineSet = 1;
  deadline = ticks;
}

void CosImageProducer::DisableReduction() { neverReduce = 1; }

int32_t CosImageProducer::SetCancelProc(ImageCancelProc proc, void* clientData) {
  cancelProc = proc;
  cancelData = clientData;
  deadlineSet = 0;
  if (!current_) return 0;
  const int32_t state = current_->state;
  // Without a data producer nothing can be resumed, so 1 becomes 4 and 3 becomes 0; the caller
  // still gets the state from before.
  if (!current_->dataProducer) {
    if (current_->state == 1)
      current_->state = 4;
    else if (current_->state == 3)
      current_->state = 0;
  }
  return state;
}

bool CosImageProducer::IsFinished() { return !current_ || current_->finished; }

void CosImageProducer::SelectInstance(const ImageInstanceKey* key) {
  if (placeholder_) return;
  // An instance is found again by its key with its progress intact; an unknown key gets a new
  // record at the head of the list.
  for (ImageInstanceRec* inst = instances_; inst; inst = inst->next) {
    if (SameKey(inst->key, key)) {
      current_ = inst;
      return;
    }
  }
  auto* inst = new ImageInstanceRec;
  if (key && key->count) inst->key.assign(key->Elements(), key->Elements() + key->count);
  inst->next = instances_;
  instances_ = inst;
  current_ = inst;
}

void CosImageProducer::SetDataProducer(ImageDataProducer* producer) {
  // The instance owns the producer, so with none selected it is freed at once.
  if (!current_) {
    delete producer;
    return;
  }
  // Setting the same pointer again must not free it.
  if (current_->dataProducer != producer) delete current_->dataProducer;
  current_->dataProducer = producer;
}

ImageDataProducer* CosImageProducer::GetDataProducer() {
  return current_ ? current_->dataProducer : nullptr;
}

bool CosImageProducer::MayGoOn() const {
  // A deadline outranks the cancel procedure, of whose answer only the low 16 bits count: 0x10000
  // still means go on.
  if (deadlineSet) return ASGetTicks() < deadline;
  return !cancelProc || (cancelProc(cancelData) & 0xFFFF) == 0;
}

void CosImageProducer::Complete(ImageInstanceRec* inst) {
  inst->finished = 1;
  // Final quality, 1, ends as 2 and anything else as 4; so after a preliminary picture, 3, a
  // repeat of the draw passes by the search for reduced copies.
  inst->state = inst->state == 1 ? 2 : 4;
  delete inst->dataProducer;
  inst->dataProducer = nullptr;
}

void CosImageProducer::ForgetReadOnce(ImageInstanceRec* inst) {
  // A reader that keeps its own copy draws the picture from it, never from the cache again; kept
  // there as well, the decoded rows held a large picture twice until the page's end. (The colour
  // and the alpha of a JPEG 2000 picture share one decoding, so theirs stays.)
  if (!inst->readOnce || !ownsDecoded_) return;
  // Cleared first, so that repeated calls at the end of the bands remove the entry once.
  inst->readOnce = 0;
  RemoveDecoded();
}

void CosImageProducer::ResetAfterBytesNotReady(ImageInstanceRec* inst) {
  // The rewind itself may meet missing bytes again; the next draw starts over anyway.
  if (inst && inst->dataProducer) {
    // A producer that cannot rewind is dropped; the next Produce then sees none and chooses again.
    if (ASCatchToCode([&] { inst->dataProducer->Rewind(); }) != 0) {
      delete inst->dataProducer;
      inst->dataProducer = nullptr;
    }
  }
  if (hasLevels) (void)ASCatchToCode([&] { ReopenJP2KMainStream(imageStream, docSerial); });
}

// ---- Production ----

void CosImageProducer::ProduceImage(CTesselError& error, CTesselContainerRef& image, intptr_t flags,
                                    intptr_t region, intptr_t scale, intptr_t,
                                    CGrafonVirtualImageIterator& iterator, intptr_t produced,
                                    intptr_t*) {
  error = CTesselError();
  if (placeholder_) return;
  // The null key names the default instance, so inst is never null past this point.
  if (!current_) SelectInstance(nullptr);
  ImageInstanceRec* inst = current_;
  const uint32_t f = static_cast<uint32_t>(flags);
  const auto* requested = reinterpret_cast<const int32_t*>(region);
  const auto* scales = reinterpret_cast<const float*>(scale);
  auto* producedRect = reinterpret_cast<int32_t*>(produced);
  const int32_t wholeImage[4] = {0, 0, width, height};
  if (!requested) requested = wholeImage;
  const ASErrorCode code =
      ASCatchToCode([&] { Produce(image, f, requested, scales, iterator, producedRect); });
  if (code == 0) return;
  productionError = code;
  // Any other error is final: finished and full resolution are both set, so the caller is not
  // asked to come back for a better picture.
  if (code != kASErrFileBytesNotReady) {
    inst->finished = 1;
    inst->state = 0;
    inst->fullResolution = 1;
    delete inst->dataProducer;
    inst->dataProducer = nullptr;
    return;
  }
  // Missing bytes are only a delay. State 0 makes the next draw choose afresh, and finished stays
  // 0 so that one is expected.
  ResetAfterBytesNotReady(inst);
  inst->finished = 0;
  inst->state = 0;
  // A caller asking for everything in one piece gets no iterator, so image stays as it was.
  if (f & kProduceWhole) return;
  // A placeholder the graphics manager can hold; its iterator yields nothing.
  (void)ASCatchToCode([&] {
    // Read before the placeholder takes the image's place, since the iterator's tiles need the
    // original colour space.
    const IncomingImage in = Incoming(image);
    CTesselContainerRef colorSpace;
    colorSpace.Attach(in.colorSpace, false);
    MakePlaceholderImage(image, requested);
    if (producedRect) std::copy(requested, requested + 4, producedRect);
    iterator.Hold(GrafonNewVirtualImageIterator(new CosVirtualImageIterator(
                      inst, this, colorSpace, components * bitsPerComponent, true)),
                  true);
  });
}

void CosImageProducer::MakePlaceholderImage(CTesselContainerRef& image, const int32_t* bounds) {
  const IncomingImage in = Incoming(image);
  CTesselContainerRef container;
  // The producer behind it is an empty CosImageProducer, whose placeholder_ flag turns
  // ProduceImage into a no-op; the samples come through the iterator.
  container.Attach(GrafonNewVirtualImageProducer(new CosImageProducer()), true);
  if (container.Empty()) ASRaise(kASErrNoMemory);
  // Reduced rows are shorter than the image's: RGB cut from 1000 to 250 pixels takes 750 bytes,
  // not 3000. An instance without a row size yet uses the producer's.
  const int32_t byteWidth =
      current_ && current_->bytesPerRow ? static_cast<int32_t>(current_->bytesPerRow) : bytesPerRow;
  CTesselContainerRef made =
      NewVirtualImageFromProducer(container, in.colorSpace, bounds, components * bitsPerComponent,
                                  byteWidth, in.encoding, in.decode, in.opi, in.matte);
  if (made.Empty()) ASRaise(kASErrNoMemory);
  image = made;
}

void CosImageProducer::Produce(CTesselContainerRef& image, uint32_t flags, const int32_t* region,
                               const float* scale, CGrafonVirtualImageIterator& iterator,
                               int32_t* produced) {
  ImageInstanceRec* inst = current_;
  inst->produced = 1;
  inst->readOnce = (flags & kProduceReadOnce) != 0 ? 1 : 0;
  // The depth is settled first, because Record and the band sizes below use these fields. Sixteen
  // bits need both a 16-bit source and the flag; everything else with a converter becomes 8.
  if (converter.get()) {
    if (converter->GetSourceDepth() == 16 && (flags & kProduceSixteenBit)) {
      bitsPerComponent = sourceBitsPerComponent;
      // Checked in 64 bits: 4 components at width 300 million would wrap in 32.
      const int64_t bytes = int64_t{components} * width * 2;
      if (bytes > INT32_MAX) ASRaise(kASErrNoMemory);
      bytesPerRow = static_cast<int32_t>(bytes);
      const uint8_t sixteen[4] = {16, 16, 16, 16};
      converter->SetDestinationDepths(sixteen);
    } else {
      bitsPerComponent = 8;
      const int64_t bytes = int64_t{components} * width;
      if (bytes > INT32_MAX) ASRaise(kASErrNoMemory);
      bytesPerRow = static_cast<int32_t>(bytes);
      const uint8_t eight[4] = {0, 0, 0, 0};
      converter->SetDestinationDepths(eight);
    }
  }
  const float sx = scale ? scale[0] : 1.0f;
  const float sy = scale ? scale[1] : 1.0f;
  const bool whole = (flags & kProduceWhole) != 0;
  // Only a repeat of the same rows and scale under a deadline resumes where the last one stopped;
  // without a deadline each call starts over. Columns are not compared, and a wish for the whole
  // image cannot resume a banded one.
  const bool same = region[1] == inst->requested[1] && region[3] == inst->requested[3] &&
                    sx == inst->scaleX && sy == inst->scaleY && (!whole || inst->wholeAtOnce) &&
                    deadlineSet;
  if (!same) {
    std::copy(region, region + 4, inst->requested);
    inst->scaleX = sx;
    inst->scaleY = sy;
    inst->state = 0;
  }
  // A state that says under way needs its data producer. Without one 1 goes to 4, which chooses
  // again for the same source rows, and 3 goes to 0, a fresh start.
  if (!inst->dataProducer) {
    if (inst->state == 1)
      inst->state = 4;
    else if (inst->state == 3)
      inst->state = 0;
  }
  const IncomingImage in = Incoming(image);
  Prepare(inst, whole, in.colorSpace);
  const int32_t* p = inst->production;
  const int32_t bitsPerPixel = components * bitsPerComponent;
  if (inst->wholeAtOnce) {
    ImageBufferHolder rows;
    int32_t first = 0, last = 0;
    inst->dataProducer->ProduceRows(p[1], p[3], &first, &last, rows);
    // The rows outlive their producer in the holder, so it can go at once, and only then is the
    // cached data forgotten.
    delete inst->dataProducer;
    inst->dataProducer = nullptr;
    ForgetReadOnce(inst);
    // No rows and no error leaves image untouched but ends the draw, so the caller does not wait
    // for more.
    if (!rows.handle) {
      inst->finished = 1;
      inst->fullResolution = 1;
      inst->state = 0;
      return;
    }
    const int32_t bounds[4] = {p[0], p[1], p[2], p[3]};
    CTesselContainerRef made = AsImage(GrafonNewImage(
        in.colorSpace, reinterpret_cast<intptr_t>(bounds), bitsPerPixel, rows.handle,
        inst->bytesPerRow, in.encoding, reinterpret_cast<intptr_t>(in.decode),
        reinterpret_cast<intptr_t>(in.chromaKey), in.opi, reinterpret_cast<intptr_t>(in.matte)));
    if (made.Empty()) ASRaise(kASErrNoMemory);
    productionError = 0;
    inst->finished = 1;
    inst->state = inst->state == 1 ? 2 : 4;
    // The image rows the output covers: the source rows of a reduced output, else the rows
    // produced (all of them for depths below 8), whatever the caller's rectangle held.
    int32_t rect[4] = {p[0], p[1], p[2], p[3]};
    if (fullWidthOutput) {
      rect[0] = 0;
      rect[1] = inst->source[1];
      rect[2] = width;
      rect[3] = inst->source[3];
      if (produced) std::copy(rect, rect + 4, produced);
    }
    inst->firstRow = rect[1];
    inst->lastRow = rect[3];
    image = made;
    return;
  }
  CTesselContainerRef colorSpace;
  colorSpace.Attach(in.colorSpace, false);
  MakePlaceholderImage(image, p);
  // The placeholder is measured in output pixels, but the caller is told the image rows they stand
  // for: 100..300 for output rows 25..75 at scale 0.25.
  if (produced && fullWidthOutput) {
    produced[0] = 0;
    produced[1] = inst->source[1];
    produced[2] = width;
    produced[3] = inst->source[3];
  }
  productionError = 0;
  inst->finished = 0;
  if (rowsMode) {
    iterator.Hold(GrafonNewVirtualImageIterator(
                      new CosVirtualImageIterator(inst, this, colorSpace, bitsPerPixel, false)),
                  true);
  } else {
    iterator.Hold(GrafonNewVirtualImageIterator(new JP2KVirtualImageIterator(
                      inst, this, colorSpace, bitsPerPixel, (flags & kProduceOrderedTiles) != 0)),
                  true);
  }
  if (iterator.Container().Empty()) ASRaise(kASErrNoMemory);
}

void CosImageProducer::Prepare(ImageInstanceRec* inst, bool whole, TesselContainer colorSpace) {
  // 1 and 3 continue with the producer and bands already set up. 0 takes new source rows from the
  // request; 2 and 4 keep the old ones and only choose again. The old state is passed on because
  // ChooseDataProducer overwrites it.
  const int32_t state = inst->state;
  if (state == 1 || state == 3) return;
  if (state == 0) {
    inst->source[0] = 0;
    inst->source[1] = std::clamp(inst->requested[1], 0, height);
    inst->source[2] = width;
    inst->source[3] = std::clamp(inst->requested[3], inst->source[1], height);
  }
  ChooseDataProducer(inst, whole, colorSpace, state);
  ComputeBands(inst, whole);
}

ImageDataProducer* CosImageProducer::MakeFullDataProducer() {
  const ImageXObjectInfo record = Record();
  ImageDataProducer* made = nullptr;
  // When the cache refuses the whole image, a bander given bandBudget takes its place.
  auto* full = new FullImageInCache(record, docSerial, converter);
  if (full->Cached()) {
    made = full;
  } else {
    delete full;
    made = new OneBander(record, docSerial, bandBudget, converter);
  }
  // The wrapper, set only by the test hook, covers both kinds; the JPEG 2000 variant below
  // bypasses it.
  return gWrapFull ? gWrapFull(made) : made;
}

ImageDataProducer* CosImageProducer::MakeFullJP2KDataProducer() {
  const ImageXObjectInfo record = Record();
  auto* full = new FullJP2KImageInCache(record, docSerial, converter, false);
  if (full->Cached()) return full;
  delete full;
  return new OneBander(record, docSerial, bandBudget, converter);
}

void CosImageProducer::ChooseLevel(ImageInstanceRec* inst, TesselContainer colorSpace) {
  const float sx = inst->scaleX, sy = inst->scaleY;
  int32_t wanted = lastLevel;
  if (ColorSpaceFamily(colorSpace) != kNeverReducedFamily) {
    // The first level that covers the scale on both axes wins: with widths 250, 500 and 1000 of
    // 1000, a scale of 0.4 takes the 500.
    for (int32_t i = 0; i <= lastLevel; ++i) {
      if (sx <= static_cast<float>(levelWidth[i]) / width &&
          sy <= static_cast<float>(levelHeight[i]) / height) {
        wanted = i;
        break;
      }
    }
  }
  int32_t level = wanted;
  // Each redraw of a file still arriving refines by one level.
  if (fileArriving && reduceAllowed) level = std::min(inst->level + 1, wanted);
  level = std::clamp(level, 0, lastLevel);
  inst->level = level;
  const double lx = static_cast<double>(levelWidth[level]) / width;
  const double ly = static_cast<double>(levelHeight[level]) / height;
  const int32_t* src = inst->source;
  // Only the vertical ratio is kept, since effectiveScale turns output rows back into image rows.
  inst->effectiveScale = static_cast<float>(ly);
  int32_t* p = inst->production;
  p[0] = Trunc(src[0] * lx);
  p[2] = Trunc(std::max(p[0] + 1.0, src[2] * lx));
  p[1] = Trunc(src[1] * ly);
  // At least one row, as with the columns above: rows 10..11 at a ratio of 0.25 become 2..3
  // instead of 2..2.
  p[3] = Trunc(std::max(p[1] + 1.0, src[3] * ly));
  const int32_t bitsPerPixel = components * bitsPerComponent;
  inst->dataProducer = new JP2KTilesInCache(imageStream, docSerial, level, bitsPerPixel, components,
                                            int64_t{width} * height, converter);
  rowsMode = 0;
  const std::array<int32_t, 4>& r = levelRect[level];
  // NextTile subtracts the origin from tile rectangles; the extents stay in the level's own
  // coordinates, as the cursor does.
  levelOriginX = r[0];
  levelOriginY = r[1];
  inst->levelExtentX = r[2];
  inst->levelExtentY = r[3];
  inst->tileCursorX = inst->tileCursorY = 0;
  // -1 because NextTile counts up before it asks for a tile.
  inst->tileIndex = -1;
  // A level at full width counts as final even if the scale asks for more.
  inst->fullResolution = (sx <= lx && sy <= ly) || lx == 1.0 ? 1 : 0;
  inst->state = inst->fullResolution ? 1 : 3;
  fullWidthOutput = level != lastLevel ? 1 : 0;
}

void CosImageProducer::ChooseDataProducer(ImageInstanceRec* inst, bool whole,
                                          TesselContainer colorSpace, int32_t stateOnEntry) {
  // Set to null at once, so an exception further down leaves no freed pointer behind.
  delete inst->dataProducer;
  inst->dataProducer = nullptr;
  rowsMode = 1;
  if (hasLevels) {
    if (whole || bitsPerComponent < 8) {
      inst->dataProducer = MakeFullJP2KDataProducer();
      std::copy(inst->source, inst->source + 4, inst->production);
      inst->effectiveScale = 1.0f;
      fullWidthOutput = 0;
      inst->state = 1;
      inst->fullResolution = 1;
      return;
    }
    ChooseLevel(inst, colorSpace);
    return;
  }
  const float sx = inst->scaleX, sy = inst->scaleY;
  const int32_t* src = inst->source;
  // Full size at scale 1, the way out whenever reduction is ruled out or the cache refuses it. It
  // takes over the producer.
  auto fullPath = [&](ImageDataProducer* producer) {
    inst->dataProducer = producer;
    std::copy(src, src + 4, inst->production);
    inst->effectiveScale = 1.0f;
    fullWidthOutput = 0;
    inst->state = 1;
    inst->fullResolution = 1;
  };
  if (bitsPerComponent < 8 || !reduceAllowed || maskIsStream || neverReduce) {
    fullPath(MakeFullDataProducer());
    // Packed depths deliver every row, whatever was asked.
    if (bitsPerComponent < 8) {
      inst->production[1] = 0;
      inst->production[3] = height;
    }
    inst->production[0] = 0;
    inst->production[2] = width;
    return;
  }
  // Both axes must shrink; a picture not made smaller along one is left at full size.
  const bool reduce = sx < 1.0f && sy < 1.0f;
  CTesselContainerRef space;
  space.Attach(colorSpace, false);
  const ICKey key = ImageCacheKey(imageStream, docSerial, 0);
  ImageCache* cache = ImageCacheGet();
  // Only a fresh start looks for a kept copy. Serving one ends in state 4, so a repeat of the draw
  // passes this by and builds the size asked for.
  if (stateOnEntry == 0 && cache) {
    const int32_t tw = reduce ? Trunc(static_cast<double>(sx) * width) : width;
    const int32_t th = reduce ? Trunc(static_cast<double>(sy) * height) : height;
    // A copy of the exact size needs no stopgap and is left to the ordinary path below.
    if (!cache->FindScaledImage(key, tw, th)) {
      // Any reduced copy kept from an earlier draw serves first; the next draw refines.
      for (const ICItemPair* pair = cache->Find(key); pair; pair = pair->next) {
        const ICItemHolder& held = static_cast<const ICItemHold*>(pair)->held;
        const auto* rec = dynamic_cast<const ScaledImageDataRec*>(held->data);
        if (!rec || !(rec->scaleX < 1.0f || rec->scaleY < 1.0f)) continue;
        const float rx = rec->scaleX, ry = rec->scaleY;
        const int32_t prod[4] = {
            Trunc(static_cast<double>(rx) * src[0]), Trunc(static_cast<double>(ry) * src[1]),
            Trunc(static_cast<double>(rx) * src[2]), Trunc(static_cast<double>(ry) * src[3])};
        // A small copy may shrink the rows to nothing: 10..12 at 0.05 are both 0.
        if (prod[2] <= prod[0] || prod[3] <= prod[1]) continue;
        ImageDataProducer* full = MakeFullDataProducer();
        auto* scaled =
            new ScaledFullImageInCache(Record(), docSerial, space, bandBudget, rx, ry, full);
        // A scaled producer the cache refused does not free full, so both are deleted here.
        if (!scaled->Cached()) {
          delete scaled;
          delete full;
          continue;
        }
        inst->dataProducer = scaled;
        std::copy(prod, prod + 4, inst->production);
        inst->effectiveScale = ry;
        fullWidthOutput = 1;
        inst->state = 3;
        inst->fullResolution = 0;
        return;
      }
    }
  }
  // A 2000 pixel width at 0.25 gives 500, and rows 100..300 give 25..75.
  const int32_t tw = Trunc(static_cast<double>(width) * sx);
  const int32_t ty0 = Trunc(static_cast<double>(src[1]) * sy);
  const int32_t ty1 = Trunc(static_cast<double>(src[3]) * sy);
  if (reduce && tw > 0 && ty1 > ty0 && ColorSpaceFamily(colorSpace) != kNeverReducedFamily) {
    ImageDataProducer* full = MakeFullDataProducer();
    auto* scaled = new ScaledFullImageInCache(Record(), docSerial, space, bandBudget, sx, sy, full);
    // Here full survives the deletion of scaled and goes on to serve the image unreduced.
    if (!scaled->Cached()) {
      delete scaled;
      fullPath(full);
      return;
    }
    inst->dataProducer = scaled;
    inst->production[0] = 0;
    inst->production[1] = ty0;
    inst->production[2] = tw;
    inst->production[3] = ty1;
    inst->effectiveScale = sy;
    fullWidthOutput = 1;
    inst->state = 1;
    inst->fullResolution = 1;
    return;
  }
  fullPath(MakeFullDataProducer());
}

void CosImageProducer::ComputeBands(ImageInstanceRec* inst, bool whole) {
  const int32_t* p = inst->production;
  // Rounded up to whole bytes: 10 one-bit pixels need 2.
  const int64_t rowBytes = (int64_t{p[2] - p[0]} * components * bitsPerComponent + 7) / 8;
  // An empty width is refused here as well, so the division below cannot meet zero.
  if (rowBytes <= 0 || rowBytes > INT32_MAX) ASRaise(kASErrNoMemory);
  inst->bytesPerRow = static_cast<uint32_t>(rowBytes);
  if (whole) {
    inst->wholeAtOnce = 1;
    return;
  }
  inst->firstRow = inst->lastRow = 0;
  double total = static_cast<double>(int64_t{p[3] - p[1]} * rowBytes);
  // A reduced output is measured by the image data behind it: 1,000,000 bytes at 0.5 by 0.5 count
  // as 4,000,000, so a small output of a big image can still go in bands.
  if (fullWidthOutput) total = std::trunc(total / inst->scaleX / inst->scaleY);
  if (total < kProduceWholeBelow && !hasLevels) {
    inst->wholeAtOnce = 1;
    return;
  }
  inst->wholeAtOnce = 0;
  std::copy(p, p + 4, inst->tile);
  // A budget of 100000 bytes and rows of 3000 give 33 rows; at 0.5 by 0.5 the next line cuts that
  // to 8. The clamp keeps one row at least, or the iterator would not advance.
  double rows = std::floor(std::min<double>(bandBudget, total) / static_cast<double>(rowBytes));
  if (fullWidthOutput) rows = std::trunc(rows * inst->scaleX * inst->scaleY);
  inst->rowsPerBand = static_cast<uint32_t>(std::clamp(rows, 1.0, 2147483647.0));
}

// ---- Band iterator ----

void CosVirtualImageIterator::NextTile(CTesselError& error, CTesselContainerRef& out) {
  error = CTesselError();
  out.Release();
  // On a cancel or a passed deadline the tile comes back empty without an error, and the instance
  // keeps its place for the next draw.
  if (exhausted_ || !producer_->MayGoOn()) return;
  ImageInstanceRec* inst = instance_;
  const ASErrorCode code = ASCatchToCode([&] {
    if (inst->tile[1] >= inst->production[3] || !inst->dataProducer) {
      // Complete must run once only: a second pass would turn state 2 into 4.
      if (inst->dataProducer || !inst->finished) CosImageProducer::Complete(inst);
      producer_->ForgetReadOnce(inst);
      return;
    }
    int32_t y0 = inst->tile[1];
    // 64 bits, since rowsPerBand can be as large as 2147483647.
    int32_t y1 = static_cast<int32_t>(
        std::min<int64_t>(int64_t{y0} + inst->rowsPerBand, inst->production[3]));
    ImageBufferHolder rows;
    // y0 and y1 come back as the rows really made. An empty answer is raised as an error, because
    // tile[1] would not advance and the caller would ask for the same band again.
    inst->dataProducer->ProduceRows(y0, y1, &y0, &y1, rows);
    if (y1 <= y0 || !rows.handle) ASRaise(kIEErrShortImageData);
    const int32_t bounds[4] = {inst->tile[0], y0, inst->tile[2], y1};
    CTesselContainerRef tile = MakeVirtualImageTile(colorSpace_, bitsPerPixel_, rows, bounds,
                                                    static_cast<int32_t>(inst->bytesPerRow));
    if (tile.Empty()) ASRaise(kASErrNoMemory);
    if (inst->firstRow == 0) inst->firstRow = static_cast<int32_t>(y0 / inst->effectiveScale);
    // Rounded up, so a partly covered image row counts as done: 7 output rows at 0.3 reach row 24.
    inst->lastRow =
        std::max(inst->lastRow, static_cast<int32_t>(std::ceil(y1 / inst->effectiveScale)));
    // Moved only after the tile exists, so a failed band is asked for again.
    inst->tile[1] = y1;
    out = tile;
  });
  if (code == 0) return;
  out.Release();
  producer_->productionError = code;
  if (code == kASErrFileBytesNotReady) {
    producer_->ResetAfterBytesNotReady(inst);
    inst->finished = 0;
  }
}

// ---- Tile iterator ----

void JP2KVirtualImageIterator::NextTile(CTesselError& error, CTesselContainerRef& out) {
  error = CTesselError();
  out.Release();
  if (!producer_->MayGoOn()) return;
  // Tiles in an asked order cannot be served: such an iteration yields nothing.
  if (orderedRequest_) return;
  ImageInstanceRec* inst = instance_;
  if (inst->finished) return;
  auto* tiles = dynamic_cast<JP2KTilesInCache*>(inst->dataProducer);
  const ASErrorCode code = ASCatchToCode([&] {
    // Only when both cursors have reached the extents is the level done, as each tile leaves them
    // at its right and bottom edges.
    while (tiles &&
           !(inst->tileCursorX >= inst->levelExtentX && inst->tileCursorY >= inst->levelExtentY)) {
      ++inst->tileIndex;
      ImageBufferHolder buffer;
      int32_t byteWidth = 0, rect[4] = {};
      tiles->GetTile(&inst->tileIndex, inst->tileCursorX, inst->tileCursorY, buffer, &byteWidth,
                     rect);
      if (buffer.size == 0) {
        // An empty tile is skipped; the cursor still moves past it so the level ends.
        inst->tileCursorX = rect[2];
        inst->tileCursorY = rect[3];
        continue;
      }
      // From level coordinates to the image's own: with origin 64 a tile at 128..192 lands at
      // 64..128.
      const int32_t bounds[4] = {
          rect[0] - producer_->levelOriginX, rect[1] - producer_->levelOriginY,
          rect[2] - producer_->levelOriginX, rect[3] - producer_->levelOriginY};
      inst->tileCursorX = rect[2];
      inst->tileCursorY = rect[3];
      out = MakeVirtualImageTile(colorSpace_, bitsPerPixel_, buffer, bounds, byteWidth);
      if (out.Empty()) ASRaise(kASErrNoMemory);
      break;
    }
    // Tested in the call that yields the last tile; the next call stops at finished.
    if (inst->tileCursorX >= inst->levelExtentX && inst->tileCursorY >= inst->levelExtentY)
      CosImageProducer::Complete(inst);
  });
  if (code == 0) return;
  out.Release();
  // After missing bytes the draw starts over from level 0, and ChooseLevel climbs again while the
  // file arrives.
  if (code == kASErrFileBytesNotReady) {
    producer_->ResetAfterBytesNotReady(inst);
    inst->finished = 0;
    inst->state = 0;
    inst->level = 0;
  }
  producer_->productionError = code;
}

// ---- Tiles, images over producers, OPI and the producer behind an image ----

CTesselContainerRef MakeVirtualImageTile(const CTesselContainerRef& colorSpace,
                                         int32_t bitsPerPixel, const ImageBufferHolder& buffer,
                                         const int32_t bounds[4], int32_t byteWidth) {
  // The zeros leave out encoding, decode, OPI and matte, which MakePlaceholderImage gives to the
  // image the tiles belong to.
  CTesselContainerRef image =
      AsImage(GrafonNewImage(colorSpace.Get(), reinterpret_cast<intptr_t>(bounds), bitsPerPixel,
                             buffer.handle, byteWidth, 0, 0, 0, nullptr, 0));
  if (image.Empty()) return image;
  CTesselContainerRef tile;
  tile.Attach(GrafonNewVirtualImageTile(image, bounds[1], bounds[3]), true);
  return tile;
}

CTesselContainerRef NewVirtualImageFromProducer(const CTesselContainerRef& producer,
                                                TesselContainer colorSpace, const int32_t bounds[4],
                                                int32_t bitsPerPixel, int32_t byteWidth,
                                                int32_t encoding, const float* decode,
                                                TesselContainer opi, const float* matte) {
  if (producer.Empty()) return CTesselContainerRef();
  return AsImage(GrafonNewImageProducer(
      colorSpace, producer.Get(), reinterpret_cast<intptr_t>(bounds), bitsPerPixel, byteWidth,
      encoding, reinterpret_cast<intptr_t>(decode), opi, reinterpret_cast<intptr_t>(matte)));
}

CTesselContainerRef ImageGetOPI(const CTesselContainerRef& image) {
  CTesselContainerRef out;
  if (image.Empty()) return out;
  if (auto get = ImageMember<GrafonImageGetObjectProc>(GrafonImageSlot::GetOPI))
    out.Attach(get(image.Get()), false);
  return out;
}

LarkVirtualImageProducer* ProducerOfImage(const Image* image) {
  if (!image || image->grafonImage.Empty()) return nullptr;
  auto isVirtual = ImageMember<GrafonImageIsVirtualProc>(GrafonImageSlot::IsVirtual);
  auto getVirtual = ImageMember<GrafonImageGetObjectProc>(GrafonImageSlot::GetVirtualImage);
  if (!isVirtual || !getVirtual || !isVirtual(image->grafonImage.Get())) return nullptr;
  GrafonVirtualImageRef virtualImage;
  virtualImage.Hold(getVirtual(image->grafonImage.Get()), false);
  // Null also for a producer of a foreign class, so callers must check.
  return dynamic_cast<LarkVirtualImageProducer*>(virtualImage.GetProducer());
}

// ---- Compressed data ----

void CosImageProducer::GetExistingCompressionParameters(CTesselError& error,
                                                        CTesselContainerRef& out) {
  error = CTesselError();
  out.Release();
  if (placeholder_) return;
  (void)ASCatchToCode([&] {
    CPOSObject params{CPOSObject::NewDict()};
    CPOSObject bounds{CPOSObject::NewDict()};
    if (params.Empty() || bounds.Empty()) return;
    POSCurrentDictTable().store(GetPOSDictProcs(), std::memory_order_relaxed);
    POSDictPutByName(bounds, "xMin", CPOSObject(0.0));
    POSDictPutByName(bounds, "yMin", CPOSObject(0.0));
    POSDictPutByName(bounds, "xMax", CPOSObject(static_cast<double>(width)));
    POSDictPutByName(bounds, "yMax", CPOSObject(static_cast<double>(height)));
    POSDictPutByName(params, "Bounds", bounds);
    const CosObj dict = CosStreamDict(imageStream);
    // With F the data lies in an external file, and PDF then keeps its filters under names of
    // their own.
    const bool external = CosDictKnownByString(dict, "F");
    const CosObj filter = CosDictGetByString(dict, external ? "FFilter" : "Filter");
    const CosObj parms = CosDictGetByString(dict, external ? "FDecodeParms" : "DecodeParms");
    TesselProcs arrays = GetPOSArrayProcs();
    auto append = arrays ? TesselSlot<POSArrayAppendProc>(arrays, POSArraySlot::Append) : nullptr;
    auto appendTo = [&](const CPOSObject& array, const CPOSObject& value) {
      // A failed append only drops its value; the returned error still has to be released.
      if (append && !array.Empty() && !value.Empty())
        TesselErrorRelease(append(array.Get(), value.Get()));
    };
    COS2POS converter;
    CPOSObject filters;
    int32_t filterCount = 0;
    if (CosObjGetType(filter) == CosArray) {
      converter.ConvertObject(filters, filter);
      filterCount = CosArrayLength(filter);
    } else {
      filters = CPOSObject(CPOSObject::NewArray());
      if (CosObjGetType(filter) == CosName) {
        CPOSObject name;
        converter.ConvertObject(name, filter);
        appendTo(filters, name);
        filterCount = 1;
      }
    }
    CPOSObject decodeParms;
    if (CosObjGetType(parms) == CosArray) {
      converter.ConvertObject(decodeParms, parms);
    } else {
      decodeParms = CPOSObject(CPOSObject::NewArray());
      if (CosObjGetType(parms) == CosDict) {
        CPOSObject one;
        converter.ConvertObject(one, parms);
        appendTo(decodeParms, one);
      } else {
        // No parameters: one empty dictionary for each filter keeps the two arrays in step, two
        // for a pair of filters.
        for (int32_t i = 0; i < filterCount; ++i)
          appendTo(decodeParms, CPOSObject(CPOSObject::NewDict()));
      }
    }
    if (!filters.Empty()) POSDictPutByName(params, "Filter", filters);
    if (!decodeParms.Empty()) POSDictPutByName(params, "DecodeParms", decodeParms);
    // Set at the very end, so a failure part way leaves out empty rather than half filled.
    out = params;
  });
}

void CosImageProducer::GetExistingCompressionStream(CTesselError& error, CTesselContainerRef& out) {
  error = CTesselError();
  out.Release();
  if (placeholder_) return;
  out.Attach(TesselNewClientSimpleStream(new CompressedDataStream(imageStream)), true);
}

CompressedDataStream::CompressedDataStream(CosObj stream) {
  (void)ASCatchToCode([&] { stream_ = CosStreamOpenStm(stream, kCosOpenDecrypted); });
}

CompressedDataStream::~CompressedDataStream() {
  // A destructor must not throw, so an error on closing is dropped.
  if (stream_) (void)ASCatchToCode([&] { ASStmClose(stream_); });
}

namespace {
// The binder's core error 3; where the binder has none of that number, an error object of the
// library's own, so a failed read never looks like the end of the data.
CTesselError ReadRefused() {
  CTesselError core(3);
  if (!core.Empty()) return core;
  return CTesselError("stream not readable", kTesselClientComponent, 3, 0, 0);
}
}  // namespace

CTesselError CompressedDataStream::Read(int32_t* outCount, void* buffer, int32_t count) {
  if (outCount) *outCount = 0;
  if (!stream_ || count < 0) return ReadRefused();
  uint32_t got = 0;
  if (ASCatchToCode([&] { got = ASStmRead(buffer, 1, static_cast<uint32_t>(count), stream_); }) !=
      0)
    return ReadRefused();
  // A count below the one asked for is no error; 0 without an error marks the end.
  if (outCount) *outCount = static_cast<int32_t>(got);
  return CTesselError();
}

CTesselError CompressedDataStream::Write(const void*, int32_t) { return ReadRefused(); }

// ---- The image model's producer factory ----

CTesselContainerRef ImageBuiltInProducer(ImageXObject* image, SoftMaskImage* softMask) {
  CTesselContainerRef made;
  // Raises when the soft mask's image has no producer of the needed class, so made is not empty on
  // return.
  if (softMask) {
    made = CosPremattedImageProducerNew(image, softMask);
    return made;
  }
  made.Attach(GrafonNewVirtualImageProducer(new CosImageProducer(image)), true);
  return made;
}
