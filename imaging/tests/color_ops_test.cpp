// Colour operators and colour installation: components clamped into their ranges, wrong counts,
// the lazy send of the fill colour, black-only mode, and the black and white tests.
#include <gtest/gtest.h>

#include "imaging/machine/ip_cspace_cache.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/tests/paint_env.h"

namespace {

// Content is run through the machine, and what reaches the port is compared with what the
// operators asked for. Make prepares a machine for a content string, Run or RunFailure executes
// it, and the onSave hook fires at q, so a test can read or alter the graphics state halfway
// through. Results come back either from the call trace, which shows order and number of sends, or
// from Colors, which shows family and components. Recording of colours is switched on after the
// base set-up and off before the base tear-down.
class ColorOpsTest : public PaintTest {
 protected:
  void SetUp() override {
    PaintTest::SetUp();
    GrafonTestRecordColors(true);
  }
  void TearDown() override {
    GrafonTestRecordColors(false);
    PaintTest::TearDown();
  }
  // The colours the port received, "family components" each.
  std::vector<std::string> Colors() const { return GrafonTestTakeColors(port_.Get()); }
  // Override mode with the foreground colour (green) and paths overridden unless said otherwise.
  void Override(bool always, bool paths) {
    drawing_->overrideOn = 1;
    drawing_->overrideValues[0] = always ? 1 : 0;
    drawing_->overrideValues[1] = paths ? 1 : 0;
    // Components are 16.16 fixed point, so 0x10000 is 1.0: the background is blue and the
    // foreground green. Triple 0 holds the background and triple 1 the foreground.
    const ASInt32 background[3] = {0, 0, 0x10000}, foreground[3] = {0, 0x10000, 0};
    for (int i = 0; i < 3; ++i) {
      drawing_->overrideTriples[0][i] = background[i];
      drawing_->overrideTriples[1][i] = foreground[i];
    }
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping occurrences would be counted
    // too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(ColorOpsTest, ComponentsAreClampedAndCountsChecked) {
  Make("1.7 sc q Q");
  float gray = -1;
  // The hook runs at q, after sc has stored its operand, so it sees the value as kept in the state
  // and not as sent to the port.
  onSave = [&](IPMachine* m) { gray = m->gstate->fillColor.components[0]; };
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(gray, 1.0f);
  machine_.reset();

  // No cs precedes sc, so the initial gray space is in force. It takes one component, and the
  // second operand makes the count wrong.
  Make("0.5 0.5 sc");
  EXPECT_EQ(RunFailure(), 0x2007002Bu);
}

TEST_F(ColorOpsTest, TheFillColourIsSentOnceUntilItChanges) {
  const char* contents[] = {"0.5 sc 0 0 50 50 re f 0 0 60 60 re f",
                            "0.5 sc 0 0 50 50 re f 0.5 sc 0 0 60 60 re f"};
  // The first content sends 0.5 once for two fills. The second repeats sc with the same value and
  // is expected to send twice, so sc counts as a change even when the number is equal.
  size_t expected = 1;
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    Make(content);
    ASSERT_EQ(Run(), 0u);
    // Counting starts at the first NewPath, which leaves out anything sent while the port was
    // being prepared.
    EXPECT_EQ(Count(From(Calls(), "NewPath"), "SetColorServer"), expected) << Calls();
    ++expected;
    machine_.reset();
  }
}

TEST_F(ColorOpsTest, BlackOnlyModeSendsGrayZeroWithoutOverprint) {
  // The red set at q is in effect for the fill.
  Make("q 0 0 50 50 re f Q");
  // The 0x2 is what puts the drawing into black-only mode; the page-covering test passes 0 in its
  // place and gets its colours through.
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
  // The leading number is the family: 0 for gray, 1 for RGB and 2 for CMYK. The red fill has thus
  // arrived as gray 0.
  EXPECT_EQ(Colors(), (std::vector<std::string>{"0 0"}));
}

TEST_F(ColorOpsTest, OverrideModeReplacesBlackPathsOnly) {
  // The first fill is the default black and the second is red, set by the hook at q. With only the
  // path flag on, black turns green and red stays; with neither flag, both stay; with the first
  // flag on as well, red turns green too.
  const struct {
    bool always, paths;
    std::vector<std::string> colors;
  } cases[] = {
      {false, true, {"1 0 1 0", "1 1 0 0"}},
      {false, false, {"0 0", "1 1 0 0"}},
      {true, true, {"1 0 1 0", "1 0 1 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.always) + std::to_string(c.paths));
    Make("0 0 50 50 re f q 0 0 60 60 re f Q");
    Override(c.always, c.paths);
    onSave = [](IPMachine* m) {
      IEColorRec& fill = m->gstate->fillColor;
      fill.colorSpace = Resource<ColorSpace>(IEThreadColorSpaceName("DeviceRGB"));
      fill.components[0] = 1;
      fill.components[1] = fill.components[2] = 0;
      // The hook writes the colour directly and bypasses the operators. Black was already sent for
      // the first fill, so without this note the lazy send could take the colour as unchanged and
      // leave out the red.
      m->gstate->colorsEqual = m->gstate->NoteColorChange(&fill);
    };
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Colors(), c.colors);
    machine_.reset();
  }
}

TEST_F(ColorOpsTest, APageCoveringWhiteFillTakesTheBackgroundColour) {
  // The page measures 612 × 792 = 484704, so half is 242352. The 500 × 500 fill covers 250000 and
  // takes the blue background, while 100 × 100 keeps its white. Gray 0.5 is left alone even when
  // it covers the whole page.
  const struct {
    const char* content;
    std::vector<std::string> colors;
  } cases[] = {
      {"1 g 0 0 612 792 re f", {"1 0 0 1"}},
      {"1 g 0 0 500 500 re f", {"1 0 0 1"}},  // more than half the page
      {"1 g 0 0 100 100 re f", {"0 1"}},
      {"0.5 g 0 0 612 792 re f", {"0 0.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Make(c.content);
    SetDrawing({0, 0, 612, 792}, 0, 0, 0);
    // Both flags are off, so the background replacement does not depend on path overriding.
    Override(false, false);
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Colors(), c.colors);
    machine_.reset();
  }
}

TEST_F(ColorOpsTest, DeviceCMYKIsSentInTheCachedBaseSpace) {
  Make("0 0 0 1 k 0 0 50 50 re f 0.5 0 0 0 k 0 0 60 60 re f");
  CSpaceCache* cache = CSpaceCacheOfThread();
  ASSERT_NE(cache, nullptr);
  // The cache belongs to the thread and can hold entries from earlier work. It is cleared after
  // Make, so the count below reflects the run alone.
  cache->Clear();
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(Colors(), (std::vector<std::string>{"2 0 0 0 1", "2 0.5 0 0 0"}));
  // Two different CMYK colours share one entry, since the cache is keyed by family and not by
  // colour.
  ASSERT_EQ(cache->count, 1u);
  EXPECT_EQ(cache->head->value.family, kIEFamilyCMYK);
}

TEST_F(ColorOpsTest, RGBGoesThroughBlackGenerationAndUndercolourRemovalWhenSet) {
  Resource<Function> bg;
  // This function squares its input, yet the expected components stay 1 0 0: the functions travel
  // with the space and are not applied to the colour before it is sent.
  ASSERT_EQ(Build(Parse("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>"), &bg), 0u);
  const struct {
    bool set, patternCell;
    std::vector<std::string> colors;
  } cases[] = {
      {false, false, {"1 1 0 0"}},
      {true, false, {"1u 1 0 0"}},  // an RGB space that carries the two functions
      {true, true, {"1 1 0 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.set) + std::to_string(c.patternCell));
    Make("q 1 0 0 rg 0 0 50 50 re f Q");
    onSave = [&](IPMachine* m) {
      if (c.set) m->gstate->blackGeneration = bg;
      m->gstate->inPatternCell = c.patternCell ? 1 : 0;
    };
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Colors(), c.colors);
    machine_.reset();
  }
}

TEST_F(ColorOpsTest, PatternColoursWhereColourIsIgnoredAreReported) {
  Make("/Pattern cs q 0 0 50 50 re f Q");
  // The flag is set after cs has already selected the pattern space, so it is the fill that fails,
  // before any colour goes out.
  onSave = [](IPMachine* m) { m->gstate->colorIgnored = 1; };
  EXPECT_EQ(RunFailure(), 0x20070046u);
  EXPECT_TRUE(Colors().empty());
}

TEST_F(ColorOpsTest, TheColourSpaceCacheEmptiesPastItsLimit) {
  CSpaceCache* cache = CSpaceCacheOfThread();
  ASSERT_NE(cache, nullptr);
  cache->Clear();
  const CTesselContainerRef rgb = cache->Get(kIEFamilyRGB);
  ASSERT_FALSE(rgb.Empty());
  EXPECT_EQ(cache->Get(kIEFamilyRGB).Get(), rgb.Get());
  EXPECT_EQ(cache->count, 1u);
  // Filled past 31 entries, the next lookup, hit or miss, starts again empty.
  while (cache->count < 32) {
    CSpaceCacheEntry entry;
    entry.family = 100 + static_cast<ASInt32>(cache->count);
    cache->PushFront(entry);
  }
  const CTesselContainerRef again = cache->Get(kIEFamilyRGB);
  EXPECT_EQ(cache->count, 1u);
  // The RGB entry was still present, so a new container proves that emptying comes before the
  // search. The old one is still held by rgb, which keeps its address from being reused and makes
  // the comparison meaningful.
  EXPECT_NE(again.Get(), rgb.Get());
}

TEST_F(ColorOpsTest, InitialColoursByKind) {
  // Device spaces start at black, with K alone at 1 for CMYK, while the working spaces start at
  // all ones and the profile-based CMYK at all zeros. In the Lab case zero lies outside the a
  // range of 10 to 20 and is raised to 10, but it fits the b range of -5 to 5.
  const struct {
    CosObj space;
    std::vector<float> initial;
  } cases[] = {
      {IEThreadColorSpaceName("DeviceGray"), {0}},
      {IEThreadColorSpaceName("DeviceRGB"), {0, 0, 0}},
      {IEThreadColorSpaceName("DeviceCMYK"), {0, 0, 0, 1}},
      {IEThreadColorSpaceName("__WorkingRGB"), {1, 1, 1}},
      {IEThreadColorSpaceName("__WorkingCMYK"), {1, 1, 1, 1}},
      {ICCBasedOf(kHuekoCMYKDescription, 4), {0, 0, 0, 0}},
      {Parse("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [10 20 -5 5] >>]"), {0, 10, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    Resource<ColorSpace> space;
    ASSERT_EQ(BuildSpace(c.space, &space), 0u);
    ASSERT_NE(ColorSpace::Of(space), nullptr);
    // GetInitialColor is given only a pointer, so the buffer must already have the right length.
    // The filler 9 exposes a component that was left unwritten.
    std::vector<float> initial(c.initial.size(), 9.0f);
    ColorSpace::Of(space)->GetInitialColor(initial.data());
    EXPECT_EQ(initial, c.initial);
  }
}

TEST_F(ColorOpsTest, BlackAndWhiteByFamily) {
  // Both tests allow a small tolerance: 0.9995 still counts as white and 0.0005 as black. CMYK is
  // black either with K alone or with full C, M and Y, and white only without ink.
  struct Case {
    const char* space;
    std::vector<float> values;
    bool black, white;
  } cases[] = {
      {"DeviceCMYK", {0, 0, 0, 1}, true, false}, {"DeviceCMYK", {1, 1, 1, 0}, true, false},
      {"DeviceCMYK", {0, 0, 0, 0}, false, true}, {"DeviceCMYK", {0.5f, 0, 0, 0}, false, false},
      {"DeviceRGB", {0, 0, 0}, true, false},     {"DeviceRGB", {1, 1, 0.9995f}, false, true},
      {"DeviceGray", {0.0005f}, true, false},    {"DeviceGray", {1}, false, true},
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
