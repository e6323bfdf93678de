// Path elements: segment operators with fixed-point operands in a growing word buffer, the
// paint operator, and a bounding box computed on request from the segments and the stroke.
#pragma once

#include "editing/pde_element.h"

using PDEPath = PDEObject;

// Segment operators.
enum : ASInt32 {
  kPDEMoveTo = 0,
  kPDELineTo = 1,
  kPDECurveTo = 2,
  kPDECurveToV = 3,
  kPDECurveToY = 4,
  kPDERect = 5,
  kPDEClosePath = 6,
};
// Paint flags: S = 1, f = 2, f* = 4, B = 3, B* = 5, n = 0.
enum : ASUns32 { kPDEStroke = 1, kPDEFill = 2, kPDEEoFill = 4 };

struct PDEPathRec {
  PDEElementGStateRec element;
  ASUns32 paintOp;
  ASUns32 capacity;  // bytes
  ASUns32 length;    // bytes
  ASInt32* data;
};

// The buffer grows by this many bytes whenever a word would not fit.
constexpr ASUns32 kPDEPathGrowth = 320;

PDEPath PDEPathCreate();
PDEPath PDEPathCreateWithCapacity(ASUns32 bytes);
// Operators above 6 raise 0x40000003.
void PDEPathAddSegment(PDEPath path, ASInt32 op, ASFixed x1, ASFixed y1, ASFixed x2, ASFixed y2,
                       ASFixed x3, ASFixed y3);
// The data length in bytes; copies into the buffer when one is given.
ASUns32 PDEPathGetData(PDEPath path, ASInt32* data, ASUns32 size);
// Data and a nonzero length are required (0x40000003).
void PDEPathSetData(PDEPath path, const ASInt32* data, ASUns32 length);
ASUns32 PDEPathGetPaintOp(PDEPath path);
void PDEPathSetPaintOp(PDEPath path, ASUns32 op);
// Borrowed pointers to the first word and past the last; answers the length in bytes.
ASUns32 PDEPathGetDataRange(PDEPath path, const ASInt32** start, const ASInt32** end);
ASUns32 PDEPathGetCapacity(PDEPath path);
