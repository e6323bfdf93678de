// Fixed-point matrices, rectangles and quadrilaterals.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/core/as_fixed.h"

namespace {

// The matrix routines sum their products in plain (wrapping) 32-bit arithmetic.
ASFixed WrapAdd(ASFixed a, ASFixed b) {
  // Signed overflow is undefined in C++, so the sum is taken in unsigned arithmetic, which wraps
  // modulo 2^32.
  return static_cast<ASFixed>(static_cast<ASUns32>(a) + static_cast<ASUns32>(b));
}

ASFixed WrapSub(ASFixed a, ASFixed b) {
  return static_cast<ASFixed>(static_cast<ASUns32>(a) - static_cast<ASUns32>(b));
}

// Returns a plain integer despite the type. Adding half and shifting down sends halves upwards:
// 1.5 gives 2 and -1.5 gives -1. The sum is widened because 0x7FFFFFFF plus 0x8000 leaves 32 bits;
// that input rounds to 32768, one more than an ASInt16 holds.
ASFixed RoundWhole(ASFixed a) {
  return static_cast<ASFixed>((static_cast<ASInt64>(a) + 0x8000) >> 16);
}

// Saturates instead of overflowing. An x of -32768 takes the second branch, yet gets the same bits
// that the multiplication would have given.
ASFixed WholeToFixed(ASInt64 x) {
  if (x > 32767) return fixedPositiveInfinity;
  if (x < -32767) return fixedNegativeInfinity;
  return static_cast<ASFixed>(x * 65536);
}

struct Pt {
  double x, y;
};
Pt ToPt(const ASFixedPoint& p) { return Pt{p.h / 65536.0, p.v / 65536.0}; }
// Twice the signed area of the triangle o, a, b: positive when b lies counter-clockwise of a as
// seen from o, zero when the three are in line. With o at the origin, a = (1, 0) and b = (0, 1)
// give 1.
double Cross(Pt o, Pt a, Pt b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }
// Tests the bounding box and nothing more, so the answer is right only for a p already known to
// lie on the line through a and b. The callers establish that first.
bool OnSegment(Pt a, Pt b, Pt p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}
bool SegmentsMeet(Pt a1, Pt a2, Pt b1, Pt b2) {
  const double d1 = Cross(b1, b2, a1), d2 = Cross(b1, b2, a2);
  const double d3 = Cross(a1, a2, b1), d4 = Cross(a1, a2, b2);
  // A proper crossing: the ends of each segment lie strictly on opposite sides of the other's
  // line.
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
    return true;
  // The remaining contacts have an endpoint on the other segment. This also covers collinear
  // overlap and segments of no length, where the cross products are zero.
  return (d1 == 0 && OnSegment(b1, b2, a1)) || (d2 == 0 && OnSegment(b1, b2, a2)) ||
         (d3 == 0 && OnSegment(a1, a2, b1)) || (d4 == 0 && OnSegment(a1, a2, b2));
}

// Sides in corner order: top, right, bottom, left.
void Sides(const ASFixedQuad* q, Pt side[4][2]) {
  const Pt tl = ToPt(q->tl), tr = ToPt(q->tr), bl = ToPt(q->bl), br = ToPt(q->br);
  // bl and br swap places relative to the struct so that the sides follow the outline; taking the
  // members in stored order would yield diagonals.
  const Pt s[4][2] = {{tl, tr}, {tr, br}, {br, bl}, {bl, tl}};
  // The size must come from the local array, since side is a pointer here and its sizeof would be
  // that of a pointer.
  std::memcpy(side, s, sizeof(s));
}

}  // namespace

void ASFixedMatrixSet(ASFixedMatrix* m, ASFixed a, ASFixed b, ASFixed c, ASFixed d, ASFixed h,
                      ASFixed v) {
  *m = ASFixedMatrix{a, b, c, d, h, v};
}

void ASFixedMatrixSetIdentity(ASFixedMatrix* m) {
  *m = ASFixedMatrix{fixedOne, 0, 0, fixedOne, 0, 0};
}

void ASFixedMatrixConcat(ASFixedMatrix* result, const ASFixedMatrix* m1, const ASFixedMatrix* m2) {
  // Working from copies is what lets result be an operand. With m1 a doubling and m2 a shift of 5,
  // the combined h is 2 * 5 + 0 = 10, because the shift happens first and is then doubled.
  const ASFixedMatrix x = *m1;
  const ASFixedMatrix y = *m2;
  auto mul = ASFixedMulFast;
  ASFixedMatrix r;
  r.a = WrapAdd(mul(x.a, y.a), mul(x.c, y.b));
  r.b = WrapAdd(mul(x.b, y.a), mul(x.d, y.b));
  r.c = WrapAdd(mul(x.a, y.c), mul(x.c, y.d));
  r.d = WrapAdd(mul(x.b, y.c), mul(x.d, y.d));
  // The translation of m2 passes through the linear part of m1 before the translation of m1 is
  // added.
  r.h = WrapAdd(WrapAdd(mul(x.a, y.h), mul(x.c, y.v)), x.h);
  r.v = WrapAdd(WrapAdd(mul(x.b, y.h), mul(x.d, y.v)), x.v);
  *result = r;
}

// Goes through single precision, so entries that need more than 24 significant bits are rounded on
// the way. m is read in full before result is written, so both may be the same matrix.
void ASFixedMatrixInvert(ASFixedMatrix* result, const ASFixedMatrix* m) {
  ASRealMatrix real, inverse;
  ASRealMatrixFromFixedMatrix(&real, m);
  ASRealMatrixInvertFloat(&real, &inverse);
  ASFixedMatrixFromRealMatrix(result, &inverse);
}

void ASFixedMatrixPreTranslate(ASFixedMatrix* m, ASFixed tx, ASFixed ty) {
  m->h = WrapAdd(m->h, WrapAdd(ASFixedMulFast(tx, m->a), ASFixedMulFast(ty, m->c)));
  m->v = WrapAdd(m->v, WrapAdd(ASFixedMulFast(tx, m->b), ASFixedMulFast(ty, m->d)));
}

void ASFixedMatrixPostTranslate(ASFixedMatrix* m, ASFixed dx, ASFixed dy) {
  m->h = WrapAdd(m->h, dx);
  m->v = WrapAdd(m->v, dy);
}

void ASFixedMatrixPostScale(ASFixedMatrix* m, ASFixed sx, ASFixed sy) {
  // a, c and h make up the x output and take sx; b, d and v make up the y output and take sy. The
  // translation is scaled too because the scaling acts after m.
  m->a = ASFixedMulFast(m->a, sx);
  m->c = ASFixedMulFast(m->c, sx);
  m->h = ASFixedMulFast(m->h, sx);
  m->b = ASFixedMulFast(m->b, sy);
  m->d = ASFixedMulFast(m->d, sy);
  m->v = ASFixedMulFast(m->v, sy);
}

void ASFixedMatrixTransformDelta(ASFixedPoint* out, const ASFixedMatrix* m, const ASFixedPoint* p) {
  // out may be p: without the copy, the second line would read the h that the first has just
  // replaced.
  const ASFixedPoint in = *p;
  out->h = ASFixedAdd(ASFixedMul(m->a, in.h), ASFixedMul(m->c, in.v));
  out->v = ASFixedAdd(ASFixedMul(m->b, in.h), ASFixedMul(m->d, in.v));
}

void ASFixedMatrixTransformPoint(ASFixedPoint* out, const ASFixedMatrix* m, const ASFixedPoint* p) {
  ASFixedMatrixTransformDelta(out, m, p);
  out->h = ASFixedAdd(out->h, m->h);
  out->v = ASFixedAdd(out->v, m->v);
}

void ASFixedMatrixTransformQuad(ASFixedQuad* out, const ASFixedMatrix* m, const ASFixedQuad* q) {
  const ASFixedQuad in = *q;
  ASFixedMatrixTransformPoint(&out->tl, m, &in.tl);
  ASFixedMatrixTransformPoint(&out->tr, m, &in.tr);
  ASFixedMatrixTransformPoint(&out->bl, m, &in.bl);
  ASFixedMatrixTransformPoint(&out->br, m, &in.br);
}

// The result is normalized even if r is not, since the minimum and maximum of the mapped corners
// decide its sides. A quarter turn (a = 0, b = 1, c = -1, d = 0) takes the box 0..2 by 0..1 to
// -1..0 by 0..2.
void ASFixedMatrixTransformRect(ASFixedRect* out, const ASFixedMatrix* m, const ASFixedRect* r) {
  ASFixedQuad quad, mapped;
  ASFixedRectToQuad(r, &quad);
  ASFixedMatrixTransformQuad(&mapped, m, &quad);
  const ASFixedPoint* p = &mapped.tl;
  ASFixedRect box{p[0].h, p[0].v, p[0].h, p[0].v};
  for (int i = 1; i < 4; ++i) {
    box.left = std::min(box.left, p[i].h);
    box.right = std::max(box.right, p[i].h);
    box.bottom = std::min(box.bottom, p[i].v);
    box.top = std::max(box.top, p[i].v);
  }
  *out = box;
}

ASBool ASFixedMatrixEqual(const ASFixedMatrix* m1, const ASFixedMatrix* m2) {
  return std::memcmp(m1, m2, sizeof(ASFixedMatrix)) == 0;
}

// An exact test with no tolerance: a raw value of 0xFFFF in a, one step below 1.0, already fails.
ASBool ASFixedMatrixIsIdentity(const ASFixedMatrix* m) {
  ASFixedMatrix identity;
  ASFixedMatrixSetIdentity(&identity);
  return ASFixedMatrixEqual(m, &identity);
}

// ---- Rectangles -------------------------------------------------------------

void ASFixedRectSet(ASFixedRect* r, ASFixed left, ASFixed top, ASFixed right, ASFixed bottom) {
  *r = ASFixedRect{left, top, right, bottom};
}

ASBool ASFixedRectEqual(const ASFixedRect* r1, const ASFixedRect* r2) {
  return r1->left == r2->left && r1->top == r2->top && r1->right == r2->right &&
         r1->bottom == r2->bottom;
}

void ASFixedRectNormalize(ASFixedRect* r) {
  if (r->left > r->right) std::swap(r->left, r->right);
  if (r->bottom > r->top) std::swap(r->bottom, r->top);
}

// Zero width or height counts as empty, and so does an inverted rectangle, so normalize first if
// the corners may be swapped.
ASBool ASFixedRectIsEmpty(const ASFixedRect* r) {
  return !(r->left < r->right && r->bottom < r->top);
}

void ASFixedRectUnion(ASFixedRect* out, const ASFixedRect* r1, const ASFixedRect* r2) {
  *out = ASFixedRect{std::min(r1->left, r2->left), std::max(r1->top, r2->top),
                     std::max(r1->right, r2->right), std::min(r1->bottom, r2->bottom)};
}

void ASFixedRectAddPoint(ASFixedRect* out, const ASFixedPoint* p, const ASFixedRect* r) {
  *out = ASFixedRect{std::min(r->left, p->h), std::max(r->top, p->v), std::max(r->right, p->h),
                     std::min(r->bottom, p->v)};
}

ASBool ASFixedRectIntersect(ASFixedRect* out, const ASFixedRect* r1, const ASFixedRect* r2) {
  *out = ASFixedRect{std::max(r1->left, r2->left), std::min(r1->top, r2->top),
                     std::min(r1->right, r2->right), std::max(r1->bottom, r2->bottom)};
  return !ASFixedRectIsEmpty(out);
}

ASBool ASFixedRectsOverlap(const ASFixedRect* r1, const ASFixedRect* r2) {
  return r1->left <= r2->right && r2->left <= r1->right && r1->bottom <= r2->top &&
         r2->bottom <= r1->top;
}

ASBool ASFixedRectContainsPoint(ASFixed h, ASFixed v, const ASFixedRect* r) {
  return r->left <= h && h <= r->right && r->bottom <= v && v <= r->top;
}

// Shared edges are allowed, so a rectangle is inside itself here but not in
// ASFixedRectStrictlyInRect.
ASBool ASFixedRectInRect(const ASFixedRect* inner, const ASFixedRect* outer) {
  return outer->left <= inner->left && inner->right <= outer->right &&
         outer->bottom <= inner->bottom && inner->top <= outer->top;
}

ASBool ASFixedRectStrictlyInRect(const ASFixedRect* inner, const ASFixedRect* outer) {
  return outer->left < inner->left && inner->right < outer->right &&
         outer->bottom < inner->bottom && inner->top < outer->top;
}

// Negative amounts grow the rectangle. Insetting by more than half the width inverts it, which
// ASFixedRectIsEmpty reports as empty: 0..10 with dx = 6 becomes 6..4.
void ASFixedRectInset(ASFixedRect* r, ASFixed dx, ASFixed dy) {
  r->left = WrapAdd(r->left, dx);
  r->right = WrapSub(r->right, dx);
  r->bottom = WrapAdd(r->bottom, dy);
  r->top = WrapSub(r->top, dy);
}

void ASFixedRectOffset(ASFixedRect* r, ASFixed dx, ASFixed dy) {
  r->left = WrapAdd(r->left, dx);
  r->right = WrapAdd(r->right, dx);
  r->bottom = WrapAdd(r->bottom, dy);
  r->top = WrapAdd(r->top, dy);
}

void ASFixedRectToShortRect(const ASFixedRect* r, ASShortRect* out) {
  auto round = [](ASFixed x) {
    // The cap is needed at the top alone: RoundWhole can reach 32768, which would wrap to -32768
    // in 16 bits, while its lowest result, -32768, fits.
    return static_cast<ASInt16>(std::min<ASInt64>(RoundWhole(x), 32767));
  };
  *out = ASShortRect{round(r->left), round(r->bottom), round(r->right), round(r->top)};
}

void ASFixedRectCenter(const ASFixedRect* r, ASFixedPoint* out) {
  // The sum is taken in float because it can leave the fixed range though the average does not:
  // 30000 + 30000 exceeds it, and half of that does not.
  const float h = (ASFixedToFloat(r->left) + ASFixedToFloat(r->right)) / 2;
  const float v = (ASFixedToFloat(r->bottom) + ASFixedToFloat(r->top)) / 2;
  *out = ASFixedPoint{ASFloatToFixed(h), ASFloatToFixed(v)};
}

// ---- Quadrilaterals -------------------------------------------------------

void ASFixedRectToQuad(const ASFixedRect* r, ASFixedQuad* out) {
  *out = ASFixedQuad{
      {r->left, r->top}, {r->right, r->top}, {r->left, r->bottom}, {r->right, r->bottom}};
}

ASInt32 ASSegmentsIntersect(const ASIntPoint* a1, const ASIntPoint* a2, const ASIntPoint* b1,
                            const ASIntPoint* b2, ASIntPoint* out) {
  // Solves a1 + t * r = b1 + u * s, where r and s are the segment vectors and q runs from a1 to
  // b1. The operands are widened before subtracting so that the differences cannot overflow.
  const ASInt64 rx = static_cast<ASInt64>(a2->h) - a1->h, ry = static_cast<ASInt64>(a2->v) - a1->v;
  const ASInt64 sx = static_cast<ASInt64>(b2->h) - b1->h, sy = static_cast<ASInt64>(b2->v) - b1->v;
  const ASInt64 qx = static_cast<ASInt64>(b1->h) - a1->h, qy = static_cast<ASInt64>(b1->v) - a1->v;
  const ASInt64 denominator = rx * sy - ry * sx;
  // Zero means parallel directions or a segment of no length. There is no single crossing to
  // compute, so the bounding boxes decide between 2 and 0.
  if (denominator == 0) {
    const bool boxes = std::max(a1->h, a2->h) >= std::min(b1->h, b2->h) &&
                       std::max(b1->h, b2->h) >= std::min(a1->h, a2->h) &&
                       std::max(a1->v, a2->v) >= std::min(b1->v, b2->v) &&
                       std::max(b1->v, b2->v) >= std::min(a1->v, a2->v);
    return boxes ? static_cast<ASInt32>(denominator + 2) : 0;
  }
  // t and u are the positions along the two segments, and both must lie in 0..1. For (0,0)-(4,4)
  // and (0,4)-(4,0) the denominator is -32 and both numerators are -16, so t = u = 0.5 and the
  // point is (2, 2).
  const double t = static_cast<double>(qx * sy - qy * sx) / static_cast<double>(denominator);
  const double u = static_cast<double>(qx * ry - qy * rx) / static_cast<double>(denominator);
  if (t < 0 || t > 1 || u < 0 || u > 1) return 0;
  if (out) {
    out->h = static_cast<ASInt32>(std::round(a1->h + t * static_cast<double>(rx)));
    out->v = static_cast<ASInt32>(std::round(a1->v + t * static_cast<double>(ry)));
  }
  return 1;
}

ASInt32 ASFixedSegmentsIntersect(const ASFixedPoint* a1, const ASFixedPoint* a2,
                                 const ASFixedPoint* b1, const ASFixedPoint* b2,
                                 ASFixedPoint* out) {
  // The endpoints are rounded to whole units first, so both the answer and the crossing point are
  // accurate to whole units, not to 1/65536.
  const ASIntPoint p[4] = {{RoundWhole(a1->h), RoundWhole(a1->v)},
                           {RoundWhole(a2->h), RoundWhole(a2->v)},
                           {RoundWhole(b1->h), RoundWhole(b1->v)},
                           {RoundWhole(b2->h), RoundWhole(b2->v)}};
  ASIntPoint at{};
  const ASInt32 result = ASSegmentsIntersect(&p[0], &p[1], &p[2], &p[3], &at);
  if (result == 1 && out) *out = ASFixedPoint{WholeToFixed(at.h), WholeToFixed(at.v)};
  return result;
}

ASBool ASFixedQuadCrossesSegment(const ASFixedPoint segment[2], const ASFixedQuad* q) {
  Pt side[4][2];
  Sides(q, side);
  const Pt s0 = ToPt(segment[0]), s1 = ToPt(segment[1]);
  // Touching a side counts. A segment lying wholly inside the quadrilateral meets no side and
  // gives false.
  for (auto& s : side)
    if (SegmentsMeet(s0, s1, s[0], s[1])) return true;
  return false;
}

// Counts the sides that a horizontal line through the point crosses to its left and to its right.
// In the square 0..10, (5, 5) has one on each side and is inside; (15, 5) has two on the left and
// none on the right, so it is outside.
ASBool ASFixedPointInQuad(const ASFixedPoint* point, const ASFixedQuad* q) {
  Pt side[4][2];
  Sides(q, side);
  const Pt p = ToPt(*point);
  int left = 0, right = 0;
  for (auto& s : side) {
    const Pt a = s[0], b = s[1];
    // Horizontal sides are settled here, which also keeps the division below from having a zero
    // divisor.
    if (a.y == b.y) {
      // A side along the ray: the point on it counts as inside.
      if (a.y == p.y && OnSegment(a, b, p)) return true;
      continue;
    }
    // Half-open in y so a shared corner is counted once.
    if ((p.y < a.y) == (p.y < b.y)) continue;
    const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
    if (x == p.x) return true;
    (x > p.x ? right : left)++;
  }
  return left && right && !((left % 2 == 0) && (right % 2 == 0));
}

ASBool ASFixedQuadsOverlap(const ASFixedQuad* q1, const ASFixedQuad* q2) {
  Pt s1[4][2], s2[4][2];
  Sides(q1, s1);
  Sides(q2, s2);
  for (auto& a : s1)
    for (auto& b : s2)
      if (SegmentsMeet(a[0], a[1], b[0], b[1])) return true;
  // When one quadrilateral lies wholly inside the other no sides meet, so the corners of each are
  // tested against the other.
  const ASFixedPoint* c1 = &q1->tl;
  const ASFixedPoint* c2 = &q2->tl;
  for (int i = 0; i < 4; ++i)
    if (ASFixedPointInQuad(&c1[i], q2) || ASFixedPointInQuad(&c2[i], q1)) return true;
  return false;
}

void ASFixedQuadCenter(const ASFixedQuad* q, ASFixedPoint* out) {
  const float h = (ASFixedToFloat(q->tl.h) + ASFixedToFloat(q->tr.h) + ASFixedToFloat(q->bl.h) +
                   ASFixedToFloat(q->br.h)) /
                  4;
  const float v = (ASFixedToFloat(q->tl.v) + ASFixedToFloat(q->tr.v) + ASFixedToFloat(q->bl.v) +
                   ASFixedToFloat(q->br.v)) /
                  4;
  *out = ASFixedPoint{ASFloatToFixed(h), ASFloatToFixed(v)};
}
