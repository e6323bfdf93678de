// Calibrated-RGB records and the single-precision matrix inverse behind them.
#include <gtest/gtest.h>

#include "document/pd_calibration.h"

namespace {

// Checks which calibrated-RGB records PDCalRGBIsValid accepts, and that RealMatrix3x3Invert works
// in place. Records hold 16.16 fixed-point numbers, which this helper makes by scaling by 65536
// and rounding half away from zero. The first test breaks one rule at a time in a good record, and
// the second compares matrices element by element.
ASFixed F(double value) { return static_cast<ASFixed>(value * 65536.0 + (value < 0 ? -0.5 : 0.5)); }

PDCalRGBRec SRGB() {
  return {F(0.3127), F(0.3290), F(0.64), F(0.33), F(0.30), F(0.60),
          F(0.15),   F(0.06),   F(2.2),  F(2.2),  F(2.2)};
}

}  // namespace

TEST(CalibrationTest, OnlyPhysicallyUsableRecordsAreValid) {
  struct Case {
    const char* what;
    void (*change)(PDCalRGBRec&);
    bool valid;
  };
  const Case cases[] = {
      {"sRGB", [](PDCalRGBRec&) {}, true},
      {"a primary with y = 0", [](PDCalRGBRec& c) { c.greenY = 0; }, false},
      {"two equal primaries",
       [](PDCalRGBRec& c) {
         // Green and blue then share one point, so the three primaries no longer span a triangle.
         c.blueX = c.greenX;
         c.blueY = c.greenY;
       },
       false},
      {"a gamma of 0", [](PDCalRGBRec& c) { c.blueGamma = 0; }, false},
      {"x = 1.0", [](PDCalRGBRec& c) { c.redX = fixedOne; }, false},
      {"x + y above 1",
       [](PDCalRGBRec& c) {
         // Each coordinate is below 1 on its own; only the sum, 1.1, breaks the rule.
         c.whiteX = F(0.6);
         c.whiteY = F(0.5);
       },
       false},
      {"negative x", [](PDCalRGBRec& c) { c.redX = -1; }, false},
  };
  for (const Case& c : cases) {
    PDCalRGBRec cal = SRGB();
    c.change(cal);
    EXPECT_EQ(PDCalRGBIsValid(&cal) != 0, c.valid) << c.what;
  }
}

TEST(CalibrationTest, MatricesInvertInPlaceAndSingularOnesStayUnchanged) {
  float m[9] = {1, 2, 3, 0, 1, 4, 5, 6, 0};
  ASSERT_TRUE(RealMatrix3x3Invert(m));
  // The determinant is 1*(0-24) - 2*(0-20) + 3*(0-5) = 1, so the inverse is all whole numbers.
  const float expected[9] = {-24, 18, 5, 20, -15, -4, -5, 4, 1};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(m[i], expected[i]) << i;
  // Row two is twice row one, so the determinant is 0.
  float singular[9] = {1, 2, 3, 2, 4, 6, 7, 8, 9};
  const float before[9] = {1, 2, 3, 2, 4, 6, 7, 8, 9};
  EXPECT_FALSE(RealMatrix3x3Invert(singular));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(singular[i], before[i]) << i;
}
