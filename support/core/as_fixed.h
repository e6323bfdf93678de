// 16.16 fixed-point numbers, their float counterparts, checked numeric
// conversions, and matrices, rectangles and quadrilaterals in both forms.
// A matrix maps (x, y) to (a·x + c·y + h, b·x + d·y + v).
#pragma once

#include "support/core/as_errors.h"
#include "support/core/as_types.h"

using ASFixed = ASInt32;
// A raw value stands for itself divided by 65536, so 0x18000 is 1.5 and the smallest step is
// 1/65536.
constexpr ASFixed fixedOne = 0x10000;
constexpr ASFixed fixedZero = 0;
// Both infinities are ordinary extremes of the integer, not special bit patterns. This one reads
// as just under 32768 and takes part in comparisons like other values. WholeToFixed and
// ASCStringToFixed return them for results out of range.
constexpr ASFixed fixedPositiveInfinity = 0x7FFFFFFF;
// The same bits as -32768.0. Its negation does not fit in 32 bits, so code that needs a magnitude
// must take it in unsigned arithmetic, as ASFixedToCString does.
constexpr ASFixed fixedNegativeInfinity = static_cast<ASFixed>(0x80000000u);
using ASReal = float;

struct ASFixedPoint {
  ASFixed h, v;
};
struct ASRealPoint {
  ASReal h, v;
};
// The six members are equal-sized integers with no padding between them, and ASFixedMatrixEqual
// relies on that by comparing raw bytes.
struct ASFixedMatrix {
  ASFixed a, b, c, d, h, v;
};
struct ASRealMatrix {
  ASReal a, b, c, d, h, v;
};
// Y grows upwards: a normalized rectangle has left <= right and bottom <= top. Since top comes
// second, a box from (0, 0) to (20, 10) is written {0, 10, 20, 0}.
struct ASFixedRect {
  ASFixed left, top, right, bottom;
};
// (x0, y0) is the low corner and (x1, y1) the high one, as the infinite and empty constants below
// show.
struct ASRealRect {
  ASReal x0, y0, x1, y1;
};
// Corners in the order top-left, top-right, bottom-left, bottom-right.
struct ASFixedQuad {
  // Geometry code steps from tl through the four points as one run, so they must stay adjacent and
  // of one type. The order goes row by row, not round the outline; Sides reorders the corners
  // where edges are needed.
  ASFixedPoint tl, tr, bl, br;
};
struct ASIntPoint {
  ASInt32 h, v;
};
// Whole units, filled from an ASFixedRect by ASFixedRectToShortRect. The members run left, bottom,
// right, top, unlike ASFixedRect, so a brace list written for one does not suit the other.
struct ASShortRect {
  ASInt16 left, bottom, right, top;
};
struct ASIntRect {
  ASInt32 left, bottom, right, top;
};

// Large but finite, so differences stay ordinary numbers: the infinite rectangle is 2e30 wide,
// well below float's limit of about 3.4e38, and huge minus huge is 0 rather than NaN.
constexpr ASReal kASRealHuge = 1e30f;
constexpr ASRealRect kASRealRectInfinite = {-kASRealHuge, -kASRealHuge, kASRealHuge, kASRealHuge};
// Inverted, with the low corner above the high one, so that a box grown from it by min and max
// takes on the first point exactly: min(1e30, 5) and max(-1e30, 5) are both 5.
constexpr ASRealRect kASRealRectEmpty = {kASRealHuge, kASRealHuge, -kASRealHuge, -kASRealHuge};

// ---- Arithmetic (saturating, rounded half away from zero) ----------------
ASFixed ASFixedAdd(ASFixed a, ASFixed b);
ASFixed ASFixedMul(ASFixed a, ASFixed b);
// Matrix concatenation, pre-translation and post-scaling multiply with this one and add with
// wrapping sums; the point transforms use ASFixedMul with ASFixedAdd.
ASFixed ASFixedMulFast(ASFixed a, ASFixed b);
ASFixed ASFixedDiv(ASFixed a, ASFixed b);
ASFixed ASFixedFromIntRatio(ASInt32 a, ASInt32 b);
ASFixed ASFixedSqrt(ASFixed a);
ASFixed ASFixedHypot(ASFixed a, ASFixed b);

// ---- Conversions ---------------------------------------------------------
ASReal ASFixedToFloat(ASFixed a);
// A double's 53-bit significand holds every 16.16 value exactly. A float has 24 bits, so a raw
// value such as 0x01000001, just over 256, loses its last bit there.
double ASFixedToDouble(ASFixed a);
ASFixed ASFloatToFixed(double x);
ASFixed ASDoubleToFixedRound(double x);
// The count comes second here but first in ASRealPointsToFixed.
void ASFixedPointsToReal(const ASFixedPoint* points, ASUns32 count, ASRealPoint* out);
void ASRealPointsToFixed(ASUns32 count, const ASRealPoint* points, ASFixedPoint* out);

// Range-checked conversions; each raises 0x4000000C when the value does not fit.
ASUns8 ASUns8Checked(ASUns32 x);
ASInt16 ASInt16Checked(ASInt32 x);
ASInt16 ASInt16FromUns32Checked(ASUns32 x);
ASInt32 ASInt32FromUns64Checked(ASUns64 x);
ASInt32 ASInt32FromInt64Checked(ASInt64 x);
ASInt32 ASInt32FromDoubleChecked(double x);
ASUns32 ASUns32FromInt32Checked(ASInt32 x);
ASUns32 ASUns32FromUns64Checked(ASUns64 x);
ASUns32 ASUns32FromDoubleChecked(double x);
ASInt64 ASInt64FromDoubleChecked(double x);
ASUns64 ASUns64FromInt64Checked(ASInt64 x);
ASUns64 ASUns64FromDoubleChecked(double x);
ASFixed ASFixedFromInt32Checked(ASInt32 x);
ASFixed ASFixedFromInt64Checked(ASInt64 x);
ASFixed ASFloatToFixedChecked(double x);
float ASFloatFromInt64Checked(ASInt64 x);
float ASDoubleToFloatChecked(double x);
ASInt32 ASInt32RoundChecked(double x);
ASInt64 ASInt64RoundChecked(double x);
// True when -32768.0 <= x <= 32768.0.
ASBool ASDoubleFitsFixed(double x);

// ---- Decimal text --------------------------------------------------------
// Shortest text within `precision` fraction digits (0..9); never writes more
// than size bytes; a null buffer or size 0 writes nothing.
void ASFixedToCString(ASFixed value, char* buffer, ASSize size, ASInt32 precision);
// Null text gives 0, and a value out of range gives the infinity of its sign. Parsing stops at the
// first character that does not belong, and the caller is not told that text was left over.
ASFixed ASCStringToFixed(const char* text);

// ---- Fixed matrices and points -------------------------------------------
void ASFixedMatrixSet(ASFixedMatrix* m, ASFixed a, ASFixed b, ASFixed c, ASFixed d, ASFixed h,
                      ASFixed v);
void ASFixedMatrixSetIdentity(ASFixedMatrix* m);
// result = m2 followed by m1; result may be an operand.
void ASFixedMatrixConcat(ASFixedMatrix* result, const ASFixedMatrix* m1, const ASFixedMatrix* m2);
void ASFixedMatrixInvert(ASFixedMatrix* result, const ASFixedMatrix* m);
// Shifts the input before m acts, so m scales and turns the shift: under a doubling matrix tx = 3
// moves h by 6, while ASFixedMatrixPostTranslate with dx = 3 moves it by 3.
void ASFixedMatrixPreTranslate(ASFixedMatrix* m, ASFixed tx, ASFixed ty);
void ASFixedMatrixPostTranslate(ASFixedMatrix* m, ASFixed dx, ASFixed dy);
void ASFixedMatrixPostScale(ASFixedMatrix* m, ASFixed sx, ASFixed sy);
void ASFixedMatrixTransformPoint(ASFixedPoint* out, const ASFixedMatrix* m, const ASFixedPoint* p);
// Leaves out h and v, as suits a distance or direction rather than a position.
void ASFixedMatrixTransformDelta(ASFixedPoint* out, const ASFixedMatrix* m, const ASFixedPoint* p);
void ASFixedMatrixTransformQuad(ASFixedQuad* out, const ASFixedMatrix* m, const ASFixedQuad* q);
// Gives the upright bounding box of the four mapped corners, so under a rotation the result can be
// larger than the mapped shape itself.
void ASFixedMatrixTransformRect(ASFixedRect* out, const ASFixedMatrix* m, const ASFixedRect* r);
ASBool ASFixedMatrixEqual(const ASFixedMatrix* m1, const ASFixedMatrix* m2);
ASBool ASFixedMatrixIsIdentity(const ASFixedMatrix* m);

// ---- Fixed rectangles ----------------------------------------------------
void ASFixedRectSet(ASFixedRect* r, ASFixed left, ASFixed top, ASFixed right, ASFixed bottom);
ASBool ASFixedRectEqual(const ASFixedRect* r1, const ASFixedRect* r2);
void ASFixedRectNormalize(ASFixedRect* r);
ASBool ASFixedRectIsEmpty(const ASFixedRect* r);
// Empty rectangles get no special treatment: one lying at the origin still stretches the result to
// the origin.
void ASFixedRectUnion(ASFixedRect* out, const ASFixedRect* r1, const ASFixedRect* r2);
void ASFixedRectAddPoint(ASFixedRect* out, const ASFixedPoint* p, const ASFixedRect* r);
// out is written even when the result is false, and may then be inverted. Rectangles that share
// just an edge give false here, whereas ASFixedRectsOverlap gives true for them.
ASBool ASFixedRectIntersect(ASFixedRect* out, const ASFixedRect* r1, const ASFixedRect* r2);
ASBool ASFixedRectsOverlap(const ASFixedRect* r1, const ASFixedRect* r2);
ASBool ASFixedRectContainsPoint(ASFixed h, ASFixed v, const ASFixedRect* r);
ASBool ASFixedRectInRect(const ASFixedRect* inner, const ASFixedRect* outer);
ASBool ASFixedRectStrictlyInRect(const ASFixedRect* inner, const ASFixedRect* outer);
void ASFixedRectInset(ASFixedRect* r, ASFixed dx, ASFixed dy);
void ASFixedRectOffset(ASFixedRect* r, ASFixed dx, ASFixed dy);
void ASFixedRectToShortRect(const ASFixedRect* r, ASShortRect* out);
void ASFixedRectCenter(const ASFixedRect* r, ASFixedPoint* out);

// ---- Fixed quadrilaterals ------------------------------------------------
void ASFixedRectToQuad(const ASFixedRect* r, ASFixedQuad* out);
// Returns 1 for a single crossing point, 2 for parallel or zero-length segments whose bounding
// boxes touch, and 0 otherwise. out is written for 1 alone and may be null.
ASInt32 ASSegmentsIntersect(const ASIntPoint* a1, const ASIntPoint* a2, const ASIntPoint* b1,
                            const ASIntPoint* b2, ASIntPoint* out);
ASInt32 ASFixedSegmentsIntersect(const ASFixedPoint* a1, const ASFixedPoint* a2,
                                 const ASFixedPoint* b1, const ASFixedPoint* b2, ASFixedPoint* out);
ASBool ASFixedQuadCrossesSegment(const ASFixedPoint segment[2], const ASFixedQuad* q);
ASBool ASFixedPointInQuad(const ASFixedPoint* p, const ASFixedQuad* q);
ASBool ASFixedQuadsOverlap(const ASFixedQuad* q1, const ASFixedQuad* q2);
void ASFixedQuadCenter(const ASFixedQuad* q, ASFixedPoint* out);

// ---- Float matrices and points -------------------------------------------
void ASRealMatrixSet(ASRealMatrix* m, ASReal a, ASReal b, ASReal c, ASReal d, ASReal h, ASReal v);
void ASRealMatrixSetScale(ASRealMatrix* m, ASReal s);
ASBool ASRealMatrixEqual(const ASRealMatrix* m1, const ASRealMatrix* m2);
// result = m1 followed by m2.
void ASRealMatrixConcat(ASRealMatrix* result, const ASRealMatrix* m1, const ASRealMatrix* m2);
void ASRealMatrixTranslate(ASRealMatrix* out, const ASRealMatrix* m, ASReal tx, ASReal ty);
void ASRealMatrixOffset(ASRealMatrix* out, const ASRealMatrix* m, ASReal dx, ASReal dy);
void ASRealMatrixScale(ASRealMatrix* out, const ASRealMatrix* m, ASReal sx, ASReal sy);
void ASRealMatrixPostScale(ASRealMatrix* out, const ASRealMatrix* m, ASReal sx, ASReal sy);
void ASRealMatrixRotate(ASRealMatrix* out, const ASRealMatrix* m, ASReal degrees);
// out = a rotation by the angle, then m, worked in single precision (artwork placement rotates a
// box about its centre with it).
void ASRealMatrixPreRotate(const ASRealMatrix* m, ASRealMatrix* out, ASReal degrees);
void ASRealMatrixAboutPoint(ASRealMatrix* out, ASReal cx, ASReal cy, ASReal scale, ASReal degrees);
ASBool ASRealMatrixIsSingular(const ASRealMatrix* m);
ASBool ASRealMatrixIsInvertible(const ASRealMatrix* m);
// Source first, destination second, the reverse of ASRealMatrixInvert. ASFixedMatrixInvert is
// built on this one.
void ASRealMatrixInvertFloat(const ASRealMatrix* m, ASRealMatrix* out);
void ASRealMatrixInvert(ASRealMatrix* out, const ASRealMatrix* m);
void ASRealMatrixTransformPoint(ASRealPoint* out, const ASRealMatrix* m, const ASRealPoint* p);
void ASRealMatrixTransformDelta(ASRealPoint* out, const ASRealMatrix* m, const ASRealPoint* p);
void ASRealMatrixInvTransformPoint(ASRealPoint* out, const ASRealMatrix* m, const ASRealPoint* p);
void ASRealMatrixTransformPoints(ASRealPoint out[4], const ASRealMatrix* m,
                                 const ASRealPoint in[4]);
void ASRealMatrixFromFixedMatrix(ASRealMatrix* out, const ASFixedMatrix* m);
void ASFixedMatrixFromRealMatrix(ASFixedMatrix* out, const ASRealMatrix* m);
void ASRealMatrixToFixed(const ASRealMatrix* m, ASFixedMatrix* out);
ASReal ASRealPointDistance(const ASRealPoint* p, const ASRealPoint* q);
ASReal ASRealHypot(ASReal x, ASReal y);

// ---- Float rectangles ----------------------------------------------------
ASBool ASRealRectIsInverted(const ASRealRect* r);
ASBool ASRealRectHasArea(const ASRealRect* r);
ASBool ASRealRectEqual(const ASRealRect* r1, const ASRealRect* r2);
ASReal ASRealRectWidth(const ASRealRect* r);
ASReal ASRealRectHeight(const ASRealRect* r);
ASRealPoint ASRealRectLowerLeft(const ASRealRect* r);
ASRealPoint ASRealRectLowerRight(const ASRealRect* r);
ASRealPoint ASRealRectUpperLeft(const ASRealRect* r);
ASRealPoint ASRealRectUpperRight(const ASRealRect* r);
void ASRealRectNormalize(ASRealRect* out, const ASRealRect* r);
void ASRealRectFromCorners(ASRealRect* out, ASReal x0, ASReal y0, ASReal x1, ASReal y1);
void ASRealRectBoundsOfQuad(ASRealRect* out, const ASRealPoint points[4]);
void ASRealRectOutset(ASRealRect* r, ASReal dx, ASReal dy);
void ASRealRectOutsetCopy(ASRealRect* out, const ASRealRect* r, ASReal dx, ASReal dy);
void ASRealRectAddPoint(ASRealRect* r, const ASRealPoint* p);
void ASRealRectAddPointCopy(ASRealRect* out, const ASRealRect* r, const ASRealPoint* p);
void ASRealRectIntersectWith(ASRealRect* r, const ASRealRect* other);
void ASRealRectIntersect(ASRealRect* out, const ASRealRect* r1, const ASRealRect* r2);
void ASRealRectUnion(ASRealRect* out, const ASRealRect* r1, const ASRealRect* r2);
ASBool ASRealRectsDisjoint(const ASRealRect* r1, const ASRealRect* r2);
void ASRealRectRoundOut(ASRealRect* out, const ASRealRect* r);
void ASRealRectToIntRect(const ASRealRect* r, ASIntRect* out);
// The rectangle comes before the matrix here, while ASFixedMatrixTransformRect takes the matrix
// first.
void ASRealMatrixTransformRect(ASRealRect* out, const ASRealRect* r, const ASRealMatrix* m);
void ASRealMatrixTransformRectDelta(ASRealRect* out, const ASRealRect* r, const ASRealMatrix* m);
void ASRealMatrixInvTransformRect(ASRealRect* out, const ASRealRect* r, const ASRealMatrix* m);
void ASRealRectFromFixedRect(ASRealRect* out, const ASFixedRect* r);
void ASFixedRectFromRealRect(ASFixedRect* out, const ASRealRect* r);
