// Colour conversion through the packed tables, chroma upsampling and the rows of the fast paths.
#include <gtest/gtest.h>

#include <memory>

#include "jpeg_test_util.h"

namespace {

using namespace jpegtest;

// A codec record with only its colour tables, for conversions in isolation.
struct Tables {
  // The codec points into the arrays of this struct, so the struct must stay where it was built.
  std::unique_ptr<DCTCodec> codec = std::make_unique<DCTCodec>();
  int32_t cb[256], cr[256];
  explicit Tables(uint16_t transform) {
    codec->colorTransform = transform;
    codec->cbTable = cb;
    codec->crTable = cr;
    DCTBuildColorTables(codec.get());
  }
  std::array<int, 3> Convert(int y, int cb, int cr) const {
    uint8_t out[3];
    DCTConvertPixel(codec.get(), y, cb, cr, out);
    return {out[0], out[1], out[2]};
  }
};

TEST(JpegColor, YccToRgb) {
  const Tables t(1);
  // The red offset is 1.402 * 127 = 178, and 255 + 178 = 433 clamps to 255. The green share is
  // 90.7, rounded to 91, which leaves 164. Blue has neutral chroma and keeps 255.
  EXPECT_EQ(t.Convert(255, 128, 255), (std::array<int, 3>{255, 164, 255}));
  for (int y = 0; y < 256; ++y) EXPECT_EQ(t.Convert(y, 128, 128), (std::array<int, 3>{y, y, y}));
  // Against the JFIF equations, rounded, over a grid.
  for (int y = 0; y < 256; y += 15) {
    // Steps of 15 and 17 both land on 255, so the grid includes the extremes, where clamping
    // happens.
    for (int cb = 0; cb < 256; cb += 17) {
      for (int cr = 0; cr < 256; cr += 17) {
        const double r = y + 1.402 * (cr - 128),
                     g = y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128);
        const double b = y + 1.772 * (cb - 128);
        const auto got = t.Convert(y, cb, cr);
        const double want[3] = {r, g, b};
        for (int i = 0; i < 3; ++i) {
          const double clamped = want[i] < 0 ? 0 : (want[i] > 255 ? 255 : want[i]);
          // The tolerance of 1 allows for the fixed-point rounding of the tables.
          EXPECT_NEAR(got[i], clamped, 1.0) << y << " " << cb << " " << cr;
        }
      }
    }
  }
}

TEST(JpegColor, YcckToCmyk) {
  const Tables t(2);
  // The low parts hold -255, stored as 1793 modulo 2048; negating and masking gives 255. The green
  // sum holds +255 directly.
  EXPECT_EQ(t.Convert(0, 128, 128), (std::array<int, 3>{255, 255, 255}));
  const Tables rgb(1);
  for (int y = 0; y < 256; y += 5) {
    for (int c = 0; c < 256; c += 51) {
      // The chroma values run in opposite directions, so both tables are exercised with offsets of
      // either sign. Each ink should be the complement of the RGB colour.
      const auto cmy = t.Convert(y, c, 255 - c);
      const auto want = rgb.Convert(y, c, 255 - c);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(cmy[i], 255 - want[i], 1);
    }
  }
}

TEST(JpegColor, SlopeLimitedPairs) {
  // Halves round upwards, so rising and falling slopes are not mirror images: a step of 10 gives
  // (10 + 2) >> 2 = 3, while -10 gives (-10 + 2) >> 2 = -2. Hence 17, 23 against 22, 18.
  const struct {
    int p, x, n, first, second;
  } cases[] = {
      {10, 20, 30, 17, 23},  // rising: a quarter of the smaller step, rounded
      {10, 40, 20, 40, 40},  // a peak stays
      {30, 20, 10, 22, 18},  // falling: both steps negative
      {20, 20, 20, 20, 20}, {0, 100, 110, 95, 105},  // limited by the smaller step
  };
  for (const auto& c : cases) {
    int a = 0, b = 0;
    DCTSlopePair(c.p, c.x, c.n, &a, &b);
    EXPECT_EQ(a, c.first) << c.p << " " << c.x << " " << c.n;
    EXPECT_EQ(b, c.second) << c.p << " " << c.x << " " << c.n;
  }
}

// A hand-made frame of one MCU row: the fast paths give what the general path gives.
struct Frame {
  std::unique_ptr<DCTCodec> codec = std::make_unique<DCTCodec>();
  std::vector<uint8_t> planes[4];
  std::vector<uint8_t> row;
  int32_t cb[256], cr[256];
  // All vertical factors are 1, so the planes need only 8 lines and no row shares chroma with the
  // one above.
  Frame(int columns, const int (&h)[4], int components, uint16_t transform, uint8_t method) {
    DCTCodec* c = codec.get();
    c->columns = static_cast<uint16_t>(columns);
    c->rows = 8;
    c->components = static_cast<uint8_t>(components);
    c->colorTransform = transform;
    c->upsampleMethod = method;
    for (int i = 0; i < components; ++i) {
      c->comp[i].h = static_cast<uint8_t>(h[i]);
      c->comp[i].v = 1;
    }
    c->cbTable = cb;
    c->crTable = cr;
    // Built before the frame set-up settles the transform, so callers must pass a value that
    // set-up leaves alone: 0, 1 with three components or 2 with four.
    if (transform != 0) DCTBuildColorTables(c);
    DCTFrameSetup(c, 0);
    for (int i = 0; i < components; ++i) {
      // Sized after the frame set-up, which computes the width. The 16 extra bytes allow the
      // chroma read just past a line that path 1 makes.
      planes[i].resize(c->comp[i].width * 8 + 16);
      // The multipliers 37, 57, 77 and 97 are odd, so each plane runs through all 256 byte values
      // before repeating, and the planes differ from one another.
      for (size_t j = 0; j < planes[i].size(); ++j)
        planes[i][j] = static_cast<uint8_t>((j * (37 + 20 * i) + 11 * i) % 256);
      c->comp[i].samples = planes[i].data();
    }
    // The 64 spare bytes take the pixels written past an odd width to complete a pair.
    row.assign(static_cast<size_t>(c->rowBytes) + 64, 0);
    c->rowBuffer = row.data();
  }
  // A general request clears the fast path for good, so a frame used that way cannot go back. The
  // result is cut to rowBytes, which leaves the spare pixels out of comparisons.
  std::string Row(bool general) {
    if (general) codec->fastPath = 0;
    DCTBuildRow(codec.get(), 3, 0);
    return std::string(reinterpret_cast<const char*>(row.data()), codec->rowBytes);
  }
};

TEST(JpegColor, FastPathsAgreeWithTheGeneralPath) {
  const struct {
    int h[4];
    int components;
    uint16_t transform;
    int path;
  } cases[] = {
      {{2, 1, 1, 0}, 3, 0, 1},
      {{1, 1, 1, 0}, 3, 1, 2},
      {{2, 1, 1, 0}, 3, 1, 3},
      {{1, 1, 1, 1}, 4, 2, 4},
      {{2, 1, 1, 2}, 4, 2, 5},
      {{1, 1, 1, 2}, 4, 2, 0},  // black at full width alone: not a pixel-by-pixel layout
      {{2, 1, 1, 1}, 4, 2, 0},
  };
  for (const auto& t : cases) {
    // 15 columns end in the middle of a pair, 16 do not.
    for (int columns : {16, 15}) {
      SCOPED_TRACE(std::to_string(t.path) + " over " + std::to_string(columns));
      // Replication is the one method on which both sides can agree, because the general row
      // repeats half-width chroma whatever the method.
      Frame fast(columns, t.h, t.components, t.transform, kDCTUpsampleReplicate);
      EXPECT_EQ(fast.codec->fastPath, t.path);
      Frame general(columns, t.h, t.components, t.transform, kDCTUpsampleReplicate);
      EXPECT_EQ(fast.Row(false), general.Row(true));
    }
  }
}

TEST(JpegColor, BlackIsCopiedAndChromaUpsampledByTheMethod) {
  const int h[4] = {2, 1, 1, 2};
  // Eight columns use four chroma samples out of a line of eight.
  Frame f(8, h, 4, 2, kDCTUpsampleSlope);
  const std::string row = f.Row(false);
  const int line = 3;
  const DCTComponent* k = f.codec->comp;
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(static_cast<uint8_t>(row[4 * x + 3]), k[3].samples[line * k[3].width + x]);
  }
  // Path 1 with the slope-limited method: chroma pairs as DCTSlopePair gives them.
  const int h1[4] = {2, 1, 1, 0};
  Frame g(8, h1, 3, 0, kDCTUpsampleSlope);
  const std::string yuv = g.Row(false);
  const uint8_t* cb = g.codec->comp[1].samples + line * g.codec->comp[1].width;
  for (int i = 0; i < 4; ++i) {
    int a = 0, b = 0;
    // At i = 3 the right neighbour is cb[4], still inside the chroma line, and the same sample
    // path 1 uses after its last one.
    DCTSlopePair(i > 0 ? cb[i - 1] : cb[i], cb[i], cb[i + 1], &a, &b);
    // Each chroma sample yields two pixels of three bytes, so its two values sit at offsets 1 and
    // 4 of a 6-byte group.
    EXPECT_EQ(static_cast<uint8_t>(yuv[6 * i + 1]), a);
    EXPECT_EQ(static_cast<uint8_t>(yuv[6 * i + 4]), b);
  }
}

// 4:2:0 with the transform: the second line of each pair is the first plus the luminance step.
TEST(JpegColor, SecondLineOfAPairFollowsTheLuminance) {
  ThreadEnv env(true);
  const std::string jpeg = Cjpeg({"-quality", "90"}, MakePnm(40, 32, 3, 5));
  DecodeOptions raw;
  // Without the transform the decoder returns the upsampled YCC values, which serve as the input
  // for checking the RGB decode.
  raw.colorTransform = 0;
  const Decoded ycc = Decode(jpeg, raw);
  const Decoded rgb = Decode(jpeg);
  ASSERT_EQ(ycc.raised, 0u);
  ASSERT_EQ(rgb.raised, 0u);
  const Tables t(1);
  const size_t stride = 40 * 3;
  int shared = 0, converted = 0;
  for (size_t y = 0; y < 32; ++y) {
    // A colour clamped in the line above hides its true value: the line is converted whole.
    bool clampedAbove = false;
    // Repeats the check the row builder makes: any 0 or 255 in the line above an odd line rules
    // out sharing for the whole line.
    for (size_t i = 0; y % 2 == 1 && i < stride; ++i) {
      const auto v = static_cast<uint8_t>(rgb.pixels[(y - 1) * stride + i]);
      clampedAbove = clampedAbove || v == 0 || v == 255;
    }
    if (clampedAbove) ++converted;
    for (size_t x = 0; x < 40; ++x) {
      const size_t at = y * stride + 3 * x;
      const auto* p = reinterpret_cast<const uint8_t*>(ycc.pixels.data()) + at;
      const auto* q = reinterpret_cast<const uint8_t*>(rgb.pixels.data()) + at;
      // Even lines start a pair and are always converted in full, so they must match a direct
      // conversion pixel by pixel.
      if (y % 2 == 0 || clampedAbove) {
        EXPECT_EQ(t.Convert(p[0], p[1], p[2]), (std::array<int, 3>{q[0], q[1], q[2]}));
        continue;
      }
      // The luminance step from the line above, which all three colours should follow, limited to
      // 0..255.
      const int d = p[0] - p[-static_cast<long>(stride)];
      for (int i = 0; i < 3; ++i) {
        const int want = std::min(255, std::max(0, q[i - static_cast<long>(stride)] + d));
        EXPECT_EQ(q[i], want);
      }
      ++shared;
    }
  }
  // shared counts pixels and converted counts lines. Together they must account for the 16 odd
  // lines of 40 pixels, and the two checks below make sure that both kinds occurred.
  EXPECT_EQ(shared + converted * 40, 16 * 40);
  EXPECT_GT(shared, 0);
  EXPECT_GT(converted, 0);
}

}  // namespace
