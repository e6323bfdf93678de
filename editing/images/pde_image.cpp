// The image element: creation from attributes, from an image XObject and from an inline image,
// its type methods (copy, Cos form for another document, dump, resources, destroy), the image
// XObject stream made from a description, and the parameter accessors.
#include "editing/images/pde_image.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "cos/cos_streams.h"
#include "editing/pde_clip.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "cos/cos_copy.h"
#include "editing/writer/pde_cos_copy.h"
#include "support/streams/as_stm_mem.h"

namespace {

ASAtom ImgKey(const char* name) { return ASAtomFromString(name); }

using ImgStmHolder = std::unique_ptr<_t_ASStmRec, ASStmCloser>;

// Copies the value and takes a reference to each of its objects, which ImgDestroy gives back. A
// null source leaves the target as it was.
void ImgHoldValue(PDEColorValueRec* to, const PDEColorValueRec* from) {
  if (!from) return;
  *to = *from;
  if (to->colorObj) PDEAddRef(to->colorObj);
  if (to->colorObj2) PDEAddRef(to->colorObj2);
}

void ImgUpdateBBox(PDEImageRec* rec) {
  // An image fills the unit square of its own space, and its box is that square under the matrix.
  // A matrix of 200 0 0 100 50 60 gives left 50, bottom 60, right 250 and top 160.
  const ASFixedRect unit = {0, fixedOne, fixedOne, 0};
  ASFixedMatrixTransformRect(&rec->element.element.bbox, &rec->element.element.matrix, &unit);
}

void ImgSetDefaultGState(PDEObject element) {
  PDEGraphicState state;
  PDEGraphicStateInitDefault(&state, sizeof state);
  // The two colour spaces from the initialised state are released whether or not the element
  // accepts it, so a raise does not leak them.
  try {
    PDEElementSetGState(element, &state, sizeof state);
  } catch (...) {
    PDERelease(state.fillColorSpec.space);
    PDERelease(state.strokeColorSpec.space);
    throw;
  }
  PDERelease(state.fillColorSpec.space);
  PDERelease(state.strokeColorSpec.space);
}

// A mask has one component and needs no colour space. Other images without a space raise, since no
// data size could be worked out for them.
ASInt32 ImgComps(const PDEImageAttrs& attrs, PDEColorSpace space) {
  if (attrs.flags & kPDEImageIsMask) return 1;
  if (!space) ASRaise(kPDEErrImageSize);
  return PDEColorSpaceGetNumComps(space);
}

// Inline abbreviations of an [/I base hival lookup] array become the long names, in place.
void ImgExpandInlineSpace(CosObj space) {
  if (CosObjGetType(space) != CosArray || CosArrayLength(space) < 2) return;
  const CosObj first = CosArrayGet(space, 0);
  if (CosObjGetType(first) != CosName || CosNameValue(first) != ImgKey("I")) return;
  CosDoc doc = CosObjGetDoc(space);
  CosArrayPut(space, 0, CosNewName(doc, 0, ImgKey("Indexed")));
  const CosObj base = CosArrayGet(space, 1);
  if (CosObjGetType(base) != CosName) return;
  const ASAtom name = CosNameValue(base);
  const char* full = name == ImgKey("G")     ? "DeviceGray"
                     : name == ImgKey("RGB")  ? "DeviceRGB"
                     : name == ImgKey("CMYK") ? "DeviceCMYK"
                                           : nullptr;
  if (full) CosArrayPut(space, 1, CosNewName(doc, 0, ImgKey(full)));
}

// Holds a half-made element and releases it unless kept.
struct ImgMaking {
  PDEImageRec* rec;
  // The destructor may run while another raise is unwinding, and a second one leaving it would end
  // the program, so the release is caught.
  ~ImgMaking() {
    if (rec) ASCatchToCode([&] { PDERelease(&rec->element.element.header); });
  }
  // Passes the element's reference to the caller and empties the holder, so its destructor then
  // does nothing.
  PDEImage Keep() {
    PDEImage image = &rec->element.element.header;
    rec = nullptr;
    return image;
  }
};

void ImgDestroy(PDEObject object) {
  auto* rec = reinterpret_cast<PDEImageRec*>(object);
  // An inline element owns its dictionary, which is set aside here and destroyed last. The colour
  // space may be built over an entry of that dictionary and has to be released first. An XObject's
  // stream belongs to its document, so only the holder is released.
  CosObj inlineDict = CosNewNull();
  if (rec->xobject)
    ASCatchToCode([&] { PDERelease(rec->xobject); });
  else if (rec->flags & kPDEImageInlineElem)
    inlineDict = rec->obj;
  rec->xobject = nullptr;
  ASFree(rec->data);
  rec->data = nullptr;
  if (rec->attrs) PDESharedBlockRelease(rec->attrs, sizeof(PDEImageAttrs));
  // The block is released with the size it was acquired with, so the count is read before the
  // block goes.
  if (rec->filters)
    PDESharedBlockRelease(rec->filters, PDEFilterArraySize(rec->filters->count));
  rec->attrs = nullptr;
  rec->filters = nullptr;
  ASCatchToCode([&] {
    if (rec->colorSpace) PDERelease(rec->colorSpace);
    if (rec->colorValue.colorObj) PDERelease(rec->colorValue.colorObj);
    if (rec->colorValue.colorObj2) PDERelease(rec->colorValue.colorObj2);
  });
  PDEImageJPXRelease(rec->jpx);
  rec->jpx = nullptr;
  PDEElementFree(object);
  if (!CosObjIsNull(inlineDict)) ASCatchToCode([&] { CosObjDestroyDeep(inlineDict); });
}

CosObj ImgGetCosObj(PDEObject object) {
  // A plain element, neither XObject nor inline, has no Cos form of its own and returns the null
  // object set by ImgMake.
  PDEImageRec* rec = PDEImageCheck(object);
  return rec->xobject ? PDEObjectGetCosObj(rec->xobject) : rec->obj;
}

void ImgSetCosObj(PDEObject object, CosObj obj) {
  PDEImageRec* rec = PDEImageCheck(object);
  if (rec->xobject)
    PDEObjectSetCosObj(rec->xobject, obj);
  else
    rec->obj = obj;
}

void ImgSetMatrix(PDEObject object, const ASFixedMatrix* matrix) {
  PDEImageRec* rec = PDEImageCheck(object);
  if (!matrix) ASRaise(kASErrBadParm);
  rec->element.element.matrix = *matrix;
  // Keeps the derived box in step with the new matrix.
  ImgUpdateBBox(rec);
}

// The filters an element's data goes out with: its stored list, or its dictionary's.
struct ImgFilterList {
  // Stays null when the image has no filters, which is also how callers pass on "no filters".
  PDEFilterArray* list = nullptr;
  ~ImgFilterList() { ASFree(list); }
};

// The filters of an image written as an XObject: inline abbreviations spelled out; decoded data
// are encoded with the decode parameters they will be read with, and a list holding a filter
// this layer cannot encode that way becomes FlateDecode alone.
void ImgReadFilters(PDEImageRec* rec, bool encoded, ImgFilterList* out) {
  const ASInt32 count = PDEImageGetFilterArray(&rec->element.element.header, nullptr);
  if (count <= 0) return;
  out->list = static_cast<PDEFilterArray*>(ASCallocOrRaise(1, PDEFilterArraySize(count)));
  PDEImageGetFilterArray(&rec->element.element.header, out->list);
  PDEFilterSpec* specs = PDEFilterArrayEntries(out->list);
  // One filter that cannot encode the data again spoils the whole list, so the answer is gathered
  // over all entries before anything is replaced.
  bool reencodable = true;
  for (ASInt32 i = 0; i < count; ++i) {
    specs[i].name = PDEFilterExpandName(specs[i].name);
    // Encode parameters already given are kept. For encoded data none are filled in, because
    // nothing will be encoded.
    if (!encoded && CosObjIsNull(specs[i].encodeParms)) specs[i].encodeParms = specs[i].decodeParms;
    reencodable = reencodable && PDEFilterReencodable(specs[i].name);
  }
  // Encoded bytes must keep the filters they were encoded with, so the switch to FlateDecode
  // applies to decoded data alone.
  if (encoded || reencodable) return;
  out->list->count = 1;
  specs[0] = {CosNewNull(), CosNewNull(), ImgKey("FlateDecode")};
}

CosObj ImgGetCosObjForDoc(PDEObject object, CosDoc doc) {
  PDEImageRec* rec = PDEImageCheck(object);
  // An XObject image is copied through its holder and then patched. Plain and inline images take
  // the route below, which makes a new XObject stream from their attributes and data on each call.
  if (rec->xobject) {
    CosObj known;
    if (PDEObjectCacheGetCosObj(doc, rec->xobject, &known)) return known;
    const CosObj source = PDEObjectGetCosObj(rec->xobject);
    const CosObj copy = PDEObjectGetCosObjForDoc(rec->xobject, doc);
    // An equal handle means the holder gave back the source stream itself, so there is nothing to
    // patch.
    if (CosObjEqual(copy, source)) return copy;
    const CosObj from = CosStreamDict(source);
    const CosObj to = CosStreamDict(copy);
    const CosObj decode = CosDictGet(from, ImgKey("Decode"));
    if (!CosObjIsNull(decode)) CosDictPut(to, ImgKey("Decode"), PDECosObjCopy(doc, decode, 0));
    const CosObj space = CosDictGet(from, ImgKey("ColorSpace"));
    // A colour space that is not a plain name is written from the element's space object, so the
    // copy gets that space's form for the target document.
    if (!CosObjIsNull(space) && CosObjGetType(space) != CosName && rec->colorSpace)
      CosDictPut(to, ImgKey("ColorSpace"), PDEObjectGetCosObjForDoc(rec->colorSpace, doc));
    return copy;
  }
  PDEImageAttrs attrs;
  PDEImageGetAttrs(object, &attrs, sizeof attrs);
  attrs.flags |= kPDEImageIsXObject;
  const bool encoded = (rec->flags & kPDEImageEncodedData) != 0;
  ImgFilterList filters;
  ImgReadFilters(rec, encoded, &filters);
  // Encoded data has a stored length. For decoded data PDEImageMakeXObjectStream takes the size
  // from the attributes instead of this value.
  const ASUns32 length =
      encoded ? static_cast<ASUns32>(rec->encodedLength) : PDEImageGetData(object, nullptr);
  return PDEImageMakeXObjectStream(doc, object, &attrs, filters.list, nullptr, rec->data, length,
                                   encoded ? +kPDEImageEncoded : 0);
}

const char* ImgSpaceName(PDEImageRec* rec) {
  // For XObject and inline images the name comes from the dictionary, not from the colour space
  // object. An array gives its first element, so [/ICCBased stream] prints ICCBased.
  if (rec->flags & (kPDEImageXObjectElem | kPDEImageInlineElem)) {
    CosObj space;
    if (!PDECosDictGetEither(PDEImageDict(rec), ImgKey("ColorSpace"), ImgKey("CS"), 0, &space))
      space = CosNewNull();
    if (CosObjGetType(space) == CosArray) space = CosArrayGet(space, 0);
    if (CosObjGetType(space) == CosName) return ASAtomGetString(CosNameValue(space));
    return ASAtomGetString(ImgKey("Unknown color space type!"));
  }
  return rec->colorSpace ? ASAtomGetString(PDEColorSpaceGetFamily(rec->colorSpace)) : "";
}

ASBool ImgDump(PDEObject object, ASInt32 depth, PDEDumpProc proc, void* clientData) {
  PDEImageRec* rec = PDEImageCheck(object);
  if (!proc) return 0;
  const ASFixedRect& box = rec->element.element.bbox;
  char text[256];
  // The box is in 16.16 fixed point and the shift keeps the whole part, rounding down: 1.5 prints
  // as 1 and -0.5 as -1.
  std::snprintf(text, sizeof text, "CSpace: %s\tbbox %d %d %d %d", ImgSpaceName(rec),
                box.left >> 16, box.bottom >> 16, box.right >> 16, box.top >> 16);
  if (!proc(object, text, clientData)) return 0;
  // Depth 1 stops at the image itself. Any other value goes on to the clip with one less, and 0
  // passes this test too.
  if (depth != 1 && rec->element.element.clip)
    return PDEObjectDump(rec->element.element.clip, depth - 1, proc, clientData);
  return 1;
}

ASBool ImgEnumSpace(PDEImageRec* rec, PDEElementEnumResourcesProc proc, void* clientData) {
  PDEObject element = &rec->element.element.header;
  PDEColorSpace space = rec->colorSpace;
  if (!space) return 1;
  const ASAtom family = PDEColorSpaceGetFamily(space);
  // The three device spaces are not reported, since content can name them without a resource
  // entry. For a Pattern space the value's second object is reported after the space.
  if (family != ImgKey("DeviceGray") && family != ImgKey("DeviceRGB") && family != ImgKey("DeviceCMYK") &&
      !proc(space, element, clientData))
    return 0;
  if (family == ImgKey("Pattern") && rec->colorValue.colorObj2 &&
      !proc(rec->colorValue.colorObj2, element, clientData))
    return 0;
  return 1;
}

ASBool ImgEnumResources(PDEObject object, PDEElementEnumResourcesProc proc, void* clientData) {
  PDEImageRec* rec = PDEImageCheck(object);
  PDEObject clip = rec->element.element.clip;
  if (clip && !PDEClipEnumResources(clip, proc, clientData)) return 0;
  // An XObject image reports its colour space and then itself. An image without a stream whose
  // attributes carry the XObject flag reports only itself, and the remaining ones report only
  // their colour space. A callback answering 0 stops the walk at once.
  if (rec->xobject) {
    if (!ImgEnumSpace(rec, proc, clientData) || !proc(object, object, clientData)) return 0;
  } else if (rec->attrs && (rec->attrs->flags & kPDEImageIsXObject)) {
    if (!proc(object, object, clientData)) return 0;
  } else if (!ImgEnumSpace(rec, proc, clientData)) {
    return 0;
  }
  const PDEGraphicState* state = rec->element.gstate;
  if (state && state->extGState && !proc(state->extGState, object, clientData)) return 0;
  return 1;
}

PDEObject ImgCopy(PDEObject object, ASUns32 flags);

const PDETypeMethodTable kImageMethods = {.PDEMethodDestroy = ImgDestroy,
                                          .PDEMethodGetCosObj = ImgGetCosObj,
                                          .PDEMethodGetCosObjForDoc = ImgGetCosObjForDoc,
                                          .PDEMethodDump = ImgDump,
                                          .PDEMethodSetCosObj = ImgSetCosObj,
                                          .PDEMethodSetMatrix = ImgSetMatrix,
                                          .PDEMethodCopy = ImgCopy,
                                          .PDEMethodEnumResources = ImgEnumResources};

PDEImageRec* ImgMake(CosDoc doc, const ASFixedMatrix* matrix) {
  PDEObject element =
      PDEElementNew(kPDEImage, sizeof(PDEImageRec), &kImageMethods, doc, kPDEEmptyRect);
  auto* rec = reinterpret_cast<PDEImageRec*>(element);
  // Plain images keep this null object for life; PDEImageDict returns it and its callers test the
  // type.
  rec->obj = CosNewNull();
  if (matrix) rec->element.element.matrix = *matrix;
  // The box is computed even when no matrix was given, from the one the new element starts with.
  ImgUpdateBBox(rec);
  return rec;
}

PDEObject ImgCopy(PDEObject object, ASUns32 flags) {
  PDEImageRec* rec = PDEImageCheck(object);
  const ASFixedMatrix* matrix = &rec->element.element.matrix;
  PDEImage copy = nullptr;
  // An XObject copy shares the source's stream. Inline and plain copies get data of their own.
  if (rec->xobject) {
    copy = PDEImageCreateFromXObject(PDEObjectGetCosObj(rec->xobject), matrix, rec->colorSpace,
                                     &rec->colorValue);
  } else if (rec->flags & kPDEImageInlineElem) {
    // Each copy owns its dictionary: the last release of either destroys its own deep.
    const CosObj dict = CosObjCopy(rec->obj, CosObjGetDoc(rec->obj), 0);
    const bool encoded = (rec->flags & kPDEImageEncodedData) != 0;
    try {
      // A space over the source's own CS entry dies with the source's dictionary: the copy
      // makes its space from its own.
      PDEColorSpace space = rec->colorSpace;
      CosObj entry, held;
      if (space && PDECosDictGetEither(rec->obj, ImgKey("CS"), ImgKey("ColorSpace"), 0, &entry)) {
        PDEColorSpaceGetCosObjOut(space, &held);
        // This holds when the space was built on a direct array inside the source's dictionary.
        // Passing null makes PDEImageCreateInline build a space from the copied entry. A name or
        // an indirect entry does not depend on that dictionary, so the space can be shared.
        if (!CosObjIsIndirect(entry) && CosObjGetType(entry) != CosName && CosObjEqual(entry, held))
          space = nullptr;
      }
      // Length 0 skips the size check. Encoded data is not passed here, because the inline creator
      // expects the decoded size; the copy first gets a zeroed buffer, which is replaced below.
      copy = PDEImageCreateInline(dict, matrix, space, &rec->colorValue,
                                  encoded ? nullptr : rec->data, 0);
    } catch (...) {
      // A failed creation leaves the dictionary with its caller, so it is destroyed here.
      CosObjDestroyDeep(dict);
      throw;
    }
    if (encoded) {
      // From here the copy owns the dictionary, and the holder releases both if the allocation
      // raises.
      ImgMaking making{PDEImageCheck(copy)};
      // At least one byte is asked for, so an empty image still gets a real block.
      auto* bytes = static_cast<ASUns8*>(ASMallocOrRaise(rec->encodedLength ? rec->encodedLength : 1));
      if (rec->data) std::memcpy(bytes, rec->data, static_cast<ASSize>(rec->encodedLength));
      ASFree(making.rec->data);
      making.rec->data = bytes;
      making.rec->encodedLength = rec->encodedLength;
      making.rec->flags |= kPDEImageEncodedData;
      copy = making.Keep();
    }
  } else {
    const bool encoded = (rec->flags & kPDEImageEncodedData) != 0;
    PDEImageAttrs attrs;
    PDEImageGetAttrs(object, &attrs, sizeof attrs);
    const ASUns32 length = encoded ? static_cast<ASUns32>(rec->encodedLength)
                                   : (rec->data ? PDEImageGetData(object, nullptr) : 0);
    copy = PDEImageCreate(&attrs, sizeof attrs, matrix, encoded ? +kPDEImageEncoded : 0,
                          rec->colorSpace, &rec->colorValue, rec->filters, nullptr, rec->data,
                          length);
  }
  // Sharing the state or setting the clip may raise, and the holder then releases the copy. The
  // graphics state is shared whatever the flags say; only the clip depends on one.
  ImgMaking making{PDEImageCheck(copy)};
  PDEElementShareGState(copy, object);
  if (flags & kPDEElementCopyClipping) PDEElementSetClip(copy, rec->element.element.clip);
  return making.Keep();
}

// Builds the attributes from the dictionary. PDEImageGetAttrs calls it while none are stored, so
// the colour space must already be set: the Indexed flag and the JPEG 2000 case depend on it.
void ImgComputeAttrs(PDEImageRec* rec, PDEImageAttrs* attrs) {
  std::memset(attrs, 0, sizeof *attrs);
  // ASAtomNull stands for "no intent"; PDEImageMakeXObjectStream leaves the key out for it and for
  // zero.
  attrs->intent = ASAtomNull;
  const CosObj dict = PDEImageDict(rec);
  CosObj value;
  if (rec->flags & kPDEImageXObjectElem) {
    attrs->flags |= kPDEImageIsXObject;
    // An array gives colour key ranges and a stream a separate mask image. The two flags are set
    // for XObject images only.
    const CosType mask = CosObjGetType(CosDictGet(dict, ImgKey("Mask")));
    if (mask == CosArray) attrs->flags |= kPDEImageMaskIsArray;
    if (mask == CosStream) attrs->flags |= kPDEImageMaskIsStream;
  }
  const bool isMask = PDECosDictGetEither(dict, ImgKey("ImageMask"), ImgKey("IM"), CosBoolean, &value) &&
                      CosBooleanValue(value);
  // The mask flag takes precedence, so an image mask is not also marked as indexed.
  if (isMask)
    attrs->flags |= kPDEImageIsMask;
  else if (rec->colorSpace && PDEColorSpaceGetFamily(rec->colorSpace) == ImgKey("Indexed"))
    attrs->flags |= kPDEImageIsIndexed;
  if (PDECosDictGetEither(dict, ImgKey("Interpolate"), ImgKey("I"), CosBoolean, &value) &&
      CosBooleanValue(value))
    attrs->flags |= kPDEImageInterpolate;
  PDEImageGetSize(rec, &attrs->width, &attrs->height, &attrs->bitsPerComponent);
  // Deeper samples are described as 8 bits. A 16-bit RGB image 100 pixels wide therefore counts
  // 300 bytes a row in PDEImageAttrsDataSize, not 600.
  if (attrs->bitsPerComponent > 8) attrs->bitsPerComponent = 8;
  // A mask may leave out its depth, which is 1 bit.
  if (isMask && attrs->bitsPerComponent == 0) attrs->bitsPerComponent = 1;
  if (PDECosDictGetOfKind(dict, ImgKey("Intent"), CosName, &value))
    attrs->intent = CosNameValue(value);
  if (PDECosDictGetEither(dict, ImgKey("Decode"), ImgKey("D"), CosArray, &value)) {
    attrs->flags |= kPDEImageHaveDecode;
    // The attributes have room for 8 values, enough for 4 components. PDEImageGetDecode goes back
    // to the dictionary and can return more.
    PDECosArrayGetFixedValues(value, attrs->decode, 8);
  } else if (rec->colorSpace && PDEColorSpaceGetFamily(rec->colorSpace) == ImgKey("ICCBased") &&
             PDEImageGetJPX(rec)) {
    // JPEG 2000 samples span the profile's Range.
    CosObj space;
    PDEColorSpaceGetCosObjOut(rec->colorSpace, &space);
    // An ICCBased space is an array of the family name and the profile stream, so the profile is
    // element 1.
    const CosObj profile = CosObjGetType(space) == CosArray ? CosArrayGet(space, 1) : CosNewNull();
    const CosObj range = CosObjGetType(profile) == CosStream
                             ? CosDictGet(CosStreamDict(profile), ImgKey("Range"))
                             : CosNewNull();
    if (CosObjGetType(range) == CosArray) {
      // Two values per component, cut to the 8 that fit: a 3-component profile gives 6.
      const ASInt32 wanted = 2 * PDEColorSpaceGetNumComps(rec->colorSpace);
      PDECosArrayGetFixedValues(range, attrs->decode, wanted < 8 ? wanted : 8);
      attrs->flags |= kPDEImageHaveDecode;
    }
  }
}

}  // namespace

// ---- Shared helpers ----

PDEImageRec* PDEImageCheck(const void* image) {
  return reinterpret_cast<PDEImageRec*>(PDECheckImage(image));
}

// Returns the stream's dictionary for an XObject, the inline dictionary, or the null object for a
// plain image. Callers that write to it check for a dictionary first.
CosObj PDEImageDict(PDEImageRec* rec) {
  if (rec->xobject) return CosStreamDict(PDEXObjectGetCosObj(rec->xobject));
  return rec->obj;
}

ASUns32 PDEImageRowsSize(ASInt64 width, ASInt64 height, ASInt64 bits, ASInt64 comps) {
  // With these limits the bit count of a row stays far below the 64-bit range, so the product
  // below cannot overflow.
  if (width < 0 || height < 0 || bits < 0 || comps < 0 || width > 0x7FFFFFFF ||
      bits > 32 || comps > 32)
    ASRaise(kASErrBadParm);
  // Rows are padded to whole bytes. A width of 10 with 3 components of 1 bit is 30 bits, so 4
  // bytes a row and 20 bytes for 5 rows.
  const ASInt64 row = (width * bits * comps + 7) / 8;
  // Dividing the limit by the height avoids a product that might overflow. The size therefore also
  // fits a signed 32-bit integer, and a height of 0 gives 0.
  if (height != 0 && row > 0x7FFFFFFF / height) ASRaise(kASErrBadParm);
  return static_cast<ASUns32>(row * height);
}

ASUns32 PDEImageAttrsDataSize(const PDEImageAttrs* attrs, PDEColorSpace space) {
  // Depth 0 is accepted for masks only; for other images the size would be meaningless.
  if (!(attrs->flags & kPDEImageIsMask) && attrs->bitsPerComponent == 0) ASRaise(kPDEErrImageSize);
  return PDEImageRowsSize(attrs->width, attrs->height, attrs->bitsPerComponent,
                          ImgComps(*attrs, space));
}

CosObj PDEImageCopyValue(CosDoc doc, CosObj value) {
  const CosDoc from = PDECosObjGetDocOrNull(value);
  // A value from another document is copied and stays indirect if it was. Within one document an
  // indirect object is shared, while a direct one is copied because it can sit in only one
  // container.
  if (from && from != doc) return PDECosObjCopy(doc, value, CosObjIsIndirect(value));
  if (CosObjIsIndirect(value)) return value;
  return CosObjCopy(value, doc, 0);
}

// ---- Creation ----

CosObj PDEImageMakeXObjectStream(CosDoc doc, PDEImage image, const PDEImageAttrs* attrs,
                                 const PDEFilterArray* filters, ASStm dataStm, const ASUns8* data,
                                 ASUns32 length, ASUns32 flags) {
  PDEImageRec* rec = PDEImageCheck(image);
  PDEImageAttrs own;
  // Null attributes mean the image's own. A caller passes others to write the stream under a
  // changed description.
  if (!attrs) {
    PDEImageGetAttrs(image, &own, sizeof own);
    attrs = &own;
  }
  const bool isMask = (attrs->flags & kPDEImageIsMask) != 0;
  const ASInt32 comps = ImgComps(*attrs, rec->colorSpace);
  // Worked out even for encoded data, so impossible dimensions raise before any Cos object is
  // made.
  const ASUns32 decoded = PDEImageAttrsDataSize(attrs, rec->colorSpace);
  CosObj dict = CosNewDict(doc, 0);
  CosObj encodeParms = CosNewNull();
  try {
    CosDictPut(dict, ImgKey("Type"), CosNewName(doc, 0, ImgKey("XObject")));
    CosDictPut(dict, ImgKey("Subtype"), CosNewName(doc, 0, ImgKey("Image")));
    CosDictPut(dict, ImgKey("Name"), CosNewName(doc, 0, ImgKey("X")));
    CosDictPut(dict, ImgKey("Width"), CosNewInteger(doc, 0, attrs->width));
    CosDictPut(dict, ImgKey("Height"), CosNewInteger(doc, 0, attrs->height));
    CosDictPut(dict, ImgKey("BitsPerComponent"), CosNewInteger(doc, 0, attrs->bitsPerComponent));
    if (attrs->intent != ASAtomNull && attrs->intent != 0)
      CosDictPut(dict, ImgKey("Intent"), CosNewName(doc, 0, attrs->intent));
    // The attributes hold 8 values, so the array is written for up to 4 components; 3 components
    // write 6 numbers.
    if ((attrs->flags & kPDEImageHaveDecode) && comps <= 4)
      CosDictPut(dict, ImgKey("Decode"), PDECosNewFixedArray(doc, 0, attrs->decode, comps * 2));
    if (attrs->flags & kPDEImageInterpolate)
      CosDictPut(dict, ImgKey("Interpolate"), CosNewBoolean(doc, 0, 1));
    if (isMask) {
      CosDictPut(dict, ImgKey("ImageMask"), CosNewBoolean(doc, 0, 1));
    } else {
      CosObj space;
      PDEColorSpaceGetCosObjOut(rec->colorSpace, &space);
      // A space given as a name is written as a new name object. Other spaces go through
      // PDEImageCopyValue, which brings them into the target document when needed.
      CosDictPut(dict, ImgKey("ColorSpace"),
                 CosObjGetType(space) == CosName
                     ? CosNewName(doc, 0, PDEColorSpaceGetFamily(rec->colorSpace))
                     : PDEImageCopyValue(doc, space));
    }
    // The encode parameters come back separately because they go to CosNewStream as an argument of
    // their own.
    PDEFilterArrayPutIntoDict(doc, dict, filters, &encodeParms);
    const bool encoded = (flags & kPDEImageEncoded) != 0;
    // Keeps the memory stream open until CosNewStream returns and closes it on a raise as well.
    ImgStmHolder memory;
    ASStm source = dataStm;
    ASInt32 count64 = -1;
    if (!source && data) {
      // For decoded data the size follows from the attributes and `length` is ignored. The stream
      // is opened with a signed 32-bit size, hence the limit below.
      const ASUns32 size = encoded ? length : decoded;
      if (size > 0x7FFFFFFF) ASRaise(kASErrBadParm);
      memory.reset(ASStmOpenOnMemory(const_cast<ASUns8*>(data), static_cast<int32_t>(size), 1));
      if (!memory) ASRaise(kASErrNoMemory);
      source = memory.get();
      count64 = static_cast<ASInt32>(size);
    } else if (source && !encoded) {
      // The count is set for decoded data. An encoded dataStm keeps -1, because the size of its
      // decoded data is not what it delivers.
      count64 = static_cast<ASInt32>(decoded);
    }
    // The encode argument is 0 for data that is already encoded, so its filters are recorded in
    // the dictionary but not applied a second time.
    return CosNewStream(doc, 1, source, -1, encoded ? 0 : 1, dict, encodeParms, count64);
  } catch (...) {
    // The dictionary belongs to no stream yet, so it is destroyed here. A raise while doing so is
    // caught, to let the first error through.
    ASCatchToCode([&] { CosObjDestroyDeep(dict); });
    throw;
  }
}

PDEImage PDEImageCreate(const PDEImageAttrs* attrs, ASUns32 attrsSize, const ASFixedMatrix* matrix,
                        ASUns32 flags, PDEColorSpace space, const PDEColorValueRec* value,
                        const PDEFilterArray* filters, ASStm dataStm, const ASUns8* data,
                        ASUns32 length) {
  if (!attrs) ASRaise(kASErrBadParm);
  PDECheckColorSpace(space);
  if (filters && (filters->count < 0 || filters->count > 64)) ASRaise(kASErrBadParm);
  // A new image belongs to no document yet, so its Cos objects are made in the scratch document.
  // ImgGetCosObjForDoc brings it into a real one later.
  CosDoc scratch = PDEGetScratchCosDoc();
  ImgMaking making{ImgMake(scratch, matrix)};
  PDEImageRec* rec = making.rec;
  PDEImageAttrs own;
  // The caller's record is copied by its stated size into a full one, and the code below reads
  // only that copy.
  PDECopySized(&own, sizeof own, attrs, attrsSize);
  // Shared blocks must not be edited in place; PDEImageSetDecode shows the way to replace one.
  rec->attrs = static_cast<PDEImageAttrs*>(PDESharedBlockAcquire(&own, sizeof own));
  rec->colorSpace = space;
  PDEAddRef(space);
  if (filters && filters->count > 0)
    rec->filters = static_cast<PDEFilterArray*>(
        PDESharedBlockAcquire(filters, PDEFilterArraySize(filters->count)));
  ImgHoldValue(&rec->colorValue, value);
  const bool encoded = (flags & kPDEImageEncoded) != 0;
  PDEImage image = &rec->element.element.header;
  if (own.flags & kPDEImageIsXObject) {
    // The colour space and attributes have to be in the record by now, because
    // PDEImageMakeXObjectStream reads the space from it. The data then lives in the stream alone
    // and rec->data stays null.
    const CosObj stream =
        PDEImageMakeXObjectStream(scratch, image, &own, filters, dataStm, data, length, flags);
    rec->xobject = PDEXObjectCreate(&stream);
    rec->flags |= kPDEImageXObjectElem;
    if (encoded) rec->flags |= kPDEImageEncodedData;
  } else {
    // `length` counts for encoded data only. Decoded data must supply the size the attributes
    // give: 10 by 5 pixels of 8-bit RGB need 150 bytes.
    const ASUns32 size = encoded ? length : PDEImageAttrsDataSize(&own, space);
    // Memory data takes precedence over a stream. With neither, the element is made without data.
    if (data) {
      rec->data = static_cast<ASUns8*>(ASMallocOrRaise(size ? size : 1));
      std::memcpy(rec->data, data, size);
    } else if (dataStm) {
      rec->data = static_cast<ASUns8*>(ASMallocOrRaise(size ? size : 1));
      // The buffer is already in the record, so when a short read raises, the holder's release
      // frees it too.
      if (ASStmRead(rec->data, 1, size, dataStm) != size) ASRaise(kPDEErrShortImageData);
    }
    if (encoded) {
      // The length is stored for plain elements only. An XObject image gets the flag alone, and
      // PDEImageGetEncodedLength answers 0 for it.
      rec->flags |= kPDEImageEncodedData;
      rec->encodedLength = static_cast<ASInt32>(size);
    }
  }
  ImgSetDefaultGState(image);
  return making.Keep();
}

PDEImage PDEImageCreateFromXObject(CosObj stream, const ASFixedMatrix* matrix,
                                   PDEColorSpace space, const PDEColorValueRec* value) {
  if (CosObjGetType(stream) != CosStream) ASRaise(kASErrBadParm);
  if (space) PDECheckColorSpace(space);
  ImgMaking making{ImgMake(CosObjGetDoc(stream), matrix)};
  PDEImageRec* rec = making.rec;
  rec->flags = kPDEImageXObjectElem;
  rec->xobject = PDEXObjectCreate(&stream);
  const CosObj dict = CosStreamDict(stream);
  // A space given by the caller is used without looking at the dictionary's ColorSpace entry.
  if (space) {
    rec->colorSpace = space;
    PDEAddRef(space);
  } else {
    const CosObj cs = CosDictGet(dict, ImgKey("ColorSpace"));
    const CosType kind = CosObjGetType(cs);
    if (kind == CosName || kind == CosArray) rec->colorSpace = PDEColorSpaceFromCosObj(cs);
    const bool lab = rec->colorSpace && PDEColorSpaceGetFamily(rec->colorSpace) == ImgKey("Lab");
    // JPEG 2000 data can carry its own colour space, which is used when the dictionary gives none
    // or gives Lab. The holder must already be set, as the data is reached through it.
    // PDEImageGetJPX is tested last, so the data is looked at only when it matters.
    if ((lab || !rec->colorSpace) && PDEImageGetJPX(rec)) {
      PDEColorSpace fromData = PDEImageJPXColorSpace(rec->jpx);
      if (fromData) {
        if (rec->colorSpace) PDERelease(rec->colorSpace);
        // The record takes over this reference, so there is no PDEAddRef as there is for a space
        // passed in.
        rec->colorSpace = fromData;
      }
    }
  }
  ImgHoldValue(&rec->colorValue, value);
  ImgSetDefaultGState(&rec->element.element.header);
  return making.Keep();
}

namespace {

// The inline element without its data, and the size of the decoded data its dictionary gives.
// The element owns the dictionary once made; a failed creation leaves it to the caller.
template <class Fill>
PDEImage ImgMakeInline(CosObj dict, const ASFixedMatrix* matrix, PDEColorSpace space,
                       const PDEColorValueRec* value, Fill fill) {
  if (CosObjGetType(dict) != CosDict) ASRaise(kASErrBadParm);
  if (space) PDECheckColorSpace(space);
  ImgMaking making{ImgMake(CosObjGetDoc(dict), matrix)};
  PDEImageRec* rec = making.rec;
  rec->flags = kPDEImageInlineElem;
  rec->obj = dict;
  try {
    if (space) {
      rec->colorSpace = space;
      PDEAddRef(space);
    } else {
      CosObj cs;
      if (PDECosDictGetEither(dict, ImgKey("CS"), ImgKey("ColorSpace"), 0, &cs)) {
        // The names are expanded before the space is built, and the change stays in the caller's
        // dictionary.
        ImgExpandInlineSpace(cs);
        const CosType kind = CosObjGetType(cs);
        if (kind == CosName || kind == CosArray) rec->colorSpace = PDEColorSpaceFromCosObj(cs);
      }
    }
    ImgHoldValue(&rec->colorValue, value);
    PDEImageAttrs attrs;
    // Has to follow the choice of colour space, because the attributes and the data size below
    // both depend on it. The result also stays cached in the record.
    PDEImageGetAttrs(&rec->element.element.header, &attrs, sizeof attrs);
    // `fill` must return a block from the AS allocator, since ImgDestroy frees it with ASFree.
    rec->data = fill(PDEImageAttrsDataSize(&attrs, rec->colorSpace));
    ImgSetDefaultGState(&rec->element.element.header);
  } catch (...) {
    // This runs before the holder releases the element. Without it ImgDestroy would destroy a
    // dictionary that still belongs to the caller.
    rec->obj = CosNewNull();
    throw;
  }
  return making.Keep();
}

}  // namespace

PDEImage PDEImageCreateInline(CosObj dict, const ASFixedMatrix* matrix, PDEColorSpace space,
                              const PDEColorValueRec* value, const ASUns8* data, ASInt32 length) {
  return ImgMakeInline(dict, matrix, space, value, [&](ASUns32 size) {
    // Length 0 means the caller states no size, and the data is then read at the size the
    // dictionary gives. Any other length must match it exactly.
    if (length != 0 && (length < 0 || static_cast<ASUns32>(length) != size)) ASRaise(kASErrBadParm);
    // The block is zeroed, so an image created without data has defined samples.
    auto* bytes = static_cast<ASUns8*>(ASCallocOrRaise(1, size ? size : 1));
    if (data) std::memcpy(bytes, data, size);
    return bytes;
  });
}

PDEImage PDEImageCreateInlineRead(CosObj dict, const ASFixedMatrix* matrix, PDEColorSpace space,
                                  const PDEColorValueRec* value, PDEImageReadProc read,
                                  void* source) {
  return ImgMakeInline(dict, matrix, space, value,
                       [&](ASUns32 size) { return PDEImageReadInPieces(size, read, source); });
}

// ---- Accessors ----

void PDEImageGetAttrs(PDEImage image, PDEImageAttrs* out, ASUns32 size) {
  PDEImageRec* rec = PDEImageCheck(image);
  // Computed on the first request and kept, so later direct edits of the dictionary do not show up
  // here. A null `out` merely fills the cache.
  if (!rec->attrs) {
    PDEImageAttrs attrs;
    ImgComputeAttrs(rec, &attrs);
    rec->attrs = static_cast<PDEImageAttrs*>(PDESharedBlockAcquire(&attrs, sizeof attrs));
  }
  if (out) PDECopySized(out, size, rec->attrs, sizeof(PDEImageAttrs));
}

// Applies to images that are neither XObject nor inline. Creation demands a colour space even for
// a mask, so these carry one that has no meaning for them.
static bool ImgIsPlainMask(PDEImageRec* rec) {
  if (rec->flags & (kPDEImageXObjectElem | kPDEImageInlineElem)) return false;
  return rec->attrs && (rec->attrs->flags & kPDEImageIsMask);
}

PDEColorSpace PDEImageGetColorSpace(PDEImage image) {
  PDEImageRec* rec = PDEImageCheck(image);
  if (!rec->colorSpace && PDEImageGetJPX(rec)) return PDEImageJPXColorSpace(rec->jpx);
  // Hides the space a plain mask had to be created with.
  if (ImgIsPlainMask(rec)) return nullptr;
  return rec->colorSpace;
}

void PDEImageSetColorSpace(PDEImage image, PDEColorSpace space) {
  PDEImageRec* rec = PDEImageCheck(image);
  if (!space) ASRaise(kASErrBadParm);
  PDECheckColorSpace(space);
  // A plain mask has no use for a colour space, so the call is ignored without an error.
  if (ImgIsPlainMask(rec)) return;
  // The new reference is taken before the old one is given up, so setting the space the image
  // already has cannot destroy it. The dictionary is not changed.
  PDEAddRef(space);
  if (rec->colorSpace) PDERelease(rec->colorSpace);
  rec->colorSpace = space;
}

ASBool PDEImageIsXObject(PDEImage image) {
  return (PDEImageCheck(image)->flags & kPDEImageXObjectElem) ? 1 : 0;
}

ASBool PDEImageGetEncodedLength(PDEImage image, ASInt32* length) {
  PDEImageRec* rec = PDEImageCheck(image);
  if ((rec->flags & kPDEImageXObjectElem) || !(rec->flags & kPDEImageEncodedData)) return 0;
  // A null `length` is allowed for callers who only ask whether the data is encoded.
  if (length) *length = rec->encodedLength;
  return 1;
}

ASInt32 PDEImageGetDecode(PDEImage image, ASFixed* values, ASInt32 capacity) {
  PDEImageRec* rec = PDEImageCheck(image);
  PDEImageAttrs attrs;
  PDEImageGetAttrs(image, &attrs, sizeof attrs);
  // Two values per component: a mask has 2 and a CMYK image 8. This is what a null `values`
  // returns, whether or not the image has a Decode array.
  const ASInt32 count =
      (attrs.flags & kPDEImageIsMask) ? 2 : 2 * (rec->colorSpace ? PDEColorSpaceGetNumComps(rec->colorSpace) : 0);
  if (!values) return count;
  const ASInt32 wanted = capacity < count ? capacity : count;
  if (wanted <= 0) return 0;
  // Plain images have no dictionary, so their values come from the attributes, at most 8. Without
  // a Decode there the answer is 0.
  if (!(rec->flags & (kPDEImageXObjectElem | kPDEImageInlineElem))) {
    if (!(attrs.flags & kPDEImageHaveDecode)) return 0;
    const ASInt32 n = wanted < 8 ? wanted : 8;
    std::memcpy(values, attrs.decode, sizeof(ASFixed) * static_cast<ASSize>(n));
    return n;
  }
  CosObj decode;
  if (!PDECosDictGetEither(PDEImageDict(rec), ImgKey("Decode"), ImgKey("D"), CosArray, &decode)) return 0;
  return PDECosArrayGetFixedValues(decode, values, wanted);
}

void PDEImageSetDecode(PDEImage image, const ASFixed* values, ASInt32 count) {
  PDEImageRec* rec = PDEImageCheck(image);
  if (!values || count <= 0) ASRaise(kASErrBadParm);
  PDEImageAttrs attrs;
  PDEImageGetAttrs(image, &attrs, sizeof attrs);
  const ASInt32 full =
      (attrs.flags & kPDEImageIsMask) ? 2 : 2 * (rec->colorSpace ? PDEColorSpaceGetNumComps(rec->colorSpace) : 0);
  // Values beyond two per component are dropped: 8 values given to an RGB image store 6.
  const ASInt32 n = count < full ? count : full;
  const CosObj dict = PDEImageDict(rec);
  // Plain images fail this test and keep their Decode in the attributes alone. For the others both
  // places are updated, so cached attributes and dictionary agree.
  if (CosObjGetType(dict) == CosDict) {
    CosDictPut(dict, ImgKey((rec->flags & kPDEImageInlineElem) ? "D" : "Decode"),
               PDECosNewFixedArray(CosObjGetDoc(dict), 0, values, n));
  }
  attrs.flags |= kPDEImageHaveDecode;
  std::memset(attrs.decode, 0, sizeof attrs.decode);
  std::memcpy(attrs.decode, values, sizeof(ASFixed) * static_cast<ASSize>(n < 8 ? n : 8));
  // The new block is acquired before the old one is released, so a failure leaves the image with
  // its former attributes.
  void* block = PDESharedBlockAcquire(&attrs, sizeof attrs);
  PDESharedBlockRelease(rec->attrs, sizeof(PDEImageAttrs));
  rec->attrs = static_cast<PDEImageAttrs*>(block);
}

void PDEImageGetCosObj(PDEImage image, CosObj* out) {
  PDEImageCheck(image);
  if (!out) ASRaise(kASErrBadParm);
  *out = ImgGetCosObj(image);
}

ASBool PDEImageHasSMask(PDEImage image) {
  PDEImageRec* rec = PDEImageCheck(image);
  // Only an XObject image can carry an SMask entry, so other images answer 0.
  if (!rec->xobject) return 0;
  return CosObjIsNull(CosDictGet(PDEImageDict(rec), ImgKey("SMask"))) ? 0 : 1;
}

void PDEImageSetSMask(PDEImage image, PDEImage mask) {
  PDEImageRec* rec = PDEImageCheck(image);
  PDEImageRec* maskRec = PDEImageCheck(mask);
  // Both images must be XObjects, since the entry refers from one stream to another. Otherwise the
  // call does nothing and raises no error.
  if (!rec->xobject || !maskRec->xobject) return;
  const CosObj stream = PDEObjectGetCosObj(rec->xobject);
  CosObj maskStream = PDEObjectGetCosObj(maskRec->xobject);
  CosDoc doc = CosObjGetDoc(stream);
  // A mask stream from another document is copied into the image's document first, so later
  // changes to the original do not reach this image.
  if (CosObjGetDoc(maskStream) != doc) maskStream = PDECosObjCopy(doc, maskStream, 1);
  CosDictPut(CosStreamDict(stream), ImgKey("SMask"), maskStream);
}

PDEImage PDEImageGetSMaskImage(PDEImage image) {
  PDEImageRec* rec = PDEImageCheck(image);
  if (!rec->xobject) return nullptr;
  const CosObj mask = CosDictGet(PDEImageDict(rec), ImgKey("SMask"));
  if (CosObjGetType(mask) != CosStream) return nullptr;
  // Each call makes a new image element over the mask's stream, placed by the identity. The null
  // space makes the creation read the colour space from the mask's own dictionary.
  return PDEImageCreateFromXObject(mask, &kPDEIdentity, nullptr, nullptr);
}

ASInt32 PDEImageGetMatte(PDEImage image, ASFixed* values, ASInt32 capacity) {
  PDEImageRec* rec = PDEImageCheck(image);
  const CosObj dict = PDEImageDict(rec);
  if (CosObjGetType(dict) != CosDict) return 0;
  const CosObj matte = CosDictGet(dict, ImgKey("Matte"));
  if (CosObjGetType(matte) != CosArray) return 0;
  // With null `values` the array's length is returned, so the caller can size its buffer.
  if (!values) return CosArrayLength(matte);
  return PDECosArrayGetFixedValues(matte, values, capacity);
}

void PDEImageSetMatte(PDEImage image, const ASFixed* values, ASInt32 count) {
  PDEImageRec* rec = PDEImageCheck(image);
  if (!values || count <= 0) ASRaise(kASErrBadParm);
  const CosObj dict = PDEImageDict(rec);
  // A plain image has no dictionary to hold the entry, so this raises, whereas PDEImageSetDecode
  // can fall back on the attributes.
  if (CosObjGetType(dict) != CosDict) ASRaise(kASErrBadParm);
  CosDictPut(dict, ImgKey("Matte"), PDECosNewFixedArray(CosObjGetDoc(dict), 0, values, count));
}

ASUns8* PDEImageGetDataPtr(PDEImage image) {
  return reinterpret_cast<PDEImageRec*>(image)->data;
}
