// Image data converters over the colour engine stand-in's Little CMS transforms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frame/hueko/tests/hueko_env.h"
#include "images/model/image_converters.h"

namespace {

// Four-character codes with the first letter in the top byte: the bytes 73 52 47 42 spell sRGB,
// and the constant below spells sYC8 the same way.
constexpr uint32_t kSRGB = 0x73524742;
constexpr uint32_t kSYC8 = 0x73594338;

using ConverterEngineTest = HuekoTest;

TEST_F(ConverterEngineTest, TheWorkingRGBProfileToItselfKeepsTheHighByteOfEverySixteenBitValue) {
  const CHuekoProfile rgb = CHuekoProfile::FromDescription("sRGB IEC61966-2.1");
  ASSERT_NE(rgb.Get(), 0u);
  const uint8_t depths[3] = {16, 16, 16};
  std::vector<uint8_t> source(65536 * 6);
  for (uint32_t v = 0; v < 65536; ++v)
    for (int c = 0; c < 3; ++c) {
      source[6 * v + 2 * c] = static_cast<uint8_t>(v >> 8);  // stored big-endian
      source[6 * v + 2 * c + 1] = static_cast<uint8_t>(v);
    }
  std::vector<uint8_t> out(65536 * 3, 0);
  {
    MetaImageConverter meta(rgb.Get(), rgb.Get(), depths, 3, 16);
    ASSERT_EQ(meta.Convert(source.data(), out.data(), 65536, 0), 0);
  }
  int worst = 0;
  // One step of slack covers rounding: 0x12FF cut to its high byte gives 0x12, but scaled to 8
  // bits (4863 / 257 = 18.9) it rounds to 0x13.
  for (uint32_t v = 0; v < 65536; ++v)
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(out[3 * v + c] - int(v >> 8)));
  EXPECT_LE(worst, 1);
}

TEST_F(ConverterEngineTest, SixteenBitOutputGoesThroughTheGeneralApply) {
  const CHuekoProfile rgb = CHuekoProfile::FromCode(kSRGB);
  ASSERT_NE(rgb.Get(), 0u);
  // The result is dropped on purpose: taking the codes recorded so far leaves only what the
  // converter asks for in the list compared after Convert.
  HuekoTestTakeAskedCodes();
  const uint8_t depths[3] = {16, 16, 16};
  MetaImageConverter meta(HuekoProfileCode{kSRGB}, rgb.Get(), depths, 3, 16);
  meta.SetDestinationDepths(depths);
  uint16_t source[6] = {0x1234, 0x8000, 0xFFFF, 0, 0x0101, 0x7F7F};
  uint16_t out[6] = {};
  ASSERT_EQ(meta.Convert(reinterpret_cast<uint8_t*>(source), reinterpret_cast<uint8_t*>(out), 2, 1),
            0);
  EXPECT_EQ(HuekoTestTakeAskedCodes(), std::vector<uint32_t>{kSRGB});
  // The tolerance is too tight for a detour through 8 bits: 0x8000 rounded to 8 bits and widened
  // again would be off by about 128.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], source[i], 64) << i;
}

TEST_F(ConverterEngineTest, NeutralYCCBecomesGray) {
  const CHuekoProfile rgb = CHuekoProfile::FromCode(kSRGB);
  ASSERT_NE(rgb.Get(), 0u);
  YCCtoRGBConverter ycc(kSYC8, rgb.Get());
  std::vector<uint8_t> source(256 * 3), out(256 * 3);
  for (int y = 0; y < 256; ++y) {
    source[3 * y] = static_cast<uint8_t>(y);
    // 128 is the zero point of both chroma channels, so only the luma y is left and the three
    // outputs should agree.
    source[3 * y + 1] = source[3 * y + 2] = 128;
  }
  ASSERT_EQ(ycc.Convert(source.data(), out.data(), 256, 0), 0);
  for (int y = 0; y < 256; ++y) {
    const uint8_t* p = &out[3 * y];
    EXPECT_LE(std::abs(p[0] - p[1]), 1) << y;
    EXPECT_LE(std::abs(p[1] - p[2]), 1) << y;
    EXPECT_NEAR(p[1], y, 3) << y;
  }
  // Red in YCbCr comes out red.
  uint8_t red[3] = {76, 85, 255}, rgbOut[3] = {};
  // Full red by the JPEG formulas: 0.299 * 255 = 76, 128 - 0.1687 * 255 = 85, and 128 + 0.5 * 255
  // clipped to 255.
  ASSERT_EQ(ycc.Convert(red, rgbOut, 1, 0), 0);
  EXPECT_GT(rgbOut[0], 240);
  EXPECT_LT(rgbOut[1], 20);
  EXPECT_LT(rgbOut[2], 20);
}

TEST_F(ConverterEngineTest, JPEG2000LabGoesThroughRoundsToRGB) {
  constexpr uint32_t kProfileFromJPXLabParams = 114;
  const CHuekoProfile rgb = CHuekoProfile::FromCode(kSRGB);
  const uint8_t depths[3] = {8, 8, 8};
  // The default 8-bit ranges and offsets: L 100 and 0, a 170 and 128, b 200 and 96.
  const float params[7] = {100, 0, 170, 128, 200, 96, 0};
  HuekoProfileRef lab = 0;
  ASSERT_EQ(HuekoProc<Hueko_ProfileFromJPXLabParamsProc2>(kProfileFromJPXLabParams)(&lab, depths,
                                                                                   params),
            0);
  // Declared before the converter, so it is destroyed after it and the profile is held for the
  // converter's whole life.
  const CHuekoProfile held(lab);
  LabImageConverter converter(lab, rgb.Get(), depths);
  // The Lab converter works in rounds of 1024 pixels, so 1500 make one full round and one of 476.
  std::vector<uint8_t> source(1500 * 3), out(1500 * 3);
  for (int i = 0; i < 1500; ++i) {
    source[3 * i] = static_cast<uint8_t>(i % 256);  // neutral: a = 128, b = 96
    source[3 * i + 1] = 128;
    source[3 * i + 2] = 96;
  }
  ASSERT_EQ(converter.Convert(source.data(), out.data(), 1500, 0), 0);
  for (int i = 0; i < 1500; ++i) {
    const uint8_t* p = &out[3 * i];
    EXPECT_LE(std::abs(p[0] - p[1]), 2) << i;
    EXPECT_LE(std::abs(p[1] - p[2]), 2) << i;
  }
  EXPECT_LE(out[0], 2);                 // L 0 is black
  EXPECT_GE(out[3 * 255 + 1], 252);     // L 100 is white
  // Pixel 1279 is entry 255 of the second round, and 1279 % 256 = 255 gives it full L again.
  EXPECT_GE(out[3 * 1279 + 1], 252);    // the second round too
}

}  // namespace
