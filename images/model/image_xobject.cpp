// The shared image record and the reading of image XObject dictionaries.
#include "images/model/image_xobject.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "cos/cos_streams.h"
#include "cos/cos_typed_values.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/hueko/hueko_binding.h"
#include "images/model/image_jpx_colour.h"
#include "images/model/image_xobject_private.h"
#include "images/model/opi_dict.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_rendering_intent.h"
#include "imaging/resources/ie_special_cs.h"
#include "platform/grafon/grafon.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// The type is tested first, so CosNameValue is reached only for a name object; a null or missing
// entry simply compares false.
bool NameIs(CosObj obj, const char* name) {
  return CosObjGetType(obj) == CosName && CosNameValue(obj) == Atom(name);
}

// Indexed by component count minus one: 1 reads slot 0, 3 reads slot 2 and 4 reads slot 3. Slot 1
// just keeps the positions aligned, because WorkingSpace rejects a count of 2.
const char* const kWorkingNames[] = {"__WorkingGray", "", "__WorkingRGB", "__WorkingCMYK"};

// Looks up the calling thread's working space for a component count. An unsupported count and a
// name that yields no colour space raise the same error, so callers can use the result without a
// null test.
Resource<ColorSpace> WorkingSpace(int32_t components) {
  if (components != 1 && components != 3 && components != 4) ASRaise(kIEErrInvalidColorSpace);
  Resource<ColorSpace> space(IEThreadColorSpaceName(kWorkingNames[components - 1]));
  if (!ColorSpace::Of(space)) ASRaise(kIEErrInvalidColorSpace);
  return space;
}

// Release callback handed to the shared buffers. The blocks they wrap come from ASMalloc, so they
// must go back through ASFree.
void FreeData(void* data) { ASFree(data); }

// The family of a profile-less space's base; the graphics manager stand-in answers it through the
// space's own family, which is the base family of every device space.
int32_t GrafonBaseFamilyOf(const CTesselContainerRef& space) {
  // Families outside 0 to 3 fall back to gray, so the caller gets a value it can pass on as a base
  // family.
  const int32_t family = GrafonColorSpaceFamily(space);
  return family >= 0 && family <= 3 ? family : kIEFamilyGray;
}

}  // namespace

// Borrowed: the engine profile behind a graphics-manager colour space, 0 when it has none.
HuekoProfileRef JPXEngineProfileOfSpace(const CTesselContainerRef& space) {
  // Three cases give 0: an empty space, a space without a profile and a profile whose procedure
  // table has no GetICCProfile entry. Callers take 0 as the cue to choose a fallback, not as an
  // error.
  if (space.Empty()) return 0;
  CTesselContainerRef profile;
  space.ColorSpaceGetProfile(profile);
  if (profile.Empty()) return 0;
  auto get = TesselSlot<GrafonColorProfileGetICCProfileProc>(profile.Procs(),
                                                             GrafonColorProfileSlot::GetICCProfile);
  return get ? HuekoProfileFromPointer(get(profile.Get())) : 0;
}

// ---- Image ----

Image::~Image() = default;

int64_t Image::GetDataSize() { return 0; }

ASStm Image::OpenDataStream() { return nullptr; }

void Image::SetGeometry() {
  // Maps pixel coordinates to the unit square with the rows flipped. For 200 by 100 pixels the
  // matrix is 0.005, 0, 0, -0.01, 0, 1, so row 0 lands at y = 1 and row 100 at y = 0. Width and
  // height must already be set and nonzero.
  const float m[6] = {1.0f / static_cast<float>(width),   0, 0,
                      -1.0f / static_cast<float>(height), 0, 1};
  std::copy(m, m + 6, matrix);
  bounds[0] = bounds[1] = 0;
  bounds[2] = width;
  bounds[3] = height;
}

// Needs components, imageMask, deliveredBits, family and colorSpace to be settled first. A usable
// array is taken as given, otherwise defaults come from the mask rule, the index range or the
// ranges of the colour space.
void Image::ReadDecode(CosObj decodeObj, bool useJPXDefaults) {
  // The decode array holds 64 floats, that is 32 pairs, so components past the 32nd get no pair
  // here.
  const int32_t n = std::min(components, 32);
  const bool present = CosObjGetType(decodeObj) == CosArray;
  // With useJPXDefaults an explicit array is passed over in favour of the colour space's ranges,
  // except for a stencil mask, whose array still decides which sample value paints.
  if (present && !(useJPXDefaults && !imageMask)) {
    hasDecode = 1;
    // A short array raises, while entries beyond two per component are ignored. An RGB image needs
    // at least 6 numbers.
    if (CosArrayLength(decodeObj) < 2 * n) ASRaise(kIEErrBadDecode);
    float values[64] = {};
    for (int32_t i = 0; i < 2 * n; ++i) {
      const CosObj item = CosArrayGet(decodeObj, i);
      const CosType type = CosObjGetType(item);
      if (type != CosInteger && type != CosReal) ASRaise(kIEErrBadDecode);
      values[i] = CosFloatValue(item);
    }
    if (imageMask) {
      // Stored inverted: the graphics manager paints where the stored pair says 1.
      if (values[0] == 0 && values[1] == 1) {
        decode[0] = 1;
        decode[1] = 0;
      } else if (values[0] == 1 && values[1] == 0) {
        decode[0] = 0;
        decode[1] = 1;
      } else {
        ASRaise(kIEErrBadDecode);
      }
      return;
    }
    std::copy(values, values + 2 * n, decode);
    return;
  }
  // Absent Decode means 0 1 for a mask, which becomes 1 0 under the same inversion as above.
  if (imageMask) {
    decode[0] = 1;
    decode[1] = 0;
    return;
  }
  const ColorSpace* space = ColorSpace::Of(colorSpace);
  if (!space) return;
  // Indexed samples are palette positions, so the default range is the span of raw sample values,
  // not 0 to 1: 4 delivered bits give 0 to 15 and 8 bits give 0 to 255.
  if (family == Atom("Indexed")) {
    decode[0] = 0;
    decode[1] = static_cast<float>((1 << deliveredBits) - 1);
    return;
  }
  float pairs[64] = {};
  const int32_t count = std::min(space->GetComponentRanges(pairs), 32);
  std::copy(pairs, pairs + 2 * count, decode);
}

// ---- ImageXObject ----

ImageXObject::ImageXObject(const CacheKey& key, bool requireMask) : CachedRes(key) {
  // Whatever was opened or attached is released here if a later step raises.
  struct Undo {
    ImageXObject* self;
    bool done = false;
    ~Undo() {
      // A constructor that raises never has its own destructor run, so the raw stream handle would
      // leak without this. The other members are holders that clean up by themselves.
      if (!done && self->jpxStream) {
        ASStmClose(self->jpxStream);
        self->jpxStream = nullptr;
      }
    }
  } undo{this};

  imageObj = key.obj;
  isInline = 0;
  const CosObj stm = key.obj;
  if (CosObjGetType(stm) != CosStream) ASRaise(kIEErrBadImage);
  const CosObj dict = CosStreamDict(stm);

  // The stream is opened before the dictionary is interpreted because the depth, and a missing
  // ColorSpace, are resolved from the JPEG 2000 data. It stays open in jpxStream after
  // construction.
  const bool jpx = OpenJPXImageStream(stm, &jpxStream);

  width = CosIntegerValuePositive(CosDictGetByString(dict, "Width"));
  height = CosIntegerValuePositive(CosDictGetByString(dict, "Height"));

  const CosObj maskObj = CosDictGetByString(dict, "ImageMask");
  imageMask = CosObjGetType(maskObj) == CosBoolean && CosBooleanValue(maskObj) ? 1 : 0;
  // ImageMaskXObject passes requireMask, so it cannot be built over a stream whose ImageMask is
  // absent or false.
  if (requireMask && !imageMask) ASRaise(kIEErrBadImage);

  const CosObj bpcObj = CosDictGetByString(dict, "BitsPerComponent");
  const bool hasBpc = CosObjGetType(bpcObj) != CosNull;
  if (imageMask) {
    // A mask may leave out BitsPerComponent, but a value other than 1 contradicts it and raises.
    if (hasBpc && CosIntegerValuePositive(bpcObj) != 1) ASRaise(kIEErrBadImage);
    sourceBits = deliveredBits = 1;
  } else if (jpx) {
    // The codestream's deepest component decides the depth here; BitsPerComponent in the
    // dictionary is not consulted for JPEG 2000 colour data.
    sourceBits = JPXDepthRound(JPXMaxComponentDepth(JPXImageInfo(jpxStream)));
    deliveredBits = std::min(sourceBits, 8);
  } else {
    if (!hasBpc) ASRaise(kIEErrBadImage);
    const int32_t bpc = CosIntegerValuePositive(bpcObj);
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) ASRaise(kIEErrBadImage);
    sourceBits = bpc;
    // Delivered samples are capped at 8 bits: a depth of 4 stays 4, while 16 becomes 8 and relies
    // on the converter attached below.
    deliveredBits = std::min(bpc, 8);
  }

  const CosObj csObj = CosDictGetByString(dict, "ColorSpace");
  const bool hasColorSpace = CosObjGetType(csObj) != CosNull;
  bool checkSpace = true;
  if (hasColorSpace) {
    colorSpace = Resource<ColorSpace>(csObj);
    components = ColorSpace::Of(colorSpace)->NumComponents();
    // This may replace colorSpace with the working space, so family and the decode defaults must
    // be read from colorSpace after this point, not from the dictionary entry.
    if (sourceBits > 8) AttachSixteenBitConverter();
  } else if (!jpx) {
    // Outside JPEG 2000 only a stencil mask may lack a ColorSpace. It counts as one component and
    // has no space to check, so family stays 0.
    if (!imageMask) ASRaise(kIEErrBadImage);
    components = 1;
    checkSpace = false;
  } else {
    ImageJPXColorSpace(this);
    components = ColorSpace::Of(colorSpace)->NumComponents();
  }
  if (checkSpace) {
    const ColorSpace* space = ColorSpace::Of(colorSpace);
    if (!space || components < 1) ASRaise(kIEErrBadImage);
    family = space->GetFamily();
    if (family == Atom("Pattern")) ASRaise(kIEErrBadImage);
    // A mask that does declare a space must use DeviceGray or a one-component working space, as
    // its samples are single bits.
    if (imageMask && !(family == Atom("DeviceGray") || (components == 1 && space->working)))
      ASRaise(kIEErrBadImage);
  }

  // Sizes depend on the final component count and delivered depth, so they are computed after the
  // colour space and converter are settled.
  ComputeSizes();
  ReadDecode(CosDictGetByString(dict, "Decode"), jpx && !hasColorSpace);

  const CosObj interp = CosDictGetByString(dict, "Interpolate");
  interpolate = CosObjGetType(interp) == CosBoolean && CosBooleanValue(interp) ? 1 : 0;

  stream = Resource<Stream>(stm);
  SetGeometry();
  // From here ownership of jpxStream passes to the destructor, which does run if a derived
  // constructor raises after this base is complete.
  undo.done = true;
}

ImageXObject::~ImageXObject() {
  if (jpxStream) ASStmClose(jpxStream);
  jpxStream = nullptr;
  converter = ImageDataConverterPtr();
  stream = Resource<Stream>();
  grafonImage.Release();
}

// The engine's built-in gray profile ("sGra").
constexpr uint32_t kEngineGrayCode = 0x73477261;

// Converts from the image's own profile to that of the working space. An image space without a
// profile uses the destination profile on both sides, which leaves just the change of depth, and
// its declared colour space is kept.
void ImageXObject::AttachSixteenBitConverter() {
  const ColorSpace* space = ColorSpace::Of(colorSpace);
  const HuekoProfileRef own = JPXEngineProfileOfSpace(space->grafonSpace);
  if (components != 1 && components != 3 && components != 4) ASRaise(kIEErrInvalidColorSpace);
  const Resource<ColorSpace> working = WorkingSpace(components);
  HuekoProfileRef destination = JPXEngineProfileOfSpace(ColorSpace::Of(working)->grafonSpace);
  // A gray working space is often a plain device space: the engine's own gray profile serves.
  CHuekoProfile engineGray;
  // Only one-component images get this fallback. A three or four component working space without a
  // profile goes on to raise below.
  if (!destination && components == 1 && HuekoEngineAvailable()) {
    HuekoProfileRef made = 0;
    if (auto fromCode = HuekoProc<Hueko_ProfileFromCodeProc2>(kHuekoProfileFromCode);
        fromCode && fromCode(&made, kEngineGrayCode) == 0)
      engineGray = CHuekoProfile(made);
    // The holder above and this plain reference name the same profile; if the lookup or the call
    // fails, made is still 0 and the next check raises.
    destination = made;
  }
  if (!destination) ASRaise(kIEErrInvalidColorSpace);
  const uint8_t depths[4] = {16, 16, 16, 16};
  converter = ImageDataConverterPtr(
      new MetaImageConverter(own ? own : destination, destination, depths, components, 16));
  const uint8_t eight[4] = {8, 8, 8, 8};
  converter->SetDestinationDepths(eight);
  // Samples arrive already in the working space.
  if (own) colorSpace = working;
  deliveredBits = 8;
}

void ImageXObject::ComputeSizes() {
  // Rows are padded to whole bytes. A 1-bit image 10 pixels wide needs 10 bits, so (10 + 7) / 8
  // gives 2 bytes, and 5 such rows give a total of 10. The arithmetic is 64-bit so that large
  // dimensions are caught by the test below instead of wrapping.
  const int64_t bits = int64_t{components} * deliveredBits * width;
  const int64_t row = (bits + 7) / 8;
  if (row > INT32_MAX) ASRaise(kIEErrBadImage);
  bytesPerRow = static_cast<int32_t>(row);
  totalSize = row * height;
}

ASStm ImageXObject::OpenDataStream() { return CosStreamOpenStm(imageObj, kCosOpenDecoded); }

void ImageXObject::GetInfo(ImageXObjectInfo* info) const {
  info->width = width;
  info->height = height;
  info->deliveredBits = deliveredBits;
  info->sourceBits = sourceBits;
  info->components = components;
  info->totalSize = totalSize;
  info->bytesPerRow = bytesPerRow;
  info->stream = imageObj;
}

CTesselSharedBuffer ImageXObject::ReadAllData(ASErrorCode memoryError, bool retry) {
  // An image too large for one buffer is reported with the caller's memory error, before the
  // stream is opened.
  if (totalSize > INT32_MAX) ASRaise(memoryError);
  std::unique_ptr<_t_ASStmRec, ASStmCloser> in(OpenDataStream());
  if (!in) ASRaise(kIEErrBadImage);
  return ReadAllFrom(in.get(), memoryError, retry);
}

// Reads exactly totalSize bytes from the stream's current position and does not close it; the
// caller keeps ownership. Bytes beyond totalSize are left unread.
CTesselSharedBuffer ImageXObject::ReadAllFrom(ASStm in, ASErrorCode memoryError, bool retry) {
  // Samples up to 64 MB get their whole buffer at once: its pages take memory only as the data
  // fills them, so a forged size costs address space alone, and growing the buffer held up to
  // twice the samples at once (a page's 2 MB stencil mask took 4.3 MB while it was read). A
  // larger buffer grows with the data read, so a forged size costs only what is delivered.
  constexpr size_t kWholeAtOnce = size_t{64} << 20;
  const size_t total = static_cast<size_t>(totalSize);
  // A total of 5 MB starts with a capacity of 5 MB. A total of 100 MB starts at 65536 bytes and
  // doubles to 131072, 262144 and so on, with the last step cut to the total.
  size_t capacity = std::min<size_t>(total, total <= kWholeAtOnce ? kWholeAtOnce : 65536),
         filled = 0;
  // An image of zero bytes still allocates one byte, so a null result can be read as a failed
  // allocation.
  auto* data = static_cast<uint8_t*>(ASMalloc(std::max<size_t>(capacity, 1)));
  if (!data && retry) {
    IEResCachePurgeProc(static_cast<ASSize>(capacity), nullptr);
    data = static_cast<uint8_t*>(ASMalloc(std::max<size_t>(capacity, 1)));
  }
  if (!data) ASRaise(memoryError);
  try {
    while (filled < total) {
      if (filled == capacity) {
        // Capping at the total keeps the buffer from outgrowing the image, and since filled is
        // below total here, each step adds at least one byte.
        const size_t grown = std::min(total, capacity * 2);
        void* bigger = ASRealloc(data, grown);
        if (!bigger && retry) {
          IEResCachePurgeProc(static_cast<ASSize>(grown), nullptr);
          bigger = ASRealloc(data, grown);
        }
        if (!bigger) ASRaise(memoryError);
        data = static_cast<uint8_t*>(bigger);
        capacity = grown;
      }
      // One request is limited to 1 GB and to the free part of the buffer. The stream may return
      // less, and the loop then asks for the rest.
      const uint32_t want = static_cast<uint32_t>(std::min<size_t>(capacity - filled, 1u << 30));
      const uint32_t got = ASStmRead(data + filled, 1, want, in);
      if (got == 0) ASRaise(kIEErrBadImage);
      filled += got;
    }
  } catch (...) {
    // Covers short data, failed growth and errors raised by the stream itself, so the partly
    // filled block is not lost.
    ASFree(data);
    throw;
  }
  TesselSharedBuff made = TesselSharedBuffNew(total, data, FreeData, 0);
  if (!made) {
    // No shared buffer exists to own the block, so it is freed here before raising.
    ASFree(data);
    ASRaise(memoryError);
  }
  return CTesselSharedBuffer(made);
}

CTesselContainerRef ImageXObject::GrayBaseSpace() {
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(kIEFamilyGray, false, true, false, false, false);
  if (space.Empty()) ASRaise(kIEErrBadImage);
  return space;
}

// Exactly one data source is used: a non-null producer wins, otherwise the buffer is passed. On
// success the result is stored in grafonImage and tracked for the resource cache.
void ImageXObject::MakeGrafonImage(const CTesselContainerRef& space, int32_t bitsPerPixel,
                                   const CTesselSharedBuffer* buffer,
                                   const CTesselContainerRef* producer, int32_t encoding,
                                   const float* decodeRanges, const void* key, TesselContainer opi,
                                   const float* matte, int32_t byteWidth) {
  // The default width covers the image's own components only. A caller that adds an alpha sample
  // to each pixel has to pass its own row size.
  if (byteWidth < 0) byteWidth = bytesPerRow;
  TesselContainer made = nullptr;
  if (producer) {
    made = GrafonNewImageProducer(
        space.Get(), producer->Get(), reinterpret_cast<intptr_t>(bounds), bitsPerPixel, byteWidth,
        encoding, reinterpret_cast<intptr_t>(decodeRanges), opi, reinterpret_cast<intptr_t>(matte));
  } else {
    made = GrafonNewImage(space.Get(), reinterpret_cast<intptr_t>(bounds), bitsPerPixel,
                          buffer ? buffer->Get() : nullptr, byteWidth, encoding,
                          reinterpret_cast<intptr_t>(decodeRanges), reinterpret_cast<intptr_t>(key),
                          opi, reinterpret_cast<intptr_t>(matte));
  }
  if (!made) ASRaise(kIEErrBadImage);
  grafonImage.InitGrafonImage(made);
  CTesselContainerRef creation;
  // The holder is attached before the emptiness test, so a raise there also unwinds through it.
  creation.Attach(made, true);
  if (grafonImage.Empty()) ASRaise(kIEErrBadImage);
  TrackGrafonImage();
}

void ImageXObject::TrackGrafonImage() {
  // An image is bound to its cache entry only while cache binding is switched on; otherwise this
  // does nothing.
  if (IEResCacheBindingEnabled() && !grafonImage.Empty()) BindContainer(grafonImage.Get());
}

// ---- ColorImageXObject ----

ColorImageXObject::ColorImageXObject(const CacheKey& key) : ImageXObject(key, false) {
  // The guard exists for colorKey, a raw block that would leak because this class's destructor
  // does not run when its constructor raises. The base part is complete by now and cleans up on
  // its own.
  try {
    const CosObj dict = CosStreamDict(imageObj);
    const CosObj intentObj = CosDictGetByString(dict, "Intent");
    if (CosObjGetType(intentObj) == CosName) {
      hasIntent = 1;
      intent = RenderingIntentCode(ASAtomGetString(CosNameValue(intentObj)));
    }

    const CosObj opiObj = CosDictGetByString(dict, "OPI");
    if (CosObjGetType(opiObj) == CosDict) opi = GrafonOPIFromDict(opiObj);

    const CosObj inDataObj = CosDictGetByString(dict, "SMaskInData");
    int32_t inData = 0;
    if (CosObjGetType(inDataObj) != CosNull) inData = CosIntegerValue(inDataObj);
    // Without the entry the value is 0, no alpha in the image data. Values 1 and 2 take alpha from
    // the image's own stream, so together with a separate SMask stream they raise below.
    if (inData < 0 || inData > 2) ASRaise(kIEErrBadImage);
    const CosObj smaskObj = CosDictGetByString(dict, "SMask");
    const bool hasSMask = CosObjGetType(smaskObj) == CosStream;
    if (hasSMask && inData != 0) ASRaise(kIEErrBadImage);

    const ColorSpace* space = ColorSpace::Of(colorSpace);
    // Mask is looked at only when there is no soft mask of either kind, so a soft mask takes
    // precedence over both a stencil and a colour key.
    if (!hasSMask && inData == 0) {
      const CosObj maskEntry = CosDictGetByString(dict, "Mask");
      if (CosObjGetType(maskEntry) == CosStream) {
        mask = ImageXObjectResource(maskEntry);
      } else if (CosObjGetType(maskEntry) == CosArray) {
        const int32_t n = CosArrayLength(maskEntry);
        if (n % 2 != 0 || n / 2 != components) ASRaise(kIEErrBadImage);
        colorKey = static_cast<uint8_t*>(ASMalloc(static_cast<size_t>(n)));
        if (!colorKey) ASRaise(kASErrNoMemory);
        for (int32_t i = 0; i < components; ++i) {
          // The array comes as min and max per component and is regrouped. For RGB, 10 20 30 40 50
          // 60 is stored as 10 30 50 20 40 60.
          colorKey[i] = static_cast<uint8_t>(CosIntegerValue(CosArrayGet(maskEntry, 2 * i)));
          colorKey[components + i] =
              static_cast<uint8_t>(CosIntegerValue(CosArrayGet(maskEntry, 2 * i + 1)));
        }
      }
    } else {
      // With SMaskInData the same stream object is read a second time, as a soft mask. An empty
      // matte leaves the handle in place and the colour image is built by the ordinary path
      // further down.
      softMask = Resource<SoftMaskImage>(hasSMask ? smaskObj : imageObj);
      SoftMaskImage* soft = SoftMaskImage::Of(softMask);
      if (!soft) ASRaise(kIEErrBadImage);
      if (!soft->matte.empty()) {
        // Alpha and colour are interleaved pixel by pixel, so a matted mask must match the image's
        // size exactly and give one matte value per component.
        if (static_cast<int32_t>(soft->matte.size()) != components || soft->width != width ||
            soft->height != height)
          ASRaise(kIEErrBadImage);
        // The matte is written in the declared colour space, but the converter delivers samples in
        // another, so the matte has to follow them. If the conversion reports failure the values
        // stay as they were.
        if (converter.get() && CosDictKnownByString(dict, "ColorSpace")) {
          const Resource<ColorSpace> declared(CosDictGetByString(dict, "ColorSpace"));
          CTesselContainerRef options;
          options.Attach(GrafonNewDictionary(), true);
          std::vector<float> converted(soft->matte.size());
          if (ColorSpace::Of(declared)->grafonSpace.ColorSpaceConvertOneColor(
                  soft->matte.data(), space->grafonSpace, converted.data(), options))
            soft->matte = converted;
        }
        float ranges[64] = {};
        const int32_t count = space->GetComponentRanges(ranges);
        for (int32_t i = 0; i < components && i < count; ++i) {
          // Taking the minimum and maximum accepts a range given in either order.
          const float lo = std::min(ranges[2 * i], ranges[2 * i + 1]);
          const float hi = std::max(ranges[2 * i], ranges[2 * i + 1]);
          if (soft->matte[i] < lo || soft->matte[i] > hi) ASRaise(kIEErrBadImage);
        }
        // Alpha travels inside the image: colour samples premultiplied, alpha first.
        const CTesselContainerRef producer = NewImageDataProducer(this, soft);
        CTesselContainerRef premattedSpace;
        const HuekoProfileRef profile = JPXEngineProfileOfSpace(space->grafonSpace);
        if (profile) {
          CTesselContainerRef grafonProfile;
          space->grafonSpace.ColorSpaceGetProfile(grafonProfile);
          premattedSpace.InitNewGrafonColorSpace(grafonProfile, true, false, false, false, true);
        } else {
          premattedSpace.InitNewGrafonBaseColorSpace(GrafonBaseFamilyOf(space->grafonSpace), true,
                                                     false, false, false, true);
        }
        if (premattedSpace.Empty()) ASRaise(kIEErrBadImage);
        // Pairs follow the sample order, alpha first. For RGB, slots 0 and 1 hold the mask's pair
        // and slots 2 to 7 the image's; the full 32 components fill all 66 entries.
        premattedDecode_[0] = soft->decode[0];
        premattedDecode_[1] = soft->decode[1];
        std::copy(decode, decode + 2 * std::min(components, 32), premattedDecode_ + 2);
        // An 8-bit RGB image has (3 + 1) * 8 = 32 bits per pixel, so 100 pixels take 400 bytes a
        // row where bytesPerRow says 300.
        const int32_t bitsPerPixel = (components + 1) * deliveredBits;
        const int64_t byteWidth = (int64_t{bitsPerPixel} * width + 7) / 8;
        if (byteWidth > INT32_MAX) ASRaise(kIEErrBadImage);
        MakeGrafonImage(premattedSpace, bitsPerPixel, nullptr, &producer, 0, premattedDecode_,
                        nullptr, opi.Get(), soft->matte.data(), static_cast<int32_t>(byteWidth));
        // The alpha is now part of the image itself. A softMask still set after construction
        // therefore means a mask that was not merged.
        softMask = Resource<SoftMaskImage>();
        return;
      }
    }

    const int32_t bitsPerPixel = components * deliveredBits;
    // The choice is by decoded size: 64 by 64 pixels of 8-bit gray is 4096 bytes and goes to a
    // producer, 63 by 64 is 4032 and is read now. Sixteen-bit sources use a producer at whatever
    // size.
    if (totalSize >= kImageBufferLimit || sourceBits == 16) {
      const CTesselContainerRef producer = NewImageDataProducer(this, nullptr);
      MakeGrafonImage(space->grafonSpace, bitsPerPixel, nullptr, &producer,
                      sourceBits == 16 ? 0x800 : 0, decode, colorKey, opi.Get(), nullptr);
    } else {
      CTesselSharedBuffer data;
      ReadAtOnce(data);
      MakeGrafonImage(space->grafonSpace, bitsPerPixel, &data, nullptr, 0, decode, colorKey,
                      opi.Get(), nullptr);
    }
  } catch (...) {
    ASFree(colorKey);
    colorKey = nullptr;
    throw;
  }
}

// Meant for small images: the caller sends totals of kImageBufferLimit or more to a producer. The
// result has exactly totalSize bytes, converted when the image has a converter.
void ColorImageXObject::ReadAtOnce(CTesselSharedBuffer& out) {
  const size_t total = static_cast<size_t>(totalSize);
  auto* data = static_cast<uint8_t*>(ASMalloc(std::max<size_t>(total, 1)));
  if (!data) ASRaise(kIEErrBadImage);
  uint8_t* scratch = nullptr;
  try {
    std::unique_ptr<_t_ASStmRec, ASStmCloser> in(OpenDataStream());
    if (!in) ASRaise(kIEErrBadImage);
    uint8_t* target = data;
    int64_t need = totalSize;
    if (converter.get()) {
      // The stream holds samples in the converter's source layout, so the amount to read differs
      // from totalSize. They go to a scratch block and are converted into data afterwards.
      need = converter->SourceSize(totalSize);
      if (need <= 0 || need > INT32_MAX) ASRaise(kIEErrBadImage);
      scratch = static_cast<uint8_t*>(ASMalloc(static_cast<size_t>(need)));
      if (!scratch) ASRaise(kASErrNoMemory);
      target = scratch;
    }
    int64_t filled = 0;
    while (filled < need) {
      const uint32_t got =
          ASStmRead(target + filled, 1, static_cast<uint32_t>(need - filled), in.get());
      if (got == 0) ASRaise(kIEErrBadImage);
      filled += got;
    }
    if (scratch) {
      if (converter->Convert(scratch, data, width * height, 0) != 0) ASRaise(kIEErrBadImage);
      ASFree(scratch);
      // Cleared after the free so that the handler below cannot free the block twice.
      scratch = nullptr;
    }
  } catch (...) {
    ASFree(scratch);
    ASFree(data);
    throw;
  }
  TesselSharedBuff made = TesselSharedBuffNew(total, data, FreeData, 0);
  if (!made) {
    ASFree(data);
    ASRaise(kIEErrBadImage);
  }
  out = CTesselSharedBuffer(made);
}

ColorImageXObject::~ColorImageXObject() {
  ASFree(colorKey);
  colorKey = nullptr;
  mask = Resource<ImageXObject>();
  softMask = Resource<SoftMaskImage>();
}

// ---- ImageMaskXObject ----

ImageMaskXObject::ImageMaskXObject(const CacheKey& key) : ImageXObject(key, true) {
  const CosObj dict = CosStreamDict(imageObj);
  // A stencil mask cannot itself be masked, so the presence of either entry is an error whatever
  // its value.
  if (CosDictKnownByString(dict, "SMask") || CosDictKnownByString(dict, "Mask"))
    ASRaise(kIEErrBadImage);
  // Samples are read in full at any size, and a failed allocation gets a second try after a cache
  // purge. One component of one bit makes 1 bit per pixel.
  const CTesselSharedBuffer data = ReadAllData(kASErrNoMemory, true);
  MakeGrafonImage(GrayBaseSpace(), 1, &data, nullptr, 0, decode, nullptr, nullptr, nullptr);
}

// ---- SoftMaskImage ----

SoftMaskImage::SoftMaskImage(const CacheKey& key) : ImageXObject(key, false) {
  const CosObj dict = CosStreamDict(imageObj);
  const CosObj inDataObj = CosDictGetByString(dict, "SMaskInData");
  if (CosObjGetType(inDataObj) != CosNull) {
    // The base constructor sized the record for the colour samples. The count is kept for the
    // matte, then the record shrinks to one alpha component: at 8 bits, 100 by 50 RGB goes from
    // 15000 bytes to 5000.
    const int32_t colorComponents = components;
    components = 1;
    ComputeSizes();
    if (CosIntegerValue(inDataObj) == 2) {
      // Premultiplied alpha: every colour component is matted against black.
      matte.assign(static_cast<size_t>(colorComponents), 0.0f);
      // Set before the producer is made, since the producer receives this object and works from
      // its fields.
      jpxAlpha = 1;
      const CTesselContainerRef producer = NewImageDataProducer(this, nullptr);
      MakeGrafonImage(GrayBaseSpace(), deliveredBits, nullptr, &producer, 0, decode, nullptr,
                      nullptr, nullptr);
      return;
    }
    if (totalSize > INT32_MAX) ASRaise(kASErrNoMemory);
    if (!jpxStream || !JPXSelectAlpha(jpxStream)) ASRaise(kIEErrBadImage);
    // The alpha is taken at 8 bits per sample whatever the colour depth was, so the sizes are
    // computed again before they set how much ReadAllFrom reads.
    deliveredBits = 8;
    ComputeSizes();
    CTesselSharedBuffer data;
    try {
      data = ReadAllFrom(jpxStream, kIEErrBadImage, false);
    } catch (...) {
      ASStmClose(jpxStream);
      // The base destructor runs after this raise and closes a non-null stream, so the handle must
      // be cleared to avoid a second close.
      jpxStream = nullptr;
      throw;
    }
    ASStmClose(jpxStream);
    jpxStream = nullptr;
    MakeGrafonImage(GrayBaseSpace(), deliveredBits, &data, nullptr, 0, decode, nullptr, nullptr,
                    nullptr);
    return;
  }
  const CosObj maskObj = CosDictGetByString(dict, "ImageMask");
  if (CosDictKnownByString(dict, "SMask") || CosDictKnownByString(dict, "Mask") ||
      (CosObjGetType(maskObj) == CosBoolean && CosBooleanValue(maskObj)))
    ASRaise(kIEErrBadImage);
  // Only the plain name DeviceGray is accepted; an array or another gray space raises.
  if (!NameIs(CosDictGetByString(dict, "ColorSpace"), "DeviceGray")) ASRaise(kIEErrBadImage);
  const CosObj matteObj = CosDictGetByString(dict, "Matte");
  if (CosObjGetType(matteObj) == CosArray) {
    // The length is not checked here because the parent image's component count is unknown.
    // ColorImageXObject compares the two when it uses the mask.
    const int32_t n = CosArrayLength(matteObj);
    for (int32_t i = 0; i < n; ++i) {
      const CosObj item = CosArrayGet(matteObj, i);
      if (CosObjGetType(item) != CosInteger && CosObjGetType(item) != CosReal)
        ASRaise(kIEErrBadImage);
      matte.push_back(CosFloatValue(item));
    }
    // With a matte the samples are left to a producer, as the parent image reads alpha and colour
    // together.
    const CTesselContainerRef producer = NewImageDataProducer(this, nullptr);
    MakeGrafonImage(GrayBaseSpace(), components * deliveredBits, nullptr, &producer, 0, decode,
                    nullptr, nullptr, nullptr);
    return;
  }
  const CTesselSharedBuffer data = ReadAllData(kASErrNoMemory, false);
  MakeGrafonImage(GrayBaseSpace(), components * deliveredBits, &data, nullptr, 0, decode, nullptr,
                  nullptr, nullptr);
}

// ---- Factories ----

namespace {
// Atomic because the setting is shared by the whole process and may be replaced while another
// thread is building an image.
std::atomic<ImageProducerMaker> gProducerMaker{nullptr};
}  // namespace

void ImageSetProducerMaker(ImageProducerMaker maker) { gProducerMaker = maker; }

CTesselContainerRef NewImageDataProducer(ImageXObject* image, SoftMaskImage* softMask) {
  // Loaded once, so the null test and the call use the same maker even if it is changed in
  // between.
  const ImageProducerMaker maker = gProducerMaker.load();
  CTesselContainerRef made = maker ? maker(image, softMask) : ImageBuiltInProducer(image, softMask);
  if (made.Empty()) ASRaise(kIEErrBadImage);
  return made;
}

CachedRes* ImageXObjectBuild(CosObj obj, const CacheKey& key) {
  if (CosObjGetType(obj) != CosStream) ASRaise(kIEErrBadImage);
  const CosObj maskObj = CosDictGetByString(CosStreamDict(obj), "ImageMask");
  // Only a true boolean selects the mask class; an entry of another type is treated as absent and
  // gives a colour image.
  if (CosObjGetType(maskObj) == CosBoolean && CosBooleanValue(maskObj))
    return new ImageMaskXObject(key);
  return new ColorImageXObject(key);
}

Resource<ImageXObject> ImageXObjectResource(CosObj obj) {
  const CacheKey key(obj, Atom("I"));
  if (CachedRes* hit = CachedRes::Find(key)) return Resource<ImageXObject>(hit);
  CachedRes* made = ImageXObjectBuild(obj, key);
  // The handle takes its reference before the creation reference is dropped, so the new object
  // stays alive between the two steps.
  Resource<ImageXObject> handle(made);
  made->Release();
  return handle;
}

CachedRes* ResourceKind<SoftMaskImage>::Build(CosObj obj, const CacheKey& key, const IPMachine*) {
  if (CosObjGetType(obj) != CosStream) ASRaise(kIEErrBadImage);
  return new SoftMaskImage(key);
}

// Goes through the same builder as ImageXObjectResource, so both routes choose between mask and
// colour image in the same way.
CachedRes* ResourceKind<ImageXObject>::Build(CosObj stream, const CacheKey& key, const IPMachine*) {
  return ImageXObjectBuild(stream, key);
}
