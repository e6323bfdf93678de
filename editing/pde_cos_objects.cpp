// The plain Cos-object wrapper and the XObject reference: cached per document, copied on request
// into other documents, re-keyed when their Cos object changes.
#include "editing/pde_cos_objects.h"

#include "cos/cos_copy.h"
#include "editing/pde_doc_records.h"
#include "editing/writer/pde_cos_copy.h"

namespace {

// Gives two kinds of editable object their Cos backing: a plain wrapper and an XObject reference.
// The creators first ask the document cache for an object already made from the same Cos object
// and build a new one only on a miss. A request for another document goes through the method
// tables to the cache again, and a copy is made when it knows none. Replacing an object's Cos
// object moves its cache entry along, so the stored field and the cache key have to change
// together. PDECosBackedDestroy, PDECosBackedRekey and their siblings are exported for other types
// backed by a Cos object.
PDECosObjRec* AsCosObj(PDEObject object) {
  return reinterpret_cast<PDECosObjRec*>(PDECheckType(object, kPDECosObj));
}
PDEXObjectRec* AsXObject(PDEObject object) {
  return reinterpret_cast<PDEXObjectRec*>(PDECheckType(object, kPDEXObject));
}

// A copy of obj in doc that is an indirect object there; `deep` copies what it reaches through
// references too.
CosObj CopyAsIndirect(CosObj obj, CosDoc doc, bool deep) {
  // An indirect source goes straight to CosObjCopy. A direct dictionary, array or string is
  // rebuilt below in a value created with the indirect flag 1, and its entries are copied one by
  // one.
  if (CosObjIsIndirect(obj)) return CosObjCopy(obj, doc, deep ? 1 : 0);
  struct Fill {
    CosObj copy;
    CosDoc doc;
    bool deep;
  } fill{CosNewNull(), doc, deep};
  switch (CosObjGetType(obj)) {
    case CosDict:
      fill.copy = CosNewDict(doc, 1);
      CosObjEnum(
          obj,
          [](CosObj key, CosObj value, void* data) -> ASBool {
            auto* f = static_cast<Fill*>(data);
            CosDictPutByNameObj(f->copy, CosObjCopy(key, f->doc, 0),
                                CosObjCopy(value, f->doc, f->deep ? 1 : 0));
            return 1;
          },
          &fill);
      return fill.copy;
    case CosArray: {
      const ASInt32 length = CosArrayLength(obj);
      fill.copy = CosNewArray(doc, 1, length);
      for (ASInt32 i = 0; i < length; ++i)
        CosArrayPut(fill.copy, i, CosObjCopy(CosArrayGet(obj, i), doc, deep ? 1 : 0));
      return fill.copy;
    }
    case CosString:
      return CosNewValueLike(obj, doc, 1);
    default:
      return CosObjCopy(obj, doc, deep ? 1 : 0);
  }
}

// The object the cache holds for obj, with one more reference; null on a miss.
PDEObject AcquireCached(CosObj obj) {
  PDEObject cached = nullptr;
  // The lookup adds no reference, so the one added below is the caller's own to release.
  if (!PDEObjectCacheLookup(obj, &cached)) return nullptr;
  PDEAddRef(cached);
  return cached;
}

// Makes the object, enters it in the cache and answers what the cache holds; a raise releases
// the new object.
template <class Rec>
PDEObject MakeCached(ASInt16 type, const PDETypeMethodTable* methods, CosObj obj, Rec init) {
  auto* rec =
      reinterpret_cast<Rec*>(PDENewObject(type, sizeof(Rec), methods, PDECosObjGetDocOrNull(obj)));
  // PDENewObject has already filled in the header; it is carried into init first because the
  // whole-struct assignment below would otherwise overwrite it with zeros.
  init.header = rec->header;
  *rec = init;
  PDEObject object = &rec->header;
  try {
    // Both callers get here only after AcquireCached missed on the same obj.
    PDEObjectCache(obj, object);
  } catch (...) {
    PDERelease(object);
    throw;
  }
  return object;
}

// ---- Type 36 ----

CosObj CosObjGet(PDEObject object) { return AsCosObj(object)->obj; }

ASBool CosObjDump(PDEObject object, ASInt32, PDEDumpProc proc, void* clientData) {
  if (!proc) return 0;
  char empty[1] = {0};
  return proc(object, empty, clientData);
}

// Having a set method matters beyond editing: PDEDocMoveObjectsToScratch moves such objects to the
// scratch document and sends those without one to the no-document list.
const PDETypeMethodTable kCosObjMethods = {.PDEMethodDestroy = PDECosBackedDestroy,
                                           .PDEMethodGetCosObj = CosObjGet,
                                           .PDEMethodGetCosObjForDoc = PDECosBackedGetCosObjForDoc,
                                           .PDEMethodDump = CosObjDump,
                                           .PDEMethodSetCosObj = PDECosBackedSetCosObj};

// ---- Type 6 ----

CosObj XObjectGet(PDEObject object) { return AsXObject(object)->obj; }

CosObj XObjectGetForDoc(PDEObject object, CosDoc doc) {
  PDEXObjectRec* rec = AsXObject(object);
  CosObj known;
  if (PDEObjectCacheGetCosObj(doc, object, &known)) return known;
  // A shared stream is handed out as it is, whatever document asks, and no cache entry is made for
  // that document.
  if (rec->shared) return rec->obj;
  // The stream with its direct entries; what it names by reference stays behind.
  const CosObj copy = CopyAsIndirect(rec->obj, doc, false);
  PDEObjectCache(copy, object);
  return copy;
}

void XObjectSet(PDEObject object, CosObj obj) {
  PDEXObjectRec* rec = AsXObject(object);
  if (CosObjEqual(rec->obj, obj)) return;
  PDEObject registered = nullptr;
  // The old entry is removed only if it leads to this object; an entry that maps the same stream
  // to another object stays. This must happen while rec->obj still holds the old key.
  if (PDEObjectCacheLookup(rec->obj, &registered) && registered == object)
    PDEObjectCacheRemove(rec->obj, object);
  rec->obj = obj;
  PDEObjectCache(obj, object);
}

const PDETypeMethodTable kXObjectMethods = {.PDEMethodDestroy = PDECosBackedDestroy,
                                            .PDEMethodGetCosObj = XObjectGet,
                                            .PDEMethodGetCosObjForDoc = XObjectGetForDoc,
                                            .PDEMethodSetCosObj = XObjectSet};

}  // namespace

void PDECosBackedDestroy(PDEObject object) {
  // The cache holds bare pointers without references, so the pairs must go before the memory does,
  // or a later lookup would return a freed object.
  PDEObjectCacheForget(object);
  PDEObjectFree(object);
}

CosObj PDECosBackedGetCosObjForDoc(PDEObject object, CosDoc doc) {
  CosObj known;
  if (PDEObjectCacheGetCosObj(doc, object, &known)) return known;
  const CosObj copy = CopyAsIndirect(PDEObjectGetCosObj(object), doc, true);
  // Entering the copy makes the next request for the same document return it from the lookup above
  // instead of copying again.
  PDEObjectCache(copy, object);
  return copy;
}

CosObj PDECosBackedCopyUncached(PDEObject object, CosObj obj, CosDoc doc) {
  CosObj known;
  if (PDEObjectCacheGetCosObj(doc, object, &known)) return known;
  return PDECosObjCopy(doc, obj, 1);
}

void PDECosBackedSetCosObj(PDEObject object, CosObj obj) {
  // AsCosObj checks the type, so this serves type 36 only; other types pass the address of their
  // own field to PDECosBackedRekey.
  PDECosBackedRekey(object, &AsCosObj(object)->obj, obj);
}

void PDECosBackedRekey(PDEObject object, CosObj* stored, CosObj obj) {
  if (CosObjEqual(*stored, obj)) return;
  PDEObject cached = nullptr;
  if (PDEObjectCacheLookup(*stored, &cached) && cached == object)
    PDEObjectCacheRemove(*stored, object);
  *stored = obj;
  PDEObjectCache(obj, object);
}

PDEObject PDECosObjCreate(CosObj obj) {
  const CosType kind = CosObjGetType(obj);
  // Only direct scalars are refused: a direct integer 5 raises, while the same integer as an
  // indirect object passes, and so does a direct string or array.
  if (!CosObjIsIndirect(obj) && kind != CosString && kind != CosDict && kind != CosArray &&
      kind != CosStream)
    ASRaise(kASErrBadParm);
  if (PDEObject cached = AcquireCached(obj)) return cached;
  PDECosObjRec init{};
  init.obj = obj;
  return MakeCached(kPDECosObj, &kCosObjMethods, obj, init);
}

PDEObject PDECosObjCreateUncached(CosObj obj) {
  auto* rec = reinterpret_cast<PDECosObjRec*>(
      PDENewObject(kPDECosObj, sizeof(PDECosObjRec), &kCosObjMethods, PDECosObjGetDocOrNull(obj)));
  // Two calls with the same dictionary give two wrappers. PDECosBackedGetCosObjForDoc can still
  // enter such a wrapper in the cache later, under its copy for another document.
  rec->obj = obj;
  return &rec->header;
}

PDEXObject PDEXObjectCreate(const CosObj* obj) {
  if (!obj) ASRaise(kASErrBadParm);
  return PDEXObjectCreateShared(*obj, 0);
}

PDEXObject PDEXObjectCreateShared(CosObj obj, ASInt32 shared) {
  // On a hit the `shared` argument has no effect: an object first made with flag 0 keeps 0 even if
  // this call passes 1.
  if (PDEObject cached = AcquireCached(obj)) return cached;
  PDEXObjectRec init{};
  init.obj = obj;
  init.shared = shared;
  return MakeCached(kPDEXObject, &kXObjectMethods, obj, init);
}

CosObj PDEXObjectGetCosObj(PDEXObject xobject) { return AsXObject(xobject)->obj; }
