// Fixed-point arithmetic, conversions and range-checked conversions.
#include "support/core/as_fixed.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace {

// Saturates instead of wrapping, so a result beyond 32 bits becomes the infinity of its sign.
ASFixed Clamp(ASInt64 x) {
  if (x > 0x7FFFFFFF) return fixedPositiveInfinity;
  if (x < -0x80000000LL) return fixedNegativeInfinity;
  return static_cast<ASFixed>(x);
}

// Wrapping 32-bit arithmetic, as the matrix routines sum their products.
ASFixed WrapMul(ASInt32 a, ASInt32 b) {
  // Multiplies as unsigned because signed overflow is undefined; the low 32 bits are the same.
  return static_cast<ASFixed>(static_cast<ASUns32>(a) * static_cast<ASUns32>(b));
}
ASFixed WrapNeg(ASFixed a) { return static_cast<ASFixed>(0u - static_cast<ASUns32>(a)); }

// Rounds half away from zero and saturates; NaN gives 0.
ASFixed RoundToFixed(double scaled) {
  // NaN would fail both range tests below and reach the integer cast, which is undefined for it.
  if (std::isnan(scaled)) return 0;
  const double r = std::round(scaled);
  // The limits are tested after rounding, since 2147483647.5 rounds up to 2147483648 and no longer
  // fits.
  if (r >= 2147483648.0) return fixedPositiveInfinity;
  if (r < -2147483648.0) return fixedNegativeInfinity;
  return static_cast<ASFixed>(r);
}

[[noreturn]] void Overflow() { ASRaise(kASErrOverflow); }

// Powers of two are exact as doubles while 2^63 - 1 and 2^64 - 1 are not, so the upper tests use a
// strict "less than" against these.
constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
// Slightly above the largest float, but close enough that the cast still rounds to that float.
constexpr double kFloatMax = 3.4028235e38;

}  // namespace

ASFixed ASFixedAdd(ASFixed a, ASFixed b) {
  // Infinities absorb the other operand, and the positive one wins when both signs meet.
  if (a == fixedPositiveInfinity || b == fixedPositiveInfinity) return fixedPositiveInfinity;
  if (a == fixedNegativeInfinity || b == fixedNegativeInfinity) return fixedNegativeInfinity;
  return Clamp(static_cast<ASInt64>(a) + b);
}

ASFixed ASFixedMul(ASFixed a, ASFixed b) {
  const ASInt64 product = static_cast<ASInt64>(a) * b;
  const ASUns64 magnitude =
      product < 0 ? 0ull - static_cast<ASUns64>(product) : static_cast<ASUns64>(product);
  // Rounds on the magnitude so that halves go away from zero for both signs. Raw 3 times raw
  // -0x8000 is -98304; (98304 + 32768) >> 16 = 2, so the result is -2. The product is at most 2^62
  // in size and cannot overflow.
  const ASUns64 rounded = (magnitude + 0x8000) >> 16;
  return Clamp(product < 0 ? -static_cast<ASInt64>(rounded) : static_cast<ASInt64>(rounded));
}

ASFixed ASFixedMulFast(ASFixed a, ASFixed b) {
  if (a == fixedOne) return b;
  if (b == fixedOne) return a;
  if (a == -fixedOne) return WrapNeg(b);
  if (b == -fixedOne) return WrapNeg(a);
  if (a == 0 || b == 0) return 0;
  const bool aWhole = (a & 0xFFFF) == 0;
  const bool bWhole = (b & 0xFFFF) == 0;
  if (aWhole && bWhole) {
    // Whole parts are at most 32768 in size, so their product fits 32 bits. Too large a product
    // gives 32767.0 here, not fixedPositiveInfinity.
    const ASInt32 product = (a >> 16) * (b >> 16);
    if (product > 32767) return 0x7FFF0000;
    if (product < -32768) return fixedNegativeInfinity;
    return static_cast<ASFixed>(static_cast<ASUns32>(product) << 16);
  }
  // With one whole operand the product is exact and needs no rounding, but it wraps where
  // ASFixedMul saturates: 300.5 * 200 = 60100 comes out as 60100 - 65536 = -5436.
  if (aWhole) return WrapMul(b, a >> 16);
  if (bWhole) return WrapMul(a, b >> 16);
  return ASFixedMul(a, b);
}

ASFixed ASFixedDiv(ASFixed a, ASFixed b) {
  // The sign of a picks the infinity, and 0 / 0 counts as positive.
  if (b == 0) return a < 0 ? fixedNegativeInfinity : fixedPositiveInfinity;
  const ASUns64 n = static_cast<ASUns64>(std::llabs(static_cast<ASInt64>(a))) << 16;
  const ASUns64 d = static_cast<ASUns64>(std::llabs(static_cast<ASInt64>(b)));
  // Adding half a divisor rounds to nearest. For raw 1 divided by 2.0, n = 65536 and d = 131072,
  // so q = 262144 / 262144 = 1. The operands are widened before taking absolute values because the
  // lowest 32-bit value has no positive counterpart.
  const ASUns64 q = (2 * n + d) / (2 * d);
  const bool negative = (a < 0) != (b < 0);
  if (q > 0x80000000ull) return negative ? fixedNegativeInfinity : fixedPositiveInfinity;
  return Clamp(negative ? -static_cast<ASInt64>(q) : static_cast<ASInt64>(q));
}

ASFixed ASFixedFromIntRatio(ASInt32 a, ASInt32 b) {
  const ASInt16 divisor = static_cast<ASInt16>(b);
  if (divisor == 0) return a < 0 ? fixedNegativeInfinity : fixedPositiveInfinity;
  // Truncates toward zero, unlike ASFixedDiv: 2 / 3 gives raw 43690 here, where ASFixedDiv rounds
  // to 43691.
  return Clamp(static_cast<ASInt64>(a) * 65536 / divisor);
}

ASFixed ASFixedSqrt(ASFixed a) {
  // The sign of a is ignored. The extra 16 bits keep the root in fixed point: 2.0 is raw 131072,
  // shifted to 2^33, whose root is 92681, about 1.4142.
  const ASUns64 magnitude = static_cast<ASUns64>(std::llabs(static_cast<ASInt64>(a))) << 16;
  // The floating-point root is only a first estimate; the two loops move it to the exact integer
  // floor.
  ASUns64 root = static_cast<ASUns64>(std::sqrt(static_cast<double>(magnitude)));
  while (root * root > magnitude) --root;
  while ((root + 1) * (root + 1) <= magnitude) ++root;
  if (root >= 0x80000000ull) return fixedPositiveInfinity;  // root of 32,768 or more
  return static_cast<ASFixed>(root);
}

ASFixed ASFixedHypot(ASFixed a, ASFixed b) {
  // With one leg zero the length is the other leg, capped because the size of the lowest fixed
  // value does not fit.
  if (a == 0)
    return static_cast<ASFixed>(std::min<ASInt64>(std::llabs(static_cast<ASInt64>(b)), 0x7FFFFFFF));
  if (b == 0)
    return static_cast<ASFixed>(std::min<ASInt64>(std::llabs(static_cast<ASInt64>(a)), 0x7FFFFFFF));
  const ASFixed sum = ASFixedAdd(ASFixedMul(a, a), ASFixedMul(b, b));
  if (sum != fixedPositiveInfinity) return ASFixedSqrt(sum);
  // Reached when the squares saturate although the length may fit: legs 300 and 400 overflow at
  // 90000, yet the result is 500. Both legs are raw values, so the length needs no further
  // scaling.
  const double length = std::hypot(static_cast<double>(a), static_cast<double>(b));
  if (length >= 32767.99998 * 65536.0) return fixedPositiveInfinity;
  return RoundToFixed(length);
}

// ---- Conversions ------------------------------------------------------------

ASReal ASFixedToFloat(ASFixed a) { return static_cast<ASReal>(a / 65536.0); }
double ASFixedToDouble(ASFixed a) { return a / 65536.0; }

ASFixed ASFloatToFixed(double x) {
  // Narrowing to float first discards digits that ASDoubleToFixedRound keeps: 1000.00002 becomes
  // 1000.0 and raw 65536000, against 65536001 there.
  const float f = static_cast<float>(x);
  return RoundToFixed(static_cast<double>(f) * 65536.0);
}

ASFixed ASDoubleToFixedRound(double x) { return RoundToFixed(x * 65536.0); }

void ASFixedPointsToReal(const ASFixedPoint* points, ASUns32 count, ASRealPoint* out) {
  for (ASUns32 i = 0; i < count; ++i)
    out[i] = ASRealPoint{ASFixedToFloat(points[i].h), ASFixedToFloat(points[i].v)};
}

void ASRealPointsToFixed(ASUns32 count, const ASRealPoint* points, ASFixedPoint* out) {
  // A coordinate out of range raises partway through, with the earlier points already written.
  for (ASUns32 i = 0; i < count; ++i)
    out[i] = ASFixedPoint{ASFloatToFixedChecked(points[i].h), ASFloatToFixedChecked(points[i].v)};
}

ASUns8 ASUns8Checked(ASUns32 x) {
  if (x > 0xFF) Overflow();
  return static_cast<ASUns8>(x);
}

ASInt16 ASInt16Checked(ASInt32 x) {
  if (x < -32768 || x > 32767) Overflow();
  return static_cast<ASInt16>(x);
}

ASInt16 ASInt16FromUns32Checked(ASUns32 x) {
  // The limit is that of the signed result, not 0xFFFF, so larger values cannot turn negative.
  if (x > 32767) Overflow();
  return static_cast<ASInt16>(x);
}

ASInt32 ASInt32FromUns64Checked(ASUns64 x) {
  if (x > 0x7FFFFFFFull) Overflow();
  return static_cast<ASInt32>(x);
}

ASInt32 ASInt32FromInt64Checked(ASInt64 x) {
  if (x < INT32_MIN || x > INT32_MAX) Overflow();
  return static_cast<ASInt32>(x);
}

ASInt32 ASInt32FromDoubleChecked(double x) {
  const double t = std::trunc(x);
  // The fraction is dropped before the test, so 2147483647.9 is accepted as 2147483647. The
  // negated condition makes NaN raise as well.
  if (!(t >= -kTwo31 && t < kTwo31)) Overflow();
  return static_cast<ASInt32>(t);
}

ASUns32 ASUns32FromInt32Checked(ASInt32 x) {
  if (x < 0) Overflow();
  return static_cast<ASUns32>(x);
}

ASUns32 ASUns32FromUns64Checked(ASUns64 x) {
  if (x > 0xFFFFFFFFull) Overflow();
  return static_cast<ASUns32>(x);
}

ASUns32 ASUns32FromDoubleChecked(double x) {
  const double t = std::trunc(x);
  // -0.5 truncates to negative zero, which passes and gives 0; -1 raises.
  if (!(t >= 0 && t < kTwo32)) Overflow();
  return static_cast<ASUns32>(t);
}

// 2^63 itself does not fit a signed 64-bit value, so it raises too.
ASInt64 ASInt64FromDoubleChecked(double x) {
  const double t = std::trunc(x);
  if (!(t >= -kTwo63 && t < kTwo63)) Overflow();
  return static_cast<ASInt64>(t);
}

ASUns64 ASUns64FromInt64Checked(ASInt64 x) {
  if (x < 0) Overflow();
  return static_cast<ASUns64>(x);
}

ASUns64 ASUns64FromDoubleChecked(double x) {
  const double t = std::trunc(x);
  if (!(t >= 0 && t < kTwo64)) Overflow();
  return static_cast<ASUns64>(t);
}

ASFixed ASFixedFromInt32Checked(ASInt32 x) {
  if (x < -32768 || x > 32767) Overflow();
  // Shifts as unsigned to keep the bit pattern of negative numbers: -1 becomes 0xFFFF0000.
  return static_cast<ASFixed>(static_cast<ASUns32>(x) << 16);
}

ASFixed ASFixedFromInt64Checked(ASInt64 x) {
  if (x < -32768 || x > 32767) Overflow();
  return static_cast<ASFixed>(static_cast<ASUns32>(x) << 16);
}

ASFixed ASFloatToFixedChecked(double x) {
  // 32768.0 is let through and saturates in RoundToFixed, because the largest fixed value reads as
  // 32768.0 once rounded to float.
  if (!(x >= -32768.0 && x <= 32768.0)) Overflow();
  return RoundToFixed(x * 65536.0);
}

// Has nothing to reject, as any 64-bit integer lies within float range; large values only lose
// precision.
float ASFloatFromInt64Checked(ASInt64 x) { return static_cast<float>(x); }

float ASDoubleToFloatChecked(double x) {
  if (!(x >= -kFloatMax && x <= kFloatMax)) Overflow();
  return static_cast<float>(x);
}

ASInt32 ASInt32RoundChecked(double x) {
  if (x == 0) return 0;
  const double r = std::round(x);
  if (r >= -kTwo31 && r < kTwo31) return static_cast<ASInt32>(r);
  // Accepts what rounds just past the limits: 2147483647.5 rounds to 2^31 but returns INT32_MAX,
  // and -2147483648.5 returns INT32_MIN. Anything further out, and NaN, falls through to Overflow.
  if (x > 0 && x <= 2147483647.5) return INT32_MAX;
  if (x < 0 && x >= -2147483648.5) return INT32_MIN;
  Overflow();
}

ASInt64 ASInt64RoundChecked(double x) {
  if (x == 0) return 0;
  const double r = std::round(x);
  // NaN fails both comparisons and so raises.
  if (r >= -kTwo63 && r < kTwo63) return static_cast<ASInt64>(r);
  // No double lies between the last representable values and the limits + 0.5.
  Overflow();
}
