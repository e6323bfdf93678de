// The content reader's operands and graphics state: the operand stack's typed pops, fixed-point
// conversion, the saved-state records, the state-stack, parameter and ExtGState operators, and
// the colour operators with the lookup of colour spaces by name.
#include <cmath>
#include <cstring>

#include "cos/cos_copy.h"
#include "editing/images/pde_ext_gstate.h"
#include "editing/pde_clip.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/reader/pe_contrd_private.h"
#include "support/core/as_atoms.h"

namespace {

// Pops typed operands and turns them into changes of the current graphics-state record, which
// later elements take their state from. Each handler reads the operand stack from the top, so the
// last written operand comes off first, and then stores the value and sets its bit in wasSetFlags.
// Records own one reference per object slot; replacing an object stores the new reference before
// the old one is released. Save pushes a counted copy of the current record and restore deletes
// it, so every object slot must take part in copying and release.
void Replace(PDEObject& slot, PDEObject object) {
  PDEObject old = slot;
  slot = object;
  if (old) PDERelease(old);
}

// The objects a graphic state names.
template <class Visit>
void ForEachNamed(PDEGraphicState& s, Visit visit) {
  // The constructor's cleanup, the destructor and CopyFrom all go through this list. An object
  // slot added to the graphic state must be added here too, or its references would go uncounted.
  for (PDEObject* slot :
       {&s.fillColorSpec.space, &s.fillColorSpec.value.colorObj, &s.fillColorSpec.value.colorObj2,
        &s.strokeColorSpec.space, &s.strokeColorSpec.value.colorObj,
        &s.strokeColorSpec.value.colorObj2, &s.extGState})
    visit(*slot);
}

// Destroys a direct operand object however the handler leaves.
class DirectObjectGuard {
 public:
  explicit DirectObjectGuard(CosObj obj) : obj_(obj) {}
  ~DirectObjectGuard() {
    // A destructor must not let an error out, least of all while another raise is unwinding, so a
    // failure to destroy is dropped.
    if (!CosObjIsNull(obj_)) ASCatchToCode([&] { CosObjDestroyDeep(obj_); });
  }
  DirectObjectGuard(const DirectObjectGuard&) = delete;
  DirectObjectGuard& operator=(const DirectObjectGuard&) = delete;

 private:
  CosObj obj_;
};

// Widens any of the three numeric kinds to double; every other kind raises, so a name or string is
// never read as a number.
double TokenNumber(const PEContRd::Operand& operand) {
  switch (operand.kind) {
    case kPEOpInteger:
      return operand.token.value.i32;
    case kPEOpInteger64:
      return static_cast<double>(operand.token.value.i64);
    case kPEOpReal:
      return operand.token.value.real;
    default:
      ASRaise(kPEContRdExpectedNumber);
  }
}

}  // namespace

// ---- Operand stack ----

const PEContRd::Operand& OpStack::Top() const {
  if (items_.empty()) ASRaise(kPEContRdStackUnderflow);
  return items_.back();
}

PEContRd::Operand OpStack::PopOperand() {
  if (items_.empty()) ASRaise(kPEContRdStackUnderflow);
  // The operand is moved out before the pop destroys its slot. A composite object goes with it,
  // and the receiver must then destroy it or pass it on.
  PEContRd::Operand operand = std::move(items_.back());
  items_.pop_back();
  return operand;
}

double OpStack::PopNumber() {
  // The kind is checked before the pop, so an operand of the wrong kind raises and stays on the
  // stack.
  const double value = TokenNumber(Top());
  items_.pop_back();
  return value;
}

ASInt32 OpStack::PopInteger() {
  // This refers into the stack's storage, so the value must be taken before pop_back ends the
  // operand's life.
  const PEContRd::Operand& top = Top();
  ASInt32 value;
  switch (top.kind) {
    case kPEOpInteger:
      value = top.token.value.i32;
      break;
    case kPEOpInteger64:
      value = ASInt32FromInt64Checked(top.token.value.i64);
      break;
    case kPEOpReal:
      // Reals are accepted and rounded, so an operand written as 1.0 serves as 1; the checked
      // conversion handles the range.
      value = ASInt32RoundChecked(top.token.value.real);
      break;
    default:
      ASRaise(kPEContRdExpectedNumber);
  }
  items_.pop_back();
  return value;
}

std::string OpStack::PopName() {
  const PEContRd::Operand& top = Top();
  if (top.kind != kPEOpName) ASRaise(kPEContRdExpectedName);
  // The token text keeps its slash, so the copy starts one byte in and is one byte shorter: "/Fm0"
  // has length 4 and gives "Fm0".
  std::string name(top.token.Text() + 1, top.token.TextLength() - 1);
  items_.pop_back();
  return name;
}

std::string OpStack::PopString() {
  const PEContRd::Operand& top = Top();
  if (top.kind != kPEOpString) ASRaise(kPEContRdExpectedString);
  // The explicit length keeps zero bytes inside the string.
  std::string bytes(top.token.Text(), top.token.TextLength());
  items_.pop_back();
  return bytes;
}

CosObj OpStack::PopArray() {
  if (items_.empty()) ASRaise(kPEContRdStackUnderflow);
  PEContRd::Operand& top = items_.back();
  if (top.kind != kPEOpArray) ASRaise(kPEContRdExpectedArray);
  const CosObj array = top.object;
  // The operand gives up its handle before it is popped, which leaves the caller as the one owner.
  top.object = CosNewNull();
  items_.pop_back();
  return array;
}

void OpStack::Clear() {
  while (!items_.empty()) {
    // The handle is saved and the operand popped before the object is destroyed, so the stack
    // never names a destroyed object. Errors are dropped because the destructor runs this too, and
    // one failure must not keep the rest from being freed.
    const CosObj object = items_.back().object;
    items_.pop_back();
    if (!CosObjIsNull(object)) ASCatchToCode([&] { CosObjDestroyDeep(object); });
  }
}

ASFixed PEContRdToFixed(double value) {
  // The negated comparison also catches NaN, which fails every comparison and so becomes the
  // minimum.
  if (!(value >= -32768.0)) return static_cast<ASFixed>(0x80000000u);
  if (value >= 32768.0) return 0x7FFFFFFF;
  const double scaled = value * 65536.0;
  // Rounding works on the magnitude, so halves go away from zero on both sides: a scaled 2.5 gives
  // 3 and -2.5 gives -3. A plain floor(x + 0.5) would turn -2.5 into -2.
  return static_cast<ASFixed>(scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5));
}

// ---- Saved-state records ----

FullStateRec::FullStateRec() {
  PDEGraphicStateInitDefault(&gstate, sizeof gstate);
  gstate.flatness = fixedOne;
  gstate.softMaskMatrix = ASFixedMatrix{0, 0, 0, 0, 0, 0};
  try {
    clip = PDEClipCreate();
  } catch (...) {
    // The destructor does not run for an object whose constructor raised, so the references taken
    // by the defaults are released by hand.
    ForEachNamed(gstate, [](PDEObject& slot) { PEContRdReleaseSlot(slot); });
    throw;
  }
}

FullStateRec::~FullStateRec() {
  ForEachNamed(gstate, [](PDEObject& slot) { PEContRdReleaseSlot(slot); });
  PEContRdReleaseSlot(clip);
  PEContRdReleaseSlot(pendingClipText);
  PEContRdReleaseSlot(font);
}

void FullStateRec::CopyFrom(const FullStateRec& other) {
  // Copying a record onto itself would release its objects before they are read.
  if (this == &other) return;
  ForEachNamed(gstate, [](PDEObject& slot) { PEContRdReleaseSlot(slot); });
  PEContRdReleaseSlot(clip);
  PEContRdReleaseSlot(pendingClipText);
  PEContRdReleaseSlot(font);
  ctm = other.ctm;
  // The assignment copies bare pointers, so the pass after it takes a reference for each. The old
  // objects had to be released earlier, since their slots are overwritten here.
  gstate = other.gstate;
  ForEachNamed(gstate, [](PDEObject& slot) {
    if (slot) PDEAddRef(slot);
  });
  clip = other.clip;
  if (clip) PDEAddRef(clip);
  clipShared = other.clipShared;
  pendingClipRule = other.pendingClipRule;
  // Not owning the clip makes PEContRdOwnClip copy it before the new record's first change,
  // whatever clipShared says.
  clipOwned = 0;
  textMatrix = other.textMatrix;
  lineOrigin = other.lineOrigin;
  linePosition = other.linePosition;
  textDisplacement = other.textDisplacement;
  textState = other.textState;
  negatedLeading = other.negatedLeading;
  fontName = other.fontName;
  font = other.font;
  if (font) PDEAddRef(font);
  savedLineWidth = other.savedLineWidth;
}

// ---- State stack and matrix ----

void PEContRdOpSave(_t_PDEState* s) {
  PEContRdMarkPainted(s);
  // Until push_back succeeds nothing else owns the new record, so a raise in either step deletes
  // it and the current record stays in force.
  auto* copy = new FullStateRec();
  try {
    copy->CopyFrom(*s->current);
    s->states.push_back(copy);
  } catch (...) {
    delete copy;
    throw;
  }
  // Both records now hold the clip: whichever changes it first must copy it.
  s->current->clipShared = 1;
  s->current = copy;
  s->lastAction = kPELastElement;
}

void PEContRdOpRestore(_t_PDEState* s) {
  // The base record stays: an unbalanced "Q" is ignored.
  if (s->states.size() <= 1) return;
  s->btQSeen = 1;
  // Runs while the inner record is still current, because it works on the state as it stands.
  PEContRdMarkPainted(s);
  FullStateRec* last = s->states.back();
  s->states.pop_back();
  s->current = s->states.back();
  // Deleted only after current points to the outer record. That record keeps clipShared set from
  // the save, so its next clip change makes a copy even though the inner reference is gone.
  delete last;
  s->lastAction = kPELastElement;
}

PEMatrix PEContRdPopMatrix(_t_PDEState* s) {
  PEMatrix m;
  m.f = s->operands.PopNumber();
  m.e = s->operands.PopNumber();
  m.d = s->operands.PopNumber();
  m.c = s->operands.PopNumber();
  m.b = s->operands.PopNumber();
  m.a = s->operands.PopNumber();
  return m;
}

void PEContRdOpConcat(_t_PDEState* s) {
  // All six numbers are popped before the matrix is touched, so a missing or wrong operand leaves
  // it as it was.
  const PEMatrix m = PEContRdPopMatrix(s);
  PEMatrixConcat(&s->current->ctm, &s->current->ctm, &m);
}

// ---- Parameters ----

void PEContRdOpLineWidth(_t_PDEState* s) {
  FullStateRec* rec = s->current;
  ASFixed width = PEContRdToFixed(s->operands.PopNumber());
  // Inside a text object the stored width is scaled by a + c of the matrix, and the operand itself
  // is kept in savedLineWidth. With a = 3 and c = 0, a width of 2 is stored as 6 and saved as 2.
  if (s->inText && !PEMatrixIsIdentity(&rec->ctm)) {
    rec->savedLineWidth = width;
    width = PEContRdToFixed(ASFixedToDouble(width) * (rec->ctm.a + rec->ctm.c));
  }
  rec->gstate.lineWidth = width;
  rec->gstate.wasSetFlags |= kPDELineWidthSet;
}

void PEContRdOpLineCap(_t_PDEState* s) {
  s->current->gstate.lineCap = s->operands.PopInteger();
  s->current->gstate.wasSetFlags |= kPDELineCapSet;
}

void PEContRdOpLineJoin(_t_PDEState* s) {
  s->current->gstate.lineJoin = s->operands.PopInteger();
  s->current->gstate.wasSetFlags |= kPDELineJoinSet;
}

void PEContRdOpMiterLimit(_t_PDEState* s) {
  s->current->gstate.miterLimit = PEContRdToFixed(s->operands.PopNumber());
  s->current->gstate.wasSetFlags |= kPDEMiterLimitSet;
}

void PEContRdOpFlatness(_t_PDEState* s) {
  s->current->gstate.flatness = PEContRdToFixed(s->operands.PopNumber());
  s->current->gstate.wasSetFlags |= kPDEFlatnessSet;
}

void PEContRdOpIntent(_t_PDEState* s) {
  s->current->gstate.renderIntent = ASAtomFromString(s->operands.PopName().c_str());
  s->current->gstate.wasSetFlags |= kPDERenderIntentSet;
}

void PEContRdOpDash(_t_PDEState* s) {
  // The phase is written after the array, so it comes off first: "[3 2] 1 d" pops 1 and then the
  // array.
  const ASFixed phase = PEContRdToFixed(s->operands.PopNumber());
  const CosObj array = s->operands.PopArray();
  // The popped array belongs to this handler; the guard frees it on the normal way out and on each
  // raise below.
  DirectObjectGuard guard(array);
  const ASInt32 count = CosArrayLength(array);
  if (count > 11) ASRaise(kPEContRdBadDash);
  // Zeroed so that entries past the count are 0 when the whole array is copied into the state.
  ASFixed values[11] = {};
  bool allZero = true;
  for (ASInt32 i = 0; i < count; ++i) {
    values[i] = ASFloatToFixedChecked(CosFloatValue(CosArrayGet(array, i)));
    if (values[i] < 0) ASRaise(kPEContRdBadDash);
    if (values[i] != 0) allZero = false;
  }
  // A pattern of only zeros would never advance along the line. An empty array is accepted and
  // means a solid line.
  if (count > 0 && allZero) ASRaise(kPEContRdBadDash);
  // The state is written only after every entry has passed, so a bad dash leaves the former one
  // whole.
  PDEGraphicState& gs = s->current->gstate;
  gs.dashPhase = phase;
  gs.dashLen = count;
  std::memcpy(gs.dash, values, sizeof gs.dash);
  gs.wasSetFlags |= kPDEDashSet;
}

void PEContRdMergeExtGState(CosObj held, CosObj copy) {
  CosDoc doc = CosObjGetDoc(copy);
  // When "op" is absent, "OP" governs both kinds of painting. Filling it in before the merge stops
  // an older "op" from held from overriding the new "OP".
  if (CosDictKnown(copy, ASAtomFromString("OP")) && !CosDictKnown(copy, ASAtomFromString("op")))
    CosDictPut(copy, ASAtomFromString("op"), CosDictGet(copy, ASAtomFromString("OP")));
  static const char* const kPairs[3][2] = {{"BG2", "BG"}, {"UCR2", "UCR"}, {"TR2", "TR"}};
  auto putValue = [&](ASAtom key, CosObj value) {
    CosDoc owner = PDECosObjGetDocOrNull(value);
    // Indirect references and simple values may be put as they are when they belong to no other
    // document. A direct array or dictionary is copied, so that held and copy do not share it.
    const bool plain = CosObjIsIndirect(value) || CosObjGetType(value) <= CosName;
    CosDictPut(copy, key,
               (!owner || owner == doc) && plain ? value : CosObjCopy(value, doc, 1));
  };
  for (const auto& pair : kPairs) {
    const ASAtom first = ASAtomFromString(pair[0]);
    const ASAtom second = ASAtomFromString(pair[1]);
    // Both keys of a pair set the same parameter, so either one in the new dictionary settles it.
    // If held has "BG2" and copy has "BG", nothing is taken over.
    if (CosDictKnown(copy, first) || CosDictKnown(copy, second)) continue;
    if (CosDictKnown(held, first))
      putValue(first, CosDictGet(held, first));
    else if (CosDictKnown(held, second))
      putValue(second, CosDictGet(held, second));
  }
  // The enumeration takes a plain function and a data pointer, so the callback cannot capture;
  // this carries what it needs.
  struct Walk {
    CosObj copy;
    decltype(putValue)* put;
  } walk{copy, &putValue};
  CosObjEnum(
      held,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        auto* w = static_cast<Walk*>(data);
        const ASAtom name = CosNameValue(key);
        // Pair keys were settled above. Without this skip, an old "BG2" would be added beside a
        // new "BG" and win over it.
        for (const auto& pair : kPairs)
          if (name == ASAtomFromString(pair[0]) || name == ASAtomFromString(pair[1])) return 1;
        // Only keys the new dictionary lacks are added, so its own values stand.
        if (!CosDictKnown(w->copy, name)) (*w->put)(name, value);
        return 1;
      },
      &walk);
}

void PEContRdOpExtGState(_t_PDEState* s) {
  const std::string name = s->operands.PopName();
  FullStateRec* rec = s->current;
  CosObj dict = PEContRdGetResource(s, "ExtGState", name.c_str());
  if (rec->gstate.extGState && CosObjGetType(dict) == CosDict) {
    // Parameters the new dictionary leaves alone stay in force: they go into a copy, so the
    // document's own dictionary, which other contents may share, is left as it is.
    CosDoc scratch = PDEGetScratchCosDoc();
    const CosObj copy = CosObjCopy(dict, scratch, 1);
    CosObj held;
    PDEExtGStateGetCosObj(rec->gstate.extGState, &held);
    PEContRdMergeExtGState(held, copy);
    dict = copy;
  }
  // Made before the old object is replaced, so a raise leaves the former parameters in force.
  PDEObject ext = PDEExtGStateFromCosObj(dict);
  Replace(rec->gstate.extGState, ext);
  // A soft mask is placed by the matrix in force when the parameters are set, so that matrix is
  // recorded now and later changes to it do not move the mask.
  PEMatrixToFixed(&rec->gstate.softMaskMatrix, &rec->ctm);
  rec->gstate.wasSetFlags |= kPDEExtGStateSet;
}

// ---- Colour ----

PDEObject PEContRdLookupColorSpace(const char* name, _t_PDEState* s) {
  // Device names and Pattern are tried before the resources, so a resource entry called DeviceRGB
  // is not consulted. The caller receives a reference it must release or store.
  ASAtom atom = ASAtomNull;
  ASAtomExistsForString(name, &atom);
  if (atom != ASAtomNull)
    for (const char* device :
         {"G", "RGB", "CMYK", "DeviceGray", "DeviceRGB", "DeviceCMYK", "Pattern"})
      if (atom == ASAtomFromString(device)) return PDEColorSpaceCreateFromName(atom);
  const CosObj value = PEContRdGetResource(s, "ColorSpace", name);
  if (CosObjIsNull(value)) ASRaise(kPEContRdBadColorSpace);
  PDEObject space = PDEColorSpaceCreateFromCosObj(value);
  if (!space) ASRaise(kPEContRdBadColorSpace);
  return space;
}

namespace {

void SetSpace(_t_PDEState* s, bool stroke) {
  const std::string name = s->operands.PopName();
  PDEObject space = PEContRdLookupColorSpace(name.c_str(), s);
  PDEGraphicState& gs = s->current->gstate;
  PDEColorSpec& spec = stroke ? gs.strokeColorSpec : gs.fillColorSpec;
  // The slot takes over the reference from the lookup; space stays usable below because the slot
  // keeps it alive.
  Replace(spec.space, space);
  const ASAtom family = PDEColorSpaceGetFamily(space);
  if (family == ASAtomFromString("Separation")) {
    // Selecting a Separation space starts with full tint, 1.0, in its single component.
    spec.value.color[0] = fixedOne;
  } else if (family == ASAtomFromString("DeviceN")) {
    const ASInt32 n = PDEColorSpaceGetNumComps(space);
    // DeviceN colours live in an object instead of the fixed array, and start with every component
    // at 1.0.
    AS_vector<ASFixed> ones(static_cast<size_t>(n > 0 ? n : 0), fixedOne);
    Replace(spec.value.colorObj, PDEDeviceNColorsCreate(ones.data(), n));
  }
  gs.wasSetFlags |= stroke ? kPDEStrokeCSpaceSet : kPDEFillCSpaceSet;
}

void SetColor(_t_PDEState* s, bool stroke) {
  PDEGraphicState& gs = s->current->gstate;
  PDEColorSpec& spec = stroke ? gs.strokeColorSpec : gs.fillColorSpec;
  // The whole stack counts as the colour's operands, so nothing left over from an earlier operator
  // may remain on it.
  ASInt32 k = s->operands.Size();
  // Cleared first, so components that get no operand read as 0.
  std::memset(spec.value.color, 0, sizeof spec.value.color);
  bool deviceN = spec.space && PDEColorSpaceGetFamily(spec.space) == ASAtomFromString("DeviceN");
  if (k > 0 && s->operands.Top().kind == kPEOpName) {
    const std::string name = s->operands.PopName();
    // The pattern name is not a component: "0.5 /P1 scn" leaves k at 1, for the underlying
    // colour's tint.
    --k;
    const CosObj pattern = PEContRdGetResource(s, "Pattern", name.c_str());
    if (!CosObjIsNull(pattern)) {
      Replace(spec.value.colorObj2, PDEPatternFromCosObj(pattern));
      if (spec.space && PDEColorSpaceGetFamily(spec.space) == ASAtomFromString("Pattern")) {
        CosObj under;
        PDEColorSpaceGetCosObjOut(spec.space, &under);
        if (CosObjGetType(under) == CosArray) {
          // An uncoloured pattern's space is an array with its base space second. The base is
          // either a name or an array that begins with its family name, so both forms are reduced
          // to the family before the test.
          const CosObj base = CosArrayGet(under, 1);
          const CosObj family = CosObjGetType(base) == CosArray ? CosArrayGet(base, 0) : base;
          if (CosObjGetType(family) == CosName && CosNameValue(family) == ASAtomFromString("DeviceN"))
            deviceN = true;
        }
      }
    }
  }
  if (deviceN) {
    const ASInt32 n = PDEColorSpaceGetNumComps(spec.space);
    // DeviceN needs exactly one operand per component; the two errors tell too few from too many.
    if (k < n) ASRaise(kPEContRdTooFewArgs);
    if (k > n) ASRaise(kPEContRdTooManyArgs);
    AS_vector<ASFixed> values(static_cast<size_t>(n), 0);
    // Filled from the end because the last component is on top: "0.2 0.4 scn" sets values[1] to
    // 0.4 and then values[0] to 0.2.
    for (ASInt32 i = n - 1; i >= 0; --i) values[i] = PEContRdToFixed(s->operands.PopNumber());
    Replace(spec.value.colorObj, PDEDeviceNColorsCreate(values.data(), n));
  } else {
    // The limit keeps the loop below within the fixed component array.
    if (k > 7) ASRaise(kPEContRdTooManyArgs);
    for (ASInt32 i = k - 1; i >= 0; --i)
      spec.value.color[i] = PEContRdToFixed(s->operands.PopNumber());
  }
  // A colour means something only in its space, so both are marked as set, even if this operator
  // changed only the value.
  gs.wasSetFlags |= stroke ? kPDEStrokeCSpaceSet | kPDEStrokeCValueSet
                           : kPDEFillCSpaceSet | kPDEFillCValueSet;
}

void SetDeviceColor(_t_PDEState* s, bool stroke, ASInt32 count, const char* family) {
  PDEGraphicState& gs = s->current->gstate;
  PDEColorSpec& spec = stroke ? gs.strokeColorSpec : gs.fillColorSpec;
  ASFixed values[4];
  // The components go to a local array first, so a missing or wrong operand raises before the
  // space or the colour changes. The count must not exceed 4.
  for (ASInt32 i = count - 1; i >= 0; --i) values[i] = PEContRdToFixed(s->operands.PopNumber());
  Replace(spec.space, PDEColorSpaceCreateFromName(ASAtomFromString(family)));
  std::memcpy(spec.value.color, values, sizeof(ASFixed) * static_cast<size_t>(count));
  gs.wasSetFlags |= stroke ? kPDEStrokeCSpaceSet | kPDEStrokeCValueSet
                           : kPDEFillCSpaceSet | kPDEFillCValueSet;
}

}  // namespace

// Fill and stroke share one body; the flag picks the colour record and the matching set bits.
void PEContRdOpFillSpace(_t_PDEState* s) { SetSpace(s, false); }
void PEContRdOpStrokeSpace(_t_PDEState* s) { SetSpace(s, true); }
void PEContRdOpFillColor(_t_PDEState* s) { SetColor(s, false); }
void PEContRdOpStrokeColor(_t_PDEState* s) { SetColor(s, true); }
// The device operators choose space and value in one step, so no space operator has to come before
// them.
void PEContRdOpFillGray(_t_PDEState* s) { SetDeviceColor(s, false, 1, "DeviceGray"); }
void PEContRdOpStrokeGray(_t_PDEState* s) { SetDeviceColor(s, true, 1, "DeviceGray"); }
void PEContRdOpFillRGB(_t_PDEState* s) { SetDeviceColor(s, false, 3, "DeviceRGB"); }
void PEContRdOpStrokeRGB(_t_PDEState* s) { SetDeviceColor(s, true, 3, "DeviceRGB"); }
void PEContRdOpFillCMYK(_t_PDEState* s) { SetDeviceColor(s, false, 4, "DeviceCMYK"); }
void PEContRdOpStrokeCMYK(_t_PDEState* s) { SetDeviceColor(s, true, 4, "DeviceCMYK"); }
