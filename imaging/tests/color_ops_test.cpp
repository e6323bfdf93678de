// Colour operators and colour installation: components clamped into their ranges, wrong counts,
// the lazy send of the fill colour, black-only mode, and the black and white tests.
#include <gtest/gtest.h>

#include "imaging/resources/ie_colorspace.h"
#include "imaging/tests/paint_env.h"

namespace {

class ColorOpsTest : public PaintTest {
 protected:
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(ColorOpsTest, ComponentsAreClampedAndCountsChecked) {
  Make("1.7 sc q Q");
  float gray = -1;
  onSave = [&](IPMachine* m) { gray = m->gstate->fillColor.components[0]; };
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(gray, 1.0f);
  machine_.reset();

  Make("0.5 0.5 sc");
  EXPECT_EQ(RunFailure(), 0x2007002Bu);
}

TEST_F(ColorOpsTest, TheFillColourIsSentOnceUntilItChanges) {
  const char* contents[] = {"0.5 sc 0 0 50 50 re f 0 0 60 60 re f",
                            "0.5 sc 0 0 50 50 re f 0.5 sc 0 0 60 60 re f"};
  size_t expected = 1;
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    Make(content);
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Count(From(Calls(), "NewPath"), "SetColorServer"), expected) << Calls();
    ++expected;
    machine_.reset();
  }
}

TEST_F(ColorOpsTest, BlackOnlyModeSendsGrayZeroWithoutOverprint) {
  Make("q Q 0 0 50 50 re f");
  SetDrawing({0, 0, 612, 792}, 0x2, 0, 0);
  onSave = [](IPMachine* m) {
    IEColorRec& fill = m->gstate->fillColor;
    fill.colorSpace = Resource<ColorSpace>(IEThreadColorSpaceName("DeviceRGB"));
    fill.components[0] = 1;
    fill.components[1] = fill.components[2] = 0;
  };
  ASSERT_EQ(Run(), 0u);
  const std::string calls = From(Calls(), "NewPath");
  const size_t overprint = calls.find("SetOverPrint 0");
  ASSERT_NE(overprint, std::string::npos) << calls;
  EXPECT_LT(overprint, calls.find("SetColorServer"));
}

TEST_F(ColorOpsTest, BlackAndWhiteByFamily) {
  struct Case {
    const char* space;
    std::vector<float> values;
    bool black, white;
  } cases[] = {
      {"DeviceCMYK", {0, 0, 0, 1}, true, false},  {"DeviceCMYK", {1, 1, 1, 0}, true, false},
      {"DeviceCMYK", {0, 0, 0, 0}, false, true},  {"DeviceCMYK", {0.5f, 0, 0, 0}, false, false},
      {"DeviceRGB", {0, 0, 0}, true, false},      {"DeviceRGB", {1, 1, 0.9995f}, false, true},
      {"DeviceGray", {0.0005f}, true, false},     {"DeviceGray", {1}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.space);
    const Resource<ColorSpace> space(IEThreadColorSpaceName(c.space));
    ColorSpace* cs = ColorSpace::Of(space);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->IsBlackColor(c.values.data()), c.black);
    EXPECT_EQ(cs->IsWhiteColor(c.values.data()), c.white);
  }
  const Resource<ColorSpace> cmyk(IEThreadColorSpaceName("DeviceCMYK"));
  float initial[4] = {9, 9, 9, 9};
  ColorSpace::Of(cmyk)->GetInitialColor(initial);
  EXPECT_EQ(initial[0], 0);
  EXPECT_EQ(initial[3], 1);
}

}  // namespace
