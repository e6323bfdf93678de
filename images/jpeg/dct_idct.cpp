// The scaled 8x8 inverse DCT: inputs carry the 1/(c_u c_v) factors at scale 2^15, outputs are
// taken at scale 2^18 after a bias for the level shift and rounding.
#include <emmintrin.h>

#include <cstring>

#include "images/jpeg/dct_codec.h"

namespace {

// This is 128.5 * 2^18: 0x2000000 is the level shift of 128 and 0x20000 is half an output step for
// rounding. Added once to the DC coefficient, it reaches all 64 samples unscaled, because DC
// passes through both 1-D passes by additions alone. A block of zeros ends as 0x2020000 >> 18 =
// 128.
constexpr uint32_t kBias = 0x2020000;

// The four multipliers: cos(pi/4), sqrt2 cos(pi/8), sqrt2 cos(3pi/8), cos(3pi/8).
constexpr float kC4 = 0.70703125f;
constexpr float kR2C2 = 1.306640625f;
constexpr float kR2C6 = 0.5411376953125f;
constexpr float kC6 = 0.3826904296875f;

// Plain arithmetic wraps like the SIMD lanes do, so damaged coefficients cannot overflow.
inline int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// The multipliers in fixed point: 181 / 256, 669 / 512, 4433 / 8192, 3135 / 8192.
inline int32_t MulC4(int32_t x) { return static_cast<int32_t>((int64_t{x} * 181) >> 8); }
// The 64-bit product cannot overflow, and the shift rounds down: MulR2C2(-1) is -669 >> 9 = -2,
// where the truncating SSE2 product gives -1.
inline int32_t MulR2C2(int32_t x) { return static_cast<int32_t>((int64_t{x} * 669) >> 9); }
inline int32_t MulR2C6(int32_t x) { return static_cast<int32_t>((int64_t{x} * 4433) >> 13); }
inline int32_t MulC6(int32_t x) { return static_cast<int32_t>((int64_t{x} * 3135) >> 13); }

// One 8-point transform over in[0], in[step], ... into out likewise: the forward AA&N flow graph
// run backwards, which takes inputs divided by c_u.
inline void Idct1D(const int32_t* in, int step, int32_t* out, int ostep) {
  const int32_t z0 = in[0], z1 = in[step], z2 = in[2 * step], z3 = in[3 * step];
  const int32_t z4 = in[4 * step], z5 = in[5 * step], z6 = in[6 * step], z7 = in[7 * step];
  // Even part.
  const int32_t a10 = Add(z0, z4), a11 = Sub(z0, z4);
  const int32_t m = MulC4(Sub(z2, z6));
  const int32_t a13 = Add(Add(z2, z6), m);
  const int32_t e0 = Add(a10, a13), e3 = Sub(a10, a13);
  const int32_t e1 = Add(a11, m), e2 = Sub(a11, m);
  // Odd part.
  const int32_t b13 = Add(z5, z3), b2 = Sub(z5, z3);
  const int32_t b11 = Add(z1, z7), b4 = Sub(z1, z7);
  const int32_t t7 = Add(b11, b13);
  const int32_t o11 = MulC4(Sub(b11, b13));
  // Sharing t makes the pi/8 rotation with three multiplications instead of four: o12 is about
  // 0.924 * b4 - 0.383 * b2, and o10 about 0.924 * b2 + 0.383 * b4.
  const int32_t t = MulC6(Add(b4, b2));
  const int32_t o12 = Sub(MulR2C2(b4), t);
  const int32_t o10 = Add(MulR2C6(b2), t);
  const int32_t o4 = o10, o5 = Add(o10, o11), o6 = Add(o11, o12), o7 = Add(t7, o12);
  // Samples k and 7 - k are the sum and difference of the same even and odd halves. With only
  // in[0] = v nonzero, the even terms are all v and the odd terms all 0, so the eight outputs
  // equal v; the shortcuts in IdctPlain rely on this.
  out[0] = Add(e0, o7);
  out[7 * ostep] = Sub(e0, o7);
  out[1 * ostep] = Add(e1, o6);
  out[6 * ostep] = Sub(e1, o6);
  out[2 * ostep] = Add(e2, o5);
  out[5 * ostep] = Sub(e2, o5);
  out[3 * ostep] = Add(e3, o4);
  out[4 * ostep] = Sub(e3, o4);
}

inline uint8_t Output(int32_t x) {
  if (x < 0) return 0;
  // 1 << 26 is 256 * 2^18, so clamping happens before the shift and the cast only sees 0 to 255.
  if (x >= (1 << 26)) return 255;
  return static_cast<uint8_t>(x >> 18);
}

// Columns first, then rows, with ws between them. ext must bound the nonzero coefficients: columns
// past maxCol are taken as zero without a look, and rows past maxRow are not checked when a column
// is tested for DC only.
void IdctPlain(int32_t* a, uint8_t* out, uint32_t stride, DCTExtents ext) {
  a[0] = Add(a[0], static_cast<int32_t>(kBias));
  if (ext.maxRow == 0 && ext.maxCol == 0) {
    const uint8_t v = Output(a[0]);
    for (int y = 0; y < 8; ++y) std::memset(out + y * stride, v, 8);
    return;
  }
  int32_t ws[64];
  for (int x = 0; x < 8; ++x) {
    // The row pass reads all eight columns of ws, so the skipped ones still have to be cleared.
    if (x > ext.maxCol) {
      for (int y = 0; y < 8; ++y) ws[y * 8 + x] = 0;
      continue;
    }
    bool dcOnly = true;
    for (int y = 1; y <= ext.maxRow && dcOnly; ++y) dcOnly = a[y * 8 + x] == 0;
    if (dcOnly) {
      for (int y = 0; y < 8; ++y) ws[y * 8 + x] = a[x];
      continue;
    }
    Idct1D(a + x, 8, ws + x, 8);
  }
  for (int y = 0; y < 8; ++y) {
    uint8_t* o = out + y * stride;
    if (ext.maxCol == 0) {
      std::memset(o, Output(ws[y * 8]), 8);  // only the first column is nonzero
      continue;
    }
    int32_t row[8];
    Idct1D(ws + y * 8, 1, row, 1);
    for (int x = 0; x < 8; ++x) o[x] = Output(row[x]);
  }
}

// ---- SSE2: four lanes, products in single precision truncated toward zero ----

inline __m128i MulF(__m128i x, float k) {
  // The conversion to float keeps 24 significant bits, so larger inputs are rounded before the
  // multiplication.
  return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(x), _mm_set1_ps(k)));
}

// Same flow graph as Idct1D, run on four columns at once, one per lane. All inputs are loaded
// before the first store, so v can be overwritten in place.
inline void Idct1DSse(__m128i* v) {
  const __m128i z0 = v[0], z1 = v[1], z2 = v[2], z3 = v[3];
  const __m128i z4 = v[4], z5 = v[5], z6 = v[6], z7 = v[7];
  const __m128i a10 = _mm_add_epi32(z0, z4), a11 = _mm_sub_epi32(z0, z4);
  const __m128i m = MulF(_mm_sub_epi32(z2, z6), kC4);
  const __m128i a13 = _mm_add_epi32(_mm_add_epi32(z2, z6), m);
  const __m128i e0 = _mm_add_epi32(a10, a13), e3 = _mm_sub_epi32(a10, a13);
  const __m128i e1 = _mm_add_epi32(a11, m), e2 = _mm_sub_epi32(a11, m);
  const __m128i b13 = _mm_add_epi32(z5, z3), b2 = _mm_sub_epi32(z5, z3);
  const __m128i b11 = _mm_add_epi32(z1, z7), b4 = _mm_sub_epi32(z1, z7);
  const __m128i t7 = _mm_add_epi32(b11, b13);
  const __m128i o11 = MulF(_mm_sub_epi32(b11, b13), kC4);
  const __m128i t = MulF(_mm_add_epi32(b4, b2), kC6);
  const __m128i o12 = _mm_sub_epi32(MulF(b4, kR2C2), t);
  const __m128i o10 = _mm_add_epi32(MulF(b2, kR2C6), t);
  const __m128i o5 = _mm_add_epi32(o10, o11), o6 = _mm_add_epi32(o11, o12);
  const __m128i o7 = _mm_add_epi32(t7, o12);
  v[0] = _mm_add_epi32(e0, o7);
  v[7] = _mm_sub_epi32(e0, o7);
  v[1] = _mm_add_epi32(e1, o6);
  v[6] = _mm_sub_epi32(e1, o6);
  v[2] = _mm_add_epi32(e2, o5);
  v[5] = _mm_sub_epi32(e2, o5);
  v[3] = _mm_add_epi32(e3, o10);
  v[4] = _mm_sub_epi32(e3, o10);
}

inline void Transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t1);
  r1 = _mm_unpackhi_epi64(t0, t1);
  r2 = _mm_unpacklo_epi64(t2, t3);
  r3 = _mm_unpackhi_epi64(t2, t3);
}

// Transposes the 8x8 matrix held as left halves l[0..7] and right halves r[0..7].
inline void Transpose8(__m128i* l, __m128i* r) {
  Transpose4(l[0], l[1], l[2], l[3]);
  Transpose4(l[4], l[5], l[6], l[7]);
  Transpose4(r[0], r[1], r[2], r[3]);
  Transpose4(r[4], r[5], r[6], r[7]);
  // The quadrants are already transposed in themselves; swapping the upper right with the lower
  // left completes the 8x8 transpose.
  for (int i = 0; i < 4; ++i) {
    const __m128i t = r[i];
    r[i] = l[i + 4];
    l[i + 4] = t;
  }
}

// Transforms the full block whatever its extents, and like the plain path adds the bias to a[0] in
// place.
void IdctSse2(int32_t* a, uint8_t* out, uint32_t stride) {
  a[0] = Add(a[0], static_cast<int32_t>(kBias));
  __m128i l[8], r[8];
  for (int y = 0; y < 8; ++y) {
    l[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * y));
    r[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * y + 4));
  }
  Idct1DSse(l);
  Idct1DSse(r);
  // Idct1DSse only works down columns, so the rows are turned into columns for the second pass and
  // turned back afterwards.
  Transpose8(l, r);
  Idct1DSse(l);
  Idct1DSse(r);
  Transpose8(l, r);
  for (int y = 0; y < 8; ++y) {
    const __m128i lo = _mm_srai_epi32(l[y], 18);
    const __m128i hi = _mm_srai_epi32(r[y], 18);
    // After the shift a lane lies within -8192 to 8191 and fits 16 bits; the unsigned pack below
    // then clamps to 0 to 255, as Output does.
    const __m128i words = _mm_packs_epi32(lo, hi);
    const __m128i bytes = _mm_packus_epi16(words, words);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * stride), bytes);
  }
}

}  // namespace

// Any nonzero simd selects SSE2, and extents matters only to the plain path. Both paths change
// array[0], so a block must be reloaded before it is transformed again.
void DCTIdct(int32_t* array, uint8_t* out, uint32_t stride, DCTExtents extents, int simd) {
  if (simd != 0) {
    IdctSse2(array, out, stride);
  } else {
    IdctPlain(array, out, stride, extents);
  }
}
