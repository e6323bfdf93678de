// Colour-space and device colour operators: device and working names, resource names, the
// rebuilt spot spaces over a changed device alternate, indexed black and white, and the colour
// set-up run again when the CMYK settings changed.
#include <gtest/gtest.h>

#include "frame/colour/colour_state.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/tests/paint_env.h"

namespace {

// Drives the colour operators of the imaging machine and checks which colour spaces and start
// components end up in its graphics state. Some tests run page content and copy the state through
// onSave at the q operators; others use Choose to hand one name straight to SetColorSpace. Spaces
// are compared by address, because asking again for a cached space gives the same object. Named
// serves as the error procedure and collects what it hears in the fixture.
class ColorSpaceOpsTest : public PaintTest {
 protected:
  static ASInt16 Named(void* data, ASErrorCode code, const char* text) {
    auto* self = static_cast<ColorSpaceOpsTest*>(data);
    self->errors.push_back(code);
    // A std::string cannot be built from a null pointer, so a report without text is kept as an
    // empty one.
    self->texts.push_back(text ? text : "");
    // A nonzero answer lets the machine go on after the report instead of raising it.
    return 1;
  }
  // Runs the colour-space choice of one operator directly on the machine.
  ASErrorCode Choose(const char* name, ASBool fill) {
    // A raise comes back as its code, so 0 means the choice went through.
    return RaisedBy([&] { machine_->SetColorSpace(ASAtomFromString(name), fill, false); });
  }

  std::vector<std::string> texts;
};

TEST_F(ColorSpaceOpsTest, DeviceAndWorkingNamesChooseTheCachedDeviceSpaces) {
  // The three q operators are the snapshot points: the first sees both RGB spaces, the second the
  // rg fill with the CMYK stroke, the third the grey stroke. Each Q directly follows its q, so it
  // undoes no colour choice.
  Make("/__WorkingRGB cs /DeviceRGB CS q Q 0.2 0.4 0.6 rg /__WorkingCMYK CS q Q 1 G q Q");
  std::vector<IEColorRec> fills, strokes;
  onSave = [&](IPMachine* m) {
    fills.push_back(m->gstate->fillColor);
    strokes.push_back(m->gstate->strokeColor);
  };
  ASSERT_EQ(Run(), 0u);
  ASSERT_EQ(fills.size(), 3u);
  const Resource<ColorSpace> rgb(IEThreadColorSpaceName("DeviceRGB"));
  const Resource<ColorSpace> cmyk(IEThreadColorSpaceName("DeviceCMYK"));
  const Resource<ColorSpace> gray(IEThreadColorSpaceName("DeviceGray"));
  EXPECT_EQ(fills[0].colorSpace.get(), rgb.get());
  EXPECT_EQ(strokes[0].colorSpace.get(), rgb.get());
  EXPECT_EQ(std::vector<float>(fills[0].components, fills[0].components + 3),
            (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(fills[1].colorSpace.get(), rgb.get());
  EXPECT_EQ(std::vector<float>(fills[1].components, fills[1].components + 3),
            (std::vector<float>{0.2f, 0.4f, 0.6f}));
  // A newly chosen DeviceCMYK starts at 0 0 0 1, which is black; four zeros would be white.
  EXPECT_EQ(strokes[1].colorSpace.get(), cmyk.get());
  EXPECT_EQ(std::vector<float>(strokes[1].components, strokes[1].components + 4),
            (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(strokes[2].colorSpace.get(), gray.get());
  EXPECT_EQ(strokes[2].components[0], 1.0f);
}

TEST_F(ColorSpaceOpsTest, WrongComponentCountsOfDeviceOperators) {
  // Covers too many and too few operands: two for g, two for RG, three for k. In the last content
  // rg is correct and the failure comes from K with five.
  for (const char* content : {"0.5 0.5 g", "1 0 RG", "0 0 0 k", "1 0 0 rg 0 0 0 0 0 K"}) {
    SCOPED_TRACE(content);
    Make(content);
    EXPECT_EQ(RunFailure(), 0x2007002Bu);
    machine_.reset();
  }
}

TEST_F(ColorSpaceOpsTest, UnknownNamesAreReportedAndLeaveTheStateAlone) {
  ASSERT_EQ(MakeWith("", ColorSpaces({{"CS0", Parse("/DeviceRGB")}})), 0u);
  // Leaves a known fill of 0 0 0 1, whose fourth component later shows that a failed choice
  // changed nothing.
  ASSERT_EQ(Choose("DeviceCMYK", true), 0u);
  const ColorSpace* before = ColorSpace::Of(machine_->gstate->fillColor.colorSpace);

  // Without an error procedure the report raises before anything changes.
  EXPECT_EQ(Choose("Foo", true), 0x2007002Du);
  EXPECT_EQ(ColorSpace::Of(machine_->gstate->fillColor.colorSpace), before);
  EXPECT_EQ(machine_->gstate->fillColor.components[3], 1.0f);

  // A procedure that goes on hears the name; the factory then refuses the missing object.
  machine_->errorProc = &ColorSpaceOpsTest::Named;
  // Named casts this pointer back to the fixture, so it has to be set together with the procedure.
  machine_->errorData = this;
  EXPECT_EQ(Choose("Foo", false), 0x20070002u);
  EXPECT_EQ(errors, (std::vector<ASErrorCode>{0x2007002D}));
  EXPECT_EQ(texts, (std::vector<std::string>{"Foo"}));
  EXPECT_EQ(ColorSpace::Of(machine_->gstate->fillColor.colorSpace), before);

  // A resource whose value is a device name is resolved through the factory.
  ASSERT_EQ(Choose("CS0", false), 0u);
  EXPECT_EQ(machine_->gstate->strokeColor.colorSpace.get(),
            Resource<ColorSpace>(IEThreadColorSpaceName("DeviceRGB")).get());
}

TEST_F(ColorSpaceOpsTest, DefaultRGBStandsForDeviceRGB) {
  const CosObj icc = ICCBasedOf(kHuekoSRGBDescription, 3);
  // The first q follows rg and the second follows CS, so both the operator with operands and the
  // plain name are seen to pick the default space.
  ASSERT_EQ(MakeWith("1 0 0 rg q Q /DeviceRGB CS q Q 0 0 10 10 re f",
                     ColorSpaces({{"DefaultRGB", icc}})),
            0u);
  const Resource<ColorSpace> chosen(icc);
  std::vector<const CachedRes*> fills, strokes;
  // Bare addresses are enough here, as they are only compared; chosen keeps the expected space
  // alive meanwhile.
  onSave = [&](IPMachine* m) {
    fills.push_back(m->gstate->fillColor.colorSpace.get());
    strokes.push_back(m->gstate->strokeColor.colorSpace.get());
  };
  ASSERT_EQ(Run(), 0u);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0], chosen.get());
  EXPECT_EQ(strokes[1], chosen.get());
  EXPECT_NE(Calls().find("GrafonCCODefaultRGBProfile=none"), std::string::npos) << Calls();
}

TEST_F(ColorSpaceOpsTest, SpotSpacesAreRebuiltOverTheCurrentDeviceAlternate) {
  const CosObj indirect = CosNewArray(doc1_, 1, 4);
  CosArrayPut(indirect, 0, Parse("/Separation"));
  CosArrayPut(indirect, 1, Parse("/Spot"));
  CosArrayPut(indirect, 2, Parse("/DeviceCMYK"));
  // The tint transform is linear from no ink to full black: tint 0.5 gives 0 0 0 0.5.
  CosArrayPut(indirect, 3,
              Parse("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>"));
  // Built once over plain DeviceCMYK, before the page's default exists.
  Resource<ColorSpace> first;
  // Holding the first space to the end of the test keeps its address from being reused, so a
  // different address later proves a second object.
  ASSERT_EQ(BuildSpace(indirect, &first), 0u);
  const CosObj defaultCMYK = ICCBasedOf(kHuekoCMYKDescription, 4);
  ASSERT_EQ(MakeWith("", ColorSpaces({{"DefaultCMYK", defaultCMYK}, {"Spot", indirect}})), 0u);
  ASSERT_EQ(Choose("Spot", true), 0u);
  const auto* rebuilt =
      dynamic_cast<SeparationCS*>(ColorSpace::Of(machine_->gstate->fillColor.colorSpace));
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_NE(rebuilt, ColorSpace::Of(first));
  EXPECT_EQ(rebuilt->alternate.get(), Resource<ColorSpace>(defaultCMYK).get());
  EXPECT_EQ(machine_->gstate->fillColor.components[0], 1.0f);  // spot spaces start at full tint

  // Chosen again while the device space means the same, the rebuilt space is kept.
  ASSERT_EQ(Choose("Spot", false), 0u);
  EXPECT_EQ(ColorSpace::Of(machine_->gstate->strokeColor.colorSpace), rebuilt);
}

TEST_F(ColorSpaceOpsTest, IndexedBlackAndWhiteGoThroughTheBase) {
  Resource<ColorSpace> indexed;
  // The table has three RGB entries of three bytes: 0 is black, 1 is white and 2 is mid grey,
  // which must count as neither.
  ASSERT_EQ(BuildText("[/Indexed /DeviceRGB 2 <000000FFFFFF808080>]", &indexed), 0u);
  const ColorSpace* cs = ColorSpace::Of(indexed);
  ASSERT_NE(cs, nullptr);
  const struct {
    float index;
    bool black, white;
  } cases[] = {{0, true, false}, {1, false, true}, {2, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(cs->IsBlackColor(&c.index), c.black);
    EXPECT_EQ(cs->IsWhiteColor(&c.index), c.white);
  }
}

TEST_F(ColorSpaceOpsTest, ChangedCMYKSettingsSetTheColourUpAgain) {
  Make("0 0 0 1 k 0 0 0 1 K");
  ColorSettingsPtr settings = CoreGetColorSettings();
  ASSERT_NE(settings.get(), nullptr);
  // Marks the CMYK settings as changed before the run, which has to notice the mark, repeat the
  // set-up and clear it.
  settings->SetPendingCMYK(true);
  ASSERT_EQ(Run(), 0u);
  const std::string calls = Calls();
  size_t setups = 0;
  for (size_t at = calls.find("SetColorConvertOptions"); at != std::string::npos;
       at = calls.find("SetColorConvertOptions", at + 1))
    ++setups;
  // One set-up belongs to the normal start of the page and the second to the pending change.
  EXPECT_EQ(setups, 2u) << calls;
  EXPECT_FALSE(settings->PendingCMYK());
}

}  // namespace
