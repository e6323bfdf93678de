// Graphics-state parameter dictionaries: the 24 entries read in their fixed order, each checked,
// into the parameter record's flags and value state.
#include "imaging/resources/ie_extgstate.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "cos/cos_typed_values.h"
#include "fonts/model/pd_font.h"
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/resources/ie_containers.h"
#include "imaging/resources/ie_form.h"
#include "imaging/resources/ie_function.h"
#include "imaging/resources/ie_halftone.h"
#include "imaging/resources/ie_rendering_intent.h"
#include "imaging/resources/ie_softmask.h"
#include "support/core/as_errors.h"

namespace {

// Turns a graphics-state dictionary into an EGState resource. Build calls EGStateBuild, which
// fills a local IEGStateRec and three flag bytes and passes both to SharedEntries for the heap
// record the resource holds. The small readers before it check a value and raise on a bad one, so
// a failed read never reaches the output handle. SharedEntries keeps a one-record memo in the
// thread's imaging state, through which successive equal dictionaries can share a record. The
// order of reads matters: AIS comes before SMask, OP before op, and the colour comparison after
// both colours are filled.
constexpr ASErrorCode kDashInvalid = 0x20070012;  // "Dash arguments are invalid."
constexpr ASErrorCode kArrayLength = 0x20070013;  // "Array length is out of range."

constexpr const char* kBlendModes[] = {
    "Normal",    "Compatible", "Multiply",  "Screen",     "Overlay",    "Darken",
    "Lighten",   "ColorDodge", "ColorBurn", "HardLight",  "SoftLight",  "Difference",
    "Exclusion", "Hue",        "Saturation", "Color",     "Luminosity"};

CosObj Entry(CosObj dict, const char* key) { return CosDictGetByString(dict, key); }

bool IsName(CosObj obj, const char* name) {
  return CosObjGetType(obj) == CosName && CosNameValue(obj) == ASAtomFromString(name);
}

// A known blend mode's atom, or Normal.
ASAtom BlendMode(CosObj obj) {
  if (CosObjGetType(obj) == CosName) {
    const ASAtom atom = CosNameValue(obj);
    // Atoms are compared, so the match is exact and case-sensitive. Compatible is returned as
    // itself, not folded into Normal.
    for (const char* mode : kBlendModes)
      if (atom == ASAtomFromString(mode)) return atom;
  }
  return ASAtomFromString("Normal");
}

float RangedReal(CosObj obj, float low, float high) {
  const float v = CosFloatValue(obj);
  // Written as a negated test so that a NaN, which fails both comparisons, raises too. With the
  // limits 0 and 1, a value of 1 passes and 1.5 raises.
  if (!(v >= low && v <= high)) ASRaise(kIEErrNumberRange);
  return v;
}

// The second entry when present, else the first; null when neither is.
CosObj EitherEntry(CosObj dict, const char* preferred, const char* plain, bool* fromPreferred) {
  // An entry that is present but null counts as absent, so the plain key is still consulted.
  // Callers need fromPreferred because a name such as Default has its special meaning only under
  // the preferred key.
  CosObj obj = Entry(dict, preferred);
  *fromPreferred = !CosObjIsNull(obj);
  if (*fromPreferred) return obj;
  return Entry(dict, plain);
}

// A black-generation or undercolour-removal function; Default in the preferred key gives none.
Resource<Function> DeviceFunction(CosObj obj, bool fromPreferred) {
  // The empty handle is a result, not a failure: the caller still sets the entry's flag, which
  // tells BG2 Default apart from a dictionary without the entry.
  if (fromPreferred && IsName(obj, "Default")) return Resource<Function>();
  return Resource<Function>(obj);
}

Resource<Function> TransferFunction(CosObj obj) {
  const CosType t = CosObjGetType(obj);
  // The type is checked before the handle is built, so an object of another type raises the
  // operand error rather than whatever building a function from it would give.
  if (t != CosName && t != CosStream) ASRaise(kIEErrOperandType);
  Resource<Function> f(obj);
  if (!IsUnitTransferFunction(f)) ASRaise(kIEErrBadFunction);
  return f;
}

// Reads an array of the form [lengths phase]. For [[3 2] 1] the record gets lengths 3 and 2, phase
// 1 and count 2. Lengths are written as they are checked, so a raise can leave v half filled; that
// is harmless only because the caller's record is a local it then abandons.
void ReadDash(CosObj obj, IEGStateRec& v) {
  if (CosObjGetType(obj) != CosArray || CosArrayLength(obj) != 2) ASRaise(kDashInvalid);
  const CosObj array = CosArrayGet(obj, 0);
  if (CosObjGetType(array) != CosArray) ASRaise(kDashInvalid);
  const ASInt32 count = CosArrayLength(array);
  // Must come before the loop, which writes into the record's fixed-size dashArray without another
  // bound.
  if (count > kIEDashMax) ASRaise(kArrayLength);
  bool allZero = true;
  for (ASInt32 i = 0; i < count; ++i) {
    const float value = CosFloatValue(CosArrayGet(array, i));
    if (!(value >= 0)) ASRaise(kDashInvalid);
    // One non-zero length is enough: [0 4] is accepted, while [0 0] raises after the loop.
    if (value != 0) allZero = false;
    v.dashArray[i] = value;
  }
  if (allZero) ASRaise(kDashInvalid);
  const float phase = CosFloatValue(CosArrayGet(obj, 1));
  if (!(phase >= 0)) ASRaise(kDashInvalid);
  v.dashPhase = phase;
  v.dashCount = count;
}

// Reads [font size]. The font is looked up through the resources of the parser now running on the
// machine, so this entry can only be read while content is being parsed; without a machine,
// current content, parser or resources it raises.
void ReadFont(CosObj obj, const IPMachine* machine, IEGStateRec& v) {
  if (CosObjGetType(obj) != CosArray || CosArrayLength(obj) != 2) ASRaise(kIEErrNumberRange);
  const float size = CosFloatValue(CosArrayGet(obj, 1));
  if (!(size > 0)) ASRaise(kIEErrNumberRange);
  const IPParser* parser = machine && machine->current ? machine->current->parser : nullptr;
  DocResourcesRec* fonts = parser ? parser->Resources() : nullptr;
  if (!fonts) ASRaise(kIEErrNumberRange);
  // The result is an index into the font resources, and 0xFFFF is the value for no font.
  const ASUns16 index = PDFontAcquireFromCosObj(fonts, CosArrayGet(obj, 0), nullptr);
  if (index == 0xFFFFu) ASRaise(kIEErrNumberRange);
  v.font = index;
  v.fontSize = size;
}

// Sets the machine's current alpha-is-shape flag for the life of the scope.
class AlphaIsShapeScope {
 public:
  // Does nothing without a machine, without a graphics state, or when set is false. The state
  // pointer is borrowed, so the state must outlive the scope.
  AlphaIsShapeScope(const IPMachine* machine, bool set, ASUns8 value)
      : state_(machine && set && machine->gstate ? machine->gstate.get() : nullptr) {
    if (!state_) return;
    saved_ = state_->alphaIsShape;
    state_->alphaIsShape = value;
  }
  ~AlphaIsShapeScope() {
    if (state_) state_->alphaIsShape = saved_;
  }
  // A copy would restore the saved flag a second time, possibly over a later change.
  AlphaIsShapeScope(const AlphaIsShapeScope&) = delete;
  AlphaIsShapeScope& operator=(const AlphaIsShapeScope&) = delete;

 private:
  IEGStateRec* state_;
  ASUns8 saved_ = 0;
};

// A record of plain values only (no functions, halftone, font or soft mask) is equal to another
// such record of the same flags when the values its entries set are equal. The key holds them.
bool PlainEntries(const ASUns8 p[3], const IEGStateRec& v) {
  // A new entry that holds a resource must be excluded here, because PlainKey does not record
  // resources. SMask None leaves the handle empty and so still counts as plain; its flag byte
  // keeps it distinct from a record without the entry.
  return !(p[0] & (kEGBlackGeneration | kEGFont)) && !(p[1] & kEGHalftone) &&
         !(p[2] & (kEGTransfer | kEGUnderColorRemoval)) && !v.softMask.get();
}

template <class T>
void Put(std::string& key, const T& value) {
  // Copies the value's raw bytes, so T must be a plain value without pointers or padding. Floats
  // compare by bits: 0.0 and -0.0 give different keys, which only costs a missed share.
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Fields are added one by one, in a fixed order and at fixed sizes, so no separators are needed
// and padding in the record cannot affect the key. A plain value added to EGStateBuild must be
// added here as well, or two differing records would be taken for equal and share one.
std::string PlainKey(const ASUns8 p[3], const IEGStateRec& v) {
  std::string key(reinterpret_cast<const char*>(p), 3);
  Put(key, v.alphaIsShape);
  for (const ASAtom mode : v.blendModes) Put(key, mode);
  Put(key, v.strokeColor.alpha);
  Put(key, v.fillColor.alpha);
  Put(key, v.dashPhase);
  Put(key, v.dashCount);
  for (const float length : v.dashArray) Put(key, length);
  Put(key, v.flatness);
  Put(key, v.halftonePhase[0]);
  Put(key, v.halftonePhase[1]);
  Put(key, v.lineCap);
  Put(key, v.lineJoin);
  Put(key, v.lineWidth);
  Put(key, v.miterLimit);
  Put(key, v.strokeColor.overprint);
  Put(key, v.fillColor.overprint);
  Put(key, v.overprintMode);
  Put(key, v.renderingIntent);
  Put(key, v.strokeAdjust);
  Put(key, v.smoothness);
  Put(key, v.textKnockout);
  Put(key, v.colorsEqual);
  return key;
}

}  // namespace

// The last plain record the thread made: a page of forms, each with its own copy of one
// graphics-state dictionary, kept a whole state record per copy (1,680 of them, 1.5 MB, in one
// document). The memo holds the record weakly, so it never keeps one alive.
struct EGStateMemo {
  // Empty in a new memo. PlainKey returns at least the three flag bytes, so an empty key never
  // matches.
  std::string key;
  std::weak_ptr<const IEGStateRec> record;
};

void EGStateMemoFree(ImagingThreadState* state) {
  if (!state) return;
  delete state->egStateMemo;
  // Cleared so that a second call is harmless and SharedEntries can create a new memo later.
  state->egStateMemo = nullptr;
}

namespace {

std::shared_ptr<const IEGStateRec> SharedEntries(const ASUns8 p[3], const IEGStateRec& v) {
  if (!PlainEntries(p, v)) return std::shared_ptr<const IEGStateRec>(new IEGStateRec(v));
  std::string key = PlainKey(p, v);
  ImagingThreadState* state = IPThreadState();
  if (!state->egStateMemo) state->egStateMemo = new EGStateMemo;
  EGStateMemo& memo = *state->egStateMemo;
  // The key can outlive its record. When the last owner has gone, lock gives null and control
  // falls through to make a new record under the same key.
  if (memo.key == key)
    if (std::shared_ptr<const IEGStateRec> shared = memo.record.lock()) return shared;
  // Allocated apart from its control block, unlike with make_shared, so once the last owner goes
  // the memo's weak reference holds back only that block and not the record's memory.
  std::shared_ptr<const IEGStateRec> made(new IEGStateRec(v));
  // The memo has one slot, so dictionaries that alternate between two sets of values replace each
  // other and do not share.
  memo.key = std::move(key);
  memo.record = made;
  return made;
}

}  // namespace

// Each flag byte covers eight entries in reading order: p[0] AIS to Font, p[1] HT to op, p[2] OPM
// to UCR. A value in v whose flag is clear was not given by its own entry. PlainEntries tests the
// same bytes, so a flag moved to another byte must be moved there too.
void EGStateBuild(const CacheKey& key, const IPMachine* machine, Resource<EGState>& out) {
  const CosObj dict = key.obj;
  if (CosObjGetType(dict) != CosDict) ASRaise(kIEErrOperandType);
  IEGStateRec v;
  v.ResetColorsToGray();
  ASUns8 p[3] = {0, 0, 0};
  CosObj obj;

  obj = Entry(dict, "Type");
  if (!CosObjIsNull(obj) && !IsName(obj, "ExtGState")) ASRaise(kIEErrOperandType);

  obj = Entry(dict, "AIS");
  if (!CosObjIsNull(obj)) {
    v.alphaIsShape = CosBooleanValue(obj) ? 1 : 0;
    p[0] |= kEGAlphaIsShape;
  }
  bool preferred = false;
  obj = EitherEntry(dict, "BG2", "BG", &preferred);
  if (!CosObjIsNull(obj)) {
    v.blackGeneration = DeviceFunction(obj, preferred);
    p[0] |= kEGBlackGeneration;
  }
  obj = Entry(dict, "BM");
  if (!CosObjIsNull(obj)) {
    // Clears the default first, so slots beyond a short array are null and do not keep an old
    // mode.
    std::fill(std::begin(v.blendModes), std::end(v.blendModes), ASAtomNull);
    if (CosObjGetType(obj) == CosArray) {
      const ASInt32 n = std::min<ASInt32>(CosArrayLength(obj), kIEBlendModeCount);
      // Extra modes beyond the record's slots are ignored. An unknown mode keeps its place as
      // Normal: [Foo Multiply] gives Normal, then Multiply.
      for (ASInt32 i = 0; i < n; ++i) v.blendModes[i] = BlendMode(CosArrayGet(obj, i));
      if (n == 0) v.blendModes[0] = ASAtomFromString("Normal");
    } else {
      v.blendModes[0] = BlendMode(obj);
    }
    p[0] |= kEGBlendMode;
  }
  obj = Entry(dict, "CA");
  if (!CosObjIsNull(obj)) {
    v.strokeColor.alpha = CosFloatValue(obj);
    p[0] |= kEGStrokeAlpha;
  }
  obj = Entry(dict, "ca");
  if (!CosObjIsNull(obj)) {
    v.fillColor.alpha = CosFloatValue(obj);
    p[0] |= kEGFillAlpha;
  }
  obj = Entry(dict, "D");
  if (!CosObjIsNull(obj)) {
    ReadDash(obj, v);
    p[0] |= kEGDash;
  }
  obj = Entry(dict, "FL");
  if (!CosObjIsNull(obj)) {
    v.flatness = RangedReal(obj, 0, 100);
    p[0] |= kEGFlatness;
  }
  obj = Entry(dict, "Font");
  if (!CosObjIsNull(obj)) {
    ReadFont(obj, machine, v);
    p[0] |= kEGFont;
  }
  obj = Entry(dict, "HT");
  if (!CosObjIsNull(obj)) {
    v.halftone = Resource<Halftone>(obj);
    p[1] |= kEGHalftone;
  }
  obj = Entry(dict, "HTP");
  if (!CosObjIsNull(obj)) {
    if (CosObjGetType(obj) != CosArray || CosArrayLength(obj) != 2) ASRaise(kArrayLength);
    v.halftonePhase[0] = CosIntegerValue(CosArrayGet(obj, 0));
    v.halftonePhase[1] = CosIntegerValue(CosArrayGet(obj, 1));
    p[1] |= kEGHalftonePhase;
  }
  obj = Entry(dict, "LC");
  if (!CosObjIsNull(obj)) {
    const ASInt32 cap = CosIntegerValue(obj);
    if (cap < 0 || cap > 2) ASRaise(kIEErrNumberRange);
    v.lineCap = cap;
    p[1] |= kEGLineCap;
  }
  obj = Entry(dict, "LJ");
  if (!CosObjIsNull(obj)) {
    const ASInt32 join = CosIntegerValue(obj);
    if (join < 0) ASRaise(kIEErrNumberRange);
    v.lineJoin = join;
    p[1] |= kEGLineJoin;
  }
  obj = Entry(dict, "LW");
  if (!CosObjIsNull(obj)) {
    const float width = CosFloatValue(obj);
    if (!(width >= 0)) ASRaise(kIEErrNumberRange);
    v.lineWidth = width;
    p[1] |= kEGLineWidth;
  }
  obj = Entry(dict, "ML");
  if (!CosObjIsNull(obj)) {
    const float limit = CosFloatValue(obj);
    if (!(limit >= 1)) ASRaise(kIEErrNumberRange);
    v.miterLimit = limit;
    p[1] |= kEGMiterLimit;
  }
  obj = Entry(dict, "OP");
  if (!CosObjIsNull(obj)) {
    v.strokeColor.overprint = CosBooleanValue(obj) ? 1 : 0;
    p[1] |= kEGStrokeOverprint;
  }
  obj = Entry(dict, "op");
  if (!CosObjIsNull(obj)) {
    v.fillColor.overprint = CosBooleanValue(obj) ? 1 : 0;
    p[1] |= kEGFillOverprint;
  } else if (p[1] & kEGStrokeOverprint) {
    // Without op, OP governs filling as well. Only the value is copied; the fill flag stays clear,
    // since the dictionary had no such entry.
    v.fillColor.overprint = v.strokeColor.overprint;
  }
  obj = Entry(dict, "OPM");
  if (!CosObjIsNull(obj)) {
    const ASInt32 mode = CosIntegerValue(obj);
    if (mode != 0 && mode != 1) ASRaise(kIEErrNumberRange);
    v.overprintMode = mode;
    p[2] |= kEGOverprintMode;
  }
  obj = Entry(dict, "RI");
  if (!CosObjIsNull(obj)) {
    v.renderingIntent = RenderingIntentCode(ASAtomGetString(CosNameValue(obj)));
    p[2] |= kEGIntent;
  }
  obj = Entry(dict, "SA");
  if (!CosObjIsNull(obj)) {
    v.strokeAdjust = CosBooleanValue(obj) ? 1 : 0;
    p[2] |= kEGStrokeAdjust;
  }
  obj = Entry(dict, "SM");
  if (!CosObjIsNull(obj)) {
    v.smoothness = RangedReal(obj, 0, 1);
    p[2] |= kEGSmoothness;
  }
  obj = Entry(dict, "SMask");
  if (!CosObjIsNull(obj)) {
    if (!IsName(obj, "None")) {
      // The soft mask is built with the machine's alpha-is-shape flag set to this dictionary's own
      // AIS value, if it has one. This is why AIS must be read earlier; the scope puts the old
      // value back when the block ends.
      const AlphaIsShapeScope scope(machine, (p[0] & kEGAlphaIsShape) != 0, v.alphaIsShape);
      v.softMask = Resource<SoftMask>(obj, machine);
    }
    // Set for None as well, so that an explicit request for no mask differs from an absent entry.
    p[2] |= kEGSoftMask;
  }
  obj = Entry(dict, "TK");
  if (!CosObjIsNull(obj)) {
    v.textKnockout = CosBooleanValue(obj) ? 1 : 0;
    p[2] |= kEGTextKnockout;
  }
  obj = EitherEntry(dict, "TR2", "TR", &preferred);
  if (!CosObjIsNull(obj)) {
    const CosType t = CosObjGetType(obj);
    if (t == CosName || t == CosStream) {
      const Resource<Function> f = TransferFunction(obj);
      // A single function serves all four slots, which share the one resource; the array form
      // needs exactly four functions.
      for (auto& slot : v.transfer) slot = f;
    } else if (t == CosArray) {
      if (CosArrayLength(obj) != 4) ASRaise(kArrayLength);
      for (ASInt32 i = 0; i < 4; ++i) v.transfer[i] = TransferFunction(CosArrayGet(obj, i));
    } else {
      ASRaise(kIEErrOperandType);
    }
    p[2] |= kEGTransfer;
  }
  obj = EitherEntry(dict, "UCR2", "UCR", &preferred);
  if (!CosObjIsNull(obj)) {
    v.underColorRemoval = DeviceFunction(obj, preferred);
    p[2] |= kEGUnderColorRemoval;
  }

  // Must follow the reads of alpha and overprint, which change the two colour records, and precede
  // SharedEntries, which copies the result and puts it in the key.
  v.colorsEqual = IEColorRecEqual(v.fillColor, v.strokeColor) ? 1 : 0;
  IEHandOut(new EGState(key, p, SharedEntries(p, v)), out);
}

CachedRes* ResourceKind<EGState>::Build(CosObj, const CacheKey& key, const IPMachine* machine) {
  Resource<EGState> built;
  EGStateBuild(key, machine, built);
  // The local handle gives up its reference on return, so the caller receives one added for it.
  return IETakeBuilt(built);
}
