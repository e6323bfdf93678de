// Colour set-up of a content run: the port's default profiles, output intents, document defaults,
// overrides and the owner's transparency group space.
#include <gtest/gtest.h>

#include "frame/colour/colour_state.h"
#include "imaging/machine/ip_color_setup.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/tests/paint_env.h"

namespace {

// The colour set-up takes place while MakeWith creates the machine, so most tests run empty
// content and then inspect what was decided. Its inputs are the catalog's output intents, the
// content's default colour spaces, the owner's group dictionary and a print override that lives
// outside the machine. Its results appear in the options sent to the port, in what the device
// names now resolve to, and in the blending space of the current context. Named spaces and the
// override outlive a machine, so tests that run several cases drop the machine between them and
// clear what would carry over.
class ColorSetupTest : public PaintTest {
 protected:
  void TearDown() override {
    // Passing an empty container for slot 0, the RGB one, removes the override, which would
    // otherwise reach the set-up of later tests.
    RaisedBy([] { CoreSetPrintOverrideSpace(0, CTesselContainerRef()); });
    PaintTest::TearDown();
  }
  // The options the port was given, as its trace shows them.
  std::string Options() const {
    const std::string calls = Calls();
    // Only the first such call in the trace is returned. A test interested in a later one has to
    // cut the trace itself.
    const size_t at = calls.find("SetColorConvertOptions ");
    if (at == std::string::npos) return "";
    const size_t end = calls.find('\n', at);
    // 23 is the length of "SetColorConvertOptions " with its space. If no newline follows, the
    // rest of the trace is taken.
    return calls.substr(at + 23, end == std::string::npos ? std::string::npos : end - at - 23);
  }
  // Looks in the cache without building anything, so null means that the set-up never made this
  // space. Constructing a Resource from the name could create it and hide that.
  static const ColorSpace* Cached(const char* name) {
    return static_cast<const ColorSpace*>(
        CachedRes::Find(CacheKey(IEThreadColorSpaceName(name), A("ColorSpace"))));
  }
  void SetOutputIntents(const std::string& text) {
    // The new catalog replaces the whole old one, so OutputIntents is its only entry.
    const CosObj catalog = CosNewDict(doc1_, 1);
    CosDictPutByString(catalog, "OutputIntents", Parse(text));
    CosDocSetRoot(doc1_, catalog);
  }
  // A four-input function of four outputs.
  CosObj Identity4() {
    // The empty program leaves its four inputs on the stack, and they become the four outputs
    // unchanged.
    return StreamObj("<< /FunctionType 4 /Domain [0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1 0 1] >>",
                     "{}");
  }
};

TEST_F(ColorSetupTest, ThePortHearsTheDefaultProfileOfEachFamily) {
  ASSERT_EQ(MakeWith("", Parse("<< >>")), 0u);
  EXPECT_EQ(Options(),
            "GrafonCCODefaultRGBProfile=object GrafonCCODefaultCMYKProfile=object "
            "GrafonCCODefaultGrayProfile=none");
  // Without explicit choices the device names stay device spaces, the content's default CMYK
  // is the working CMYK and blending happens in it.
  EXPECT_EQ(FamilyOf(Resource<ColorSpace>(IEThreadColorSpaceName("DeviceRGB"))), "DeviceRGB");
  const IPExecContext& context = *machine_->current;
  const ColorSpace* working = ColorSpace::Of(context.defaultCMYK);
  ASSERT_NE(working, nullptr);
  EXPECT_EQ(working, Cached("__WorkingCMYK"));
  EXPECT_EQ(context.blendingSpace.Get(), working->grafonSpace.Get());
  // Zero records that the blending space was chosen by the set-up itself and did not come from the
  // owner's group.
  EXPECT_EQ(context.blendingSpaceIsGroups, 0);
  // This stays 0 while DeviceCMYK keeps its device meaning, and becomes 1 when a default with a
  // profile takes over the name.
  EXPECT_EQ(drawing_->zero, 0u);
}

TEST_F(ColorSetupTest, OutputIntentsByIdentifier) {
  // The identifier has to match exactly: a trailing space or a change of case is enough to lose
  // it. Intents whose /S is /Other are passed over, and the first PDF/X or PDF/A intent settles
  // the matter even if a later one would match.
  const struct {
    const char* intents;
    bool used;
  } cases[] = {
      {"[<< /S /GTS_PDFX /OutputConditionIdentifier (CGATS TR 001) >>]", true},
      {"[<< /S /GTS_PDFX /OutputConditionIdentifier (CGATS TR 001 ) >>]", false},
      {"[<< /S /GTS_PDFX /OutputConditionIdentifier (cgats tr 001) >>]", false},
      {"[<< /S /Other /OutputConditionIdentifier (FOGRA27) >>"
       " << /S /GTS_PDFA /OutputConditionIdentifier (CGATS TR 001) >>]",
       true},
      // The first PDF/X intent decides even when it names nothing.
      {"[<< /S /GTS_PDFX >> << /S /GTS_PDFX /OutputConditionIdentifier (CGATS TR 001) >>]", false},
      // A row the colour engine has no profile for leaves the document without an intent.
      {"[<< /S /GTS_PDFX /OutputConditionIdentifier (FOGRA27) >>]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.intents);
    SetOutputIntents(c.intents);
    ASSERT_EQ(MakeWith("", Parse("<< >>")), 0u);
    const ColorSpace* intent = Cached("OutputIntent");
    EXPECT_EQ(intent != nullptr, c.used);
    if (intent) {
      EXPECT_EQ(intent->GrafonFamily(), kIEFamilyCMYK);
      // The intent is the chosen CMYK, so blending happens in it.
      EXPECT_EQ(machine_->current->blendingSpace.Get(), intent->grafonSpace.Get());
      EXPECT_EQ(Options(),
                "GrafonCCODefaultRGBProfile=object GrafonCCODefaultCMYKProfile=object "
                "GrafonCCODefaultGrayProfile=none");
    }
    machine_.reset();
    RaisedBy([] {
      // The cache key is only a name, so an intent found in one case would still be there for the
      // next and would make its lookup succeed wrongly.
      IEResCacheRemove(CacheKey(IEThreadColorSpaceName("OutputIntent"), A("ColorSpace")));
    });
  }

  // An embedded destination profile is the intent, marked as a profile space.
  {
    const CosObj catalog = CosNewDict(doc1_, 1);
    // This identifier gave no intent in the table above, so the embedded profile alone must be
    // responsible for the result here.
    const CosObj intents = Parse("[<< /S /GTS_PDFX /OutputConditionIdentifier (FOGRA27) >>]");
    const CosObj profile = StreamObj("<< /N 4 >>", ProfileBytes(kHuekoCMYKDescription));
    CosDictPutByString(CosArrayGet(intents, 0), "DestOutputProfile", profile);
    CosDictPutByString(catalog, "OutputIntents", intents);
    CosDocSetRoot(doc1_, catalog);
    ASSERT_EQ(MakeWith("", Parse("<< >>")), 0u);
    const ColorSpace* embedded = ColorSpace::Of(Resource<ColorSpace>(profile));
    ASSERT_NE(embedded, nullptr);
    // The set-up marks the embedded space as a working one. The lookup by the profile stream
    // returns that same shared resource, which is how the mark can be seen.
    EXPECT_EQ(embedded->working, 1);
    EXPECT_EQ(machine_->current->blendingSpace.Get(), embedded->grafonSpace.Get());
    machine_.reset();
  }

  // With output intents switched off in the colour settings none is used.
  SetOutputIntents(cases[0].intents);
  CoreGetColorSettings()->SetUoi(false);
  ASSERT_EQ(MakeWith("", Parse("<< >>")), 0u);
  EXPECT_EQ(Cached("OutputIntent"), nullptr);
}

TEST_F(ColorSetupTest, DocumentDefaultsTakenByFamilyAndComponents) {
  auto separation = [&] {
    const CosObj made = Parse("[/Separation /A /DeviceRGB]");
    CosArrayPut(made, 3, Parse("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>"));
    return made;
  };
  // The tint function is a stream, which cannot be written inside parsed text, so it is added
  // afterwards as the fourth array element.
  auto deviceN = [&] {
    const CosObj made = Parse("[/DeviceN [/A /B /C /D] /DeviceCMYK]");
    CosArrayPut(made, 3, Identity4());
    return made;
  };
  // A default is taken when its component count fits the family: a one-component Separation serves
  // for gray but not for RGB, and a three-component profile for RGB but not for CMYK. The
  // colourants' own kind does not matter, as the four-component DeviceN shows.
  const struct {
    const char* key;
    CosObj value;
    ASInt32 family;
    bool taken;
  } cases[] = {
      {"DefaultRGB", Parse("/DeviceGray"), kIEFamilyRGB, false},
      {"DefaultRGB", separation(), kIEFamilyRGB, false},
      {"DefaultGray", separation(), kIEFamilyGray, true},
      {"DefaultCMYK", deviceN(), kIEFamilyCMYK, true},
      {"DefaultRGB", Parse("[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]"), kIEFamilyRGB, true},
      {"DefaultRGB", ICCBasedOf(kHuekoSRGBDescription, 3), kIEFamilyRGB, true},
      {"DefaultCMYK", ICCBasedOf(kHuekoSRGBDescription, 3), kIEFamilyCMYK, false},
      {"DefaultRGB", Parse("[/Bogus]"), kIEFamilyRGB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(&c - cases));
    const CosObj spaces = CosNewDict(doc1_, 0);
    CosDictPutByString(spaces, c.key, c.value);
    Resource<ColorSpace> chosen;
    // An unsuitable or unknown space, such as /Bogus, must not raise an error. It simply yields an
    // empty resource, and the caller goes on without a default.
    ASSERT_EQ(RaisedBy([&] { chosen = IPDocumentDefaultSpace(spaces, c.family); }), 0u);
    EXPECT_EQ(static_cast<bool>(chosen), c.taken);
  }
}

TEST_F(ColorSetupTest, OnlyDefaultsWithAProfileReplaceTheDeviceName) {
  // A four-component DeviceN is chosen but, without a profile, the port keeps converting CMYK
  // by its own default.
  const CosObj deviceN = Parse("[/DeviceN [/A /B /C /D] /DeviceCMYK]");
  CosArrayPut(deviceN, 3, Identity4());
  ASSERT_EQ(MakeWith("", ColorSpaces({{"DefaultCMYK", deviceN}})), 0u);
  EXPECT_NE(Options().find("GrafonCCODefaultCMYKProfile=none"), std::string::npos) << Options();
  // Although DeviceN was accepted as the default, the name DeviceCMYK still resolves to the device
  // space.
  EXPECT_EQ(FamilyOf(Resource<ColorSpace>(IEThreadColorSpaceName("DeviceCMYK"))), "DeviceCMYK");
  EXPECT_EQ(drawing_->zero, 0u);
  machine_.reset();

  const CosObj icc = ICCBasedOf(kHuekoCMYKDescription, 4);
  ASSERT_EQ(MakeWith("", ColorSpaces({{"DefaultCMYK", icc}})), 0u);
  // The port hears the same "none" as in the DeviceN case. What differs is the meaning of the name
  // DeviceCMYK, checked next.
  EXPECT_NE(Options().find("GrafonCCODefaultCMYKProfile=none"), std::string::npos) << Options();
  const Resource<ColorSpace> chosen(icc);
  // Name and profile array must lead to one shared resource, so the pointers are compared and not
  // just the families.
  EXPECT_EQ(Resource<ColorSpace>(IEThreadColorSpaceName("DeviceCMYK")).get(), chosen.get());
  EXPECT_EQ(machine_->current->defaultCMYK.get(), chosen.get());
  EXPECT_EQ(drawing_->zero, 1u);
  machine_.reset();

  // The next content without defaults gets the device space back.
  ASSERT_EQ(MakeWith("", Parse("<< >>")), 0u);
  // The replacement is stored under the device name, beyond the life of the machine, so each
  // set-up has to undo what an earlier one left there.
  EXPECT_EQ(FamilyOf(Resource<ColorSpace>(IEThreadColorSpaceName("DeviceCMYK"))), "DeviceCMYK");
}

TEST_F(ColorSetupTest, AnRGBOverrideIgnoresTheDocumentsDefault) {
  Resource<ColorSpace> cal;
  ASSERT_EQ(BuildText("[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]", &cal),
            0u);
  // The override has to be in place before MakeWith, because the set-up reads it while the machine
  // is being created.
  CoreSetPrintOverrideSpace(0, ColorSpace::Of(cal)->grafonSpace);
  const CosObj icc = ICCBasedOf(kHuekoSRGBDescription, 3);
  ASSERT_EQ(MakeWith("", ColorSpaces({{"DefaultRGB", icc}})), 0u);
  const Resource<ColorSpace> rgb(IEThreadColorSpaceName("DeviceRGB"));
  ASSERT_NE(ColorSpace::Of(rgb), nullptr);
  // The content offers a usable DefaultRGB, yet the name must not resolve to it. The space found
  // instead carries the mark of a device substitute.
  EXPECT_NE(rgb.get(), Resource<ColorSpace>(icc).get());
  EXPECT_EQ(ColorSpace::Of(rgb)->deviceSubstitute, 1);
  EXPECT_NE(Options().find("GrafonCCODefaultRGBProfile=none"), std::string::npos) << Options();
}

TEST_F(ColorSetupTest, TheOwnersGroupSpace) {
  // Refused before the port hears anything.
  const CosObj deviceN = Parse("[/DeviceN [/A /B /C /D] /DeviceCMYK]");
  CosArrayPut(deviceN, 3, Identity4());
  const CosObj group = Parse("<< /S /Transparency >>");
  CosDictPutByString(group, "CS", deviceN);
  // The group holds a DeviceN array with a stream inside, so the owner starts as an empty
  // dictionary and receives the group as an object, not as text.
  CosObj owner = Indirect({});
  CosDictPutByString(owner, "Group", group);
  EXPECT_EQ(MakeWith("", Parse("<< >>"), owner), 0x20070043u);
  // The empty trace shows that the group is examined before any option is sent, so a refusal
  // leaves the port untouched.
  EXPECT_EQ(Calls(), "");
  machine_.reset();

  for (const char* refused : {"/Pattern", "[/Indexed /DeviceRGB 0 <000000>]",
                              "[/Lab << /WhitePoint [0.9505 1 1.089] >>]"}) {
    SCOPED_TRACE(refused);
    owner = Indirect({{"Group", std::string("<< /S /Transparency /CS ") + refused + " >>"}});
    EXPECT_EQ(MakeWith("", Parse("<< >>"), owner), 0x20070043u);
    machine_.reset();
  }

  // A device space without profile blends in the working space of its component count.
  owner = Indirect({{"Group", "<< /S /Transparency /CS /DeviceRGB >>"}});
  ASSERT_EQ(MakeWith("", Parse("<< >>"), owner), 0u);
  EXPECT_EQ(machine_->current->blendingSpaceIsGroups, 1);
  // DeviceRGB has three components and no profile of its own, so the group blends in __WorkingRGB,
  // and the flag above still credits the choice to the group.
  EXPECT_EQ(machine_->current->blendingSpace.Get(), Cached("__WorkingRGB")->grafonSpace.Get());
  machine_.reset();

  // A group that is not a transparency group is not looked at.
  owner = Indirect({{"Group", "<< /S /Other /CS /Pattern >>"}});
  ASSERT_EQ(MakeWith("", Parse("<< >>"), owner), 0u);
  EXPECT_EQ(machine_->current->blendingSpaceIsGroups, 0);
}

TEST_F(ColorSetupTest, ProfilesTheEngineCannotUseForOutputAreRefusedForGroups) {
  // Makes the engine's check for output use fail until the hooks are cleared, so an otherwise
  // ordinary sRGB profile gets refused.
  HuekoTestFailMember("ProfileOutputCapable");
  CosObj icc = CosNewNull();
  auto ownerWithGroup = [&] {
    // Each call makes the profile space again, so the second attempt does not rest on the object
    // that was refused. It is kept in the outer variable so that the last check can look up the
    // space built from it.
    icc = ICCBasedOf(kHuekoSRGBDescription, 3);
    const CosObj group = Parse("<< /S /Transparency >>");
    CosDictPutByString(group, "CS", icc);
    const CosObj owner = Indirect({});
    CosDictPutByString(owner, "Group", group);
    return owner;
  };
  EXPECT_EQ(MakeWith("", Parse("<< >>"), ownerWithGroup()), 0x20070043u);
  machine_.reset();
  HuekoTestClearHooks();
  // The owner is built only after the hooks are cleared, so its profile is examined by an engine
  // that behaves normally.
  const CosObj owner = ownerWithGroup();
  ASSERT_EQ(MakeWith("", Parse("<< >>"), owner), 0u);
  EXPECT_EQ(machine_->current->blendingSpaceIsGroups, 1);
  EXPECT_EQ(machine_->current->blendingSpace.Get(),
            ColorSpace::Of(Resource<ColorSpace>(icc))->grafonSpace.Get());
}

TEST_F(ColorSetupTest, WorkingSpacesByOptionPrintModeAndPortKind) {
  ASSERT_EQ(MakeWith("", Parse("<< >>")), 0u);
  // Some rows differ in one value only and isolate its effect. Rows 3 and 4 show rectangle filling
  // turning the answer to no on port kind 1, and row 5 shows port kind 2 turning it back to yes.
  // Rows 6 and 7 show that for colour kind 2, outside printing, port kind 2 means no and port kind
  // 1 yes.
  const struct {
    ASUns8 option, print, rectFill;
    ASInt32 kind, port;
    bool used;
  } cases[] = {
      {0, 0, 0, 1, 1, true}, {0, 1, 0, 1, 2, false}, {1, 1, 0, 1, 1, true}, {1, 1, 1, 1, 1, false},
      {1, 1, 1, 1, 2, true}, {1, 0, 0, 2, 2, false}, {1, 0, 0, 2, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    // Every row writes all three machine fields, so one machine can serve the whole table without
    // a value carrying over.
    machine_->workingSpaceOption = c.option;
    machine_->printMode = c.print;
    machine_->printRectFill = c.rectFill;
    EXPECT_EQ(machine_->UseWorkingSpace(c.kind, c.port) != 0, c.used);
  }
}

TEST_F(ColorSetupTest, ThePortsOwnColourSpace) {
  // A raster port renders in its image's space; a recording port in the working space.
  port_ = ImagePort(4, 4);
  drawing_ = Drawing(port_);
  ASSERT_EQ(RaisedBy([&] {
              // The machine is constructed directly so that it works on the image port chosen
              // above.
              machine_.reset(new IPMachine(Parser(""), drawing_, Indirect({}), CosNewNull(), {},
                                           nullptr, 0, 1));
            }),
            0u);
  EXPECT_EQ(GrafonColorSpaceFamily(machine_->PortColorSpace()), kIEFamilyGray);
  // Released from the user downwards: the machine works on the drawing, and the drawing was made
  // from the port. MakeWith can then start again with a recording port.
  machine_.reset();
  drawing_ = SmartPointer<DrawingContext>();
  port_ = CTesselContainerRef();
  ASSERT_EQ(MakeWith("", Parse("<< >>")), 0u);
  const CTesselContainerRef working = machine_->PortColorSpace();
  ASSERT_FALSE(working.Empty());
  EXPECT_EQ(GrafonColorSpaceFamily(working), kIEFamilyRGB);
}

TEST_F(ColorSetupTest, APrintJobAskingForTheBlendingProfileUsesThePortsProfile) {
  ASSERT_EQ(MakeWith("", Parse("<< >>")), 0u);
  const ColorSpace* working = Cached("__WorkingCMYK");
  ASSERT_NE(working, nullptr);
  machine_->printMode = 1;
  machine_->queryBlendingProfile = 1;
  machine_->current->blendingSpace = working->grafonSpace;
  // Set to 1 beforehand so that the 0 checked below must have been written by the second set-up
  // and is not just left over.
  machine_->current->blendingSpaceIsGroups = 1;
  // The ordinary set-up has already sent its options once. Remembering the trace so far lets the
  // last check cut out the second call alone.
  const std::string before = Calls();
  ASSERT_EQ(RaisedBy([&] { machine_->SetupColor(CosNewNull()); }), 0u);
  // DeviceCMYK becomes a space over the port's own CMYK profile; RGB and gray keep their
  // working spaces, whose profiles the port is told about.
  const Resource<ColorSpace> cmyk(IEThreadColorSpaceName("DeviceCMYK"));
  ASSERT_NE(ColorSpace::Of(cmyk), nullptr);
  EXPECT_EQ(FamilyOf(cmyk), "ICCBased");
  EXPECT_EQ(ColorSpace::Of(cmyk)->working, 1);
  // The space must be a new one over the port's profile and not the __WorkingCMYK that the first
  // set-up used.
  EXPECT_NE(ColorSpace::Of(cmyk), working);
  EXPECT_EQ(machine_->current->blendingSpace.Get(), ColorSpace::Of(cmyk)->grafonSpace.Get());
  EXPECT_EQ(machine_->current->blendingSpaceIsGroups, 0);
  // Unlike the ordinary set-up, which reports no gray profile, this one names a profile for all
  // three families.
  EXPECT_EQ(Calls().substr(before.size()),
            "SetColorConvertOptions GrafonCCODefaultRGBProfile=object "
            "GrafonCCODefaultCMYKProfile=object GrafonCCODefaultGrayProfile=object\n");
}

}  // namespace
