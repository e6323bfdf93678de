// The editable colour space: creation from names and Cos objects through the object cache, the
// thread's device spaces, the family and component queries, and the colour-value dump.
#include "editing/pde_colorspace.h"

#include <cstdio>
#include <cstring>

#include "editing/pde_doc_records.h"
#include "editing/pde_private.h"
#include "editing/writer/pde_colorspace_arrays.h"
#include "editing/writer/pde_colorspace_rgb.h"
#include "editing/writer/pde_cos_copy.h"

namespace {

// Wraps a colour space name or array in a counted object and answers questions about it from the
// Cos object. Creation takes one of two paths: the three device families come from per-thread
// slots, while arrays go through the object cache, so the same array yields the same object. Names
// are not entered in that cache. Families are stored as given and expanded when compared, so
// abbreviations and full names behave alike. PDEColorSpaceInit empties the slots before use and
// PDEColorSpaceTerm gives them up. DeviceN colour values are separate objects with their numbers
// stored inline.
ASAtom Atom(const char* text) { return ASAtomFromString(text); }

PDEColorSpaceRec* AsSpace(const void* object) {
  return reinterpret_cast<PDEColorSpaceRec*>(PDECheckColorSpace(object));
}

// The slot of a device family, or -1.
int DeviceSlot(ASAtom family) {
  // Expects the full family name; PDEColorSpaceCreateFromName expands abbreviations such as G
  // before asking.
  if (family == Atom("DeviceGray")) return 0;
  if (family == Atom("DeviceRGB")) return 1;
  if (family == Atom("DeviceCMYK")) return 2;
  return -1;
}

void Destroy(PDEObject object) {
  // A slot must not outlive its object, or PDEColorSpaceCreateFromName would hand out freed
  // memory. PDEColorSpaceTerm also relies on the cleared slot to see that its release was the last
  // one.
  if (EditLayerThreadState* state = PDEState())
    for (PDEObject& slot : state->deviceSpaces)
      if (slot == object) slot = nullptr;
  // The cache entries go before the memory does, so no lookup can find the freed object.
  PDEObjectCacheForget(object);
  PDEObjectFree(object);
}

CosObj GetCosObj(PDEObject object) { return AsSpace(object)->space; }

CosObj GetCosObjForDoc(PDEObject object, CosDoc doc) {
  const CosObj space = AsSpace(object)->space;
  // A name is simply made anew for the document, with no copy to remember.
  if (CosObjGetType(space) == CosName) return CosNewName(doc, 0, CosNameValue(space));
  CosObj known;
  if (PDEObjectCacheGetCosObj(doc, object, &known)) return known;
  const CosObj copy = PDECosObjCopy(doc, space, CosObjIsIndirect(space));
  // Recording the copy lets the next call for the same document return it from the lookup above
  // instead of copying the array again.
  PDEObjectCache(copy, object);
  return copy;
}

// The family a Cos colour space names: itself or its first element; -1 for anything else.
ASAtom FamilyOfCos(CosObj space) {
  const CosType kind = CosObjGetType(space);
  if (kind == CosName) return CosNameValue(space);
  if (kind == CosArray && CosObjGetType(CosArrayGet(space, 0)) == CosName)
    return CosNameValue(CosArrayGet(space, 0));
  return ASAtomNull;
}

void SetCosObj(PDEObject object, CosObj space) {
  PDEColorSpaceRec* rec = AsSpace(object);
  // A space keeps answering for the family its object names.
  const ASAtom family = FamilyOfCos(space);
  // Raised before anything changes, so a refused object leaves the record and the cache as they
  // were.
  if (family == ASAtomNull) ASRaise(kASErrBadParm);
  PDEObject cached = nullptr;
  // The old entry is removed only if it leads to this object; another space may be the one cached
  // for the same Cos object.
  if (PDEObjectCacheLookup(rec->space, &cached) && cached == object)
    PDEObjectCacheRemove(rec->space, object);
  rec->space = space;
  rec->family = family;
  // An entry that already exists for the new object is left in place, and this space then goes
  // without one.
  if (CosObjGetType(space) != CosName && !PDEObjectCacheLookup(space, nullptr))
    PDEObjectCache(space, object);
}

const PDETypeMethodTable kColorSpaceMethods = {.PDEMethodDestroy = Destroy,
                                               .PDEMethodGetCosObj = GetCosObj,
                                               .PDEMethodGetCosObjForDoc = GetCosObjForDoc,
                                               .PDEMethodDump = PDEColorSpaceDumpMethod,
                                               .PDEMethodSetCosObj = SetCosObj};

PDEObject NewSpace(ASAtom family, CosObj space, CosDoc doc) {
  auto* rec = reinterpret_cast<PDEColorSpaceRec*>(
      PDENewObject(kPDEColorSpace, sizeof(PDEColorSpaceRec), &kColorSpaceMethods, doc));
  rec->family = family;
  rec->space = space;
  return &rec->header;
}

PDEObject AcquireCachedSpace(CosObj space) {
  // Names are not cached, so the caller goes on to make or fetch a space.
  if (CosObjGetType(space) == CosName) return nullptr;
  PDEObject cached = nullptr;
  // The cache is shared with other kinds of object, so the type is checked before the entry is
  // taken for a colour space. The reference is added only after that.
  if (!PDEObjectCacheLookup(space, &cached) || cached->type != kPDEColorSpace) return nullptr;
  PDEAddRef(cached);
  return cached;
}

// The base element of an Indexed or Pattern space (else 0x40100001).
CosObj BaseOf(PDEColorSpaceRec* rec) {
  const ASAtom family = PDEColorSpaceExpandFamily(rec->family);
  if (family != Atom("Indexed") && family != Atom("Pattern")) ASRaise(kPDEErrUnknownFamily);
  // A space given as a bare name, such as Pattern alone, has no base, and the null object stands
  // for that.
  if (CosObjGetType(rec->space) != CosArray) return CosNewNull();
  return CosArrayGet(rec->space, 1);
}

// The values sit in the same block as the record, so one free is enough.
void DeviceNDestroy(PDEObject object) { PDEObjectFree(object); }

ASBool DeviceNDump(PDEObject object, ASInt32, PDEDumpProc proc, void* clientData) {
  if (!proc) return 0;
  char text[64];
  std::snprintf(text, sizeof text, "DeviceNColors (%d comps)\n",
                static_cast<int>(PDEDeviceNColorsGetCount(object)));
  return proc(object, text, clientData);
}

const PDETypeMethodTable kDeviceNMethods = {.PDEMethodDestroy = PDEDeviceNColorsDestroy,
                                            .PDEMethodDump = DeviceNDump};

PDEDeviceNColorsRec* AsDeviceN(const void* object) {
  return reinterpret_cast<PDEDeviceNColorsRec*>(PDECheckDeviceNColors(object));
}

}  // namespace

ASAtom PDEColorSpaceExpandFamily(ASAtom family) {
  if (family == Atom("I")) return Atom("Indexed");
  if (family == Atom("G")) return Atom("DeviceGray");
  if (family == Atom("RGB")) return Atom("DeviceRGB");
  if (family == Atom("CMYK")) return Atom("DeviceCMYK");
  return family;
}

PDEObject PDEColorSpaceCreateFromName(ASAtom family) {
  EditLayerThreadState& state = PDEStartedState();
  const ASAtom full = PDEColorSpaceExpandFamily(family);
  const int slot = DeviceSlot(full);
  // Other families get a fresh object on each call, so two requests for the same name give two
  // objects.
  if (slot < 0) return NewSpace(full, CosNewName(nullptr, 0, full), nullptr);
  // Bound by reference so that the new space is stored in the thread's slot. The slot keeps the
  // creation reference and each caller gets one more, which keeps the device space alive between
  // uses.
  PDEObject& held = state.deviceSpaces[slot];
  if (!held) held = NewSpace(full, CosNewName(nullptr, 0, full), nullptr);
  PDEAddRef(held);
  return held;
}

PDEObject PDEColorSpaceFromCosObjPtr(const CosObj* space) {
  if (!space) ASRaise(kASErrBadParm);
  // Looking in the cache first means an array that is already wrapped is returned without its
  // contents being examined again.
  if (PDEObject cached = AcquireCachedSpace(*space)) return cached;
  return PDEColorSpaceFromCosObj(*space);
}

PDEObject PDEColorSpaceFromCosObj(CosObj space) {
  switch (CosObjGetType(space)) {
    case CosName:
      return PDEColorSpaceCreateFromName(CosNameValue(space));
    case CosArray: {
      const CosObj first = CosArrayGet(space, 0);
      // An array must begin with its family name, as in [/Indexed /DeviceRGB 255 ...]; anything
      // else in first place is refused.
      if (CosObjGetType(first) != CosName) ASRaise(kASErrBadParm);
      return PDEColorSpaceNewFromFamilyAndCosObj(CosNameValue(first), space);
    }
    default:
      ASRaise(kASErrBadParm);
  }
}

PDEObject PDEColorSpaceNewFromFamilyAndCosObj(ASAtom family, CosObj space) {
  PDEStartedState();
  if (PDEObject cached = AcquireCachedSpace(space)) return cached;
  PDEObject made = NewSpace(family, space, PDECosObjGetDocOrNull(space));
  // A name is returned before the caching step, in line with AcquireCachedSpace, which does not
  // look names up.
  if (CosObjGetType(space) == CosName) return made;
  try {
    PDEObjectCache(space, made);
  } catch (...) {
    // If the space cannot be cached, the caller gets no object, so the only reference is dropped
    // here.
    PDERelease(made);
    throw;
  }
  return made;
}

PDEObject PDEColorSpaceCreateFromCosObj(CosObj space) { return PDEColorSpaceFromCosObjPtr(&space); }

ASAtom PDEColorSpaceGetFamily(PDEObject space) {
  return PDEColorSpaceExpandFamily(AsSpace(space)->family);
}

void PDEColorSpaceGetCosObjOut(PDEObject space, CosObj* out) {
  PDEColorSpaceRec* rec = AsSpace(space);
  if (!out) ASRaise(kASErrBadParm);
  *out = rec->space;
}

ASInt32 PDECosColorSpaceNumComps(CosObj space, ASBool inner) {
  // An object that names no family matches none of the cases below and ends in the raise at the
  // bottom.
  const ASAtom family = PDEColorSpaceExpandFamily(FamilyOfCos(space));
  if (family == Atom("DeviceRGB") || family == Atom("CalRGB") || family == Atom("Lab")) return 3;
  if (family == Atom("DeviceCMYK") || family == Atom("CalCMYK")) return 4;
  if (family == Atom("DeviceGray") || family == Atom("CalGray") || family == Atom("Separation"))
    return 1;
  if (family == Atom("Indexed")) {
    // For [/Indexed /DeviceRGB 255 ...] the answer is 1 with inner set, the single index, and 3
    // without it, the components of the base.
    if (inner) return 1;
    // An Indexed base is refused here rather than followed, so a space naming itself ends.
    const CosObj base = CosArrayGet(space, 1);
    if (PDEColorSpaceExpandFamily(FamilyOfCos(base)) == Atom("Indexed"))
      ASRaise(kPDEErrUnknownFamily);
    return PDECosColorSpaceNumComps(base, 1);
  }
  if (family == Atom("ICCBased")) {
    const CosObj profile = CosArrayGet(space, 1);
    if (CosObjGetType(profile) != CosStream) ASRaise(kPDEErrUnknownFamily);
    // The count of an ICC space comes from the N entry of its profile stream; the profile data
    // itself is not read.
    return CosIntegerValue(CosDictGet(CosStreamDict(profile), Atom("N")));
  }
  if (family == Atom("DeviceN")) {
    const CosObj names = CosArrayGet(space, 1);
    if (CosObjGetType(names) != CosArray) ASRaise(kPDEErrUnknownFamily);
    // One component for each colorant name: [/DeviceN [/Cyan /Gold] ...] gives 2.
    return CosArrayLength(names);
  }
  // Pattern ends up here too, which is why PDEColorSpaceGetNumComps deals with it before calling.
  ASRaise(kPDEErrUnknownFamily);
}

ASInt32 PDEColorSpaceGetNumComps(PDEObject space) {
  PDEColorSpaceRec* rec = AsSpace(space);
  if (PDEColorSpaceExpandFamily(rec->family) == Atom("Pattern")) {
    const CosType kind = CosObjGetType(rec->space);
    // A pattern without an underlying space counts as 1. With one, as in [/Pattern /DeviceCMYK],
    // the underlying space is counted and gives 4.
    if (kind != CosArray || CosArrayLength(rec->space) < 2) return 1;
    const CosObj under = CosArrayGet(rec->space, 1);
    // The underlying space of a pattern cannot itself be a pattern.
    if (PDEColorSpaceExpandFamily(FamilyOfCos(under)) == Atom("Pattern"))
      ASRaise(kPDEErrUnknownFamily);
    return PDECosColorSpaceNumComps(under, 1);
  }
  return PDECosColorSpaceNumComps(rec->space, 1);
}

ASAtom PDEColorSpaceGetBaseFamily(PDEObject space) {
  const CosObj base = BaseOf(AsSpace(space));
  const CosType kind = CosObjGetType(base);
  if (kind == CosName) return PDEColorSpaceExpandFamily(CosNameValue(base));
  if (kind == CosArray) {
    // A base that is itself an array answers with its own first name: [/Indexed [/ICCBased ...]
    // 255 ...] gives ICCBased.
    const ASAtom family = FamilyOfCos(base);
    return family == ASAtomNull ? ASAtomNull : PDEColorSpaceExpandFamily(family);
  }
  return ASAtomNull;
}

ASInt32 PDEColorSpaceGetBaseNumComps(PDEObject space) {
  // Where there is no base, the null object matches no family and this raises, while
  // PDEColorSpaceGetBaseFamily answers ASAtomNull.
  return PDECosColorSpaceNumComps(BaseOf(AsSpace(space)), 1);
}

ASInt32 PDEColorSpaceGetHival(PDEObject space) {
  PDEColorSpaceRec* rec = AsSpace(space);
  if (PDEColorSpaceExpandFamily(rec->family) != Atom("Indexed")) ASRaise(kASErrBadParm);
  // Element 2 holds the highest index, not the number of entries: 255 means 256 colours.
  const ASInt32 hival = CosIntegerValue(CosArrayGet(rec->space, 2));
  if (hival < 0) ASRaise(kPDEErrBadHival);
  return hival;
}

ASBool PDEColorValueDump(PDEObject object, const PDEColorSpec* spec, ASInt32 which,
                         PDEDumpProc proc, void* clientData) {
  if (!spec) ASRaise(kASErrBadParm);
  // The space is dumped ahead of the values and even without a callback, which is tested only
  // afterwards.
  if (spec->space) PDEObjectDump(spec->space, 1, proc, clientData);
  if (!proc) return 0;
  // Both bits give "fill & stroke" and bit 0 alone gives "stroke"; everything else, 0 included,
  // reads as "fill".
  const char* kind = (which & 3) == 3 ? "fill & stroke" : (which & 3) == 1 ? "stroke" : "fill";
  char text[96];
  const auto word = [&](int i) {
    // Going through the 32-bit unsigned type keeps a negative value at eight digits where long is
    // wider: -1.0 prints as ffff0000.
    return static_cast<unsigned long>(static_cast<ASUns32>(spec->value.color[i]));
  };
  std::snprintf(text, sizeof text, "%s: %lx %lx %lx %lx", kind, word(0), word(1), word(2), word(3));
  return proc(object, text, clientData);
}

void PDEColorSpaceInit() {
  EditLayerThreadState& state = PDEStartedState();
  // The slots are cleared without a release, so this must not run while they still hold spaces.
  for (PDEObject& slot : state.deviceSpaces) slot = nullptr;
  state.workingRGBProfile = 0;
  state.cmykToRGBTransform = 0;
  state.colourReserved = 0;
}

void PDEColorSpaceTerm() {
  EditLayerThreadState* state = PDEState();
  if (!state) return;
  for (PDEObject& slot : state->deviceSpaces) {
    if (!slot) continue;
    // If this was the last reference, Destroy has already set the slot to null and the next line
    // does nothing.
    PDERelease(slot);
    // Callers still holding the space lose it: the layer ends.
    if (slot) PDEObjectDestroy(slot);
    slot = nullptr;
  }
  // The engine objects are released after the spaces, once every slot is empty.
  PDEColorReleaseEngineObjects(*state);
}

// ---- DeviceN colour values ----

PDEDeviceNColors PDEDeviceNColorsCreate(const ASFixed* values, ASInt32 count) {
  if (count < 0 || (count > 0 && !values)) ASRaise(kASErrBadParm);
  // Room for at least one value is kept even for a count of 0, matching the one-element array in
  // the record. Three values take the header and count plus 12 bytes.
  const ASSize size = offsetof(PDEDeviceNColorsRec, values) +
                      static_cast<ASSize>(count > 0 ? count : 1) * sizeof(ASFixed);
  auto* rec = reinterpret_cast<PDEDeviceNColorsRec*>(
      PDENewObject(kPDEDeviceNColors, size, &kDeviceNMethods, nullptr));
  rec->count = count;
  // With a count of 0 the values pointer may be null, so it is not passed to memcpy.
  if (count > 0) std::memcpy(rec->values, values, static_cast<size_t>(count) * sizeof(ASFixed));
  return &rec->header;
}

ASFixed PDEDeviceNColorsGetValue(PDEDeviceNColors colors, ASInt32 index) {
  PDEDeviceNColorsRec* rec = AsDeviceN(colors);
  if (index < 0 || index >= rec->count) ASRaise(kASErrBadParm);
  return rec->values[index];
}

ASInt32 PDEDeviceNColorsGetCount(PDEDeviceNColors colors) { return AsDeviceN(colors)->count; }

ASBool PDEDeviceNColorsEqual(PDEDeviceNColors a, PDEDeviceNColors b) {
  PDEDeviceNColorsRec* ra = AsDeviceN(a);
  PDEDeviceNColorsRec* rb = AsDeviceN(b);
  // Comparing the counts first keeps memcmp within both arrays. The values must then match bit for
  // bit, with no tolerance.
  if (ra->count != rb->count) return 0;
  return std::memcmp(ra->values, rb->values, static_cast<size_t>(ra->count) * sizeof(ASFixed)) == 0
             ? 1
             : 0;
}

void PDEDeviceNColorsDestroy(PDEObject colors) { DeviceNDestroy(colors); }
