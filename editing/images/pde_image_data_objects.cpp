// ImageFlate and ImageJPX objects over image streams, the JPEG 2000 colour specification and
// palette objects, and their read entries.
#include "editing/images/pde_image_data_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cos/cos_streams.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/wrappers/cos_values.h"
#include "editing/wrappers/pdf_colorspace.h"
#include "editing/wrappers/pdf_resource.h"
#include "editing/writer/pde_cos_copy.h"
#include "images/model/image_xobject.h"
#include "support/streams/as_stm_mem.h"

namespace {

ASAtom Key(const char* name) { return ASAtomFromString(name); }

// The cast is valid because header is the first member of PDEImageFlateRec, so object and record
// share one address. The check runs before the cast, so an object of another type never has its
// fields read as this record.
PDEImageFlateRec* AsFlate(PDEObject object) {
  return reinterpret_cast<PDEImageFlateRec*>(PDECheckImageFlate(object));
}
PDEImageJPXRec* AsJPX(PDEObject object) {
  return reinterpret_cast<PDEImageJPXRec*>(PDECheckImageJPX(object));
}
PDEPaletteJPXRec* AsPalette(PDEObject object) {
  return reinterpret_cast<PDEPaletteJPXRec*>(PDECheckPaletteJPX(object));
}
PDEColorSpaceJPXRec* AsSpaceJPX(PDEObject object) {
  return reinterpret_cast<PDEColorSpaceJPXRec*>(PDECheckType(object, kPDEColorSpaceJPX));
}

ASBool DumpLine(PDEObject object, PDEDumpProc proc, void* clientData, const char* line) {
  if (!proc) return 0;
  // proc gets a local copy cut to 31 characters and a terminator. The copy is gone once DumpLine
  // returns, so proc must not keep the pointer.
  char text[32];
  std::snprintf(text, sizeof text, "%s", line);
  return proc(object, text, clientData);
}

// ---- ImageFlate ----

void FlateDestroy(PDEObject object) { PDEObjectFree(object); }
CosObj FlateGet(PDEObject object) { return AsFlate(object)->stream; }
// Not entered in the target's cache: each classification makes a new object anyway.
CosObj FlateGetForDoc(PDEObject object, CosDoc doc) {
  return PDECosBackedCopyUncached(object, AsFlate(object)->stream, doc);
}
ASBool FlateDump(PDEObject object, ASInt32, PDEDumpProc proc, void* clientData) {
  return DumpLine(object, proc, clientData, "ImageFlate\n");
}
// Only the handle changes. Unlike JPXSet there is nothing derived from the old stream to drop.
void FlateSet(PDEObject object, CosObj obj) { AsFlate(object)->stream = obj; }

const PDETypeMethodTable kFlateMethods = {.PDEMethodDestroy = FlateDestroy,
                                          .PDEMethodGetCosObj = FlateGet,
                                          .PDEMethodGetCosObjForDoc = FlateGetForDoc,
                                          .PDEMethodDump = FlateDump,
                                          .PDEMethodSetCosObj = FlateSet};

// ---- ImageJPX ----

void JPXClearResults(PDEImageJPXRec* rec) {
  // Leaves the record as if no result had ever been stored, so it can be filled again or freed.
  // The pointers are nulled before their references are released, so code reached from a release
  // never finds a dying object here. Each release is caught separately: a raise from the first
  // can't keep the second from running.
  ASFree(rec->resultData);
  rec->resultData = nullptr;
  rec->resultLength = 0;
  rec->resultValue = 0;
  PDEObject space = std::exchange(rec->resultColorSpace, nullptr);
  PDEObject second = std::exchange(rec->resultObject, nullptr);
  if (space) ASCatchToCode([&] { PDERelease(space); });
  if (second) ASCatchToCode([&] { PDERelease(second); });
}
void JPXDestroy(PDEObject object) {
  // Must come before PDEObjectFree, because the pointers to the result data and objects are stored
  // in the record being freed.
  JPXClearResults(AsJPX(object));
  PDEObjectFree(object);
}
CosObj JPXGet(PDEObject object) { return AsJPX(object)->stream; }
CosObj JPXGetForDoc(PDEObject object, CosDoc doc) {
  return PDECosObjCopy(doc, AsJPX(object)->stream, 1);
}
ASBool JPXDump(PDEObject object, ASInt32, PDEDumpProc proc, void* clientData) {
  return DumpLine(object, proc, clientData, "ImageJPX\n");
}
void JPXSet(PDEObject object, CosObj obj) {
  PDEImageJPXRec* rec = AsJPX(object);
  // The results describe the stream being replaced, so they go before the new one is stored.
  JPXClearResults(rec);
  rec->stream = obj;
}

const PDETypeMethodTable kJPXMethods = {.PDEMethodDestroy = JPXDestroy,
                                        .PDEMethodGetCosObj = JPXGet,
                                        .PDEMethodGetCosObjForDoc = JPXGetForDoc,
                                        .PDEMethodDump = JPXDump,
                                        .PDEMethodSetCosObj = JPXSet};

// ---- ColorSpaceJPX and PaletteJPX ----

void SpaceJPXDestroy(PDEObject object) {
  PDEColorSpaceJPXRec* rec = AsSpaceJPX(object);
  // The palette reference belongs to this record. An error while releasing it is swallowed so that
  // data and the record itself are still freed.
  if (PDEObject palette = std::exchange(rec->palette, nullptr))
    ASCatchToCode([&] { PDERelease(palette); });
  ASFree(rec->data);
  rec->data = nullptr;
  PDEObjectFree(object);
}
// Slots not named here are null, so these objects offer no Cos object and no dump.
const PDETypeMethodTable kSpaceJPXMethods = {.PDEMethodDestroy = SpaceJPXDestroy};

void PaletteDestroy(PDEObject object) {
  PDEPaletteJPXRec* rec = AsPalette(object);
  ASFree(rec->data);
  rec->data = nullptr;
  PDEObjectFree(object);
}
const PDETypeMethodTable kPaletteMethods = {.PDEMethodDestroy = PaletteDestroy};

CosObj RequiredStream(const CosObj* stream) {
  // Raised before PDENewObject is called, so a null argument leaves no half-built object behind.
  if (!stream) ASRaise(kASErrBadParm);
  return *stream;
}

}  // namespace

PDEObject PDEImageFlateCreate(const CosObj* stream) {
  const CosObj obj = RequiredStream(stream);
  auto* rec = reinterpret_cast<PDEImageFlateRec*>(PDENewObject(
      kPDEImageFlate, sizeof(PDEImageFlateRec), &kFlateMethods, PDECosObjGetDocOrNull(obj)));
  rec->stream = obj;
  return &rec->header;
}

PDEObject PDEImageJPXCreate(const CosObj* stream) {
  const CosObj obj = RequiredStream(stream);
  auto* rec = reinterpret_cast<PDEImageJPXRec*>(
      PDENewObject(kPDEImageJPX, sizeof(PDEImageJPXRec), &kJPXMethods, PDECosObjGetDocOrNull(obj)));
  // Only the stream is set here. The result fields have to come zeroed from PDENewObject, since
  // JPXClearResults frees and releases whatever they hold.
  rec->stream = obj;
  return &rec->header;
}

PDEObject PDEImageFlateFromCosObj(CosObj stream) { return PDEImageFlateCreate(&stream); }
PDEObject PDEImageJPXFromCosObj(CosObj stream) { return PDEImageJPXCreate(&stream); }

PDEObject PDEColorSpaceJPXCreate() {
  // No Cos object stands behind this type, hence the null document.
  return PDENewObject(kPDEColorSpaceJPX, sizeof(PDEColorSpaceJPXRec), &kSpaceJPXMethods, nullptr);
}

PDEObject PDEPaletteJPXCreate() {
  return PDENewObject(kPDEPaletteJPX, sizeof(PDEPaletteJPXRec), &kPaletteMethods, nullptr);
}

ASAtom PDEImageClassify(PDEImage image) {
  try {
    // Whatever is thrown here, the caller sees the single code kPDFErrEdge; the original error is
    // not passed on.
    return PDEImageGetDataType(image);
  } catch (...) {
    ASRaise(kPDFErrEdge);
  }
}

void PDEImageJPXGetCosObj(PDEObject image, CosObj* out) {
  PDEImageJPXRec* rec = AsJPX(image);
  if (!out) ASRaise(kASErrBadParm);
  *out = rec->stream;
}

void PDEImageFlateGetCosObj(PDEObject image, CosObj* out) {
  PDEImageFlateRec* rec = AsFlate(image);
  if (!out) ASRaise(kASErrBadParm);
  *out = rec->stream;
}

void PDEImageFlateGetAttrs(PDEObject image, PDEImageAttrs* out) {
  PDEImageFlateRec* rec = AsFlate(image);
  if (!out) ASRaise(kASErrBadParm);
  PDFRaiseAnyAtEdge([&] {
    // Clearing happens first, so absent entries read as zero and flags start clean. After a
    // failure further down, *out may hold only some of its fields.
    std::memset(out, 0, sizeof *out);
    const PDFDoc doc(CosObjGetDoc(rec->stream));
    const PDFImageXObject xobject(doc, rec->stream);
    out->width = xobject.GetWidth();
    out->height = xobject.GetHeight();
    out->bitsPerComponent = xobject.GetBitsPerComponent();
    out->intent = xobject.GetIntent(nullptr);
    out->flags = kPDEImageIsXObject;
    const CosObj dict = xobject.GetCosObj();
    ASBool found = 0;
    CosDictCopyFixeds(dict, Key("Decode"), out->decode, 8, &found);
    if (found) out->flags |= kPDEImageHaveDecode;
    // found is shared by the lookups, so it is reset to keep the answer for Decode from counting
    // for Interpolate. The flag needs the entry to be both present and true.
    found = 0;
    if (CosDictGetBool(dict, Key("Interpolate"), &found) && found)
      out->flags |= kPDEImageInterpolate;
    // An array is a colour key mask and a stream an explicit mask; without a Mask entry neither
    // flag is set.
    const CosObj mask = CosDictGetValue(dict, Key("Mask"), nullptr);
    if (CosObjGetType(mask) == CosArray) out->flags |= kPDEImageMaskIsArray;
    if (CosObjGetType(mask) == CosStream) out->flags |= kPDEImageMaskIsStream;
    found = 0;
    const PDFColorSpace space = xobject.GetColorSpace(&found);
    // found is tested first, so an image without a colour space is never asked for a subtype.
    if (found && space.GetSubtype() == Key("Indexed")) out->flags |= kPDEImageIsIndexed;
  });
}

PDEColorSpace PDEImageFlateGetColorSpace(PDEObject image) {
  PDEImageFlateRec* rec = AsFlate(image);
  return PDEColorSpaceCreateFromCosObj(CosDictGet(CosStreamDict(rec->stream), Key("ColorSpace")));
}

ASStm PDEImageFlateOpenStm(PDEObject image, ASUns32 flags) {
  PDEImageFlateRec* rec = AsFlate(image);
  // Only bit 0 counts: flags 3 opens the stored bytes, flags 2 the decoded data.
  return CosStreamOpenStm(rec->stream, (flags & 1) ? kCosOpenDecrypted : kCosOpenDecoded);
}

void PDEImageJPXGetResultData(PDEObject image, ASUns8* buffer, ASUns32 length) {
  PDEImageJPXRec* rec = AsJPX(image);
  if (!buffer) return;
  // With 6 bytes held and a length of 10, 6 are copied and 4 zeroed; without a result all 10 are
  // zeroed. held never exceeds length, so the subtraction below can't wrap.
  const ASUns32 held = rec->resultData ? std::min(length, rec->resultLength) : 0;
  if (held) std::memcpy(buffer, rec->resultData, held);
  std::memset(buffer + held, 0, length - held);
}

PDEColorSpace PDEImageJPXGetColorSpace(PDEObject image) {
  PDEImageJPXRec* rec = AsJPX(image);
  CosObj space;
  if (!CosDictFind(CosStreamDict(rec->stream), Key("ColorSpace"), &space)) return nullptr;
  return PDEColorSpaceCreateFromCosObj(space);
}

ASStm PDEImageJPXOpenStm(PDEObject image) {
  PDEImageJPXRec* rec = AsJPX(image);
  ASStm stm = CosStreamOpenStm(rec->stream, kCosOpenDecoded);
  ASStm reader = nullptr;
  bool accepted = false;
  // The test may raise while stm is already open, so the error is caught and turned into a null
  // answer after cleanup. The reader it opens serves only the verdict and is closed either way;
  // the caller gets stm, which has not been read from.
  const ASErrorCode code =
      ASCatchToCode([&] { accepted = PDEJPXStreamTest(rec->stream, &reader) != 0; });
  if (reader) ASStmClose(reader);
  if (code || !accepted) {
    if (stm) ASStmClose(stm);
    return nullptr;
  }
  return stm;
}

ASInt32 PDEImageJPXGetResultValue(PDEObject image) { return AsJPX(image)->resultValue; }

PDEObject PDEImageJPXGetResultColorSpace(PDEObject image) {
  PDEObject space = AsJPX(image)->resultColorSpace;
  // The added reference keeps the space alive for the caller even if JPXSet or JPXDestroy drops
  // the record's own.
  if (space) PDEAddRef(space);
  return space;
}

ASBool PDEImageJPXHasResultObject(PDEObject image) { return AsJPX(image)->resultObject ? 1 : 0; }

PDEObject PDEImageJPXGetResultObject(PDEObject image) {
  PDEObject second = AsJPX(image)->resultObject;
  if (second) PDEAddRef(second);
  return second;
}

ASInt32 PDEPaletteJPXGetNumEntries(PDEObject palette) { return AsPalette(palette)->numEntries; }

ASInt32 PDEPaletteJPXGetComponentValues(PDEObject palette, ASInt32* values) {
  PDEPaletteJPXRec* rec = AsPalette(palette);
  // compValues has 24 slots, so the count is held to that range: 30 becomes 24 and -1 becomes 0.
  // At 0 a null values is accepted, as nothing is copied.
  const ASInt32 count = std::clamp(rec->numComps, 0, kPDEPaletteJPXMaxComps);
  if (count && !values) ASRaise(kASErrBadParm);
  std::copy_n(rec->compValues, count, values);
  return count;
}

// The stored count as it is, without the clamp applied in PDEPaletteJPXGetComponentValues.
ASInt32 PDEPaletteJPXGetNumComponents(PDEObject palette) { return AsPalette(palette)->numComps; }

ASStm PDEPaletteJPXOpenDataStm(PDEObject palette, ASUns32* length) {
  PDEPaletteJPXRec* rec = AsPalette(palette);
  const ASUns32 size = rec->data ? rec->dataLength : 0;
  // The length is passed on as a signed 32-bit number; anything larger would turn negative in the
  // cast.
  if (size > 0x7FFFFFFF) ASRaise(kASErrBadParm);
  if (length) *length = size;
  // Gives an empty palette a non-null address to open. It is static because the stream outlives
  // this call.
  static ASUns8 empty = 0;
  ASStm stm = ASStmOpenOnMemory(rec->data ? rec->data : &empty, static_cast<int32_t>(size), 1);
  if (!stm) ASRaise(kASErrNoMemory);
  return stm;
}

PDEObject PDEColorSpaceJPXGetPalette(PDEObject space) {
  PDEObject palette = AsSpaceJPX(space)->palette;
  if (palette) PDEAddRef(palette);
  return palette;
}

ASBool PDEColorSpaceJPXGetRecord(PDEObject space, ASInt32* record) {
  PDEColorSpaceJPXRec* rec = AsSpaceJPX(space);
  if (rec->method != 1) return 0;
  // Copies all nine values, so record needs room for nine. For other methods it is left untouched.
  if (record) std::memcpy(record, rec->record, sizeof rec->record);
  return 1;
}

ASUns32 PDEColorSpaceJPXGetData(PDEObject space, ASUns8* buffer, ASUns32 capacity) {
  PDEColorSpaceJPXRec* rec = AsSpaceJPX(space);
  if (!rec->data) return 0;
  // A caller can ask for the length first, then pass a buffer. With 100 bytes held and a capacity
  // of 64, the second call copies and returns 64.
  if (!buffer) return rec->dataLength;
  const ASUns32 count = std::min(rec->dataLength, capacity);
  std::memcpy(buffer, rec->data, count);
  return count;
}

ASBool PDEJPXStreamTest(CosObj stream, ASStm* out) {
  if (!out) ASRaise(kASErrBadParm);
  // Acceptance leaves an open stream in *out, so even a caller that wants only the verdict has to
  // close it, as PDEImageJPXOpenStm does.
  return OpenJPXImageStream(stream, out) ? 1 : 0;
}
