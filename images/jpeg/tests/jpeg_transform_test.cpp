// The scaled inverse DCT: dequantisation scale, accuracy against a double-precision transform,
// clamping, on both the plain and the SSE2 path.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "jpeg_test_util.h"

namespace {

// Fills the working array as dequantisation does with Q = 1: natural order, scaled by S(u, v).
void Dequantise(const int coefs[64], int32_t a[68]) {
  for (int i = 0; i < 68; ++i) a[i] = 0;
  for (int k = 0; k < 64; ++k) {
    a[kDCTNatural[k]] = coefs[kDCTNatural[k]] * static_cast<int32_t>(DCTIdctScale(k));
  }
}

// The inverse DCT of T.81 A.3.3 in double precision, level-shifted; coefs in natural order.
double Reference(const int coefs[64], int x, int y) {
  const double pi = std::acos(-1.0);
  double sum = 0;
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      const double cu = u == 0 ? std::sqrt(0.5) : 1.0, cv = v == 0 ? std::sqrt(0.5) : 1.0;
      sum += cu * cv * coefs[v * 8 + u] * std::cos((2 * x + 1) * u * pi / 16) *
             std::cos((2 * y + 1) * v * pi / 16);
    }
  }
  return sum / 4 + 128;
}

DCTExtents ExtentsOf(const int coefs[64]) {
  DCTExtents e{0, 0};
  for (int n = 0; n < 64; ++n) {
    if (coefs[n] == 0) continue;
    if (n / 8 > e.maxRow) e.maxRow = n / 8;
    if (n % 8 > e.maxCol) e.maxCol = n % 8;
  }
  return e;
}

TEST(JpegTransform, ScaleFoldsTheCosineFactors) {
  EXPECT_EQ(DCTIdctScale(0), 32768u);
  EXPECT_EQ(DCTIdctScale(63), 430476u);         // zigzag 63 is (7, 7)
  EXPECT_EQ(DCTIdctScale(1), DCTIdctScale(2));  // (0, 1) and (1, 0)
}

TEST(JpegTransform, RandomBlocksWithinOneOfDoublePrecision) {
  std::mt19937 rng(12345);
  for (int simd : {0, 1}) {
    int worst = 0;
    for (int trial = 0; trial < 400; ++trial) {
      int coefs[64] = {};
      // Sparse blocks exercise the reduced variants of the plain path.
      const int used = 1 + static_cast<int>(rng() % 64);
      for (int n = 0; n < 64; ++n) {
        if (static_cast<int>(rng() % 64) >= used) continue;
        const int range = n == 0 ? 600 : 200 / (1 + n / 16);
        coefs[n] = static_cast<int>(rng() % (2 * range + 1)) - range;
      }
      alignas(16) int32_t a[68];
      Dequantise(coefs, a);
      uint8_t out[8 * 8];
      DCTIdct(a, out, 8, ExtentsOf(coefs), simd);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          const double ref = std::fmin(255, std::fmax(0, Reference(coefs, x, y)));
          const int d = static_cast<int>(std::ceil(std::fabs(out[y * 8 + x] - ref) - 0.5));
          if (d > worst) worst = d;
        }
      }
    }
    EXPECT_LE(worst, 1) << (simd ? "sse2" : "plain");
  }
}

// A DC-only block gives 64 samples of floor(DC Q0 / 8 + 128.5), clamped to 0-255.
TEST(JpegTransform, DcOnlyBlocksRoundAndClamp) {
  for (int simd : {0, 1}) {
    for (int dc = -1400; dc <= 1400; dc += 7) {
      for (int q : {1, 3, 16}) {
        alignas(16) int32_t a[68] = {};
        a[0] = dc * q * 32768;
        uint8_t out[64];
        DCTIdct(a, out, 8, DCTExtents{0, 0}, simd);
        const int expect = static_cast<int>(std::floor(dc * q / 8.0 + 128.5));
        const int clamped = expect < 0 ? 0 : (expect > 255 ? 255 : expect);
        for (uint8_t v : out) ASSERT_EQ(v, clamped) << dc << " x " << q << (simd ? " sse2" : "");
      }
    }
    // Blocks that would give 300 and -20.
    for (const auto& [dc, expect] :
         {std::pair{(300 - 128) * 8, 255}, std::pair{(-20 - 128) * 8, 0}}) {
      alignas(16) int32_t a[68] = {};
      a[0] = dc * 32768;
      uint8_t out[64];
      DCTIdct(a, out, 8, DCTExtents{0, 0}, simd);
      for (uint8_t v : out) EXPECT_EQ(v, expect);
    }
  }
}

}  // namespace
