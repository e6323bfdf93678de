/*
 * Tests 16.16 fixed-point arithmetic, range-checked conversions, decimal text, and the matrices,
 * rectangles and quads built on fixed and float numbers. Most cases sit in tables of input and
 * expected result, where 0x10000 stands for 1. Matrix products are compared with references
 * computed in double precision. RaisedBy reports the error code of a failed conversion, or 0 when
 * nothing was raised.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/core/as_fixed.h"
#include "support/core/tests/thread_env.h"

namespace {

// Scales by 65536 and rounds halves away from zero, since the cast truncates: -0.5 becomes
// -32768.5 and then -32768. Nothing saturates here, so the argument must lie within the fixed
// range.
constexpr ASFixed F(double x) { return static_cast<ASFixed>(x * 65536.0 + (x < 0 ? -0.5 : 0.5)); }
// The infinities are simply the two ends of the range, so a saturated result cannot be told from
// the largest ordinary value.
const ASFixed kMax = fixedPositiveInfinity;
const ASFixed kMin = fixedNegativeInfinity;

TEST(Fixed, ArithmeticSaturatesAndRounds) {
  // Results round to the nearest unit: -2/3 is -43690.67 units and becomes -0xAAAB. Division by
  // zero takes the sign of the dividend, and adding the two infinities gives the positive one. The
  // fast multiply of whole numbers clamps high at 0x7FFF0000, not at kMax, yet clamps low at kMin.
  // The square root works on the magnitude, so -4 gives 2.
  const struct {
    const char* what;
    ASFixed got, want;
  } cases[] = {
      {"mul 1.5*1.5", ASFixedMul(0x18000, 0x18000), 0x24000},
      {"mul saturates", ASFixedMul(0x7FFF0000, 0x20000), kMax},
      {"mul negative rounds away", ASFixedMul(-1, 0x8000), -1},
      {"div 1/3", ASFixedDiv(0x10000, 0x30000), 0x5555},
      {"div -5/0", ASFixedDiv(-5, 0), kMin},
      {"div 5/0", ASFixedDiv(5, 0), kMax},
      {"div saturates", ASFixedDiv(0x7FFF0000, 0x100), kMax},
      {"div -2/3", ASFixedDiv(-0x20000, 0x30000), -0xAAAB},
      {"add inf wins", ASFixedAdd(kMax, kMin), kMax},
      {"add -inf", ASFixedAdd(1, kMin), kMin},
      {"add overflow", ASFixedAdd(0x7FFF0000, 0x10000), kMax},
      {"mulfast whole", ASFixedMulFast(0x30000, 0x40000), 0xC0000},
      {"mulfast whole clamps high", ASFixedMulFast(0x7FFF0000, 0x20000), 0x7FFF0000},
      {"mulfast whole clamps low", ASFixedMulFast(-0x7FFF0000, 0x20000), kMin},
      {"mulfast minus one", ASFixedMulFast(-fixedOne, 0x12345), -0x12345},
      {"mulfast one whole", ASFixedMulFast(0x18000, 0x30000), 0x48000},
      {"ratio", ASFixedFromIntRatio(1, 4), 0x4000},
      {"sqrt 2.25", ASFixedSqrt(0x24000), 0x18000},
      {"sqrt negative", ASFixedSqrt(-0x40000), 0x20000},
      {"hypot 3 4", ASFixedHypot(0x30000, 0x40000), 0x50000},
      {"hypot axis", ASFixedHypot(0, -0x30000), 0x30000},
      // 24576 * sqrt(2) lies past the largest fixed value (a cast of it would be undefined).
      {"hypot large", ASFixedHypot(0x60000000, 0x60000000), kMax},
      {"hypot saturates", ASFixedHypot(0x7FFF0000, 0x7FFF0000), kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Fixed, FloatConversions) {
  // 32768 is just past the largest fixed value and saturates instead of wrapping to a negative
  // number.
  EXPECT_EQ(ASFloatToFixed(32768.0), kMax);
  EXPECT_EQ(ASFloatToFixed(-32768.0), kMin);
  // Half of the smallest unit rounds away from zero, here and on the negative side.
  EXPECT_EQ(ASFloatToFixed(0.5 / 65536), 1);
  EXPECT_EQ(ASFloatToFixed(-0.5 / 65536), -1);
  EXPECT_EQ(ASDoubleToFixedRound(1.25), 0x14000);
  EXPECT_FLOAT_EQ(ASFixedToFloat(0x18000), 1.5f);
}

TEST(Fixed, CheckedConversionsRaiseAtTheirEdges) {
  ThreadEnv env;
  // Each limit is tried on one or both sides. Truncating conversions look at the result, so
  // 2147483647.9 passes as 2147483647. Rounding ones saturate for a tie just past the end and
  // raise beyond it. NaN is refused although it compares false with both limits. Some lambdas also
  // check the returned value.
  const struct {
    const char* what;
    void (*call)();
    bool raises;
  } cases[] = {
      {"u8 255", [] { ASUns8Checked(255); }, false},
      {"u8 256", [] { ASUns8Checked(256); }, true},
      {"i16 -32768", [] { ASInt16Checked(-32768); }, false},
      {"i16 32768", [] { ASInt16Checked(32768); }, true},
      {"i16 from u32", [] { ASInt16FromUns32Checked(32768); }, true},
      {"i32 from u64", [] { ASInt32FromUns64Checked(0x80000000ull); }, true},
      {"i32 from i64 min", [] { ASInt32FromInt64Checked(INT32_MIN); }, false},
      {"i32 from i64", [] { ASInt32FromInt64Checked(0x100000000ll); }, true},
      {"i32 from double", [] { ASInt32FromDoubleChecked(2147483647.9); }, false},
      {"i32 from double high", [] { ASInt32FromDoubleChecked(2147483648.0); }, true},
      {"i32 from nan", [] { ASInt32FromDoubleChecked(NAN); }, true},
      {"u32 from -1", [] { ASUns32FromInt32Checked(-1); }, true},
      {"u32 from u64", [] { ASUns32FromUns64Checked(0x100000000ull); }, true},
      {"u32 from double", [] { ASUns32FromDoubleChecked(4294967295.0); }, false},
      {"u32 from double high", [] { ASUns32FromDoubleChecked(4294967296.0); }, true},
      {"i64 from 2^63", [] { ASInt64FromDoubleChecked(9223372036854775808.0); }, true},
      {"u64 from -1", [] { ASUns64FromInt64Checked(-1); }, true},
      {"u64 from -1.0", [] { ASUns64FromDoubleChecked(-1.0); }, true},
      {"fixed from 32767", [] { ASFixedFromInt32Checked(32767); }, false},
      {"fixed from 32768", [] { ASFixedFromInt32Checked(32768); }, true},
      {"fixed from i64", [] { ASFixedFromInt64Checked(-32769); }, true},
      {"float to fixed 32768", [] { EXPECT_EQ(ASFloatToFixedChecked(32768.0), kMax); }, false},
      {"float to fixed past", [] { ASFloatToFixedChecked(32768.0001); }, true},
      {"double to float", [] { ASDoubleToFloatChecked(3.5e38); }, true},
      {"round saturates", [] { EXPECT_EQ(ASInt32RoundChecked(2147483647.5), INT32_MAX); }, false},
      {"round saturates low", [] { EXPECT_EQ(ASInt32RoundChecked(-2147483648.5), INT32_MIN); },
       false},
      {"round past", [] { ASInt32RoundChecked(2147483648.5); }, true},
      {"round half away", [] { EXPECT_EQ(ASInt32RoundChecked(-2.5), -3); }, false},
      {"round64 past", [] { ASInt64RoundChecked(1e19); }, true},
  };
  for (const auto& c : cases) EXPECT_EQ(RaisedBy(c.call), c.raises ? kASErrOverflow : 0u) << c.what;
}

TEST(Fixed, DecimalText) {
  // Trailing zeros and a bare decimal point are dropped, and a tiny negative value prints "0"
  // without a sign. Digits are rounded: 0x1999A is about 1.600006 and gives "1.60001". The largest
  // value still prints as 32767.99 at two digits, not as 32768. A negative precision acts like
  // zero.
  const struct {
    ASFixed value;
    ASInt32 precision;
    const char* text;
  } cases[] = {
      {0x18000, 2, "1.5"},
      {0x10000, 2, "1"},
      {-1, 2, "0"},
      {-0x18000, 3, "-1.5"},
      {0x5555, 4, "0.3333"},
      {0x5555, 0, "0"},
      {0x8000, 0, "1"},
      {kMax, 5, "32767.99998"},
      {kMin, 5, "-32768"},
      {0x7FFFFFFF, 2, "32767.99"},
      {0x1999A, 5, "1.60001"},
      {0x1999A, -3, "2"},
  };
  for (const auto& c : cases) {
    char buffer[32];
    ASFixedToCString(c.value, buffer, sizeof buffer, c.precision);
    EXPECT_STREQ(buffer, c.text) << std::hex << c.value << " p" << c.precision;
  }
  // Room for three characters and the terminator, so "32767" is cut to "327" and still ends
  // properly.
  char small[4] = "zzz";
  ASFixedToCString(0x7FFF0000, small, sizeof small, 2);
  EXPECT_STREQ(small, "327");
  ASFixedToCString(0x18000, nullptr, 10, 2);  // writes nothing, does not crash
}

TEST(Fixed, ParseDecimalText) {
  // Values out of range saturate and text without a number gives 0. The smallest unit is about
  // 0.0000153, so 0.0000077 is just over half of it and rounds to 1, while 0.0000076 rounds to 0.
  // Leading zeros do not count toward the size of the number.
  const struct {
    const char* text;
    ASFixed value;
  } cases[] = {
      {"  -12.5", -0xC8000}, {"40000", kMax},  {"-40000", kMin}, {"+1.5", 0x18000},
      {"000001", 0x10000},   {"123456", kMax}, {"0.0000077", 1}, {"0.0000076", 0},
      {"32767.99999", kMax}, {"", 0},          {"abc", 0},       {"1.123456789999", F(1.12345679)},
  };
  for (const auto& c : cases) EXPECT_EQ(ASCStringToFixed(c.text), c.value) << c.text;
}

// Matrices against double references.
struct M {
  // Points are row vectors: (x, y) maps to (x*a + y*c + h, x*b + y*d + v).
  double a, b, c, d, h, v;
};
// The translation of the first matrix passes through the second before the second's own is added:
// moving by 10 and then doubling gives an h of 20.
M Compose(const M& first, const M& then) {  // point goes through first, then `then`
  return {
      first.a * then.a + first.b * then.c,          first.a * then.b + first.b * then.d,
      first.c * then.a + first.d * then.c,          first.c * then.b + first.d * then.d,
      first.h * then.a + first.v * then.c + then.h, first.h * then.b + first.v * then.d + then.v};
}
ASFixedMatrix ToFixed(const M& m) { return {F(m.a), F(m.b), F(m.c), F(m.d), F(m.h), F(m.v)}; }
// The explicit casts are required, because brace initialization does not accept narrowing from
// double to float.
ASRealMatrix ToReal(const M& m) {
  return {float(m.a), float(m.b), float(m.c), float(m.d), float(m.h), float(m.v)};
}

// The fixed and float products take their operands in opposite order. The same translation by 10
// and scale by 2 therefore give different results, and code moved from one family to the other
// must swap its arguments.
TEST(Matrix, ConcatOperandOrderAndInversion) {
  ASFixedMatrix translate, scale, fixedResult;
  ASFixedMatrixSet(&translate, fixedOne, 0, 0, fixedOne, 0xA0000, 0);
  ASFixedMatrixSet(&scale, 0x20000, 0, 0, 0x20000, 0, 0);
  ASFixedMatrixConcat(&fixedResult, &translate, &scale);
  ASFixedPoint p{fixedOne, 0};
  // Source and destination are the same point, which the transform has to allow. (1, 0) doubles to
  // 2 and then moves to 12.
  ASFixedMatrixTransformPoint(&p, &fixedResult, &p);
  EXPECT_EQ(p.h, 0xC0000);  // scale, then translate
  ASRealMatrix rt{1, 0, 0, 1, 10, 0}, rs{2, 0, 0, 2, 0, 0}, realResult;
  ASRealMatrixConcat(&realResult, &rt, &rs);
  ASRealPoint q{1, 0};
  // Here 1 moves to 11 first and then doubles to 22.
  ASRealMatrixTransformPoint(&q, &realResult, &q);
  EXPECT_FLOAT_EQ(q.h, 22);  // translate, then scale

  // One general pair, one with a quarter turn and large translations, and one with a 45 degree
  // rotation whose elements are not exact in fixed point.
  const M samples[][2] = {
      {{1.5, 0.25, -0.75, 2, 10, -4}, {0.5, -1, 1, 0.5, 3.25, 7}},
      {{0, 1, -1, 0, 100, 50}, {2, 0, 0, 3, -20, 0}},
      {{0.7071, 0.7071, -0.7071, 0.7071, 0, 0}, {1.25, 0.1, 0.2, 0.9, 1, 2}},
  };
  for (const auto& s : samples) {
    const M ref = Compose(s[1], s[0]);  // fixed concat applies m2 first
    ASFixedMatrix f1 = ToFixed(s[0]), f2 = ToFixed(s[1]), r;
    ASFixedMatrixConcat(&r, &f1, &f2);
    const ASFixed got[] = {r.a, r.b, r.c, r.d, r.h, r.v};
    const double want[] = {ref.a, ref.b, ref.c, ref.d, ref.h, ref.v};
    // The tolerance is about 26 fixed units, which leaves room for the rounding of inputs and
    // products.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i] / 65536.0, want[i], 4e-4) << i;

    ASFixedMatrix inverse, product;
    ASFixedMatrixInvert(&inverse, &f1);
    ASFixedMatrixConcat(&product, &f1, &inverse);
    const ASFixed id[] = {product.a, product.b, product.c, product.d, product.h, product.v};
    const double one[] = {1, 0, 0, 1, 0, 0};
    // Looser than above, because the rounding of the inversion is followed by that of the product.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(id[i] / 65536.0, one[i], 2e-3) << i;

    const M realRef = Compose(s[0], s[1]);  // float concat applies m1 first
    ASRealMatrix r1 = ToReal(s[0]), r2 = ToReal(s[1]), rr;
    ASRealMatrixConcat(&rr, &r1, &r2);
    EXPECT_NEAR(rr.h, realRef.h, 1e-4);
    EXPECT_NEAR(rr.c, realRef.c, 1e-5);
  }
  // The determinant is 1*4 - 2*2 = 0. Inverting such a matrix gives the identity instead of
  // dividing by zero.
  ASRealMatrix singular{1, 2, 2, 4, 5, 6}, out;
  ASRealMatrixInvert(&out, &singular);
  const ASRealMatrix identity{1, 0, 0, 1, 0, 0};
  EXPECT_TRUE(ASRealMatrixEqual(&out, &identity));
}

TEST(Matrix, RotationAboutPointKeepsThePoint) {
  ASRealMatrix m;
  // Doubles and turns by 90 degrees around (10, 20), so that point must stay put.
  ASRealMatrixAboutPoint(&m, 10, 20, 2, 90);
  ASRealPoint p{10, 20};
  ASRealMatrixTransformPoint(&p, &m, &p);
  EXPECT_NEAR(p.h, 10, 1e-4);
  EXPECT_NEAR(p.v, 20, 1e-4);
  // One unit to the right of the center turns to point along v and doubles, ending at (10, 22).
  ASRealPoint q{11, 20};
  ASRealMatrixTransformPoint(&q, &m, &q);
  EXPECT_NEAR(q.h, 10, 1e-4);
  EXPECT_NEAR(q.v, 22, 1e-4);
  ASRealPoint back;
  // The inverse transform takes the mapped point back to its start without a separately inverted
  // matrix.
  ASRealMatrixInvTransformPoint(&back, &m, &q);
  EXPECT_NEAR(back.h, 11, 1e-4);
}

// The rotation comes first: a point turns about the origin, then goes through the matrix.
TEST(Matrix, PreRotationRotatesBeforeTheMatrix) {
  const ASRealMatrix scaleMove{2, 0, 0, 3, 10, 20};
  ASRealMatrix m;
  ASRealMatrixPreRotate(&scaleMove, &m, 90);
  ASRealPoint p{1, 0};
  ASRealMatrixTransformPoint(&p, &m, &p);
  // (1, 0) turns to (0, 1), then scales to (0, 3) and moves to (10, 23).
  EXPECT_NEAR(p.h, 10, 1e-5);
  EXPECT_NEAR(p.v, 23, 1e-5);
  // In place, and the same as the double-precision rotation up to single precision.
  ASRealMatrix same = scaleMove, reference;
  // Source and destination are the same matrix, so the old elements must be read before they are
  // overwritten.
  ASRealMatrixPreRotate(&same, &same, 30);
  ASRealMatrixRotate(&reference, &scaleMove, 30);
  const float got[] = {same.a, same.b, same.c, same.d, same.h, same.v};
  const float want[] = {reference.a, reference.b, reference.c,
                        reference.d, reference.h, reference.v};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
}

// Exact IEEE comparison: signed zeros are equal, NaN is not even equal to itself, and the
// first element that differs decides whatever follows it.
TEST(Matrix, EqualityIsExactFloatComparison) {
  const float nan = std::nanf("");
  // The last pair differs by a single step between neighboring floats near 5, which is enough to
  // make them unequal.
  struct Case {
    ASRealMatrix m1, m2;
    ASBool equal;
  };
  const Case cases[] = {
      {{1, 0, 0, 1, 0, 0}, {1, -0.0f, -0.0f, 1, 0, -0.0f}, 1},
      {{1, nan, 0, 1, 0, 0}, {1, nan, 0, 1, 0, 0}, 0},
      {{2, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}, 0},
      {{2, nan, 0, 1, 0, 0}, {1, nan, 0, 1, 0, 0}, 0},
      {{1, 0, 0, 1, 0, 5}, {1, 0, 0, 1, 0, 5.0000005f}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ASRealMatrixEqual(&c.m1, &c.m2), c.equal) << c.m1.a << " " << c.m2.v;
    // Swapping the operands must not change the answer, including where an element is NaN.
    EXPECT_EQ(ASRealMatrixEqual(&c.m2, &c.m1), c.equal);
  }
  const ASRealMatrix self{1, 0, 0, 1, nan, 0};
  // Passing the same pointer twice must not be taken as proof of equality.
  EXPECT_EQ(ASRealMatrixEqual(&self, &self), 0);
}

TEST(Rect, FixedAndFloatRectangles) {
  ASFixedRect empty;
  ASFixedRectFromRealRect(&empty, &kASRealRectEmpty);
  EXPECT_TRUE(ASFixedRectIsEmpty(&empty));
  // The fields are left, top, right and bottom, with top the larger value because v grows upward.
  ASFixedRect a{0, F(10), F(10), 0}, b{F(10), F(20), F(20), F(10)}, out;
  EXPECT_TRUE(ASFixedRectsOverlap(&a, &b));  // shared corner touches
  // The common corner at (10, 10) counts as overlap but has no area, so the intersection is
  // reported as empty.
  EXPECT_FALSE(ASFixedRectIntersect(&out, &a, &b));
  ASFixedRectUnion(&out, &a, &b);
  EXPECT_EQ(out.right, F(20));
  EXPECT_EQ(out.bottom, 0);
  ASFixedRect inner{F(1), F(9), F(9), F(1)};
  EXPECT_TRUE(ASFixedRectStrictlyInRect(&inner, &a));
  EXPECT_TRUE(ASFixedRectInRect(&a, &a));
  // The strict test needs space on every side, so a rectangle is inside itself but not strictly
  // inside.
  EXPECT_FALSE(ASFixedRectStrictlyInRect(&a, &a));
  ASShortRect s;
  ASFixedRect r{F(1.5), F(3.49), F(-2.5), F(-0.5)};
  // Halves round upward, not away from zero: 1.5 becomes 2, but -2.5 becomes -2 and -0.5 becomes
  // 0.
  ASFixedRectToShortRect(&r, &s);
  EXPECT_EQ(s.left, 2);
  EXPECT_EQ(s.top, 3);
  EXPECT_EQ(s.right, -2);
  EXPECT_EQ(s.bottom, 0);

  ASRealRect u;
  ASRealRect ra{0, 0, 1, 1};
  // The empty rectangle adds nothing to a union, so the other one comes back unchanged.
  ASRealRectUnion(&u, &ra, &kASRealRectEmpty);
  EXPECT_TRUE(ASRealRectEqual(&u, &ra));
  ASRealRectIntersect(&u, &ra, &kASRealRectEmpty);
  // An intersection with nothing in common shows itself as inverted edges.
  EXPECT_TRUE(ASRealRectIsInverted(&u));
  ASRealRect rb{1, 1, 2, 2};
  // Sharing only the corner (1, 1) is enough not to be disjoint.
  EXPECT_FALSE(ASRealRectsDisjoint(&ra, &rb));
  ASRealMatrix rot{0, 1, -1, 0, 0, 0};
  // The quarter turn maps (x, y) to (-y, x), which would leave the edges in the wrong order unless
  // they are sorted again; x0 must be the smaller one.
  ASRealMatrixTransformRect(&u, &ra, &rot);
  EXPECT_FLOAT_EQ(u.x0, -1);
  EXPECT_FLOAT_EQ(u.x1, 0);
}

TEST(Quad, SegmentsAndContainment) {
  ASIntPoint a1{0, 0}, a2{10, 10}, b1{0, 10}, b2{10, 0}, at{};
  // Returns 1 for a real crossing and stores the point, here (5, 5).
  EXPECT_EQ(ASSegmentsIntersect(&a1, &a2, &b1, &b2, &at), 1);
  EXPECT_EQ(at.h, 5);
  ASIntPoint c1{0, 1}, c2{10, 11};
  EXPECT_EQ(ASSegmentsIntersect(&a1, &a2, &c1, &c2, &at), 2);  // parallel, boxes overlap
  ASIntPoint d1{20, 0}, d2{30, 0};
  // The bounding boxes are apart, so there is no contact.
  EXPECT_EQ(ASSegmentsIntersect(&a1, &a2, &d1, &d2, &at), 0);

  ASFixedRect r{0, F(10), F(10), 0};
  ASFixedQuad q;
  ASFixedRectToQuad(&r, &q);
  // Points on the border count as inside, as (0, 5) and (5, 10) show; half a unit beyond it does
  // not.
  const struct {
    double h, v;
    bool inside;
  } points[] = {{5, 5, true},   {0, 5, true},    {5, 10, true},
                {11, 5, false}, {-1, -1, false}, {5, 10.5, false}};
  for (const auto& p : points) {
    ASFixedPoint fp{F(p.h), F(p.v)};
    EXPECT_EQ(ASFixedPointInQuad(&fp, &q), p.inside) << p.h << "," << p.v;
  }
  ASFixedRect inner{F(2), F(8), F(8), F(2)}, far{F(20), F(30), F(30), F(20)};
  ASFixedQuad qi, qf;
  ASFixedRectToQuad(&inner, &qi);
  ASFixedRectToQuad(&far, &qf);
  // Comparing sides alone would miss this case, so the overlap test must also check whether one
  // quad holds the other.
  EXPECT_TRUE(ASFixedQuadsOverlap(&q, &qi));  // containment without crossing sides
  EXPECT_FALSE(ASFixedQuadsOverlap(&q, &qf));
  // Runs from outside to the center, so it crosses the left side only and ends inside.
  const ASFixedPoint seg[2] = {{F(-5), F(5)}, {F(5), F(5)}};
  EXPECT_TRUE(ASFixedQuadCrossesSegment(seg, &q));
}

}  // namespace
