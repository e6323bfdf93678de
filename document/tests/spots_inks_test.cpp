// Page inks: process inks of each model, spot inks with their process equivalents, OPI colours,
// and the ink record's layout.
#include <cstddef>

#include "document/tests/spots_env.h"

namespace {

using namespace spots_test;

struct Collected {
  std::vector<PDPageInk> inks;
  int stopAfter = -1;  // answer false at this call
};

// The record is copied, so the vector stays readable after the enumeration has ended. The call
// numbered stopAfter, counted from 0, is still stored before the answer turns false. With the
// default of -1 no call matches, because the size is at least 1 after the push.
ASBool Collect(PDPageInk* ink, void* data) {
  auto* c = static_cast<Collected*>(data);
  c->inks.push_back(*ink);
  return static_cast<int>(c->inks.size()) - 1 != c->stopAfter;
}

std::string Name(const PDPageInk& ink) { return ASAtomGetString(ink.colorant); }

class SpotsInksTest : public SpotsTest {
 protected:
  // Opens a one-page document and enumerates its inks into the result. Object numbers in `objects`
  // are the ones the page entries refer to, such as 4 0 R. If the document does not open, the
  // result stays empty and the caller's size check fails.
  Collected Inks(const std::string& pageEntries, const Objects& objects, const char* model,
                 bool opi = false, int stopAfter = -1) {
    Collected c;
    c.stopAfter = stopAfter;
    PDDoc doc = Open("inks" + std::to_string(serial_++) + ".pdf", OnePage(pageEntries, objects));
    if (!doc) return c;
    PDPage page = Page(doc, 0);
    EXPECT_EQ(RaisedBy([&] {
                PDPageEnumInksEx(page, Collect, &c, opi ? 1 : 0, ASAtomFromString(model));
              }),
              0u);
    return c;
  }
  // The working-space bytes of a CMYK colour under the default CMYK profile, from the engine.
  static std::vector<int> EngineCMYKToWorking(const uint8_t cmyk[4]) {
    // Serves as the reference for expected colours, so the tests hold no RGB numbers that depend
    // on the profiles in use. The transform and the source profile are given back at the end; the
    // monitor profile is not unreferenced here.
    HuekoProfileRef from = 0;
    EXPECT_EQ(HuekoProc<Hueko_ProfileFromDescriptionProc2>(kHuekoProfileFromDescription)(
                  &from, kHuekoCMYKDescription),
              0);
    const HuekoProfileRef to = CoreCurrentMonitorProfile().Get();
    HuekoHandle transform = 0;
    EXPECT_EQ(HuekoProc<Hueko_MakeColorTransformProc2>(kHuekoMakeColorTransform)(&transform, from,
                                                                                 to, 0, 0),
              0);
    uint8_t rgb[3] = {};
    HuekoProc<Hueko_ApplyTransformProc2>(kHuekoApplyTransform)(transform, cmyk, rgb, 1, 0, 0, 0);
    HuekoProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform)(transform);
    HuekoProc<Hueko_UnReferenceProfileProc2>(kHuekoUnReferenceProfile)(from);
    return {rgb[0], rgb[1], rgb[2]};
  }
  // Keeps file names apart when one test opens several documents: inks0.pdf, then inks1.pdf.
  int serial_ = 0;
};

TEST(SpotsInkRecord, HoldsNoPointerAndKeepsItsLayout) {
  // The numbers pin the binary layout. The four floats of processEquivalent fill bytes 32 to 47,
  // so neutralDensity follows at 48 with no gap. A new or widened field shows up here first.
  EXPECT_EQ(sizeof(PDPageInk), 56u);
  EXPECT_EQ(offsetof(PDPageInk, colorant), 4u);
  EXPECT_EQ(offsetof(PDPageInk, process), 8u);
  EXPECT_EQ(offsetof(PDPageInk, red), 11u);
  EXPECT_EQ(offsetof(PDPageInk, processEquivalent), 32u);
  EXPECT_EQ(offsetof(PDPageInk, neutralDensity), 48u);
}

TEST(SpotsInkRecord, TheEnumerationsArePublishedInPDModel) {
  EXPECT_EQ(PDInksPDModelEntry(382), ASFuncTableProcOf(&PDPageEnumInks));
  EXPECT_EQ(PDInksPDModelEntry(527), ASFuncTableProcOf(&PDPageEnumInksEx));
  // A selector this table does not serve answers null rather than a neighbouring entry.
  EXPECT_EQ(PDInksPDModelEntry(383), nullptr);
}

TEST_F(SpotsInksTest, RGBModelReportsItsThreeProcessInksFirst) {
  const Collected c = Inks("", {}, "DeviceRGB");
  ASSERT_EQ(c.inks.size(), 3u);
  const char* names[] = {"Red", "Green", "Blue"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Name(c.inks[i]), names[i]);
    EXPECT_EQ(c.inks[i].size, 56u);
    EXPECT_EQ(c.inks[i].process, 1);
    EXPECT_EQ(c.inks[i].neutralDensity, 0.0f);
  }
  // The default RGB profile is the working one: red stays red.
  EXPECT_NEAR(c.inks[0].red, 255, 1);
  EXPECT_NEAR(c.inks[0].green, 0, 1);
  EXPECT_NEAR(c.inks[0].blue, 0, 1);
}

TEST_F(SpotsInksTest, CMYKModelThenSpotsWithTheirProcessEquivalents) {
  // The page holds two Separation spaces, but the one named None puts nothing on the page and must
  // not be listed: four process inks plus Orange make five.
  const Collected c = Inks("/Resources << /ColorSpace << /S " +
                               Separation("Orange", "/DeviceCMYK", "[0 0.5 1 0]") + " /N " +
                               Separation("None", "/DeviceCMYK", "[0 0 0 0]") + " >> >>",
                           {}, "DeviceCMYK");
  ASSERT_EQ(c.inks.size(), 5u);
  const char* names[] = {"Cyan", "Magenta", "Yellow", "Black"};
  const float densities[] = {0.61f, 0.76f, 0.16f, 1.7f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Name(c.inks[i]), names[i]);
    EXPECT_EQ(c.inks[i].process, 1);
    EXPECT_FLOAT_EQ(c.inks[i].neutralDensity, densities[i]);
  }
  // Cyan looks bluish-green, not black.
  EXPECT_LT(c.inks[0].red, 100);
  EXPECT_GT(c.inks[0].blue, 150);
  const PDPageInk& spot = c.inks[4];
  EXPECT_EQ(Name(spot), "Orange");
  EXPECT_EQ(spot.process, 0);
  EXPECT_FLOAT_EQ(spot.neutralDensity, 1.0f);
  const float equivalent[4] = {0.0f, 0.5f, 1.0f, 0.0f};
  // The tolerance is one 8-bit step, about 0.004, so an equivalent that was rounded to bytes still
  // passes: 0.5 kept as 128/255 is 0.502.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(spot.processEquivalent[i], equivalent[i], 1.0f / 255);
  EXPECT_GT(spot.red, 200);
}

TEST_F(SpotsInksTest, AFalseAnswerEndsTheEnumeration) {
  const Collected c = Inks("/Resources << /ColorSpace << /S " +
                               Separation("Orange", "/DeviceCMYK", "[0 0.5 1 0]") + " >> >>",
                           {}, "DeviceCMYK", false, 0);
  // Cyan is call 0 and is stored before the false answer, so neither the other process inks nor
  // Orange are reached.
  EXPECT_EQ(c.inks.size(), 1u);
}

std::string OPIForm(const std::string& opi) {
  return "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1] /OPI " + opi;
}

TEST_F(SpotsInksTest, OPIColoursAreReportedUnlessNamedLikeProcessInks) {
  const std::string xobjects = "/Resources << /XObject << /F 4 0 R >> >>";
  // The colour's name, Black, matches a process ink, so no fifth ink appears.
  EXPECT_EQ(Inks(xobjects, {{4, OPIForm("<< /1.3 << /Color [0 0 0 1 (Black)] >> >>")}},
                 "DeviceCMYK", true)
                .inks.size(),
            4u);
  const Collected c = Inks(
      xobjects, {{4, OPIForm("<< /1.3 << /Color [0.2 0 0 0 (Spot Blue)] >> >>")}}, "DeviceCMYK",
      true);
  ASSERT_EQ(c.inks.size(), 5u);
  const PDPageInk& opi = c.inks[4];
  EXPECT_EQ(Name(opi), "Spot Blue");
  EXPECT_EQ(opi.process, 0);
  // Unlike a Separation spot, which has density 1 and a process equivalent, an ink known only from
  // OPI carries zeros in these fields.
  EXPECT_EQ(opi.neutralDensity, 0.0f);
  for (float e : opi.processEquivalent) EXPECT_EQ(e, 0.0f);
  // A component of 0.2 becomes 0.2 x 255 = 51 as a byte.
  const uint8_t cyan20[4] = {51, 0, 0, 0};
  const std::vector<int> want = EngineCMYKToWorking(cyan20);
  EXPECT_NEAR(opi.red, want[0], 1);
  EXPECT_NEAR(opi.green, want[1], 1);
  EXPECT_NEAR(opi.blue, want[2], 1);
  EXPECT_LT(opi.red, opi.blue);  // light cyan
}

TEST_F(SpotsInksTest, OPIFlagsFollowTheComponentsAndAnOPIWithoutColourSetsThemAll) {
  const CosObj page = OnePageDict(
      "/Resources << /XObject << /F 4 0 R >> >>",
      {{4, OPIForm("<< /1.3 << /Color [0.2 0 0.5 0 (Mix)] >> >>")}});
  ASUns16 flags[4] = {};
  // The detector answers through these four pointers when EnumResources runs, so the flags must
  // outlive it. They stand in the order of the colour's components.
  OPIColorDetector detector(1, 1, 0, &flags[0], &flags[1], &flags[2], &flags[3], nullptr,
                            nullptr);
  detector.EnumResources(PDPageTreeGetInheritedAttr(page, ASAtomFromString("Resources")));
  // The components 0.2, 0, 0.5 and 0 give 1, 0, 1, 0: a flag records that a component is used, not
  // how much.
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], 1);
  EXPECT_EQ(flags[3], 0);
  EXPECT_FALSE(detector.stop);

  const CosObj old = OnePageDict("/Resources << /XObject << /F 4 0 R >> >>",
                                 {{4, OPIForm("<< /2.0 << /MainImage (x.tif) >> >>")}});
  ASUns16 all[4] = {};
  OPIColorDetector oldDetector(1, 1, 0, &all[0], &all[1], &all[2], &all[3], nullptr, nullptr);
  oldDetector.EnumResources(PDPageTreeGetInheritedAttr(old, ASAtomFromString("Resources")));
  // Without a colour the inks cannot be told, so all four count as used. No later resource could
  // add to that, which is why stop is set here and stays false above.
  for (ASUns16 flag : all) EXPECT_EQ(flag, 1);
  EXPECT_TRUE(oldDetector.stop);
}

}  // namespace
