// Patterns, unknown-operator elements and marked-content points: a pattern is one cached Cos
// object copied whole into other documents; an unknown operator keeps its atom and, when given,
// the operands it carried; a point keeps its tag and property dictionary.
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/writer/pde_cos_copy.h"

namespace {

// Implements three kinds of objects that keep a Cos object in their record. Patterns are shared
// through the object cache, so creating one for a cached object hands back the existing pattern
// with one more reference. Unknown operators and marked-content points are page elements, made
// anew on each call and copied by running their create function on the stored fields. The method
// tables connect these functions to the generic object calls, and each accessor checks the
// object's type before it touches the record.
PDEPatternRec* AsPattern(PDEObject object) {
  return reinterpret_cast<PDEPatternRec*>(PDECheckPattern(object));
}
PDEUnknownRec* AsUnknown(PDEObject object) {
  return reinterpret_cast<PDEUnknownRec*>(PDECheckUnknown(object));
}

CosObj PatternGet(PDEObject object) { return AsPattern(object)->obj; }

// A deep copy each time: patterns are not entered in the other document's cache.
CosObj PatternGetForDoc(PDEObject object, CosDoc doc) {
  return PDECosBackedCopyUncached(object, AsPattern(object)->obj, doc);
}

ASBool PatternDump(PDEObject object, ASInt32, PDEDumpProc proc, void* clientData) {
  if (!proc) return 0;
  char text[] = "Pattern\n";
  return proc(object, text, clientData);
}

// The cache finds a pattern by its Cos object, so a change goes through the rekeying helper
// instead of a plain assignment to the field.
void PatternSet(PDEObject object, CosObj obj) {
  PDECosBackedRekey(object, &AsPattern(object)->obj, obj);
}

const PDETypeMethodTable kPatternMethods = {.PDEMethodDestroy = PDECosBackedDestroy,
                                            .PDEMethodGetCosObj = PatternGet,
                                            .PDEMethodGetCosObjForDoc = PatternGetForDoc,
                                            .PDEMethodDump = PatternDump,
                                            .PDEMethodSetCosObj = PatternSet};

// Serves points as well: both records hold only plain values and Cos objects, with no counted
// reference to drop beyond what the element itself has.
void UnknownDestroy(PDEObject object) { PDEElementFree(object); }

// The copy is a new element that refers to the same Cos object; the operands are not duplicated.
// The flags are ignored.
PDEObject UnknownCopy(PDEObject object, ASUns32) {
  PDEUnknownRec* rec = AsUnknown(object);
  return PDEUnknownCreate(&rec->obj, rec->value);
}

const PDETypeMethodTable kUnknownMethods = {.PDEMethodDestroy = UnknownDestroy,
                                            .PDEMethodCopy = UnknownCopy};

PDEPlaceRec* AsPlace(PDEObject object) {
  return reinterpret_cast<PDEPlaceRec*>(PDECheckPlace(object));
}

CosObj PlaceGet(PDEObject object) { return AsPlace(object)->dict; }

// As with unknown operators, the copy shares the dictionary, so a change inside that dictionary
// shows in both points.
PDEObject PlaceCopy(PDEObject object, ASUns32) {
  PDEPlaceRec* rec = AsPlace(object);
  return PDEPlaceCreate(&rec->dict, rec->tag, rec->isInline);
}

// A point whose dictionary is named in the resources is itself the resource.
ASBool PlaceEnumResources(PDEObject object, PDEElementEnumResourcesProc proc, void* clientData) {
  PDEPlaceRec* rec = AsPlace(object);
  // An inline dictionary is written in the stream itself and needs no resource name, so the
  // callback is skipped and the answer is 1. Otherwise the callback's own answer is passed on.
  if (CosObjGetType(rec->dict) == CosDict && !rec->isInline) return proc(object, object, clientData);
  return 1;
}

const PDETypeMethodTable kPlaceMethods = {.PDEMethodDestroy = UnknownDestroy,
                                          .PDEMethodGetCosObj = PlaceGet,
                                          .PDEMethodCopy = PlaceCopy,
                                          .PDEMethodEnumResources = PlaceEnumResources};

}  // namespace

PDEObject PDEPlaceCreate(const CosObj* dict, ASAtom tag, ASBool isInline) {
  // A missing dictionary is stored as the null object, so later reads need no pointer check. The
  // element's document comes from this object, and a null one gives none.
  const CosObj held = dict ? *dict : CosNewNull();
  PDEObject element = PDEElementNew(kPDEPlace, sizeof(PDEPlaceRec), &kPlaceMethods,
                                    PDECosObjGetDocOrNull(held), kPDEEmptyRect);
  PDEPlaceRec* rec = reinterpret_cast<PDEPlaceRec*>(element);
  rec->tag = tag;
  rec->isInline = isInline ? 1 : 0;
  rec->dict = held;
  return element;
}

ASAtom PDEPlaceGetTag(PDEObject place) { return AsPlace(place)->tag; }

// The outputs are filled whatever is stored; the result tells whether it is a dictionary. A point
// with only a tag gives a null object and 0.
ASBool PDEPlaceGetDict(PDEObject place, CosObj* dict, ASBool* isInline) {
  PDEPlaceRec* rec = AsPlace(place);
  if (dict) *dict = rec->dict;
  if (isInline) *isInline = rec->isInline;
  return CosObjGetType(rec->dict) == CosDict ? 1 : 0;
}

void PDEPlaceSetTag(PDEObject place, ASAtom tag) { AsPlace(place)->tag = tag; }

void PDEPlaceSetDict(PDEObject place, const CosObj* dict, ASBool isInline) {
  PDEPlaceRec* rec = AsPlace(place);
  // The dictionary and its inline flag change together, since the flag decides whether the
  // dictionary is reported as a resource. A null pointer clears the dictionary.
  rec->dict = dict ? *dict : CosNewNull();
  rec->isInline = isInline ? 1 : 0;
}

PDEObject PDEPatternCreate(const CosObj* obj) {
  if (!obj) ASRaise(kASErrBadParm);
  PDEObject cached = nullptr;
  // The type is compared too, because the cache may hold an object of another kind for the same
  // Cos object. The cached pattern is borrowed, so the caller's reference is added before it is
  // returned.
  if (PDEObjectCacheLookup(*obj, &cached) && cached->type == kPDEPattern) {
    PDEAddRef(cached);
    return cached;
  }
  auto* rec = reinterpret_cast<PDEPatternRec*>(PDENewObject(
      kPDEPattern, sizeof(PDEPatternRec), &kPatternMethods, PDECosObjGetDocOrNull(*obj)));
  rec->obj = *obj;
  // The record gets its object before it is entered in the cache. If that entry raises, the
  // release drops the only reference and the pattern goes with it.
  try {
    PDEObjectCache(*obj, &rec->header);
  } catch (...) {
    PDERelease(&rec->header);
    throw;
  }
  return &rec->header;
}

PDEObject PDEPatternFromCosObj(CosObj obj) { return PDEPatternCreate(&obj); }

void PDEPatternGetCosObj(PDEObject pattern, CosObj* out) {
  PDEPatternRec* rec = AsPattern(pattern);
  if (!out) ASRaise(kASErrBadParm);
  *out = rec->obj;
}

// The element is tied to no document, even when its operands come from one, and has the empty
// marker as its box.
PDEObject PDEUnknownCreate(const CosObj* obj, ASInt32 value) {
  PDEObject element =
      PDEElementNew(kPDEUnknown, sizeof(PDEUnknownRec), &kUnknownMethods, nullptr, kPDEEmptyRect);
  PDEUnknownRec* rec = reinterpret_cast<PDEUnknownRec*>(element);
  rec->value = value;
  rec->obj = obj ? *obj : CosNewNull();
  return element;
}

// The operator's atom is kept as the element's plain value, so PDEUnknownGetValue returns the atom
// as a number for elements made here.
PDEObject PDEUnknownOpCreate(ASAtom op, CosObj obj) {
  return PDEUnknownCreate(&obj, static_cast<ASInt32>(op));
}

ASInt32 PDEUnknownGetValue(PDEObject unknown) { return AsUnknown(unknown)->value; }
