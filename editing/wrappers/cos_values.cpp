// Typed reads and writes of dictionary entries and array elements.
#include "editing/wrappers/cos_values.h"

#include <algorithm>

#include "cos/cos_copy.h"

namespace {

// Reads and writes COS dictionary entries and array elements as plain C values. Single reads go
// through CosDictGetValue or CosArrayGetValue, which settle absence and the found flag, and then
// convert the object or fall back to a neutral value or default. Single writes build a direct
// object and hand it to CosDictPutValue or CosArrayPutValue, which fit it to the container's
// document through CosObjForDoc. Whole-array operations are templates that repeat these element
// functions over the caller's buffer. Nothing is remembered between calls.
bool IsNull(CosObj obj) { return CosObjGetType(obj) == CosNull; }

void SetFlag(ASBool* flag, bool value) {
  if (flag) *flag = value ? 1 : 0;
}

CosObj Found(CosObj value, ASBool* found) {
  const bool present = !IsNull(value);
  SetFlag(found, present);
  return present ? value : CosNewNull();
}

// Floats are read as reals, not through the 16.16 value, which would refuse magnitudes of
// 32,768 and above and round the rest to 1/65,536.
float FloatOf(CosObj value) { return CosFloatValue(value); }

template <class T, class Read>
ASInt32 CopyElements(CosObj array, T* values, ASInt32 capacity, Read read) {
  // A result of -1 keeps a missing array distinct from an empty one, which gives 0.
  if (IsNull(array)) return -1;
  const ASInt32 length = CosArrayLength(array);
  if (!values) return length;
  // The outer max turns a negative capacity into an empty read. With 6 elements, capacity -1 gives
  // 0, and capacity 4 gives 4 and leaves the last two unread.
  const ASInt32 n = std::max(0, std::min(capacity, length));
  for (ASInt32 i = 0; i < n; ++i) values[i] = read(array, i, nullptr);
  return n;
}

template <class T, class Put>
ASBool Fill(CosDoc doc, CosObj array, const T* values, ASInt32 count, Put put) {
  if (!values || count < 1 || IsNull(array)) return 0;
  for (ASInt32 i = 0; i < count; ++i) put(doc, array, i, values[i]);
  return 1;
}

template <class T, class Fill>
ASBool PutArray(CosDoc doc, CosObj dict, ASAtom key, const T* values, ASInt32 count, Fill fill) {
  if (IsNull(dict) || !values || count < 1) return 0;
  const CosObj array = CosNewArray(doc, 0, count);
  // Filled before it is stored, so an exception raised while filling leaves the dictionary's
  // existing entry in place.
  fill(doc, array, values, count);
  CosDictPut(dict, key, array);
  return 1;
}

}  // namespace

ASBool CosObjHasDoc(CosObj obj) {
  // Tested before the type because even a number or a name belongs to a document once it is
  // indirect. Direct ones reach the default case and need no copy to be stored elsewhere.
  if (CosObjIsIndirect(obj)) return 1;
  switch (CosObjGetType(obj)) {
    case CosString:
    case CosDict:
    case CosArray:
    case CosStream:
      return 1;
    default:
      return 0;
  }
}

CosObj CosDictGetValue(CosObj dict, ASAtom key, ASBool* found) {
  if (IsNull(dict)) return Found(CosNewNull(), found);
  return Found(CosDictGet(dict, key), found);
}

CosObj CosArrayGetValue(CosObj array, ASInt32 index, ASBool* found) {
  if (IsNull(array)) return Found(CosNewNull(), found);
  return Found(CosArrayGet(array, index), found);
}

CosObj CosObjForDoc(CosDoc target, CosObj value, ASBool* failed) {
  SetFlag(failed, false);
  try {
    ASExceptionScope scope;
    // The order matters: the document is asked only of a value that has one. A direct integer
    // comes back unchanged whatever the target is.
    if (!CosObjHasDoc(value) || CosObjGetDoc(value) == target) return value;
    return CosObjCopy(value, target, 1);
  } catch (...) {
    // Exceptions stop here and become the flag. The null result alone would not do, since a direct
    // null passed in also comes back as null.
    SetFlag(failed, true);
    return CosNewNull();
  }
}

ASBool CosDictPutValue(CosObj dict, ASAtom key, CosObj value) {
  // A null value is refused rather than stored, so an existing entry under the key stays as it
  // was.
  if (IsNull(dict) || IsNull(value)) return 0;
  ASBool failed = 0;
  const CosObj fitted = CosObjForDoc(CosObjGetDoc(dict), value, &failed);
  if (failed) return 0;
  // This put runs outside the try block of CosObjForDoc, so an exception it raises reaches the
  // caller.
  CosDictPut(dict, key, fitted);
  return 1;
}

ASBool CosArrayPutValue(CosObj array, ASInt32 index, CosObj value) {
  if (IsNull(array) || IsNull(value)) return 0;
  ASBool failed = 0;
  const CosObj fitted = CosObjForDoc(CosObjGetDoc(array), value, &failed);
  if (failed) return 0;
  CosArrayPut(array, index, fitted);
  return 1;
}

ASInt32 CosArrayGetInt(CosObj array, ASInt32 index, ASBool* found) {
  const CosObj value = CosArrayGetValue(array, index, found);
  // The object is tested rather than the flag, because found may be a null pointer.
  return IsNull(value) ? 0 : CosIntegerValue(value);
}

float CosArrayGetFloat(CosObj array, ASInt32 index, ASBool* found) {
  const CosObj value = CosArrayGetValue(array, index, found);
  return IsNull(value) ? 0.0f : FloatOf(value);
}

ASFixed CosArrayGetFixed(CosObj array, ASInt32 index, ASBool* found) {
  const CosObj value = CosArrayGetValue(array, index, found);
  return IsNull(value) ? 0 : CosFixedValue(value);
}

ASAtom CosArrayGetName(CosObj array, ASInt32 index, ASBool* found) {
  const CosObj value = CosArrayGetValue(array, index, found);
  return IsNull(value) ? ASAtomNull : CosNameValue(value);
}

// A stored false and an absent entry both return 0; only found tells them apart.
ASBool CosDictGetBool(CosObj dict, ASAtom key, ASBool* found) {
  const CosObj value = CosDictGetValue(dict, key, found);
  return IsNull(value) ? 0 : CosBooleanValue(value);
}

ASInt32 CosDictGetInt(CosObj dict, ASAtom key, ASBool* found) {
  return CosDictGetIntDefault(dict, key, 0, found);
}

float CosDictGetFloat(CosObj dict, ASAtom key, ASBool* found) {
  return CosDictGetFloatDefault(dict, key, 0.0f, found);
}

ASAtom CosDictGetName(CosObj dict, ASAtom key, ASBool* found) {
  return CosDictGetNameDefault(dict, key, ASAtomNull, found);
}

// The default covers only an absent or null entry. An entry of another kind still goes to
// CosIntegerValue.
ASInt32 CosDictGetIntDefault(CosObj dict, ASAtom key, ASInt32 value, ASBool* found) {
  const CosObj entry = CosDictGetValue(dict, key, found);
  return IsNull(entry) ? value : CosIntegerValue(entry);
}

float CosDictGetFloatDefault(CosObj dict, ASAtom key, float value, ASBool* found) {
  const CosObj entry = CosDictGetValue(dict, key, found);
  return IsNull(entry) ? value : FloatOf(entry);
}

ASAtom CosDictGetNameDefault(CosObj dict, ASAtom key, ASAtom value, ASBool* found) {
  const CosObj entry = CosDictGetValue(dict, key, found);
  return IsNull(entry) ? value : CosNameValue(entry);
}

ASInt32 CosArrayCopyInts(CosObj array, ASInt32* values, ASInt32 capacity) {
  return CopyElements(array, values, capacity, CosArrayGetInt);
}

ASInt32 CosArrayCopyFloats(CosObj array, float* values, ASInt32 capacity) {
  return CopyElements(array, values, capacity, CosArrayGetFloat);
}

ASInt32 CosArrayCopyFixeds(CosObj array, ASFixed* values, ASInt32 capacity) {
  return CopyElements(array, values, capacity, CosArrayGetFixed);
}

ASInt32 CosArrayCopyNames(CosObj array, ASAtom* values, ASInt32 capacity) {
  return CopyElements(array, values, capacity, CosArrayGetName);
}

ASInt32 CosDictCopyFloats(CosObj dict, ASAtom key, float* values, ASInt32 capacity,
                          ASBool* found) {
  // The flag describes the entry, not its contents: an empty array gives found 1 and a result of
  // 0.
  const CosObj entry = CosDictGetValue(dict, key, found);
  return IsNull(entry) ? -1 : CosArrayCopyFloats(entry, values, capacity);
}

ASInt32 CosDictCopyFixeds(CosObj dict, ASAtom key, ASFixed* values, ASInt32 capacity,
                          ASBool* found) {
  const CosObj entry = CosDictGetValue(dict, key, found);
  return IsNull(entry) ? -1 : CosArrayCopyFixeds(entry, values, capacity);
}

ASInt32 CosDictCopyFloatsDefault(CosObj dict, ASAtom key, float* values, ASInt32 capacity,
                                 const float* defaults, ASBool* found) {
  const CosObj entry = CosDictGetValue(dict, key, found);
  // A short array is not topped up from the defaults. With capacity 4 and 2 elements, two values
  // are written, 2 is returned and the last two slots keep what the caller had there.
  if (!IsNull(entry)) return CosArrayCopyFloats(entry, values, capacity);
  // The defaults must hold at least capacity values, since that many are read. A negative capacity
  // copies none.
  if (values && defaults) std::copy(defaults, defaults + std::max(0, capacity), values);
  return capacity;
}

// The document serves only to create the object. A direct boolean belongs to none, so
// CosArrayPutValue stores it without copying.
ASBool CosArrayPutBool(CosDoc doc, CosObj array, ASInt32 index, ASBool value) {
  return CosArrayPutValue(array, index, CosNewBoolean(doc, 0, value));
}

ASBool CosArrayPutInt(CosDoc doc, CosObj array, ASInt32 index, ASInt32 value) {
  return CosArrayPutValue(array, index, CosNewInteger(doc, 0, value));
}

ASBool CosArrayPutFloat(CosDoc doc, CosObj array, ASInt32 index, float value) {
  return CosArrayPutValue(array, index, CosNewFloat(doc, 0, value));
}

ASBool CosArrayPutName(CosDoc doc, CosObj array, ASInt32 index, ASAtom value) {
  return CosArrayPutValue(array, index, CosNewName(doc, 0, value));
}

ASBool CosDictPutBool(CosDoc doc, CosObj dict, ASAtom key, ASBool value) {
  return CosDictPutValue(dict, key, CosNewBoolean(doc, 0, value));
}

ASBool CosDictPutInt(CosDoc doc, CosObj dict, ASAtom key, ASInt32 value) {
  return CosDictPutValue(dict, key, CosNewInteger(doc, 0, value));
}

ASBool CosDictPutFloat(CosDoc doc, CosObj dict, ASAtom key, float value) {
  return CosDictPutValue(dict, key, CosNewFloat(doc, 0, value));
}

// Each element passes through CosArrayPutBool, and so through the checks of CosArrayPutValue.
ASBool CosArrayFillBools(CosDoc doc, CosObj array, const ASBool* values, ASInt32 count) {
  return Fill(doc, array, values, count, CosArrayPutBool);
}

ASBool CosArrayFillInts(CosDoc doc, CosObj array, const ASInt32* values, ASInt32 count) {
  return Fill(doc, array, values, count, CosArrayPutInt);
}

ASBool CosArrayFillFloats(CosDoc doc, CosObj array, const float* values, ASInt32 count) {
  return Fill(doc, array, values, count, CosArrayPutFloat);
}

ASBool CosArrayFillNames(CosDoc doc, CosObj array, const ASAtom* values, ASInt32 count) {
  return Fill(doc, array, values, count, CosArrayPutName);
}

// PutArray creates the array, CosArrayFillBools fills it, and the dictionary receives it only once
// complete.
ASBool CosDictPutBoolArray(CosDoc doc, CosObj dict, ASAtom key, const ASBool* values,
                           ASInt32 count) {
  return PutArray(doc, dict, key, values, count, CosArrayFillBools);
}

ASBool CosDictPutIntArray(CosDoc doc, CosObj dict, ASAtom key, const ASInt32* values,
                          ASInt32 count) {
  return PutArray(doc, dict, key, values, count, CosArrayFillInts);
}

ASBool CosDictPutFloatArray(CosDoc doc, CosObj dict, ASAtom key, const float* values,
                            ASInt32 count) {
  return PutArray(doc, dict, key, values, count, CosArrayFillFloats);
}
