// The element header and the operations all elements share; graphic states stored as shared
// blocks with one reference per named object and holder.
#include "editing/pde_element.h"

#include <algorithm>
#include <cstring>

#include "cos/cos_copy.h"
#include "editing/images/pde_ext_gstate.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_resource_ops.h"
#include "editing/writer/pde_cos_copy.h"
#include "optional-content/pe_mc_info.h"

namespace {

// Raised when an object is of a kind the operation does not take; a missing pointer argument
// raises kASErrBadParm instead.
constexpr ASErrorCode kWrongType = 0x40100002;

// The marker has its sides reversed, left at positive and right at negative infinity. Normalising
// it would turn the empty box into one that covers the whole plane, so callers test for it first.
bool IsEmptyMarker(const ASFixedRect& r) {
  return r.left == kPDEEmptyRect.left && r.top == kPDEEmptyRect.top &&
         r.right == kPDEEmptyRect.right && r.bottom == kPDEEmptyRect.bottom;
}

// The y axis points up, so top ends as the larger value: left 300 and right 100 become 100 and
// 300, bottom 50 and top 20 become 20 and 50.
void Normalize(ASFixedRect* r) {
  if (r->left > r->right) std::swap(r->left, r->right);
  if (r->bottom > r->top) std::swap(r->bottom, r->top);
}

// The objects a graphic state names, in the order references are taken and dropped.
template <class Visit>
void ForEachNamed(const PDEGraphicState& s, Visit visit) {
  // Nulls are skipped but repeats are not: one space used for both fill and stroke is visited
  // twice and so holds two references. Taking and dropping stay balanced because both go through
  // this list.
  for (PDEObject o :
       {s.fillColorSpec.space, s.fillColorSpec.value.colorObj2, s.fillColorSpec.value.colorObj,
        s.strokeColorSpec.space, s.strokeColorSpec.value.colorObj2,
        s.strokeColorSpec.value.colorObj, s.extGState})
    if (o) visit(o);
}

void DropGState(PDEElementGStateRec* rec) {
  const PDEGraphicState* state = rec->gstate;
  if (!state) return;
  // The field is emptied first, so nothing reached from the releases below finds a state that is
  // being taken apart.
  rec->gstate = nullptr;
  // Each release is guarded by itself, so one that raises does not keep the others from being
  // dropped.
  ForEachNamed(*state, [](PDEObject o) { ASCatchToCode([&] { PDERelease(o); }); });
  // The block goes last because the loop above still reads the object pointers out of it.
  PDESharedBlockRelease(state, sizeof(PDEGraphicState));
}

// Takes the references of a record about to be stored, then the block; undoes on failure.
const PDEGraphicState* HoldGState(const PDEGraphicState& full) {
  ForEachNamed(full, [](PDEObject o) { PDEAddRef(o); });
  try {
    return static_cast<const PDEGraphicState*>(PDESharedBlockAcquire(&full, sizeof full));
  } catch (...) {
    // Errors of the undo are swallowed so that the one from the block request is what the caller
    // sees.
    ForEachNamed(full, [](PDEObject o) { ASCatchToCode([&] { PDERelease(o); }); });
    throw;
  }
}

// Members are copied one by one because assigning the whole struct may carry padding along. With
// 8-byte pointers the seven 4-byte components fill 28 bytes and leave a 4-byte gap before
// colorObj.
void CopyColor(PDEColorSpec* to, const PDEColorSpec& from) {
  to->space = from.space;
  std::memcpy(to->value.color, from.value.color, sizeof to->value.color);
  to->value.colorObj = from.value.colorObj;
  to->value.colorObj2 = from.value.colorObj2;
}

// The record field by field over zeros, so equal states are equal bytes whatever the caller's
// padding held.
PDEGraphicState Canonical(const PDEGraphicState& in) {
  // A field added to PDEGraphicState must be copied here too, or it is stored as zero for every
  // element.
  PDEGraphicState out;
  std::memset(&out, 0, sizeof out);
  out.wasSetFlags = in.wasSetFlags;
  CopyColor(&out.fillColorSpec, in.fillColorSpec);
  CopyColor(&out.strokeColorSpec, in.strokeColorSpec);
  out.dashPhase = in.dashPhase;
  out.dashLen = in.dashLen;
  // All 11 entries are copied whatever dashLen says, so values past the used length also count
  // when states are compared.
  std::memcpy(out.dash, in.dash, sizeof out.dash);
  out.lineWidth = in.lineWidth;
  out.miterLimit = in.miterLimit;
  out.flatness = in.flatness;
  out.lineCap = in.lineCap;
  out.lineJoin = in.lineJoin;
  out.renderIntent = in.renderIntent;
  out.extGState = in.extGState;
  out.softMaskMatrix = in.softMaskMatrix;
  return out;
}

bool IsDeviceFamily(ASAtom family) {
  for (const char* name : {"DeviceGray", "DeviceRGB", "DeviceCMYK"})
    if (family == ASAtomFromString(name)) return true;
  return false;
}

// Returns 0 as soon as the callback asks to stop. A missing space or a device space ends the walk
// with 1, and its colour objects are then not reported either; otherwise the order is space,
// pattern, DeviceN values.
ASBool EnumColor(const PDEColorSpec& spec, PDEElement element, PDEElementEnumResourcesProc proc,
                 void* clientData) {
  if (!spec.space || IsDeviceFamily(PDEColorSpaceGetFamily(spec.space))) return 1;
  if (!proc(spec.space, element, clientData)) return 0;
  if (spec.value.colorObj2 && !proc(spec.value.colorObj2, element, clientData)) return 0;
  if (spec.value.colorObj && !proc(spec.value.colorObj, element, clientData)) return 0;
  return 1;
}

struct LineParam {
  const char* key;
  ASUns32 flag;
};
// A row added here also needs a case in TakeLineParam, whose default branch treats the value as a
// rendering intent.
constexpr LineParam kLineParams[] = {{"LW", kPDELineWidthSet}, {"LC", kPDELineCapSet},
                                     {"LJ", kPDELineJoinSet},  {"ML", kPDEMiterLimitSet},
                                     {"FL", kPDEFlatnessSet},  {"RI", kPDERenderIntentSet}};

// RI is the one key starting with R and needs a name; the others need a number. A value of another
// type, such as a name under LW, is not moved and stays in the dictionary.
bool MovableValue(const char* key, CosObj value) {
  const CosType kind = CosObjGetType(value);
  if (key[0] == 'R') return kind == CosName;
  return kind == CosInteger || kind == CosReal;
}

// Stores one parameter of the dictionary in the record.
void TakeLineParam(PDEGraphicState* state, const LineParam& param, CosObj value) {
  switch (param.flag) {
    case kPDELineWidthSet:
      state->lineWidth = CosFixedValue(value);
      break;
    case kPDELineCapSet:
      state->lineCap = CosIntegerValue(value);
      break;
    case kPDELineJoinSet:
      state->lineJoin = CosIntegerValue(value);
      break;
    case kPDEMiterLimitSet:
      state->miterLimit = CosFixedValue(value);
      break;
    case kPDEFlatnessSet:
      state->flatness = CosFixedValue(value);
      break;
    default:
      state->renderIntent = CosNameValue(value);
  }
  // The flag marks the field as set, just as if the caller had supplied the value.
  state->wasSetFlags |= param.flag;
}

// The dictionary as a direct object of its document without the line parameters; references it
// holds stay the same objects.
CosObj LineFreeCopy(CosObj dict) {
  CosObj copy;
  // One source dictionary is copied once and the copy is reused, so setting the same ExtGState on
  // many elements does not add a new dictionary each time.
  if (PDEDocFindLineFreeCopy(dict, &copy)) return copy;
  CosDoc doc = CosObjGetDoc(dict);
  PDECosDocDirtyGuard keepFlag(doc);
  copy = CosNewDict(doc, 0);
  // The callback is a plain function pointer and cannot capture, so its context travels through
  // the data argument.
  struct Fill {
    CosObj copy;
    CosDoc doc;
  } fill{copy, doc};
  CosObjEnum(
      dict,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        auto* f = static_cast<Fill*>(data);
        // This is the same pair of tests MoveLineParams uses, so a parameter ends up either in the
        // record or in the copy, not in both and not lost.
        for (const LineParam& param : kLineParams)
          if (CosNameValue(key) == ASAtomFromString(param.key) && MovableValue(param.key, value))
            return 1;
        // An indirect value is put in by reference, while a direct one belongs to its container
        // and has to be copied.
        CosDictPutByNameObj(f->copy, key,
                            CosObjIsIndirect(value) ? value : CosObjCopy(value, f->doc, 0));
        return 1;
      },
      &fill);
  // Recorded only after the enumeration, so an error midway does not leave a partly filled copy to
  // be found later.
  PDEDocRememberLineFreeCopy(dict, copy);
  return copy;
}

// Line parameters of the named ExtGState move into the record, which then names the ExtGState of
// the dictionary's copy without them (one more reference, for the caller to drop once the record
// is held); null when nothing moved. The document's own dictionary, which other pages may share,
// is left whole.
PDEObject MoveLineParams(PDEGraphicState* state) {
  // For a dictionary holding LW 2 and CA 0.5, lineWidth becomes 0x20000, flag 0x20 is set, and the
  // state then names an ExtGState whose dictionary holds CA alone.
  PDEObject ext = state->extGState;
  if (!ext || !PDEObjectIsValid(ext) || ext->type != kPDEExtGState) return nullptr;
  const CosObj dict = PDEObjectGetCosObj(ext);
  if (CosObjGetType(dict) != CosDict) return nullptr;
  bool moved = false;
  for (const LineParam& param : kLineParams) {
    CosObj value;
    if (!CosDictFind(dict, ASAtomFromString(param.key), &value) ||
        !MovableValue(param.key, value))
      continue;
    // The dictionary's value replaces whatever the caller had in that field of the record.
    TakeLineParam(state, param, value);
    moved = true;
  }
  if (!moved) return nullptr;
  PDEObject stripped = PDEExtGStateFromCosObj(LineFreeCopy(dict));
  // The ExtGState named before is not released here; that reference remains the caller's.
  state->extGState = stripped;
  return stripped;
}

}  // namespace

// The range tests depend on the type codes between each pair of ends staying element codes.
// Validity is checked before the type is read from the object.
ASBool PDEObjectIsElement(const void* object) {
  if (!PDEObjectIsValid(object)) return 0;
  const ASInt16 t = static_cast<const _t_PDEObject*>(object)->type;
  return (t >= kPDEText && t <= kPDEPS) || t == kPDEPlace || t == kPDEContainer ||
                 (t >= kPDEShading && t <= kPDEEndGroup)
             ? 1
             : 0;
}

// PostScript elements are left out, so the calls that get or set a state turn them away, although
// PDEElementFree does drop the state they store.
ASBool PDEObjectHasGState(const void* object) {
  if (!PDEObjectIsValid(object)) return 0;
  const ASInt16 t = static_cast<const _t_PDEObject*>(object)->type;
  return t == kPDEPath || t == kPDEImage || t == kPDEForm || t == kPDEShading ? 1 : 0;
}

PDEElementRec* PDEElementCheck(const void* element) {
  if (!PDEObjectIsElement(element)) ASRaise(kWrongType);
  return static_cast<PDEElementRec*>(const_cast<void*>(element));
}

PDEElementGStateRec* PDEElementCheckHasGState(const void* element) {
  if (!PDEObjectHasGState(element)) ASRaise(kWrongType);
  return static_cast<PDEElementGStateRec*>(const_cast<void*>(element));
}

// The size must cover at least PDEElementRec, since the box and matrix are written through that
// type. The header is the first member, so the record and the returned object share one address.
PDEElement PDEElementNew(ASInt16 type, ASSize size, const PDETypeMethodTable* methods, CosDoc doc,
                         const ASFixedRect& bbox) {
  auto* rec = reinterpret_cast<PDEElementRec*>(PDENewObject(type, size, methods, doc));
  rec->bbox = bbox;
  rec->matrix = kPDEIdentity;
  return &rec->header;
}

void PDEElementFree(PDEElement element) {
  if (!element) return;
  auto* rec = reinterpret_cast<PDEElementRec*>(element);
  const ASInt16 t = element->type;
  // Only these types have a gstate field behind the element record; the cast would read foreign
  // bytes for the others.
  if (t == kPDEPath || t == kPDEImage || t == kPDEForm || t == kPDEPS || t == kPDEShading)
    DropGState(reinterpret_cast<PDEElementGStateRec*>(element));
  PDEClip clip = rec->clip;
  rec->clip = nullptr;
  // An error from the clip's release is swallowed so that the marked-content information and the
  // object itself are still freed.
  if (clip && PDEObjectIsValid(clip)) ASCatchToCode([&] { PDERelease(clip); });
  PEMCInfoRec* info = rec->mcInfo;
  rec->mcInfo = nullptr;
  PEMCInfoRelease(info);
  PDEObjectFree(element);
}

void PDEElementGetBBox(PDEElement element, ASFixedRect* bbox) {
  if (!bbox) ASRaise(kASErrBadParm);
  PDEElementRec* rec = PDEElementCheck(element);
  const PDETypeMethodTable* methods = PDEObjectGetMethods(element);
  // Without a method of its own the type's stored box is returned as it stands, not normalised.
  if (!methods->PDEMethodGetBBox) {
    *bbox = rec->bbox;
    return;
  }
  methods->PDEMethodGetBBox(element, bbox);
  if (!IsEmptyMarker(*bbox)) Normalize(bbox);
}

void PDEElementGetMatrix(PDEElement element, ASFixedMatrix* matrix) {
  PDEElementRec* rec = PDEElementCheck(element);
  if (!matrix) ASRaise(kASErrBadParm);
  *matrix = rec->matrix;
}

void PDEElementSetMatrix(PDEElement element, const ASFixedMatrix* matrix) {
  PDEElementCheck(element);
  // Tested before the matrix pointer, so a text element raises the type error even when the matrix
  // is null.
  if (element->type == kPDEText) ASRaise(kWrongType);
  if (!matrix) ASRaise(kASErrBadParm);
  const PDETypeMethodTable* methods = PDEObjectGetMethods(element);
  if (!methods->PDEMethodSetMatrix) ASRaise(kASErrBadParm);
  methods->PDEMethodSetMatrix(element, matrix);
}

PDEClip PDEElementGetClip(PDEElement element) { return PDEElementCheck(element)->clip; }

void PDEElementSetClip(PDEElement element, PDEClip clip) {
  PDEElementRec* rec = PDEElementCheck(element);
  if (clip) PDECheckClip(clip);
  if (clip == rec->clip) return;
  // The new clip is counted before the old one is released, in case the old one holds the last
  // reference keeping the new one alive.
  if (clip) PDEAddRef(clip);
  PDEClip old = rec->clip;
  rec->clip = clip;
  if (old) PDERelease(old);
}

PDEElement PDEElementCopy(PDEElement element, ASUns32 flags) {
  PDEElementCheck(element);
  const PDETypeMethodTable* methods = PDEObjectGetMethods(element);
  if (!methods->PDEMethodCopy) ASRaise(kASErrBadParm);
  return methods->PDEMethodCopy(element, flags);
}

ASBool PDEElementEnumResources(PDEElement element, PDEElementEnumResourcesProc proc,
                               void* clientData) {
  PDEElementCheck(element);
  const PDETypeMethodTable* methods = PDEObjectGetMethods(element);
  // A type with nothing to enumerate reports 1, the same as a walk that was not stopped.
  if (!methods->PDEMethodEnumResources) return 1;
  return methods->PDEMethodEnumResources(element, proc, clientData);
}

ASBool PDEGStateEnumResources(const PDEGraphicState* gstate, PDEElement element,
                              PDEElementEnumResourcesProc proc, void* clientData) {
  if (!gstate) return 1;
  if (!EnumColor(gstate->fillColorSpec, element, proc, clientData)) return 0;
  if (!EnumColor(gstate->strokeColorSpec, element, proc, clientData)) return 0;
  if (gstate->extGState && !proc(gstate->extGState, element, clientData)) return 0;
  return 1;
}

// Returns 0 both for an element of the wrong kind and for one with no state stored. No references
// are added, so the objects in the copy are borrowed from the element.
ASBool PDEElementGetGState(PDEElement element, PDEGraphicState* out, ASUns32 size) {
  if (!element || !PDEObjectHasGState(element)) return 0;
  if (!out) ASRaise(kASErrBadParm);
  const PDEGraphicState* state = reinterpret_cast<PDEElementGStateRec*>(element)->gstate;
  if (!state) return 0;
  PDECopySized(out, size, state, sizeof(PDEGraphicState));
  return 1;
}

// Splits the two cases: the wrong kind raises 0x40100002, the right kind without a state raises
// kASErrBadParm.
void PDEElementGetGStateOrRaise(PDEElement element, PDEGraphicState* out, ASUns32 size) {
  PDEElementCheckHasGState(element);
  if (!PDEElementGetGState(element, out, size)) ASRaise(kASErrBadParm);
}

const PDEGraphicState* PDEGraphicStateHold(const PDEGraphicState* state, ASUns32 size) {
  if (!state) ASRaise(kASErrBadParm);
  PDEGraphicState given;
  // When the caller's size is shorter than the record, the fields past it read as zero.
  std::memset(&given, 0, sizeof given);
  PDECopySized(&given, sizeof given, state, size);
  PDEGraphicState full = Canonical(given);
  PDEObject stripped = MoveLineParams(&full);
  const PDEGraphicState* held = nullptr;
  try {
    held = HoldGState(full);
  } catch (...) {
    if (stripped) ASCatchToCode([&] { PDERelease(stripped); });
    throw;
  }
  // HoldGState took its own reference to the stripped ExtGState, so the one from its creation is
  // surplus: created with one, held with two, left with one.
  if (stripped) PDERelease(stripped);
  return held;
}

// The block already went through Canonical and MoveLineParams, so its bytes can be held again
// unchanged.
const PDEGraphicState* PDEGraphicStateHoldAgain(const PDEGraphicState* held) {
  return held ? HoldGState(*held) : nullptr;
}

void PDEGraphicStateDropHeld(const PDEGraphicState* held) {
  if (!held) return;
  ForEachNamed(*held, [](PDEObject o) { ASCatchToCode([&] { PDERelease(o); }); });
  PDESharedBlockRelease(held, sizeof(PDEGraphicState));
}

void PDEElementSetGState(PDEElement element, const PDEGraphicState* state, ASUns32 size) {
  PDEElementGStateRec* rec = PDEElementCheckHasGState(element);
  // Held before the old state is dropped, because the record passed in may have been read from
  // this element and name objects that only the old state keeps alive.
  const PDEGraphicState* held = PDEGraphicStateHold(state, size);
  DropGState(rec);
  rec->gstate = held;
}

void PDEElementShareGState(PDEElement to, PDEElement from) {
  PDEElementGStateRec* target = PDEElementCheckHasGState(to);
  const PDEGraphicState* state = PDEElementCheckHasGState(from)->gstate;
  // A source without a state leaves the target's state as it was.
  if (!state || state == target->gstate) return;
  const PDEGraphicState* held = HoldGState(*state);
  DropGState(target);
  target->gstate = held;
}

// The result has both colour spaces set to DeviceGray with zero components, which is black, and no
// set flags. The caller owns one reference to each of the two spaces. Width 1 is stored as 0x10000
// and miter limit 10 as 0xA0000.
void PDEGraphicStateInitDefault(PDEGraphicState* out, ASUns32 size) {
  if (!out) ASRaise(kASErrBadParm);
  PDEGraphicState full;
  std::memset(&full, 0, sizeof full);
  full.lineWidth = fixedOne;
  full.miterLimit = 10 * fixedOne;
  full.softMaskMatrix = kPDEIdentity;
  const ASAtom gray = ASAtomFromString("DeviceGray");
  full.fillColorSpec.space = PDEColorSpaceCreateFromName(gray);
  try {
    full.strokeColorSpec.space = PDEColorSpaceCreateFromName(gray);
  } catch (...) {
    PDERelease(full.fillColorSpec.space);
    throw;
  }
  PDECopySized(out, size, &full, sizeof full);
}

ASBool PDEElementIsAtPoint(PDEElement element, ASFixed x, ASFixed y) {
  ASFixedRect box;
  PDEElementGetBBox(element, &box);
  // Points on the edge count as inside. This test comes before the type switch, so an unsupported
  // type raises only when the point falls in its box and otherwise returns 0.
  if (x < box.left || x > box.right || y < box.bottom || y > box.top) return 0;
  switch (element->type) {
    case kPDEPath:
      return PDEPathHitPoint(element, x, y);
    case kPDEText:
    case kPDEImage:
      return 1;
    default:
      ASRaise(kWrongType);
  }
}

ASBool PDEElementIsAtRect(PDEElement element, const ASFixedRect* rect) {
  if (!rect) ASRaise(kASErrBadParm);
  // A rectangle without width or height hits nothing, not even a path it crosses.
  if (rect->left == rect->right || rect->top == rect->bottom) return 0;
  ASFixedRect r = *rect;
  Normalize(&r);
  ASFixedRect box;
  PDEElementGetBBox(element, &box);
  // Boxes that merely touch still pass: a box ending at x 100 meets a rectangle starting at 100.
  if (box.right < r.left || box.left > r.right || box.top < r.bottom || box.bottom > r.top)
    return 0;
  switch (element->type) {
    case kPDEText:
    case kPDEImage:
    case kPDEShading:
      return 1;
    case kPDEPath:
      // A path whose box lies strictly inside the rectangle is a hit without the costlier test of
      // its segments.
      if (box.left > r.left && box.right < r.right && box.bottom > r.bottom && box.top < r.top)
        return 1;
      return PDEPathHitRect(element, &r);
    default:
      ASRaise(kWrongType);
  }
}

void PDEElementSetMCInfo(PDEElement element, PEMCInfoRec* info) {
  PDEElementRec* rec = PDEElementCheck(element);
  if (element->type != kPDEContainer && element->type != kPDEBeginContainer) ASRaise(kWrongType);
  if (info == rec->mcInfo) return;
  // The new information is counted before the old is given up, and the field is switched in
  // between.
  PEMCInfoRetain(info);
  PEMCInfoRec* old = rec->mcInfo;
  rec->mcInfo = info;
  PEMCInfoRelease(old);
}

PEMCInfoRec* PDEElementGetMCInfo(PDEElement element) { return PDEElementCheck(element)->mcInfo; }
