// Rectangles, matrices, clamped fixed values and number arrays read from objects.
#include <algorithm>

#include "cos/cos_lexer.h"
#include "cos/cos_private.h"
#include "cos/cos_typed_values.h"

namespace {
[[noreturn]] void NotANumber() { ASRaise(CosRecoverable(kCosErrExpectedNumber)); }
}  // namespace

// Integers from -32767 to 32767 convert exactly, so 5 becomes 5 * fixedOne, and -32768 already
// gives fixedNegativeInfinity. A kind other than integer or real raises through NotANumber.
ASFixed CosFixedValueClamped(CosObj number) {
  switch (CosObjGetType(number)) {
    case CosInteger: {
      // The range is tested on the 64-bit value before the multiplication, because 32768 * 65536
      // is 2147483648, one more than a 32-bit ASFixed can hold.
      const ASInt64 value = CosInteger64Value(number);
      if (value < -32767) return fixedNegativeInfinity;
      if (value > 32767) return fixedPositiveInfinity;
      return static_cast<ASFixed>(value * fixedOne);
    }
    case CosReal: {
      const float value = CosFloatValue(number);
      // Reals keep their fraction up to the bound: 32767.5 is converted while 32768.0 saturates.
      if (value <= -32768.0f) return fixedNegativeInfinity;
      if (value >= 32768.0f) return fixedPositiveInfinity;
      return ASFloatToFixedChecked(value);
    }
    default:
      NotANumber();
  }
}

void CosDictPutRect(CosDoc doc, CosObj dict, ASAtom key, const ASFixedRect* rect) {
  CosObj array = CosNewArray(doc, 0, 4);
  try {
    ASInt32 index = 0;
    for (ASFixed value : {rect->left, rect->bottom, rect->right, rect->top})
      CosArrayPut(array, index++, CosNewFixed(doc, 0, value));
    CosDictPut(dict, key, array);
  } catch (...) {
    // Until CosDictPut succeeds nothing else holds the array, so it is destroyed here.
    // CosDropErrors keeps a failure of that cleanup from replacing the error being rethrown.
    CosDropErrors([&] { CosObjDestroyDeep(array); });
    throw;
  }
}

ASBool CosDictGetRect(CosObj dict, ASAtom key, ASFixedRect* rect) {
  *rect = ASFixedRect{};
  CosObj array = CosDictGet(dict, key);
  if (CosObjIsNull(array)) return 0;
  if (CosObjGetType(array) != CosArray) ASRaise(CosRecoverable(kCosErrExpectedArray));
  if (CosArrayLength(array) != 4) ASRaise(CosError(kCosErrCannotPerform));
  // The corners are gathered in a local, so an element that is not a number raises with *rect
  // still zero, not half filled.
  ASFixedRect read;
  read.left = CosFixedValueClamped(CosArrayGet(array, 0));
  read.bottom = CosFixedValueClamped(CosArrayGet(array, 1));
  read.right = CosFixedValueClamped(CosArrayGet(array, 2));
  read.top = CosFixedValueClamped(CosArrayGet(array, 3));
  *rect = read;
  return 1;
}

// An absent key leaves *matrix as it was, unlike CosDictGetRect, which zeroes its result first.
ASBool CosDictGetMatrix(CosObj dict, ASAtom key, ASFixedMatrix* matrix) {
  CosObj array = CosDictGet(dict, key);
  if (CosObjIsNull(array)) return 0;
  // All six numbers are read before *matrix is assigned, so a raise part way changes nothing for
  // the caller.
  ASFixed values[6];
  for (ASInt32 i = 0; i < 6; ++i) values[i] = CosFixedValue(CosArrayGet(array, i));
  *matrix = ASFixedMatrix{values[0], values[1], values[2], values[3], values[4], values[5]};
  return 1;
}

void CosArrayGetFloats(ASInt32 count, float* values, CosObj array) {
  if (CosArrayLength(array) != count) ASRaise(CosRecoverable(kCosErrArrayBounds));
  // Read whole before writing, so a bad element leaves the caller's array as it was.
  AS_vector<float> read(static_cast<size_t>(count));
  for (ASInt32 i = 0; i < count; ++i)
    read[static_cast<size_t>(i)] = CosFloatValue(CosArrayGet(array, i));
  std::copy(read.begin(), read.end(), values);
}

ASInt32 CosIntegerValuePositive(CosObj number) {
  const ASInt32 value = CosIntegerValue(number);
  if (value < 1) ASRaise(CosRecoverable(kCosErrNumberRange));
  return value;
}

// With count 6 and an array of 4, values[0] to values[3] are written. Values are stored as they
// are read, so a bad element leaves the earlier ones already changed, unlike CosArrayGetFloats.
void CosArrayGetFixedValues(CosObj array, ASFixed* values, ASInt32 count) {
  if (CosObjGetType(array) != CosArray) ASRaise(CosRecoverable(kCosErrExpectedArray));
  const ASInt32 length = CosArrayLength(array);
  for (ASInt32 i = 0; i < count && i < length; ++i)
    values[i] = CosFixedValue(CosArrayGet(array, i));
}

// *kind is stored for every token, but *integer and *real only for their own kind, so callers must
// look at *kind first. An integer that needs 64 bits raises kASErrOverflow.
ASUns32 CosStmReadNumber(ASIOStm stream, ASInt32* kind, ASInt32* integer, float* real) {
  CosToken token;
  const ASUns32 result = CosReadToken(stream, 1, token);
  *kind = token.kind;
  if (token.kind == kCosTokenInteger)
    *integer = token.value.i32;
  else if (token.kind == kCosTokenReal)
    *real = ASDoubleToFloatChecked(token.value.real);
  else if (token.kind == kCosTokenInteger64)
    ASRaise(kASErrOverflow);
  return result;
}
