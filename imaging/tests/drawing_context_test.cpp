// Drawing contexts: their areas from the port, overrides, inherited resources, group tests and
// the default CMYK space.
#include <gtest/gtest.h>

#include "imaging/tests/machine_env.h"

namespace {

using DrawingContextTest = MachineTest;

TEST_F(DrawingContextTest, AreasComeFromTheCallerOrTheRasterImageElseAreUnbounded) {
  {
    // No raster interface and no areas: both unbounded.
    const SmartPointer<DrawingContext> dc = Drawing(TestPort(1));
    // Plus and minus 1e30 stand for no limit, so code that reads the areas needs no separate empty
    // case.
    EXPECT_TRUE(Near(dc->area, -1e30f, -1e30f, 1e30f, 1e30f));
    EXPECT_TRUE(Near(dc->secondArea, -1e30f, -1e30f, 1e30f, 1e30f));
    EXPECT_EQ(dc->matrix.a, 1.0f);
  }
  {
    // An area alone is both areas.
    const ASRealRect area{1, 2, 3, 4};
    // 0x18000 is 16.16 fixed point: 98304 / 65536 = 1.5, the value expected in valueC. The
    // arguments after it all differ, so a swapped pair would show.
    DrawingContext dc(TestPort(1), nullptr, &area, nullptr, 0x18000, 2, 3, 4, 5.0f, 6);
    EXPECT_TRUE(Near(dc.area, 1, 2, 3, 4));
    EXPECT_TRUE(Near(dc.secondArea, 1, 2, 3, 4));
    EXPECT_EQ(dc.valueC, 1.5f);
    EXPECT_EQ(dc.flag2, 2u);
    EXPECT_EQ(dc.flagA, 3);
    EXPECT_EQ(dc.flagB, 4);
    EXPECT_EQ(dc.numberA, 5.0f);
    EXPECT_EQ(dc.numberB, 6u);
  }
  {
    // A 100 x 50 raster at twice the user scale covers (0, 0, 50, 25) of user space.
    const CTesselContainerRef port = ImagePort(100, 50);
    ASSERT_FALSE(port.Empty());
    const float matrix[6] = {2, 0, 0, 2, 0, 0};
    // The matrix is set before the context is built, since the context takes its area from the
    // port at that time. The raster bounds go back through the matrix: 100 / 2 = 50 and 50 / 2 =
    // 25.
    SetPortMatrix(port, matrix);
    const SmartPointer<DrawingContext> dc = Drawing(port);
    EXPECT_EQ(dc->matrix.a, 2.0f);
    EXPECT_TRUE(Near(dc->area, 0, 0, 50, 25));
    EXPECT_TRUE(Near(dc->secondArea, 0, 0, 50, 25));
    // A copy over another port keeps every setting.
    const CTesselContainerRef other = TestPort(1);
    // The other port has no raster image, so working the area out again would give the unbounded
    // one; 50 by 25 shows that it was copied.
    DrawingContext copy(*dc.get(), other);
    EXPECT_EQ(copy.port.Get(), other.Get());
    EXPECT_TRUE(Near(copy.area, 0, 0, 50, 25));
    EXPECT_EQ(copy.matrix.a, 2.0f);
  }
}

TEST_F(DrawingContextTest, OverrideWithSwitchZeroKeepsTheValues) {
  DrawingContext dc(TestPort(1), nullptr, nullptr, nullptr, 0, 0, 0, 0, 0.0f, 0);
  const ASInt32 a[3] = {1, 2, 3};
  const ASInt32 b[3] = {4, 5, 6};
  dc.SetOverride(1, 7, 8, a, b);
  const ASInt32 c[3] = {9, 9, 9};
  // With the switch at 0 the other arguments are ignored, so neither the ones nor the nines may
  // reach the stored values.
  dc.SetOverride(0, 1, 1, c, c);
  EXPECT_EQ(dc.overrideOn, 0);
  EXPECT_EQ(dc.overrideValues[0], 7);
  EXPECT_EQ(dc.overrideValues[1], 8);
  EXPECT_EQ(dc.overrideTriples[0][2], 3);
  EXPECT_EQ(dc.overrideTriples[1][0], 4);
}

TEST_F(DrawingContextTest, InheritedResourceIsFoundInTheParentPagesNode) {
  const CosObj font = Parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const CosObj pages = Indirect({{"Type", "/Pages"}});
  CosDictPutByString(pages, "Resources", Parse("<< /Font << /F1 1 >> >>"));
  CosDictGet(CosDictGet(pages, A("Resources")), A("Font"));
  // The placeholder 1 is replaced by the font object itself, so that CosObjEqual below can
  // recognise the very object stored.
  CosDictPutByString(CosDictGet(CosDictGet(pages, A("Resources")), A("Font")), "F1", font);
  const CosObj page = Indirect({{"Type", "/Page"}});
  CosDictPutByString(page, "Parent", pages);
  // The page has no Resources yet, so the search has to climb to its Parent.
  EXPECT_TRUE(CosObjEqual(IPFindInheritedResource(page, A("Font"), Parse("/F1")), font));
  EXPECT_TRUE(CosObjIsNull(IPFindInheritedResource(page, A("Font"), Parse("/F2"))));
  // The nearest Resources decides, even when it lacks the category.
  CosDictPutByString(page, "Resources", Parse("<< >>"));
  EXPECT_TRUE(CosObjIsNull(IPFindInheritedResource(page, A("Font"), Parse("/F1"))));
  // A Parent chain that loops ends the search.
  const CosObj loop = Indirect({});
  CosDictPutByString(loop, "Parent", loop);
  EXPECT_TRUE(CosObjIsNull(IPFindInheritedResource(loop, A("Font"), Parse("/F1"))));
}

TEST_F(DrawingContextTest, TransparencyGroupFlags) {
  const struct {
    const char* group;
    bool knockout, isolated;
    ASErrorCode raised;
  } cases[] = {
      {"<< /S /Transparency /K true >>", true, false, 0},
      {"<< /S /Transparency /I true /K false >>", false, true, 0},
      {"<< /S /Luminosity /K true /I true >>", false, false, 0},
      {"<< /S /Transparency >>", false, false, 0},
      {"<< /S /Transparency /K 1 >>", false, false, 0x20010011},
  };
  for (const auto& c : cases) {
    const CosObj form = Indirect({{"Group", c.group}});
    ASBool knockout = 0;
    const ASErrorCode raised = RaisedBy([&] { knockout = IPGroupIsKnockout(form); });
    EXPECT_EQ(raised, c.raised) << c.group;
    // After a raise the knockout variable holds just its initial 0, so there is no answer to
    // compare.
    if (raised) continue;
    EXPECT_EQ(knockout != 0, c.knockout) << c.group;
    EXPECT_EQ(IPGroupIsIsolated(form) != 0, c.isolated) << c.group;
  }
  // A form without a Group entry is no knockout group, and asking does not raise.
  EXPECT_FALSE(IPGroupIsKnockout(Indirect({})));
}

TEST_F(DrawingContextTest, DefaultCMYKSpaceNeedsTheColourEngine) {
  CTesselContainerRef space;
  ASSERT_EQ(RaisedBy([&] { space = DefaultCMYKColorSpace(); }), 0u);
  EXPECT_FALSE(space.Empty());
  // An unknown profile name gives an empty holder, while a missing engine, below, raises.
  EXPECT_TRUE(ColorSpaceFromProfileName("No such profile").Empty());
  // Let the space go while the engine that made it is still running.
  space.Release();
  // An engine that registers nothing is absent.
  HuekoStop();
  HuekoTestForgetEngine();
  HuekoTestSetAbsent(true);
  // Starting still reports success with the engine absent; the lack shows when a colour space is
  // asked for.
  ASSERT_EQ(HuekoStart(&TesselGetProcAddress, 0), 1);
  EXPECT_EQ(RaisedBy([&] { space = DefaultCMYKColorSpace(); }), 0x40090007u);
  HuekoStop();
  // The absent mark is cleared before the restart, so that the tests that follow find a working
  // engine again.
  HuekoTestSetAbsent(false);
  HuekoTestForgetEngine();
  ASSERT_EQ(HuekoStart(&TesselGetProcAddress, 0), 1);
}

}  // namespace
