// The editable transparency group dictionary: cached per dictionary and document, copied into
// other documents on request, with the knockout, isolated and colour-space entries.
#include "editing/pde_xgroup.h"

#include "editing/pde_colorspace.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"

namespace {

ASAtom Atom(const char* text) { return ASAtomFromString(text); }

// Every accessor goes through this check before touching the record. The cast holds because the
// object header is the record's first member.
PDEXGroupRec* AsGroup(const void* object) {
  return reinterpret_cast<PDEXGroupRec*>(PDECheckXGroup(object));
}

CosObj GetCosObj(PDEObject object) { return AsGroup(object)->dict; }

// The object cache is keyed by the dictionary, so the shared helper is given the address of the
// field and swaps it; assigning the field alone would leave the cache entry under the old key.
void SetCosObj(PDEObject object, CosObj dict) {
  PDECosBackedRekey(object, &AsGroup(object)->dict, dict);
}

// Gives the callback a writable local buffer that is valid only during the call, and returns the
// callback's answer.
ASBool Dump(PDEObject object, ASInt32, PDEDumpProc proc, void* clientData) {
  if (!proc) return 0;
  char text[] = "XGroup\n";
  return proc(object, text, clientData);
}

// Methods not named here stay null in the table.
const PDETypeMethodTable kXGroupMethods = {.PDEMethodDestroy = PDECosBackedDestroy,
                                           .PDEMethodGetCosObj = GetCosObj,
                                           .PDEMethodGetCosObjForDoc = PDECosBackedGetCosObjForDoc,
                                           .PDEMethodDump = Dump,
                                           .PDEMethodSetCosObj = SetCosObj};

// A missing entry, or one that is not a boolean, reads as false and does not raise.
ASBool GetFlag(PDEXGroup group, const char* key) {
  const CosObj value = CosDictGet(AsGroup(group)->dict, Atom(key));
  return CosObjGetType(value) == CosBoolean && CosBooleanValue(value) ? 1 : 0;
}

// Writes a direct boolean in the dictionary's own document. Any nonzero flag is stored as true, so
// setting 5 reads back as 1; false is written out and does not remove the key.
void SetFlag(PDEXGroup group, const char* key, ASBool flag) {
  PDEXGroupRec* rec = AsGroup(group);
  CosDictPut(rec->dict, Atom(key), CosNewBoolean(CosObjGetDoc(rec->dict), 0, flag ? 1 : 0));
}

}  // namespace

PDEXGroup PDEXGroupCreateFromCosObj(const CosObj* dict) {
  if (!dict) ASRaise(kASErrBadParm);
  if (CosObjGetType(*dict) != CosDict) ASRaise(kASErrBadParm);
  PDEObject cached = nullptr;
  // The type is compared as well, because the cache entry of a dictionary may be an object of
  // another type, which must not be returned as a group.
  if (PDEObjectCacheLookup(*dict, &cached) && cached->type == kPDEXGroup) {
    // Each caller gets a reference of its own to release, just as with a new object.
    PDEAddRef(cached);
    return cached;
  }
  auto* rec = reinterpret_cast<PDEXGroupRec*>(PDENewObject(
      kPDEXGroup, sizeof(PDEXGroupRec), &kXGroupMethods, PDECosObjGetDocOrNull(*dict)));
  rec->dict = *dict;
  try {
    PDEObjectCache(*dict, &rec->header);
  } catch (...) {
    // No caller has seen the new object yet, so its only reference is dropped here before the
    // error goes on.
    PDERelease(&rec->header);
    throw;
  }
  return &rec->header;
}

PDEXGroup PDEXGroupCreate(CosDoc doc, ASInt32 kind) {
  if (kind != kPDEXGroupTypeTransparency || !doc) ASRaise(kASErrBadParm);
  const CosObj dict = CosNewDict(doc, 1);
  // Until the wrapper is returned, nothing else refers to the new indirect dictionary, so any
  // failure destroys it.
  try {
    CosDictPut(dict, Atom("Type"), CosNewName(doc, 0, Atom("Group")));
    CosDictPut(dict, Atom("S"), CosNewName(doc, 0, Atom("Transparency")));
    return PDEXGroupCreateFromCosObj(&dict);
  } catch (...) {
    // An error while destroying is swallowed, so the caller receives the one that caused the
    // failure.
    ASCatchToCode([&] { CosObjDestroy(dict); });
    throw;
  }
}

void PDEXGroupGetCosObj(PDEXGroup group, CosObj* out) {
  PDEXGroupRec* rec = AsGroup(group);
  if (!out) ASRaise(kASErrBadParm);
  *out = rec->dict;
}

ASBool PDEXGroupGetKnockout(PDEXGroup group) { return GetFlag(group, "K"); }
void PDEXGroupSetKnockout(PDEXGroup group, ASBool knockout) { SetFlag(group, "K", knockout); }
ASBool PDEXGroupGetIsolated(PDEXGroup group) { return GetFlag(group, "I"); }
void PDEXGroupSetIsolated(PDEXGroup group, ASBool isolated) { SetFlag(group, "I", isolated); }

PDEObject PDEXGroupGetColorSpace(PDEXGroup group) {
  const CosObj space = CosDictGet(AsGroup(group)->dict, Atom("CS"));
  if (CosObjIsNull(space)) return nullptr;
  return PDEColorSpaceFromCosObjPtr(&space);
}

void PDEXGroupSetColorSpace(PDEXGroup group, PDEObject space) {
  PDEXGroupRec* rec = AsGroup(group);
  // Checked before anything is written, so a wrong object leaves the CS entry as it was.
  PDECheckColorSpace(space);
  // A Cos object belongs to one document. The space may come from another, so its form for this
  // dictionary's document is asked for and stored.
  const CosObj used = PDEObjectGetCosObjForDoc(space, CosObjGetDoc(rec->dict));
  CosDictPut(rec->dict, Atom("CS"), used);
}
