// Float matrices, points and rectangles.  Products are formed in double and
// results stored as float.
#include <algorithm>
#include <cmath>

#include "support/core/as_fixed.h"

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
// Largest finite float, used to judge whether the entries of an inverse still fit.
constexpr double kFloatMax = 3.4028235e38;

// Compares exactly, so a matrix that is off by rounding takes the general path in the callers.
bool IsIdentity(const ASRealMatrix* m) {
  return m->a == 1 && m->b == 0 && m->c == 0 && m->d == 1 && m->h == 0 && m->v == 0;
}

// Starts from a real point, not from limits, so four ordinary points always give a rectangle with
// x0 <= x1 and y0 <= y1.
ASRealRect BoundsOf(const ASRealPoint p[4]) {
  ASRealRect r{p[0].h, p[0].v, p[0].h, p[0].v};
  for (int i = 1; i < 4; ++i) {
    r.x0 = std::min(r.x0, p[i].h);
    r.y0 = std::min(r.y0, p[i].v);
    r.x1 = std::max(r.x1, p[i].h);
    r.y1 = std::max(r.y1, p[i].v);
  }
  return r;
}

void Corners(const ASRealRect* r, ASRealPoint p[4]) {
  p[0] = {r->x0, r->y0};
  p[1] = {r->x1, r->y0};
  p[2] = {r->x0, r->y1};
  p[3] = {r->x1, r->y1};
}

// Converting NaN or an out-of-range double to an integer is undefined in C++, so these cases are
// settled before the cast, which drops the fraction.
ASInt32 ClampToInt(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<ASInt32>(x);
}

}  // namespace

void ASRealMatrixSet(ASRealMatrix* m, ASReal a, ASReal b, ASReal c, ASReal d, ASReal h, ASReal v) {
  *m = ASRealMatrix{a, b, c, d, h, v};
}

void ASRealMatrixSetScale(ASRealMatrix* m, ASReal s) { *m = ASRealMatrix{s, 0, 0, s, 0, 0}; }

ASBool ASRealMatrixEqual(const ASRealMatrix* m1, const ASRealMatrix* m2) {
  return m1->a == m2->a && m1->b == m2->b && m1->c == m2->c && m1->d == m2->d && m1->h == m2->h &&
         m1->v == m2->v;
}

// Points are row vectors, so the result applies m1 first and m2 second. Moving by 10 and then
// scaling by 2 gives a = 2 and h = 10 * 2 = 20, which takes x = 1 to 22.
void ASRealMatrixConcat(ASRealMatrix* result, const ASRealMatrix* m1, const ASRealMatrix* m2) {
  if (IsIdentity(m1)) {
    *result = *m2;
    return;
  }
  if (IsIdentity(m2)) {
    *result = *m1;
    return;
  }
  // All twelve values are read before the write, so result may be m1 or m2.
  const double a1 = m1->a, b1 = m1->b, c1 = m1->c, d1 = m1->d, h1 = m1->h, v1 = m1->v;
  const double a2 = m2->a, b2 = m2->b, c2 = m2->c, d2 = m2->d, h2 = m2->h, v2 = m2->v;
  *result = ASRealMatrix{
      static_cast<ASReal>(a1 * a2 + b1 * c2),      static_cast<ASReal>(a1 * b2 + b1 * d2),
      static_cast<ASReal>(c1 * a2 + d1 * c2),      static_cast<ASReal>(c1 * b2 + d1 * d2),
      static_cast<ASReal>(h1 * a2 + v1 * c2 + h2), static_cast<ASReal>(h1 * b2 + v1 * d2 + v2)};
}

// The shift happens before m and is therefore transformed by it: with a scale of 2, tx = 5 adds 10
// to h. Compare ASRealMatrixOffset, which shifts after m.
void ASRealMatrixTranslate(ASRealMatrix* out, const ASRealMatrix* m, ASReal tx, ASReal ty) {
  ASRealMatrix r = *m;
  r.h = static_cast<ASReal>(static_cast<double>(tx) * m->a + static_cast<double>(ty) * m->c + m->h);
  r.v = static_cast<ASReal>(static_cast<double>(tx) * m->b + static_cast<double>(ty) * m->d + m->v);
  *out = r;
}

// Shifts in the output space of m, so dx is added unchanged whatever the scale or rotation.
void ASRealMatrixOffset(ASRealMatrix* out, const ASRealMatrix* m, ASReal dx, ASReal dy) {
  ASRealMatrix r = *m;
  r.h += dx;
  r.v += dy;
  *out = r;
}

// Scales before m is applied, which leaves its translation as it was.
void ASRealMatrixScale(ASRealMatrix* out, const ASRealMatrix* m, ASReal sx, ASReal sy) {
  ASRealMatrix r = *m;
  r.a *= sx;
  r.b *= sx;
  r.c *= sy;
  r.d *= sy;
  *out = r;
}

// Scales after m, so the translation is scaled too: h = 10 with sx = 2 becomes 20. Note that sx
// goes to the x outputs a, c and h, whereas ASRealMatrixScale applies it to a and b.
void ASRealMatrixPostScale(ASRealMatrix* out, const ASRealMatrix* m, ASReal sx, ASReal sy) {
  ASRealMatrix r = *m;
  r.a *= sx;
  r.c *= sx;
  r.h *= sx;
  r.b *= sy;
  r.d *= sy;
  r.v *= sy;
  *out = r;
}

// Rotates before m and keeps its translation. For the identity and 90 degrees the result is about
// a = 0, b = 1, c = -1, d = 0, which takes (1, 0) to (0, 1).
void ASRealMatrixRotate(ASRealMatrix* out, const ASRealMatrix* m, ASReal degrees) {
  if (degrees == 0) {
    *out = *m;
    return;
  }
  const double theta = degrees * kDegreesToRadians;
  const double cs = std::cos(theta), sn = std::sin(theta);
  // The copy lets out be m; otherwise the new a would feed into the calculation of c.
  const ASRealMatrix x = *m;
  out->a = static_cast<ASReal>(cs * x.a + sn * x.c);
  out->b = static_cast<ASReal>(cs * x.b + sn * x.d);
  out->c = static_cast<ASReal>(cs * x.c - sn * x.a);
  out->d = static_cast<ASReal>(cs * x.d - sn * x.b);
  out->h = x.h;
  out->v = x.v;
}

// Forms the same product as ASRealMatrixRotate, but takes the source first and rounds the angle,
// sine and cosine to float. The last digits can differ, so the two are not interchangeable where
// exact values matter.
void ASRealMatrixPreRotate(const ASRealMatrix* m, ASRealMatrix* out, ASReal degrees) {
  const float theta = static_cast<float>(degrees * 0.017453292519943295);
  const float cs = std::cos(theta), sn = std::sin(theta);
  const ASRealMatrix rotation{cs, sn, -sn, cs, 0, 0};
  const ASRealMatrix x = *m;
  *out = ASRealMatrix{rotation.a * x.a + rotation.b * x.c,
                      rotation.a * x.b + rotation.b * x.d,
                      rotation.c * x.a + rotation.d * x.c,
                      rotation.c * x.b + rotation.d * x.d,
                      x.h,
                      x.v};
}

// Each helper places its operation before those already in m, so the calls read backwards: a point
// is moved by -cx, -cy, rotated, scaled and moved back. The centre stays fixed: cx = 10 with scale
// 2 and no rotation gives h = -10, and 10 * 2 - 10 = 10.
void ASRealMatrixAboutPoint(ASRealMatrix* out, ASReal cx, ASReal cy, ASReal scale, ASReal degrees) {
  ASRealMatrix m;
  ASRealMatrixSetScale(&m, 1);
  ASRealMatrixTranslate(&m, &m, cx, cy);
  ASRealMatrixScale(&m, &m, scale, scale);
  ASRealMatrixRotate(&m, &m, degrees);
  ASRealMatrixTranslate(&m, &m, -cx, -cy);
  *out = m;
}

// The product of two floats is exact in double, so this tests for a determinant of exactly zero,
// without a tolerance.
ASBool ASRealMatrixIsSingular(const ASRealMatrix* m) {
  return static_cast<double>(m->a) * m->d == static_cast<double>(m->b) * m->c;
}

// Stricter than a nonzero determinant: each of the four entries divided by it must stay below the
// float maximum. From 1 upwards division cannot enlarge an entry, so the test is skipped. A zero
// determinant fails because 0 is not greater than any magnitude.
ASBool ASRealMatrixIsInvertible(const ASRealMatrix* m) {
  const double det = std::fabs(static_cast<double>(m->a) * m->d - static_cast<double>(m->b) * m->c);
  if (det >= 1) return true;
  const double scaled = det * kFloatMax;
  return scaled > std::fabs(m->a) && scaled > std::fabs(m->b) && scaled > std::fabs(m->c) &&
         scaled > std::fabs(m->d);
}

// Takes the source first, unlike ASRealMatrixInvert. A matrix that cannot be inverted yields the
// identity with no error, so callers that care must ask ASRealMatrixIsInvertible beforehand.
void ASRealMatrixInvertFloat(const ASRealMatrix* m, ASRealMatrix* out) {
  if (!ASRealMatrixIsInvertible(m)) {
    ASRealMatrixSetScale(out, 1);
    return;
  }
  const double det = static_cast<double>(m->a) * m->d - static_cast<double>(m->b) * m->c;
  const double a = m->d / det, b = -m->b / det, c = -m->c / det, d = m->a / det;
  // The inverse translation is the negated original sent through the inverted linear part. A scale
  // of 2 with h = 10 gives a = 0.5 and h = -5, so 12 goes back to 1.
  const double h = -(m->h * a + m->v * c), v = -(m->h * b + m->v * d);
  *out = ASRealMatrix{static_cast<ASReal>(a), static_cast<ASReal>(b), static_cast<ASReal>(c),
                      static_cast<ASReal>(d), static_cast<ASReal>(h), static_cast<ASReal>(v)};
}

void ASRealMatrixInvert(ASRealMatrix* out, const ASRealMatrix* m) {
  // Copying keeps the zeros of an identity positive; the division would turn them into -0.
  if (IsIdentity(m)) {
    *out = *m;
    return;
  }
  ASRealMatrix copy = *m;
  ASRealMatrixInvertFloat(&copy, out);
}

void ASRealMatrixTransformPoint(ASRealPoint* out, const ASRealMatrix* m, const ASRealPoint* p) {
  // Reading both coordinates first lets out and p be the same point, which the rectangle functions
  // below rely on.
  const double x = p->h, y = p->v;
  *out = ASRealPoint{static_cast<ASReal>(m->a * x + m->c * y + m->h),
                     static_cast<ASReal>(m->b * x + m->d * y + m->v)};
}

// Leaves out h and v, as suits a distance or direction, which does not change when the origin
// moves.
void ASRealMatrixTransformDelta(ASRealPoint* out, const ASRealMatrix* m, const ASRealPoint* p) {
  const double x = p->h, y = p->v;
  *out = ASRealPoint{static_cast<ASReal>(m->a * x + m->c * y),
                     static_cast<ASReal>(m->b * x + m->d * y)};
}

// Solves for one point without building the inverse: the translation is taken off first, then the
// linear part is undone. Only a determinant of exactly zero is refused, so a nearly singular
// matrix that ASRealMatrixInvertFloat turns into the identity is still divided out here.
void ASRealMatrixInvTransformPoint(ASRealPoint* out, const ASRealMatrix* m, const ASRealPoint* p) {
  const double det = static_cast<double>(m->a) * m->d - static_cast<double>(m->b) * m->c;
  if (det == 0) {
    *out = *p;  // no inverse: the point stays where it is
    return;
  }
  const double x = static_cast<double>(p->h) - m->h, y = static_cast<double>(p->v) - m->v;
  *out = ASRealPoint{static_cast<ASReal>((m->d * x - m->c * y) / det),
                     static_cast<ASReal>((m->a * y - m->b * x) / det)};
}

// out and in may be the same array, since each point depends only on itself.
void ASRealMatrixTransformPoints(ASRealPoint out[4], const ASRealMatrix* m,
                                 const ASRealPoint in[4]) {
  for (int i = 0; i < 4; ++i) ASRealMatrixTransformPoint(&out[i], m, &in[i]);
}

void ASRealMatrixFromFixedMatrix(ASRealMatrix* out, const ASFixedMatrix* m) {
  *out = ASRealMatrix{ASFixedToFloat(m->a), ASFixedToFloat(m->b), ASFixedToFloat(m->c),
                      ASFixedToFloat(m->d), ASFixedToFloat(m->h), ASFixedToFloat(m->v)};
}

void ASFixedMatrixFromRealMatrix(ASFixedMatrix* out, const ASRealMatrix* m) {
  *out = ASFixedMatrix{ASFloatToFixed(m->a), ASFloatToFixed(m->b), ASFloatToFixed(m->c),
                       ASFloatToFixed(m->d), ASFloatToFixed(m->h), ASFloatToFixed(m->v)};
}

void ASRealMatrixToFixed(const ASRealMatrix* m, ASFixedMatrix* out) {
  ASFixedMatrixFromRealMatrix(out, m);
}

ASReal ASRealPointDistance(const ASRealPoint* p, const ASRealPoint* q) {
  return ASRealHypot(q->h - p->h, q->v - p->v);
}

// Squaring in double avoids overflow on the way: 1e30 squared is 1e60, far beyond float but not
// double. For 3 and 4 the result is 5.
ASReal ASRealHypot(ASReal x, ASReal y) {
  return static_cast<ASReal>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y));
}

// ---- Rectangles -------------------------------------------------------------

ASBool ASRealRectIsInverted(const ASRealRect* r) { return r->x1 < r->x0 || r->y1 < r->y0; }
// Not the opposite of ASRealRectIsInverted: a rectangle of zero width or height is neither
// inverted nor has area.
ASBool ASRealRectHasArea(const ASRealRect* r) { return r->x0 < r->x1 && r->y0 < r->y1; }
ASBool ASRealRectEqual(const ASRealRect* r1, const ASRealRect* r2) {
  return r1->x0 == r2->x0 && r1->y0 == r2->y0 && r1->x1 == r2->x1 && r1->y1 == r2->y1;
}
// The absolute value means an inverted rectangle reports a positive width as well, so the result
// cannot be used to detect inversion.
ASReal ASRealRectWidth(const ASRealRect* r) { return std::fabs(r->x1 - r->x0); }
ASReal ASRealRectHeight(const ASRealRect* r) { return std::fabs(r->y1 - r->y0); }
// The corner names take y as growing upwards, so y0 is the lower edge.
ASRealPoint ASRealRectLowerLeft(const ASRealRect* r) { return {r->x0, r->y0}; }
ASRealPoint ASRealRectLowerRight(const ASRealRect* r) { return {r->x1, r->y0}; }
ASRealPoint ASRealRectUpperLeft(const ASRealRect* r) { return {r->x0, r->y1}; }
ASRealPoint ASRealRectUpperRight(const ASRealRect* r) { return {r->x1, r->y1}; }

void ASRealRectNormalize(ASRealRect* out, const ASRealRect* r) {
  *out = ASRealRect{std::min(r->x0, r->x1), std::min(r->y0, r->y1), std::max(r->x0, r->x1),
                    std::max(r->y0, r->y1)};
}

void ASRealRectFromCorners(ASRealRect* out, ASReal x0, ASReal y0, ASReal x1, ASReal y1) {
  const ASRealRect r{x0, y0, x1, y1};
  ASRealRectNormalize(out, &r);
}

void ASRealRectBoundsOfQuad(ASRealRect* out, const ASRealPoint points[4]) {
  *out = BoundsOf(points);
}

// Negative amounts shrink, and going past half the size inverts the rectangle: 0 to 4 with dx = -3
// becomes 3 to 1.
void ASRealRectOutset(ASRealRect* r, ASReal dx, ASReal dy) {
  r->x0 -= dx;
  r->x1 += dx;
  r->y0 -= dy;
  r->y1 += dy;
}

void ASRealRectOutsetCopy(ASRealRect* out, const ASRealRect* r, ASReal dx, ASReal dy) {
  *out = *r;
  ASRealRectOutset(out, dx, dy);
}

// Only ever grows the rectangle. To collect points from nothing, start with x0 and y0 above and x1
// and y1 below all of them; the first point then sets every side.
void ASRealRectAddPoint(ASRealRect* r, const ASRealPoint* p) {
  r->x0 = std::min(r->x0, p->h);
  r->y0 = std::min(r->y0, p->v);
  r->x1 = std::max(r->x1, p->h);
  r->y1 = std::max(r->y1, p->v);
}

void ASRealRectAddPointCopy(ASRealRect* out, const ASRealRect* r, const ASRealPoint* p) {
  *out = *r;
  ASRealRectAddPoint(out, p);
}

// Rectangles that do not overlap leave r inverted: 0 to 2 with 3 to 5 gives 3 to 2. Callers detect
// an empty result that way.
void ASRealRectIntersectWith(ASRealRect* r, const ASRealRect* other) {
  r->x0 = std::max(r->x0, other->x0);
  r->y0 = std::max(r->y0, other->y0);
  r->x1 = std::min(r->x1, other->x1);
  r->y1 = std::min(r->y1, other->y1);
}

// An inverted input counts as empty and is returned as it stands, r1 before r2. The work is done
// on a copy, so out may be either input.
void ASRealRectIntersect(ASRealRect* out, const ASRealRect* r1, const ASRealRect* r2) {
  if (ASRealRectIsInverted(r1)) {
    *out = *r1;
  } else if (ASRealRectIsInverted(r2)) {
    *out = *r2;
  } else {
    ASRealRect r = *r1;
    ASRealRectIntersectWith(&r, r2);
    *out = r;
  }
}

// Inverted inputs add nothing, while one of zero width or height still extends the union.
void ASRealRectUnion(ASRealRect* out, const ASRealRect* r1, const ASRealRect* r2) {
  const bool skip1 = ASRealRectIsInverted(r1), skip2 = ASRealRectIsInverted(r2);
  if (skip1 && skip2) {
    *out = kASRealRectEmpty;
  } else if (skip1) {
    *out = *r2;
  } else if (skip2) {
    *out = *r1;
  } else {
    *out = ASRealRect{std::min(r1->x0, r2->x0), std::min(r1->y0, r2->y0), std::max(r1->x1, r2->x1),
                      std::max(r1->y1, r2->y1)};
  }
}

// The comparisons are strict, so rectangles sharing just an edge are not disjoint: 0 to 2 and 2 to
// 4 meet, and their intersection has zero width. An inverted rectangle is disjoint from
// everything.
ASBool ASRealRectsDisjoint(const ASRealRect* r1, const ASRealRect* r2) {
  if (ASRealRectIsInverted(r1) || ASRealRectIsInverted(r2)) return true;
  return r1->x1 < r2->x0 || r2->x1 < r1->x0 || r1->y1 < r2->y0 || r2->y1 < r1->y0;
}

// The lower sides go down and the upper sides up, so the result covers r: -0.5 to 1.2 becomes -1
// to 2.
void ASRealRectRoundOut(ASRealRect* out, const ASRealRect* r) {
  *out = ASRealRect{std::floor(r->x0), std::floor(r->y0), std::ceil(r->x1), std::ceil(r->y1)};
}

void ASRealRectToIntRect(const ASRealRect* r, ASIntRect* out) {
  *out = ASIntRect{ClampToInt(r->x0 + 0.5), ClampToInt(r->y0 + 0.5), ClampToInt(r->x1 + 0.5),
                   ClampToInt(r->y1 + 0.5)};
}

// The result is the upright box around the transformed corners, so it may be larger than the
// shape: the unit square turned by 45 degrees spans about -0.707 to 0.707 by 0 to 1.414. All four
// corners are needed because a rotation can make any of them the extreme.
void ASRealMatrixTransformRect(ASRealRect* out, const ASRealRect* r, const ASRealMatrix* m) {
  // An inverted rectangle passes through unchanged; the bounds of its corners would turn it into
  // an ordinary, non-empty one.
  if (ASRealRectIsInverted(r) || IsIdentity(m)) {
    *out = *r;
    return;
  }
  ASRealPoint p[4];
  Corners(r, p);
  ASRealMatrixTransformPoints(p, m, p);
  *out = BoundsOf(p);
}

// As ASRealMatrixTransformRect, but without the translation, for rectangles that hold offsets
// rather than positions.
void ASRealMatrixTransformRectDelta(ASRealRect* out, const ASRealRect* r, const ASRealMatrix* m) {
  if (ASRealRectIsInverted(r) || IsIdentity(m)) {
    *out = *r;
    return;
  }
  ASRealPoint p[4];
  Corners(r, p);
  for (auto& q : p) ASRealMatrixTransformDelta(&q, m, &q);
  *out = BoundsOf(p);
}

// With a zero determinant every corner stays where it is, so the rectangle comes back unchanged.
void ASRealMatrixInvTransformRect(ASRealRect* out, const ASRealRect* r, const ASRealMatrix* m) {
  if (ASRealRectIsInverted(r) || IsIdentity(m)) {
    *out = *r;
    return;
  }
  ASRealPoint p[4];
  Corners(r, p);
  for (auto& q : p) ASRealMatrixInvTransformPoint(&q, m, &q);
  *out = BoundsOf(p);
}

// The vertical sides are matched by meaning: bottom becomes y0 and top becomes y1.
void ASRealRectFromFixedRect(ASRealRect* out, const ASFixedRect* r) {
  *out = ASRealRect{ASFixedToFloat(r->left), ASFixedToFloat(r->bottom), ASFixedToFloat(r->right),
                    ASFixedToFloat(r->top)};
}

// The empty and infinite constants are recognised by exact comparison and mapped to the
// fixed-point infinities, keeping the empty one inverted on both axes. The fixed rectangle is
// filled as left, top, right, bottom, so y1 comes before y0.
void ASFixedRectFromRealRect(ASFixedRect* out, const ASRealRect* r) {
  if (ASRealRectEqual(r, &kASRealRectEmpty)) {
    *out = ASFixedRect{fixedPositiveInfinity, fixedNegativeInfinity, fixedNegativeInfinity,
                       fixedPositiveInfinity};
  } else if (ASRealRectEqual(r, &kASRealRectInfinite)) {
    *out = ASFixedRect{fixedNegativeInfinity, fixedPositiveInfinity, fixedPositiveInfinity,
                       fixedNegativeInfinity};
  } else {
    *out = ASFixedRect{ASFloatToFixed(r->x0), ASFloatToFixed(r->y1), ASFloatToFixed(r->x1),
                       ASFloatToFixed(r->y0)};
  }
}
