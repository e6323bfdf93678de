// Matrices, boxes and bounds.
#include "editing/wrappers/pdf_geometry.h"

#include <algorithm>

#include "editing/wrappers/cos_values.h"

PDFMatrix::PDFMatrix(float a, float b, float c, float d, float e, float f)
    : PDFSmartObj(new PDFMatrixObj) {
  const float values[6] = {a, b, c, d, e, f};
  std::copy(values, values + 6, PDFBodyOf<PDFMatrixObj>(body_)->values);
}

void PDFMatrix::GetValues(float out[6]) const {
  if (!out) return;
  const auto* body = PDFBodyOf<PDFMatrixObj>(body_);
  // An empty handle gives six zeros, not the identity matrix.
  for (int i = 0; i < 6; ++i) out[i] = body ? body->values[i] : 0.0f;
}

PDFBBox::PDFBBox(float v0, float v1, float v2, float v3) : PDFSmartObj(new PDFBBoxObj) {
  auto* body = PDFBodyOf<PDFBBoxObj>(body_);
  body->values[0] = v0;
  body->values[1] = v1;
  body->values[2] = v2;
  body->values[3] = v3;
}

void PDFBBox::GetValues(float* v0, float* v1, float* v2, float* v3) const {
  const auto* body = PDFBodyOf<PDFBBoxObj>(body_);
  float* out[4] = {v0, v1, v2, v3};
  // Each output may be null on its own, so a caller can ask for some of the values.
  for (int i = 0; i < 4; ++i)
    if (out[i]) *out[i] = body ? body->values[i] : 0.0f;
}

PDFBound::PDFBound(float low, float high) : PDFSmartObj(new PDFBoundObj) {
  auto* body = PDFBodyOf<PDFBoundObj>(body_);
  body->low = low;
  body->high = high;
}

void PDFBound::GetValues(float* low, float* high) const {
  const auto* body = PDFBodyOf<PDFBoundObj>(body_);
  if (low) *low = body ? body->low : 0.0f;
  if (high) *high = body ? body->high : 0.0f;
}

PDFBoundList::PDFBoundList(CosObj numbers) {
  if (CosObjGetType(numbers) == CosNull) return;
  const ASInt32 n = CosArrayLength(numbers);
  // Steps by pairs: the numbers 0 1 5 give the bounds (0, 1) and (5, 0). An array of more than
  // 1002 numbers needs a 502nd bound, at which Append throws.
  for (ASInt32 i = 0; i < n; i += 2)
    Append(PDFBound(CosArrayGetFloat(numbers, i, nullptr),
                    CosArrayGetFloat(numbers, i + 1, nullptr)));
}

PDFBoundList::PDFBoundList(const float* pairs, ASInt32 count) {
  // The count is in bounds, not floats, so pairs must hold twice as many values.
  for (ASInt32 i = 0; pairs && i < count; ++i) Append(PDFBound(pairs[2 * i], pairs[2 * i + 1]));
}

CosObj PDFBoundList::ToCosObj(const PDFDoc& doc) const {
  // Without bounds no array is created, so the caller must handle the null object.
  if (Count() == 0) return CosNewNull();
  const CosDoc cosDoc = doc.GetCosDoc();
  const CosObj array = CosNewArray(cosDoc, 0, 4);
  ASInt32 index = 0;
  for (PDFBoundIter it(*this); it.HasMore();) {
    float low = 0.0f;
    float high = 0.0f;
    it.Next().GetValues(&low, &high);
    // The running index keeps the order that the constructor from a Cos array reads: bounds (0, 1)
    // and (-1, 1) become 0 1 -1 1.
    CosArrayPut(array, index++, CosNewFloat(cosDoc, 0, low));
    CosArrayPut(array, index++, CosNewFloat(cosDoc, 0, high));
  }
  return array;
}
