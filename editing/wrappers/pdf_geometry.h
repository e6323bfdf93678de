// Matrices, boxes and pairs of bounds, with the bound list's Cos array forms.
#pragma once

#include "editing/wrappers/pdf_list.h"
#include "support/core/as_memory.h"

class PDFMatrixObj : public PDFObject {
 public:
  float values[6] = {};  // a b c d e f
};

class PDFMatrix : public PDFSmartObj {
 public:
  PDFMatrix() = default;
  PDFMatrix(float a, float b, float c, float d, float e, float f);
  // Zeros for an empty handle.
  void GetValues(float out[6]) const;
};

class PDFBBoxObj : public PDFObject {
 public:
  float values[4] = {};  // in constructor order
};

class PDFBBox : public PDFSmartObj {
 public:
  PDFBBox() = default;
  PDFBBox(float v0, float v1, float v2, float v3);
  void GetValues(float* v0, float* v1, float* v2, float* v3) const;
};

class PDFBoundObj : public PDFObject {
 public:
  float low = 0.0f;
  float high = 0.0f;
};

class PDFBound : public PDFSmartObj {
 public:
  PDFBound() = default;
  PDFBound(float low, float high);
  void GetValues(float* low, float* high) const;
};

class PDFBoundList : public PDFList<PDFBound> {
 public:
  PDFBoundList() = default;
  explicit PDFBoundList(const PDFBound& first) : PDFList<PDFBound>(first) {}
  // One bound per pair of numbers; a missing last high reads 0. A null object gives no bounds.
  explicit PDFBoundList(CosObj numbers);
  // One bound per pair (pairs[2i], pairs[2i + 1]); none for null pairs.
  PDFBoundList(const float* pairs, ASInt32 count);
  // A new direct array low, high, low, high ... of reals in the document; the null object for an
  // empty list.
  CosObj ToCosObj(const PDFDoc& doc) const;
};

class PDFBoundIter : public PDFIterator<PDFBound> {
 public:
  explicit PDFBoundIter(const PDFBoundList& list) : PDFIterator<PDFBound>(list) {}
};

// The library allocator's free that ignores null.
inline constexpr void (&FreeIfNotNull)(void*) = ASFreeIfNotNull;
