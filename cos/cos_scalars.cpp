// Scalars: making null, numbers, booleans and names, reading numbers with their range rules, and
// the relations over all handles.
#include <cstring>

#include "cos/cos_bodies_private.h"
#include "cos/cos_support.h"

namespace {

// Builds scalar handles and reads their values back. A direct scalar fits wholly in the handle's
// value word, while an indirect one, and a 64-bit integer even when direct, keeps its value in a
// master. The number readers therefore resolve a view first and hand it to a CosView function,
// which switches on the raw kind and applies the range rule of the result type. The relations at
// the end compare handles, and fetch the value behind them for names and 64-bit integers.
CosObj NewScalar(CosDoc doc, ASUns16 indirect, ASUns8 kind, ASUns32 value) {
  if (!indirect) return CosObj{kind, 0, 0, value};
  if (!doc) ASRaise(kASErrBadParm);
  ObjMaster* master = CosDocNewMaster(doc, 1);
  master->kindByte = static_cast<ASUns8>(kCosKindIndirectBit | kind);
  master->value = value;
  master->flags |= kCosFlagModified | kCosFlagFilled;
  master->state = kCosMasterChanged;
  return master->GetCosObj();
}

ASUns32 Word(const CosObjectRec& view) {
  // A negative integer travels as its bit pattern: -1 is stored as 0xFFFFFFFF and becomes -1 again
  // when the caller casts the word to ASInt32.
  return view.master ? static_cast<ASUns32>(view.master->value) : view.value;
}

// The copy reinterprets the bits without breaking the aliasing rules: 0x3F800000 gives 1.0.
float FloatOf(ASUns32 bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

ASUns32 BitsOf(float f) {
  ASUns32 bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

ASInt64 Int64Of(const CosObjectRec& view) {
  return view.master ? static_cast<ASInt64>(view.master->value) : 0;
}

[[noreturn]] void NotANumber() { ASRaise(CosRecoverable(kCosErrExpectedNumber)); }

ASUns32 FirstWord(const CosObj& obj) {
  ASUns32 word;
  std::memcpy(&word, &obj, sizeof word);  // little-endian: generation high, kind byte low
  return word;
}

}  // namespace

CosObj CosNewInteger(CosDoc doc, ASUns16 indirect, ASInt32 value) {
  return NewScalar(doc, indirect, CosInteger, static_cast<ASUns32>(value));
}

// A value that fits 32 bits becomes a plain integer, so 5 made here has the same kind as 5 made by
// CosNewInteger, and the two compare equal. 2147483648 is the first positive value to take the
// 64-bit kind.
CosObj CosNewInteger64(CosDoc doc, ASUns16 indirect, ASInt64 value) {
  if (value >= INT32_MIN && value <= INT32_MAX)
    return CosNewInteger(doc, indirect, static_cast<ASInt32>(value));
  if (!doc) ASRaise(kASErrBadParm);
  // Even a direct 64-bit integer needs a master, because the handle has no room for 64 bits. That
  // is why the document is required here whatever `indirect` says.
  ObjMaster* master = CosDocNewMaster(doc, indirect ? 1 : 0);
  // The indirect bit set by the allocation is kept; the rest of the kind byte is replaced.
  master->kindByte = static_cast<ASUns8>((master->kindByte & kCosKindIndirectBit) | CosInteger64);
  master->value = static_cast<ASUns64>(value);
  master->flags |= kCosFlagModified | kCosFlagFilled;
  master->state = kCosMasterChanged;
  return master->GetCosObj();
}

CosObj CosNewFloat(CosDoc doc, ASUns16 indirect, float value) {
  return NewScalar(doc, indirect, CosReal, BitsOf(value));
}

// A fixed number counts 65536ths, so 98304 becomes 1.5. The division is exact in double, and
// rounding happens once, in the cast to float.
CosObj CosNewFixed(CosDoc doc, ASUns16 indirect, ASFixed value) {
  return CosNewFloat(doc, indirect, static_cast<float>(static_cast<double>(value) / 65536.0));
}

// The value is stored as given; CosViewBooleanValue reduces a nonzero one to 1.
CosObj CosNewBoolean(CosDoc doc, ASUns16 indirect, ASUns16 value) {
  return NewScalar(doc, indirect, CosBoolean, value);
}

// ---- Conversions on a resolved view -------------------------------------------

ASBool CosViewBooleanValue(const CosObjectRec& view) {
  if (view.RawKind() != CosBoolean) ASRaise(CosRecoverable(kCosErrExpectedBoolean));
  return Word(view) != 0 ? 1 : 0;
}

// A plain integer passes through, but a real or a 64-bit integer can lie outside 32 bits and so
// takes a checked conversion. CosViewFitsInteger answers the range question beforehand.
ASInt32 CosViewIntegerValue(const CosObjectRec& view) {
  switch (view.RawKind()) {
    case CosInteger:
      return static_cast<ASInt32>(Word(view));
    case CosReal:
      return ASDoubleToInt32Checked(FloatOf(Word(view)));
    case CosInteger64:
      return ASInt32FromInt64Checked(Int64Of(view));
    default:
      NotANumber();
  }
}

ASInt64 CosViewInteger64Value(const CosObjectRec& view) {
  switch (view.RawKind()) {
    case CosInteger:
      // The cast to ASInt32 comes before the widening so that the sign extends: 0xFFFFFFFF gives
      // -1, not 4294967295.
      return static_cast<ASInt32>(Word(view));
    case CosReal:
      return ASDoubleToInt64Checked(FloatOf(Word(view)));
    case CosInteger64:
      return Int64Of(view);
    default:
      NotANumber();
  }
}

float CosViewFloatValue(const CosObjectRec& view) {
  switch (view.RawKind()) {
    case CosInteger:
      // A float has 24 significant bits, so larger integers may round: 16777217 becomes 16777216.
      return static_cast<float>(static_cast<ASInt32>(Word(view)));
    case CosReal:
      return FloatOf(Word(view));
    case CosInteger64:
      return ASInt64ToFloatChecked(Int64Of(view));
    default:
      NotANumber();
  }
}

ASFixed CosViewFixedValue(const CosObjectRec& view) {
  switch (view.RawKind()) {
    case CosInteger:
      return ASInt32ToFixedChecked(static_cast<ASInt32>(Word(view)));
    case CosReal:
      return ASFloatToFixedChecked(FloatOf(Word(view)));
    case CosInteger64:
      return ASInt64ToFixedChecked(Int64Of(view));
    default:
      NotANumber();
  }
}

// Only the range is tested, so 1.5 fits. A value that is no number raises instead of answering 0.
ASBool CosViewFitsInteger(const CosObjectRec& view) {
  switch (view.RawKind()) {
    case CosInteger:
      return 1;
    case CosReal: {
      const double x = FloatOf(Word(view));
      // The bounds are compared as doubles because 2147483647 as a float would round up to
      // 2147483648 and let that value pass. NaN fails both comparisons and gives 0.
      return x >= -2147483648.0 && x <= 2147483647.0 ? 1 : 0;
    }
    case CosInteger64: {
      const ASInt64 v = Int64Of(view);
      return v >= INT32_MIN && v <= INT32_MAX ? 1 : 0;
    }
    default:
      NotANumber();
  }
}

ASBool CosViewFitsFixed(const CosObjectRec& view) {
  switch (view.RawKind()) {
    case CosInteger: {
      const ASInt32 v = static_cast<ASInt32>(Word(view));
      // The integer part of a fixed number has 16 signed bits: 32768 times 65536 is 2 to the 31st,
      // one more than ASInt32 holds.
      return v >= -32768 && v <= 32767 ? 1 : 0;
    }
    case CosReal:
      return ASDoubleFitsFixed(FloatOf(Word(view)));
    case CosInteger64: {
      const ASInt64 v = Int64Of(view);
      return v >= -32768 && v <= 32767 ? 1 : 0;
    }
    default:
      NotANumber();
  }
}

// ---- Readers ---------------------------------------------------------------------

namespace {

// The view accepts any kind, so a wrong one reaches the converter's default case and raises the
// expected-number error.
template <class Result>
Result ReadNumber(CosObj obj, Result (*convert)(const CosObjectRec&)) {
  CosObjectRec view(&obj, kCosKindAny, true);
  return convert(view);
}

}  // namespace

ASBool CosBooleanValue(CosObj obj) {
  CosObjectRec view(&obj, CosBoolean, true);
  return CosViewBooleanValue(view);
}

ASInt32 CosIntegerValue(CosObj obj) { return ReadNumber(obj, CosViewIntegerValue); }
ASInt64 CosInteger64Value(CosObj obj) { return ReadNumber(obj, CosViewInteger64Value); }
float CosFloatValue(CosObj obj) { return ReadNumber(obj, CosViewFloatValue); }
ASFixed CosFixedValue(CosObj obj) { return ReadNumber(obj, CosViewFixedValue); }
ASBool CosNumberFitsInteger(CosObj obj) { return ReadNumber(obj, CosViewFitsInteger); }
ASBool CosNumberFitsFixed(CosObj obj) { return ReadNumber(obj, CosViewFitsFixed); }

ASBool CosObjIsNull(CosObj obj) { return CosObjGetType(obj) == CosNull ? 1 : 0; }

// ---- Relations ---------------------------------------------------------------------

ASInt32 CosObjCmp(CosObj a, CosObj b) {
  // The result is a total order for sorting, not a numeric one. Kinds are compared first, so
  // integer 1 and real 1.0 differ, and direct integers compare as unsigned words, which puts -1
  // after 1.
  if (a == b) return 0;
  const CosType ka = CosObjGetRawType(a);
  const CosType kb = CosObjGetRawType(b);
  if (ka != kb) return ka < kb ? -1 : 1;
  switch (ka) {
    case CosNull:
      return 0;
    case CosName: {
      const CTesselStringAtom ta = CosNameValueAsStringAtom(a);
      const CTesselStringAtom tb = CosNameValueAsStringAtom(b);
      // Equal atoms share one text pointer, so past this line the names differ and 0 is no longer
      // a possible answer.
      if (ta.c_str() == tb.c_str()) return 0;
      return CosStringAtomLess()(ta, tb) ? -1 : 1;
    }
    case CosInteger64: {
      const ASInt64 va = CosInteger64Value(a);
      const ASInt64 vb = CosInteger64Value(b);
      return va == vb ? 0 : (va < vb ? -1 : 1);
    }
    default:
      break;
  }
  if (a.value != b.value) return a.value < b.value ? -1 : 1;
  // The mask drops the kind byte, already known to match, and leaves the rest of the handle's
  // first word to break the tie.
  const ASUns32 ra = FirstWord(a) & 0xFFFFFF00u;
  const ASUns32 rb = FirstWord(b) & 0xFFFFFF00u;
  return ra == rb ? 0 : (ra < rb ? -1 : 1);
}

ASBool CosObjEqual(CosObj a, CosObj b) { return CosObjCmp(a, b) == 0 ? 1 : 0; }

// Flipping one bit keeps direct and indirect handles of the same value apart: 5 hashes to 5 when
// direct and to 0x100005 when indirect.
ASUns32 CosObjHash(CosObj obj) { return obj.indirect ? obj.value ^ 0x100000u : obj.value; }

ASUns32 CosObjHashBucket(CosObj obj, ASUns16 buckets) {
  return buckets ? CosObjHash(obj) % buckets : 0;
}

// Keys that count as equal must share a hash. CosObjCmp alone matches 64-bit integers by value,
// whatever their handles hold, so the hashes are compared too.
ASBool CosObjHashKeyEqual(CosObj a, CosObj b) {
  return CosObjHash(a) == CosObjHash(b) && CosObjCmp(a, b) == 0 ? 1 : 0;
}

// Orders by the handle's bits alone and resolves nothing, so the order differs from that of
// CosObjCmp.
bool CosObjLess::operator()(const CosObj& a, const CosObj& b) const {
  const ASUns32 fa = FirstWord(a);
  const ASUns32 fb = FirstWord(b);
  if (fa != fb) return fa < fb;
  return a.value < b.value;
}
