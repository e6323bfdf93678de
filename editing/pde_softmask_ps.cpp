// Soft masks (type 24: a soft-mask dictionary or the name None) and PostScript XObject elements
// (type 5: an element over the XObject reference of the stream).
#include "cos/cos_streams.h"
#include "editing/images/pde_ext_gstate.h"
#include "editing/images/pde_form.h"
#include "editing/pde_clip.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/writer/pde_cos_copy.h"

namespace {

// Wraps two kinds of Cos data as editing objects: soft masks, over a mask dictionary or a name,
// and PostScript elements, over an inner XObject reference. Creating a soft mask from a Cos object
// asks the object cache first, so one dictionary is served by one wrapper. The mask accessors work
// directly on the dictionary and keep no values of their own; for a mask that is a name the
// dictionary getters give an empty result and the setters do nothing. A PostScript element passes
// reads and changes of its Cos object to the inner reference.
ASAtom SMKey(const char* name) { return ASAtomFromString(name); }

PDESoftMaskRec* AsSoftMask(PDEObject object) {
  return reinterpret_cast<PDESoftMaskRec*>(PDECheckSoftMask(object));
}

// The dictionary of a soft mask, or the null object for the name None.
CosObj SMDict(PDEObject mask) {
  const CosObj obj = AsSoftMask(mask)->obj;
  return CosObjGetType(obj) == CosDict ? obj : CosNewNull();
}

CosObj SMGet(PDEObject object) { return AsSoftMask(object)->obj; }

CosObj SMGetForDoc(PDEObject object, CosDoc doc) {
  const CosObj obj = AsSoftMask(object)->obj;
  // A name is just an atom, so a fresh direct one is made in the target document; a dictionary
  // goes through the copy and cache shared by Cos-backed objects.
  if (CosObjGetType(obj) == CosName) return CosNewName(doc, 0, CosNameValue(obj));
  return PDECosBackedGetCosObjForDoc(object, doc);
}

ASBool SMDump(PDEObject object, ASInt32, PDEDumpProc proc, void* clientData) {
  if (!proc) return 0;
  char text[] = "SoftMask\n";
  return proc(object, text, clientData);
}

void SMSet(PDEObject object, CosObj obj) {
  PDECosBackedRekey(object, &AsSoftMask(object)->obj, obj);
}

const PDETypeMethodTable kSoftMaskMethods = {.PDEMethodDestroy = PDECosBackedDestroy,
                                             .PDEMethodGetCosObj = SMGet,
                                             .PDEMethodGetCosObjForDoc = SMGetForDoc,
                                             .PDEMethodDump = SMDump,
                                             .PDEMethodSetCosObj = SMSet};

// Makes the record without entering it in the cache; PDESoftMaskCreateFromCosObj does that itself,
// and PDESoftMaskCreateNone does without.
PDESoftMaskRec* SMNew(CosObj obj) {
  auto* rec = reinterpret_cast<PDESoftMaskRec*>(PDENewObject(
      kPDESoftMask, sizeof(PDESoftMaskRec), &kSoftMaskMethods, PDECosObjGetDocOrNull(obj)));
  rec->obj = obj;
  return rec;
}

// ---- PostScript XObjects ----

PDEPSRec* AsPS(PDEObject object) { return reinterpret_cast<PDEPSRec*>(PDECheckPS(object)); }

void PSDestroy(PDEObject object) {
  PDEPSRec* rec = AsPS(object);
  // Null when PDEPSCreate failed before the inner reference was made. A raise from its release is
  // caught so that the element is still freed.
  PDEObject inner = rec->inner;
  rec->inner = nullptr;
  if (inner) ASCatchToCode([&] { PDERelease(inner); });
  PDEElementFree(object);
}

CosObj PSGet(PDEObject object) { return PDEObjectGetCosObj(AsPS(object)->inner); }

CosObj PSGetForDoc(PDEObject object, CosDoc doc) {
  PDEPSRec* rec = AsPS(object);
  CosObj known;
  // An object recorded for the element itself wins; otherwise the inner reference supplies the
  // document's copy.
  if (PDEObjectCacheGetCosObj(doc, object, &known)) return known;
  const CosObj copy = PDEObjectGetCosObjForDoc(rec->inner, doc);
  // The copy is shallow; the Level 1 form of the code must come along all the same.
  const CosObj source = PDEObjectGetCosObj(rec->inner);
  const ASAtom level1 = SMKey("Level1");
  if (CosObjGetType(source) == CosStream && CosObjGetType(copy) == CosStream) {
    const CosObj value = CosDictGet(CosStreamDict(source), level1);
    // Level1 is added just when the source has it and the copy lacks it, so a repeated call on the
    // same copy adds nothing. The value stays indirect or direct as it was in the source.
    if (!CosObjIsNull(value) && CosObjIsNull(CosDictGet(CosStreamDict(copy), level1)))
      CosDictPut(CosStreamDict(copy), level1, PDECosObjCopy(doc, value, CosObjIsIndirect(value)));
  }
  return copy;
}

// The element stores no Cos object of its own; the change lands in the inner reference, where
// PSGet reads it.
void PSSet(PDEObject object, CosObj obj) { PDEObjectSetCosObj(AsPS(object)->inner, obj); }

// The element is itself the named PostScript XObject resource.
ASBool PSEnumResources(PDEObject object, PDEElementEnumResourcesProc proc, void* clientData) {
  // Called for its type check alone; the result is not needed.
  AsPS(object);
  PDEObject clip = reinterpret_cast<PDEElementRec*>(object)->clip;
  // The clip's resources come before the element, and a 0 from the callback ends the walk.
  if (clip && !PDEClipEnumResources(clip, proc, clientData)) return 0;
  return proc(object, object, clientData);
}

const PDETypeMethodTable kPSMethods = {.PDEMethodDestroy = PSDestroy,
                                       .PDEMethodGetCosObj = PSGet,
                                       .PDEMethodGetCosObjForDoc = PSGetForDoc,
                                       .PDEMethodSetCosObj = PSSet,
                                       .PDEMethodEnumResources = PSEnumResources};

}  // namespace

// ---- Soft masks ----

PDEObject PDESoftMaskCreateFromCosObj(CosObj obj) {
  PDEObject cached = nullptr;
  // The cache may hold an object of another type for the same Cos object, and that must not be
  // returned as a mask. A cached mask gets one more reference, because the caller releases what it
  // receives just as it would a new one.
  if (PDEObjectCacheLookup(obj, &cached) && cached->type == kPDESoftMask) {
    PDEAddRef(cached);
    return cached;
  }
  PDESoftMaskRec* rec = SMNew(obj);
  try {
    // If recording fails, the new wrapper is released and the error passed on, so no uncached mask
    // over a document's dictionary gets out.
    PDEObjectCache(obj, &rec->header);
  } catch (...) {
    PDERelease(&rec->header);
    throw;
  }
  return &rec->header;
}

PDEObject PDESoftMaskCreateNone() {
  // A direct name, which belongs to no document's cache.
  return &SMNew(CosNewName(PDEGetScratchCosDoc(), 0, SMKey("None")))->header;
}

PDEObject PDESoftMaskCreate(CosDoc doc, ASInt32 kind, PDEObject form) {
  // Kind 1 writes the subtype Luminosity, kind 2 Alpha; other values are refused before anything
  // is made in the document.
  if (kind != 1 && kind != 2) ASRaise(kASErrBadParm);
  if (!doc) ASRaise(kASErrBadParm);
  const CosObj dict = CosNewDict(doc, 1);
  CosDictPut(dict, SMKey("Type"), CosNewName(doc, 0, SMKey("Mask")));
  CosDictPut(dict, SMKey("S"), CosNewName(doc, 0, SMKey(kind == 2 ? "Alpha" : "Luminosity")));
  // The dictionary is wrapped first because the group is set through the mask object.
  PDEObject mask = PDESoftMaskCreateFromCosObj(dict);
  try {
    // Without a form the dictionary has no G entry, and PDESoftMaskGetGroup raises until a group
    // is set.
    if (form) PDESoftMaskSetGroup(mask, form);
  } catch (...) {
    PDERelease(mask);
    throw;
  }
  return mask;
}

CosObj PDESoftMaskGetCosObj(PDEObject softMask) { return AsSoftMask(softMask)->obj; }

void PDESoftMaskGetCosObjOut(PDEObject softMask, CosObj* out) {
  PDESoftMaskRec* rec = AsSoftMask(softMask);
  if (!out) ASRaise(kASErrBadParm);
  *out = rec->obj;
}

ASAtom PDESoftMaskGetName(PDEObject softMask) {
  const CosObj obj = AsSoftMask(softMask)->obj;
  // The value -1 tells callers that the mask is a dictionary and has no name.
  return CosObjGetType(obj) == CosName ? CosNameValue(obj) : static_cast<ASAtom>(-1);
}

PDEObject PDESoftMaskGetGroup(PDEObject softMask, const ASFixedMatrix* matrix) {
  const CosObj dict = SMDict(softMask);
  // A mask given by name has no group and returns null, while a dictionary whose G is absent or no
  // stream is an error and raises.
  if (CosObjIsNull(dict)) return nullptr;
  CosObj group;
  if (!CosDictFind(dict, SMKey("G"), &group) || CosObjGetType(group) != CosStream)
    ASRaise(kASErrBadParm);
  const ASFixedMatrix identity = kPDEIdentity;
  // Makes a form over the group stream at each call; a null matrix stands for the identity.
  return PDEFormCreateFromCosObj(&group, nullptr, matrix ? matrix : &identity);
}

void PDESoftMaskSetGroup(PDEObject softMask, PDEObject form) {
  const CosObj dict = SMDict(softMask);
  if (CosObjIsNull(dict)) return;
  CosObj stream;
  PDEFormGetCosObj(form, &stream);
  CosDoc doc = CosObjGetDoc(dict);
  // A dictionary can refer only to objects of its own document, so a form from elsewhere is copied
  // in as an indirect object before it is stored.
  if (PDECosObjGetDocOrNull(stream) != doc) stream = PDECosObjCopy(doc, stream, 1);
  CosDictPut(dict, SMKey("G"), stream);
}

ASInt32 PDESoftMaskGetBackdrop(PDEObject softMask, ASFixed* values, ASInt32 capacity) {
  const CosObj dict = SMDict(softMask);
  if (CosObjIsNull(dict)) return 0;
  const CosObj array = CosDictGet(dict, SMKey("BC"));
  if (CosObjGetType(array) != CosArray) return 0;
  const ASInt32 count = CosArrayLength(array);
  // A null buffer asks for the size. A caller can take the count first, then pass a buffer: with 3
  // entries the first call returns 3, and a second with capacity 2 fills and returns 2.
  if (!values) return count;
  ASInt32 stored = 0;
  for (; stored < count && stored < capacity; ++stored) {
    const CosObj value = CosArrayGet(array, stored);
    const CosType kind = CosObjGetType(value);
    // An entry that is no number reads as 0 and keeps its place, so the later components do not
    // shift.
    values[stored] = kind == CosInteger || kind == CosReal ? CosFixedValue(value) : 0;
  }
  return stored;
}

void PDESoftMaskSetBackdrop(PDEObject softMask, const ASFixed* values, ASInt32 count) {
  const CosObj dict = SMDict(softMask);
  // A null or empty list leaves an existing BC entry as it is; it does not remove it.
  if (CosObjIsNull(dict) || !values || count <= 0) return;
  CosDoc doc = CosObjGetDoc(dict);
  const CosObj array = CosNewArray(doc, 1, 4);
  // The 16.16 values are written as reals: 0x00008000 becomes 0.5.
  for (ASInt32 i = 0; i < count; ++i)
    CosArrayPut(array, i, CosNewFloat(doc, 0, static_cast<float>(ASFixedToDouble(values[i]))));
  CosDictPut(dict, SMKey("BC"), array);
}

CosObj PDESoftMaskGetTransfer(PDEObject softMask) {
  const CosObj dict = SMDict(softMask);
  return CosObjIsNull(dict) ? CosNewNull() : CosDictGet(dict, SMKey("TR"));
}

void PDESoftMaskSetTransfer(PDEObject softMask, CosObj transfer) {
  const CosObj dict = SMDict(softMask);
  // Unlike the group, the transfer object is stored as given and not copied, so it must already
  // belong to the mask's document.
  if (!CosObjIsNull(dict)) CosDictPut(dict, SMKey("TR"), transfer);
}

// ---- PostScript XObjects ----

PDEObject PDEPSCreate(const CosObj* stream) {
  if (!stream) ASRaise(kASErrBadParm);
  PDEObject element = PDEElementNew(kPDEPS, sizeof(PDEPSRec), &kPSMethods,
                                    PDECosObjGetDocOrNull(*stream), kPDEEmptyRect);
  try {
    reinterpret_cast<PDEPSRec*>(element)->inner = PDEXObjectCreateShared(*stream, 0);
  } catch (...) {
    // The release runs PSDestroy, which copes with the missing inner reference.
    PDERelease(element);
    throw;
  }
  return element;
}
