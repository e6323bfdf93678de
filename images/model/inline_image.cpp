// Inline images: their dictionaries with abbreviated keys, colour spaces, data and EI check.
#include "images/model/inline_image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "cos/cos_lexer.h"
#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "cos/cos_typed_values.h"
#include "frame/grafon/grafon_creators.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_rendering_intent.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"

namespace {

// Turns an inline image's dictionary and the stream bytes after it into a graphics-manager image.
// The base constructor takes size and serial; a derived constructor then settles depth, colour
// space and row size, fills data through InlineImageReadData and ends in MakeImage, which hands
// data to a shared buffer. The order is fixed: dataSize needs the component count, and reading
// needs dataSize. Until MakeImage takes it, data is a raw block that the derived constructors free
// on a raise. InlineImageSkip builds the same objects only to move the stream past the EI.
constexpr ASErrorCode kCosErrBadFilterData = 0x20010009;

// Shared by every thread: each inline image built takes the next value.
std::atomic<uint32_t> gSerial{0};

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// The abbreviated key's value, else the full key's.
CosObj Entry(CosObj dict, const char* abbreviation, const char* full) {
  // The abbreviation wins when a dictionary carries both keys. A null abbreviation goes straight
  // to the full key, and the result is a null object when neither is there.
  if (abbreviation) {
    const CosObj value = CosDictGetByString(dict, abbreviation);
    if (!CosObjIsNull(value)) return value;
  }
  return CosDictGetByString(dict, full);
}

// Names are compared as atoms, so the match is exact and case-sensitive.
bool NameIn(ASAtom name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == Atom(n)) return true;
  return false;
}

// The component count of a device base name of an inline Indexed space, 0 for any other.
int32_t IndexedBase(ASAtom name, const char** full) {
  // The long name is handed back because the Indexed array built later is written with it, even
  // when the content said G, RGB or CMYK. For an unknown name *full is left untouched.
  if (NameIn(name, {"DeviceGray", "G"})) {
    *full = "DeviceGray";
    return 1;
  }
  if (NameIn(name, {"DeviceRGB", "RGB"})) {
    *full = "DeviceRGB";
    return 3;
  }
  if (NameIn(name, {"DeviceCMYK", "CMYK"})) {
    *full = "DeviceCMYK";
    return 4;
  }
  return 0;
}

// Release procedure for the shared buffer made in MakeImage; it matches the ASMalloc that
// InlineImageReadData used.
void FreeData(void* data) { ASFree(data); }

}  // namespace

// Returns the last serial handed out: 0 before the first image, and the next image built gets this
// value plus one.
uint32_t InlineImagePeekSerial() { return gSerial.load(); }

bool InlineImageIsMask(CosObj dict) {
  const CosObj value = Entry(dict, "IM", "ImageMask");
  // A value that is not a boolean counts as false, so such an image is built as a colour image.
  return CosObjGetType(value) == CosBoolean && CosBooleanValue(value);
}

CosObj InlineImageFindResources(CosObj owner) {
  // Parent chains are bounded so a loop cannot hold the walk.
  for (int32_t depth = 0; depth < 256 && CosObjGetType(owner) == CosDict; ++depth) {
    const CosObj resources = CosDictGetByString(owner, "Resources");
    // The nearest Resources wins outright; entries of an outer one are not merged in.
    if (!CosObjIsNull(resources)) return resources;
    owner = CosDictGetByString(owner, "Parent");
  }
  // A form is a stream, so the walk above stops at it and its Resources come from the stream's
  // dictionary. An owner that is neither dictionary nor stream gives a null object, as does a
  // chain longer than 256.
  if (CosObjGetType(owner) == CosStream)
    return CosDictGetByString(CosStreamDict(owner), "Resources");
  return CosNewNull();
}

// ---- InlineImage ----

InlineImage::InlineImage() { isInline = 1; }

InlineImage::InlineImage(const InlineImageConstruction& record) : dictRef(record.dict) {
  // fetch_add returns the value before the addition, so the first image gets 1, and 0 stays the
  // mark of an image made by the default constructor.
  serial = gSerial.fetch_add(1) + 1;
  isInline = 1;
  imageObj = record.dict;
  const CosObj w = Entry(record.dict, "W", "Width");
  const CosObj h = Entry(record.dict, "H", "Height");
  // Width and height have no default. A raise here comes before the derived constructor's try
  // block, when no data has been allocated yet.
  if (CosObjIsNull(w) || CosObjIsNull(h)) ASRaise(kIEErrBadImage);
  width = CosIntegerValuePositive(w);
  height = CosIntegerValuePositive(h);
  const CosObj interp = Entry(record.dict, "I", "Interpolate");
  // Interpolation is on only for a boolean true; a missing or mistyped entry turns it off.
  interpolate = CosObjGetType(interp) == CosBoolean && CosBooleanValue(interp) ? 1 : 0;
  SetGeometry();
}

// Does not free data. By the time a finished image is destroyed, the block belongs to dataHolder,
// which goes with the members after this body.
InlineImage::~InlineImage() {
  grafonImage.Release();
  colorSpace = Resource<ColorSpace>();
}

// Accepts a name or an Indexed array, builds the space, then copies family, component count and
// the space into the image. A value of another type returns with the image unchanged, so the
// caller has to check colorSpace afterwards.
void InlineImageResolveColorSpace(InlineImage* image, CosObj value, CosObj resources) {
  const CosType type = CosObjGetType(value);
  Resource<ColorSpace> resolved;
  if (type == CosName) {
    const ASAtom name = CosNameValue(value);
    if (name == Atom("G") || name == Atom("DeviceGray")) {
      resolved = Resource<ColorSpace>(IEThreadColorSpaceName("DeviceGray"));
    } else if (name == Atom("RGB") || name == Atom("DeviceRGB")) {
      resolved = Resource<ColorSpace>(IEThreadColorSpaceName("DeviceRGB"));
    } else if (name == Atom("CMYK") || name == Atom("DeviceCMYK")) {
      resolved = Resource<ColorSpace>(IEThreadColorSpaceName("DeviceCMYK"));
    } else {
      // A name that is not a device name must be a key of the resources' ColorSpace dictionary;
      // without resources or without that key the image is refused.
      const CosObj spaces = CosObjGetType(resources) == CosDict
                                ? CosDictGetByString(resources, "ColorSpace")
                                : CosNewNull();
      const CosObj named =
          CosObjGetType(spaces) == CosDict ? CosDictGet(spaces, name) : CosNewNull();
      if (CosObjIsNull(named)) ASRaise(kIEErrInvalidColorSpace);
      resolved = Resource<ColorSpace>(named);
    }
  } else if (type == CosArray) {
    // Elements past the fourth are ignored.
    if (CosArrayLength(value) < 4) ASRaise(kIEErrInvalidColorSpace);
    const CosObj kind = CosArrayGet(value, 0);
    if (CosObjGetType(kind) != CosName || !NameIn(CosNameValue(kind), {"Indexed", "I"}))
      ASRaise(kIEErrInvalidColorSpace);
    const CosObj base = CosArrayGet(value, 1);
    const char* baseName = nullptr;
    // The base must be a device name written directly in the array. A named resource or an array
    // as base leaves n at 0 and raises.
    const int32_t n =
        CosObjGetType(base) == CosName ? IndexedBase(CosNameValue(base), &baseName) : 0;
    if (n == 0) ASRaise(kIEErrInvalidColorSpace);
    const CosObj hivalObj = CosArrayGet(value, 2);
    if (CosObjGetType(hivalObj) != CosInteger) ASRaise(kIEErrInvalidColorSpace);
    const int32_t hival = CosIntegerValue(hivalObj);
    if (hival < 0 || hival > 255) ASRaise(kIEErrInvalidColorSpace);
    const CosObj lookup = CosArrayGet(value, 3);
    if (CosObjGetType(lookup) != CosString) ASRaise(kIEErrInvalidColorSpace);
    ASInt32 length = 0;
    const char* bytes = CosStringValue(lookup, &length);
    // The table must hold exactly one byte per component for each index from 0 to hival. With
    // DeviceRGB and hival 15 that is 3 * 16 = 48 bytes; 47 or 49 both raise.
    if (length != n * (hival + 1)) ASRaise(kIEErrInvalidColorSpace);
    // Made in the image's document without marking it changed.
    const CosDoc doc = CosObjGetDoc(value);
    // Creating objects can mark the document as changed. The flag is put back only if it was clear
    // before, so real earlier edits stay recorded.
    const ASBool wasDirty = CosDocIsDirty(doc);
    const CosObj indexed = CosNewArray(doc, 0, 4);
    CosArrayPut(indexed, 0, CosNewNameFromString(doc, 0, "Indexed"));
    CosArrayPut(indexed, 1, CosNewNameFromString(doc, 0, baseName));
    CosArrayPut(indexed, 2, CosNewInteger(doc, 0, hival));
    CosArrayPut(indexed, 3, CosNewString(doc, 0, bytes, length));
    if (!wasDirty) CosDocSetDirty(doc, 0);
    resolved = Resource<ColorSpace>(indexed);
  } else {
    // Not an error here: InlineColorImage finds colorSpace unset and raises kIEErrBadImage itself.
    return;
  }
  const ColorSpace* space = ColorSpace::Of(resolved);
  if (!space) ASRaise(kIEErrInvalidColorSpace);
  image->family = space->GetFamily();
  // A Pattern space has no sample values an image could supply.
  if (image->family == Atom("Pattern")) ASRaise(kIEErrBadImage);
  image->components = space->NumComponents();
  image->colorSpace = resolved;
}

void InlineImageReadData(InlineImage* image, const InlineImageConstruction& record) {
  // Bounds the total before any allocation. Each row already fits 32 bits, but rows times height
  // may not.
  if (image->dataSize > INT32_MAX) ASRaise(kASErrNoMemory);
  // Taken before the decoding stream is opened, since this is the position from which both
  // dataStart and dataConsumed are counted.
  const int64_t start = record.stream->Tell();
  if (record.dataStart) *record.dataStart = start;
  try {
    ASIOStm in = CosOpenDecodedStm(record.dict, CosNewNull(), 1, record.stream, 1);
    // The buffer grows with what arrives, so a forged size costs only the bytes delivered.
    const size_t total = static_cast<size_t>(image->dataSize);
    // For a total of 200000 bytes the capacity goes 65536, 131072, 200000: it doubles but is never
    // larger than the total.
    size_t capacity = std::min<size_t>(total, 65536);
    // At least one byte is asked for, so a null result can only mean that memory ran out.
    image->data = static_cast<uint8_t*>(ASMalloc(std::max<size_t>(capacity, 1)));
    if (!image->data) ASRaise(kASErrNoMemory);
    image->dataBytes = 0;
    while (image->dataBytes < total) {
      if (image->dataBytes == capacity) {
        const size_t grown = std::min(total, capacity * 2);
        void* bigger = ASRealloc(image->data, grown);
        // image->data still holds the old block at this point, so the constructor's catch can free
        // it.
        if (!bigger) ASRaise(kASErrNoMemory);
        image->data = static_cast<uint8_t*>(bigger);
        capacity = grown;
      }
      // The buffer was grown above if it was full, so want is at least 1; the cap keeps it within
      // int32_t.
      const int32_t want =
          static_cast<int32_t>(std::min<size_t>(capacity - image->dataBytes, 1u << 30));
      in->Read(image->data + image->dataBytes, want);
      // A read may deliver less than asked, so the loop goes on until one delivers nothing.
      if (in->lastCount <= 0) break;
      image->dataBytes += static_cast<size_t>(in->lastCount);
    }
    // Called before the length check, so the callback also sees the bytes of an image that is then
    // refused as too short.
    if (record.callback)
      record.callback(image->data, static_cast<ASInt64>(image->dataBytes), record.clientData);
    if (image->dataBytes < total) ASRaise(kIEErrInlineShortData);
  } catch (...) {
    // Only the bad-filter code is translated to an inline-image error; other errors, including one
    // raised by the callback, pass through unchanged. The data block is left for the derived
    // constructor to free.
    const ASErrorCode code = ASErrorFromCurrentException();
    if (code == kCosErrBadFilterData) ASRaise(kIEErrUnknownFilter);
    throw;
  }
  // Measured before the EI is read, so the count does not include it.
  if (record.dataConsumed) *record.dataConsumed = record.stream->Tell() - start;
  CosToken token;
  // One stray token between the data and the EI is tolerated: "x EI" is accepted, "x y EI" raises.
  for (int tries = 0; tries < 2; ++tries) {
    CosReadToken(record.stream, 1, token);
    if (token.kind == kCosTokenText && std::strcmp(token.Text(), "EI") == 0) return;
  }
  ASRaise(kIEErrExpectedEI);
}

void InlineImage::MakeImage(const CTesselContainerRef& space, int32_t bitsPerPixel) {
  // From here the shared buffer owns the block and releases it through FreeData.
  TesselSharedBuff made0 = TesselSharedBuffNew(static_cast<size_t>(dataSize), data, FreeData, 0);
  if (!made0) ASRaise(kASErrNoMemory);
  dataHolder = CTesselSharedBuffer(made0);
  // Cleared so that the derived constructor's catch cannot free the block a second time if a later
  // step raises.
  data = nullptr;
  TesselContainer made = GrafonNewImage(space.Get(), reinterpret_cast<intptr_t>(bounds),
                                        bitsPerPixel, dataHolder.Get(), bytesPerRow, 0,
                                        reinterpret_cast<intptr_t>(decode), 0, nullptr, 0);
  if (!made) ASRaise(kIEErrBadImage);
  grafonImage.InitGrafonImage(made);
  CTesselContainerRef creation;
  creation.Attach(made, true);
  if (grafonImage.Empty()) ASRaise(kIEErrBadImage);
}

// ---- InlineColorImage ----

InlineColorImage::InlineColorImage(const InlineImageConstruction& record) : InlineImage(record) {
  try {
    const CosObj bpcObj = Entry(record.dict, "BPC", "BitsPerComponent");
    const int32_t bpc = CosIntegerValuePositive(bpcObj);
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8) ASRaise(kIEErrBadImage);
    deliveredBits = sourceBits = bpc;
    const CosObj cs = Entry(record.dict, "CS", "ColorSpace");
    // CS is required for a colour image, unlike for a mask.
    if (CosObjIsNull(cs)) ASRaise(kIEErrBadImage);
    InlineImageResolveColorSpace(this, cs, record.resources);
    const ColorSpace* space = ColorSpace::Of(colorSpace);
    if (!space || components < 1) ASRaise(kIEErrBadImage);
    // Rows are padded to whole bytes. Width 5 with 3 components of 4 bits is 60 bits, and (60 + 7)
    // / 8 gives 8 bytes. The 64-bit product keeps a huge width from overflowing before the check
    // below.
    const int64_t row = (int64_t{width} * components * bpc + 7) / 8;
    if (row > INT32_MAX) ASRaise(kASErrNoMemory);
    bytesPerRow = static_cast<int32_t>(row);
    dataSize = row * height;
    ReadDecode(Entry(record.dict, "D", "Decode"), false);
    // Intent is looked up by its full name only; it has no abbreviation here.
    const CosObj intentObj = CosDictGetByString(record.dict, "Intent");
    if (CosObjGetType(intentObj) == CosName) {
      hasIntent = 1;
      intent = RenderingIntentCode(ASAtomGetString(CosNameValue(intentObj)));
    }
    InlineImageReadData(this, record);
    MakeImage(space->grafonSpace, components * bpc);
  } catch (...) {
    // When a constructor throws, only the base destructor runs, and that one does not free data.
    ASFree(data);
    data = nullptr;
    throw;
  }
}

// ---- InlineImageMask ----

InlineImageMask::InlineImageMask(const InlineImageConstruction& record) : InlineImage(record) {
  try {
    imageMask = 1;
    components = 1;
    deliveredBits = sourceBits = 1;
    const CosObj bpcObj = Entry(record.dict, "BPC", "BitsPerComponent");
    // BitsPerComponent may be left out of a mask, but if given it must be 1.
    if (!CosObjIsNull(bpcObj) && CosIntegerValuePositive(bpcObj) != 1) ASRaise(kIEErrMaskDepth);
    const CosObj cs = Entry(record.dict, "CS", "ColorSpace");
    // A colour space on a mask is accepted only when it is DeviceGray or G, which changes nothing.
    if (!CosObjIsNull(cs) &&
        !(CosObjGetType(cs) == CosName && NameIn(CosNameValue(cs), {"DeviceGray", "G"})))
      ASRaise(kIEErrBadImage);
    // One bit per pixel, padded to bytes: width 9 gives (9 + 7) / 8 = 2.
    bytesPerRow = static_cast<int32_t>((int64_t{width} + 7) / 8);
    dataSize = int64_t{bytesPerRow} * height;
    ReadDecode(Entry(record.dict, "D", "Decode"), false);
    InlineImageReadData(this, record);
    CTesselContainerRef own;
    // With the caller's maskSpace, the first mask fills it and later masks reuse the same space;
    // otherwise own serves this mask alone.
    CTesselContainerRef& gray = record.maskSpace ? *record.maskSpace : own;
    if (gray.Empty())
      gray.InitNewGrafonBaseColorSpace(kIEFamilyGray, false, true, false, false, false);
    if (gray.Empty()) ASRaise(kIEErrBadImage);
    MakeImage(gray, 1);
  } catch (...) {
    ASFree(data);
    data = nullptr;
    throw;
  }
}

// ---- Stepping over an inline image ----

void InlineImageSkip(ASIOStm stream, CosDoc cosDoc, CosObj resources, ASInt32* dataStart,
                     ASInt64* dataLength, CosObj* dict, InlineImageDataProc dataProc,
                     void* clientData) {
  const CosObj parsed = CosParseInlineImageDict(cosDoc, stream);
  // Handed over before the image is built, so the caller has the dictionary even if reading the
  // data raises.
  if (dict) *dict = parsed;
  InlineImageConstruction record;
  record.dict = parsed;
  record.resources = resources;
  record.stream = stream;
  record.callback = dataProc;
  record.clientData = clientData;
  ASInt64 start = 0;
  record.dataStart = &start;
  record.dataConsumed = dataLength;
  // The image is built for the checks and stream movement its constructor performs, and is
  // destroyed on return.
  std::unique_ptr<InlineImage> image;
  if (InlineImageIsMask(parsed))
    image.reset(new InlineImageMask(record));
  else
    image.reset(new InlineColorImage(record));
  // The position is 64-bit inside but the caller's dataStart is 32-bit, so a larger one raises
  // rather than being cut off.
  if (start > INT32_MAX) ASRaise(kASErrFileTooBig);
  if (dataStart) *dataStart = static_cast<ASInt32>(start);
}

void InlineImageInstall() { PDSetInlineImageReader(&InlineImageSkip); }
