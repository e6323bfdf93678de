// The editable graphic-state parameter dictionary: one cached object per dictionary and
// document; its values live only in the dictionary.
#include "editing/images/pde_ext_gstate.h"

#include <cstring>

#include "editing/writer/pde_cos_copy.h"

namespace {

PDEExtGStateRec* AsExtGState(const void* object) {
  return reinterpret_cast<PDEExtGStateRec*>(PDECheckExtGState(object));
}

CosObj DictOf(const void* object) { return AsExtGState(object)->dict; }

ASAtom Key(const char* name) { return ASAtomFromString(name); }

// The cache entry goes before the memory, so that a lookup cannot hand out a freed object.
void Destroy(PDEObject object) {
  PDEObjectCacheForget(object);
  PDEObjectFree(object);
}

CosObj GetCosObj(PDEObject object) { return DictOf(object); }

// The first request for a document copies the dictionary into it and enters the copy in the cache
// under this object; later requests find that copy instead of making another.
CosObj GetCosObjForDoc(PDEObject object, CosDoc doc) {
  CosObj known;
  if (PDEObjectCacheGetCosObj(doc, object, &known)) return known;
  const CosObj copy = PDECosObjCopy(doc, DictOf(object), 1);
  PDEObjectCache(copy, object);
  return copy;
}

// The old dictionary's entry is removed only if it leads to this object, since another object may
// have been cached over the same dictionary.
void SetCosObj(PDEObject object, CosObj dict) {
  PDEExtGStateRec* rec = AsExtGState(object);
  PDEObject cached = nullptr;
  if (PDEObjectCacheLookup(rec->dict, &cached) && cached == object)
    PDEObjectCacheRemove(rec->dict, object);
  rec->dict = dict;
  PDEObjectCache(dict, object);
}

ASBool Dump(PDEObject object, ASInt32, PDEDumpProc proc, void* clientData) {
  if (!proc) return 0;
  char text[] = "ExtGState";
  return proc(object, text, clientData);
}

const PDETypeMethodTable kExtGStateMethods = {.PDEMethodDestroy = Destroy,
                                              .PDEMethodGetCosObj = GetCosObj,
                                              .PDEMethodGetCosObjForDoc = GetCosObjForDoc,
                                              .PDEMethodDump = Dump,
                                              .PDEMethodSetCosObj = SetCosObj};

bool GetValue(PDEExtGState gstate, const char* key, CosType kind, CosObj* out) {
  return PDECosDictGetOfKind(DictOf(gstate), Key(key), kind, out) != 0;
}

// A key that GetValue does not deliver gives the caller's default, so each parameter brings its
// own: 1 for TK, 0 for SA.
ASBool GetBool(PDEExtGState gstate, const char* key, ASBool absent) {
  CosObj value;
  if (!GetValue(gstate, key, CosBoolean, &value)) return absent;
  return CosBooleanValue(value) ? 1 : 0;
}

void Put(PDEExtGState gstate, const char* key, CosObj value) {
  CosDictPut(DictOf(gstate), Key(key), value);
}

// The value is reduced to 0 or 1 first, so 2 is stored as true.
void SetBool(PDEExtGState gstate, const char* key, ASBool value) {
  Put(gstate, key, CosNewBoolean(nullptr, 0, value ? 1 : 0));
}

// When GetValue finds nothing the opacity is 1.0, fully opaque.
ASFixed GetOpacity(PDEExtGState gstate, const char* key) {
  CosObj value;
  if (!GetValue(gstate, key, CosReal, &value)) return fixedOne;
  return CosFixedValue(value);
}

void SetOpacity(PDEExtGState gstate, const char* key, ASFixed value) {
  AsExtGState(gstate);
  // Both ends are allowed: in 16.16, 0x8000 (0.5) and 0x10000 (1.0) pass, while 0x10001 raises.
  if (value < 0 || value > fixedOne) ASRaise(kASErrBadParm);
  Put(gstate, key, CosNewFixed(nullptr, 0, value));
}

constexpr const char* kBlendModes[] = {
    "Color",      "Saturation", "Luminosity", "ColorBurn", "ColorDodge", "Compatible",
    "Darken",     "Difference", "Exclusion",  "HardLight", "Hue",        "Lighten",
    "Multiply",   "Normal",     "Overlay",    "Screen",    "SoftLight"};

// Looks the names up without creating atoms. A listed name that has no atom yet cannot be the
// given mode, so it is skipped.
bool IsBlendMode(ASAtom mode) {
  for (const char* name : kBlendModes) {
    ASAtom known = ASAtomNull;
    if (ASAtomExistsForString(name, &known) && known == mode) return true;
  }
  return false;
}

}  // namespace

PDEExtGState PDEExtGStateNew(CosObj dict) {
  if (CosObjGetType(dict) != CosDict) ASRaise(kASErrBadParm);
  auto* rec = reinterpret_cast<PDEExtGStateRec*>(PDENewObject(
      kPDEExtGState, sizeof(PDEExtGStateRec), &kExtGStateMethods, PDECosObjGetDocOrNull(dict)));
  rec->dict = dict;
  // The object already holds its creation reference here; if the cache raises, it is released so
  // that it does not leak, and the error goes on to the caller.
  try {
    PDEObjectCache(dict, &rec->header);
  } catch (...) {
    PDERelease(&rec->header);
    throw;
  }
  return &rec->header;
}

// Both ways the caller gets a reference to release: one added to the cached object, or the
// creation reference of a new one. The type test keeps an object of another type cached over the
// same dictionary from being returned.
PDEExtGState PDEExtGStateFromCosObj(CosObj dict) {
  PDEObject cached = nullptr;
  if (PDEObjectCacheLookup(dict, &cached) && cached->type == kPDEExtGState) {
    PDEAddRef(cached);
    return cached;
  }
  return PDEExtGStateNew(dict);
}

PDEExtGState PDEExtGStateNewDefault(CosDoc doc) {
  CosObj dict;
  {
    // The guard covers only this block, so the dictionary and its entries must be made inside it
    // for the document's modified flag to stay as it was.
    PDECosDocDirtyGuard keepFlag(doc);
    dict = CosNewDict(doc, 1);
    auto name = [&](const char* key, const char* value) {
      CosDictPut(dict, Key(key), CosNewName(doc, 0, Key(value)));
    };
    auto boolean = [&](const char* key, ASUns16 value) {
      CosDictPut(dict, Key(key), CosNewBoolean(doc, 0, value));
    };
    name("Type", "ExtGState");
    boolean("SA", 0);
    boolean("OP", 0);
    boolean("op", 0);
    CosDictPut(dict, Key("OPM"), CosNewInteger(doc, 0, 0));
    name("HT", "Default");
    CosDictPut(dict, Key("CA"), CosNewFixed(doc, 0, fixedOne));
    CosDictPut(dict, Key("ca"), CosNewFixed(doc, 0, fixedOne));
    name("SMask", "None");
    boolean("AIS", 0);
    name("BM", "Normal");
    boolean("TK", 1);
  }
  return PDEExtGStateNew(dict);
}

PDEExtGState PDEExtGStateCreate(CosDoc doc) {
  const CosObj dict = CosNewDict(doc, 1);
  CosDictPut(dict, Key("Type"), CosNewName(doc, 0, Key("ExtGState")));
  return PDEExtGStateFromCosObj(dict);
}

void PDEExtGStateGetCosObj(PDEExtGState gstate, CosObj* out) {
  const CosObj dict = DictOf(gstate);
  if (!out) ASRaise(kASErrBadParm);
  *out = dict;
}

ASInt32 PDEExtGStateGetOPM(PDEExtGState gstate) {
  CosObj value;
  if (!GetValue(gstate, "OPM", CosInteger, &value)) return 0;
  return CosIntegerValue(value);
}
void PDEExtGStateSetOPM(PDEExtGState gstate, ASInt32 value) {
  AsExtGState(gstate);
  Put(gstate, "OPM", CosNewInteger(nullptr, 0, value));
}

ASBool PDEExtGStateGetSA(PDEExtGState gstate) { return GetBool(gstate, "SA", 0); }
void PDEExtGStateSetSA(PDEExtGState gstate, ASBool value) { SetBool(gstate, "SA", value); }
// The keys differ by case alone: op is for filling and OP for stroking, just as ca and CA are for
// opacity.
ASBool PDEExtGStateGetOPFill(PDEExtGState gstate) { return GetBool(gstate, "op", 0); }
void PDEExtGStateSetOPFill(PDEExtGState gstate, ASBool value) { SetBool(gstate, "op", value); }
ASBool PDEExtGStateGetOPStroke(PDEExtGState gstate) { return GetBool(gstate, "OP", 0); }
void PDEExtGStateSetOPStroke(PDEExtGState gstate, ASBool value) { SetBool(gstate, "OP", value); }
ASBool PDEExtGStateGetAIS(PDEExtGState gstate) { return GetBool(gstate, "AIS", 0); }
void PDEExtGStateSetAIS(PDEExtGState gstate, ASBool value) { SetBool(gstate, "AIS", value); }
ASBool PDEExtGStateGetTK(PDEExtGState gstate) { return GetBool(gstate, "TK", 1); }
void PDEExtGStateSetTK(PDEExtGState gstate, ASBool value) { SetBool(gstate, "TK", value); }

ASFixed PDEExtGStateGetOpacityFill(PDEExtGState gstate) { return GetOpacity(gstate, "ca"); }
void PDEExtGStateSetOpacityFill(PDEExtGState gstate, ASFixed value) {
  SetOpacity(gstate, "ca", value);
}
ASFixed PDEExtGStateGetOpacityStroke(PDEExtGState gstate) { return GetOpacity(gstate, "CA"); }
void PDEExtGStateSetOpacityStroke(PDEExtGState gstate, ASFixed value) {
  SetOpacity(gstate, "CA", value);
}

// An absent entry means Normal. For an array only the first element is read, so [Multiply Screen]
// gives Multiply; an array that does not start with a name, or a value of another type, gives
// ASAtomNull.
ASAtom PDEExtGStateGetBlendMode(PDEExtGState gstate) {
  const CosObj value = CosDictGet(DictOf(gstate), Key("BM"));
  const CosType kind = CosObjGetType(value);
  if (kind == CosName) return CosNameValue(value);
  if (kind == CosNull) return Key("Normal");
  if (kind != CosArray) return ASAtomNull;
  const CosObj first = CosArrayGet(value, 0);
  return CosObjGetType(first) == CosName ? CosNameValue(first) : ASAtomNull;
}

void PDEExtGStateSetBlendMode(PDEExtGState gstate, ASAtom mode) {
  AsExtGState(gstate);
  if (!IsBlendMode(mode)) ASRaise(kASErrBadParm);
  Put(gstate, "BM", CosNewName(nullptr, 0, mode));
}

// Only the key's presence counts: the default dictionary, whose SMask is the name None, answers
// true.
ASBool PDEExtGStateHasSoftMask(PDEExtGState gstate) {
  return CosDictKnown(DictOf(gstate), Key("SMask"));
}

PDEObject PDEExtGStateGetSoftMask(PDEExtGState gstate) {
  CosObj value;
  if (!CosDictFind(DictOf(gstate), Key("SMask"), &value)) return nullptr;
  return PDESoftMaskCreateFromCosObj(value);
}

void PDEExtGStateSetSoftMask(PDEExtGState gstate, PDEObject softMask) {
  const CosObj dict = DictOf(gstate);
  PDECheckSoftMask(softMask);
  CosObj obj = PDESoftMaskGetCosObj(softMask);
  // A direct name such as None is stored as it is. Other masks are copied when both documents are
  // known and differ, since a dictionary cannot refer to an object of another document; the copy
  // is asked to be indirect if the mask was.
  if (CosObjIsIndirect(obj) || CosObjGetType(obj) != CosName) {
    CosDoc own = PDECosObjGetDocOrNull(dict);
    CosDoc its = PDECosObjGetDocOrNull(obj);
    if (own && its && own != its) obj = PDECosObjCopy(own, obj, CosObjIsIndirect(obj));
  }
  CosDictPut(dict, Key("SMask"), obj);
}

ASBool PDEExtGStateDictsEqual(PDEObject a, PDEObject b) {
  return PDECosObjEqual(DictOf(a), DictOf(b));
}
