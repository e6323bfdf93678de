// Special colour spaces: Indexed lookups and the duotone variant, Separation and DeviceN with their
// alternates, tint transforms, colorants and process components, and Pattern.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/tests/colorspace_env.h"

namespace {

constexpr const char* kTint1 = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
constexpr const char* kTint1To3 =
    "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 0.5 0] /N 1 >>";

struct TextCase {
  std::string text;
  ASErrorCode code;
};

class SpecialSpaceTest : public ColorSpaceTest {
 protected:
  // A calculator function stream with the dictionary's entries.
  CosObj Program(const std::string& dict, const std::string& program) {
    return StreamObj(dict, program);
  }
  // An array of the elements' text, with stream elements put in place of the placeholders
  // (elements given as null are replaced by the streams in order).
  CosObj Array(const std::string& text, std::vector<CosObj> streams = {}) {
    const CosObj array = Parse(text);
    size_t next = 0;
    for (ASInt32 i = 0; i < CosArrayLength(array) && next < streams.size(); ++i)
      if (CosObjGetType(CosArrayGet(array, i)) == CosNull) CosArrayPut(array, i, streams[next++]);
    return array;
  }
  static std::vector<ASUns8> IndexedTable(const CTesselContainerRef& space, size_t size) {
    auto table = TesselSlot<GrafonColorSpaceGetIndexedTableProc>(
        space.Procs(), GrafonColorSpaceSlot::GetIndexedTable);
    const auto* bytes = static_cast<const ASUns8*>(table ? table(space.Get()) : nullptr);
    return bytes ? std::vector<ASUns8>(bytes, bytes + size) : std::vector<ASUns8>();
  }
};

TEST_F(SpecialSpaceTest, IndexedLookupsFromStringsAndStreams) {
  // A stream one entry short of hival 256 stands for hival 255.
  Resource<ColorSpace> wide;
  ASSERT_EQ(BuildSpace(Array("[/Indexed /DeviceRGB 256 null]",
                             {StreamObj("<< >>", std::string(768, '\x10'))}),
                       &wide),
            0u);
  auto* indexed = As<IndexedCS>(wide);
  ASSERT_NE(indexed, nullptr);
  EXPECT_EQ(indexed->hival, 255);
  float pairs[64];
  ASSERT_EQ(indexed->GetComponentRanges(pairs), 1);
  EXPECT_EQ(pairs[1], 255.0f);
  EXPECT_EQ(indexed->NumComponents(), 1);
  EXPECT_EQ(FamilyOf(indexed->base), "DeviceRGB");
  EXPECT_EQ(IndexedTable(indexed->grafonSpace, 768), std::vector<ASUns8>(768, 0x10));

  const std::string rgb768(768, 'a');
  const TextCase cases[] = {
      {"[/Indexed /DeviceRGB 256 <" + std::string(1536, '0') + ">]", kIEErrWrongOperandType},
      {"[/I /DeviceRGB 1 <0000000000>]", kIEErrColorSpaceEnd},
      {"[/I /DeviceRGB 1 <000000000000FF>]", 0},
      {"[/Indexed /DeviceRGB 1]", kIEErrWrongOperandType},
      {"[/Indexed /DeviceRGB -1 <>]", kIEErrWrongOperandType},
      {"[/Indexed /DeviceRGB 1.5 <000000000000>]", kIEErrWrongOperandType},
      {"[/Indexed /DeviceRGB 0 7]", kIEErrWrongOperandType},
      {"[/Indexed [/Indexed /DeviceRGB 0 <000000>] 0 <00>]", kIEErrInvalidColorSpace},
      {"[/Indexed /Pattern 0 <00>]", kIEErrInvalidColorSpace},
      {"[/Indexed [/Pattern /DeviceRGB] 0 <000000>]", kIEErrInvalidColorSpace},
  };
  for (const TextCase& c : cases) EXPECT_EQ(BuildText(c.text), c.code) << c.text;

  // The graphics manager converts an index through the table to the base space.
  Resource<ColorSpace> small, rgb;
  ASSERT_EQ(BuildText("[/Indexed /DeviceRGB 1 <FF000000FF00>]", &small), 0u);
  ASSERT_EQ(BuildText("/DeviceRGB", &rgb), 0u);
  const float index[1] = {1.0f};
  float converted[3] = {-1, -1, -1};
  ASSERT_TRUE(ColorSpace::Of(small)->grafonSpace.ColorSpaceConvertOneColor(
      index, ColorSpace::Of(rgb)->grafonSpace, converted, CTesselContainerRef()));
  EXPECT_EQ(std::vector<float>(converted, converted + 3), (std::vector<float>{0, 1, 0}));

  // Streams: the full table at hival 256 and any other shortfall are refused.
  EXPECT_EQ(BuildSpace(Array("[/Indexed /DeviceRGB 256 null]",
                             {StreamObj("<< >>", std::string(771, 'x'))})),
            kIEErrWrongOperandType);
  EXPECT_EQ(BuildSpace(Array("[/Indexed /DeviceRGB 3 null]", {StreamObj("<< >>", "abcdefg")})),
            kIEErrColorSpaceEnd);
}

TEST_F(SpecialSpaceTest, IndexedOverADeviceNWithNoneIsADuotone) {
  const CosObj tint = Program("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>", "{pop}");
  Resource<ColorSpace> made;
  const CosObj deviceN = Array("[/DeviceN [/Black /None] /DeviceGray null]", {tint});
  ASSERT_EQ(BuildSpace(Array("[/Indexed null 1 <80000000>]", {deviceN}), &made), 0u);
  auto* duotone = As<DuotoneCS>(made);
  ASSERT_NE(duotone, nullptr);
  EXPECT_TRUE(DeviceNHasNoneColorant(duotone->base));
  // The reduced table keeps the Black byte of each entry; the alternate's the tint's gray.
  EXPECT_EQ(IndexedTable(duotone->overReduced, 2), (std::vector<ASUns8>{0x80, 0x00}));
  EXPECT_EQ(IndexedTable(duotone->overAlternate, 2), (std::vector<ASUns8>{128, 0}));
  EXPECT_EQ(Info(duotone->overReduced.Get()).values[2], 1) << "one byte per entry";
  EXPECT_EQ(Info(duotone->overAlternate.Get()).values[2], 1);

  // Without a None colorant the same lookup is a plain IndexedCS.
  const CosObj tint2 = Program("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>", "{pop}");
  Resource<ColorSpace> plain;
  const CosObj spotN = Array("[/DeviceN [/Black /Spot] /DeviceGray null]", {tint2});
  ASSERT_EQ(BuildSpace(Array("[/Indexed null 1 <80000000>]", {spotN}), &plain), 0u);
  EXPECT_EQ(As<DuotoneCS>(plain), nullptr);
  EXPECT_NE(As<IndexedCS>(plain), nullptr);
}

TEST_F(SpecialSpaceTest, SeparationsCheckTheirAlternateAndTint) {
  Resource<ColorSpace> made;
  ASSERT_EQ(BuildSpace(Array("[/Separation /Spot /DeviceRGB null]", {Parse(kTint1To3)}), &made),
            0u);
  auto* separation = As<SeparationCS>(made);
  ASSERT_NE(separation, nullptr);
  EXPECT_EQ(separation->NumComponents(), 1);
  EXPECT_STREQ(separation->grafonSpace.ColorSpaceGetColorantName(0), "Spot");
  EXPECT_EQ(FamilyOf(separation->alternate), "DeviceRGB");

  const CosObj twoInputs = Program("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>", "{pop}");
  EXPECT_EQ(BuildSpace(Array("[/Separation /Spot /DeviceGray null]", {twoInputs})),
            kIEErrWrongOperandType);
  const std::string tint = kTint1;
  const TextCase cases[] = {
      {"[/Separation /Spot /DeviceGray]", kIEErrArrayLength},
      {"[/Separation /Spot /DeviceRGB " + tint + "]", kIEErrWrongOperandType},
      {"[/Separation /Spot [/Indexed /DeviceGray 0 <00>] " + tint + "]", kIEErrInvalidColorSpace},
      // A pattern has no graphics-manager space, which is checked first.
      {"[/Separation /Spot /Pattern " + tint + "]", kASErrNoMemory},
      {"[/Separation /Spot [/Separation /Other /DeviceGray " + tint + "] " + tint + "]",
       kIEErrInvalidColorSpace},
      {"[/Separation /Cyan /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 "
       "0] /N 1 >>]",
       0},
  };
  for (const TextCase& c : cases) EXPECT_EQ(BuildText(c.text), c.code) << c.text;
}

TEST_F(SpecialSpaceTest, DeviceNNamesAttributesAndNChannel) {
  const std::string tint2 = "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>";
  Resource<ColorSpace> made;
  ASSERT_EQ(
      BuildSpace(Array("[/DeviceN [/Gold /Silver] /DeviceGray null]", {Program(tint2, "{pop}")}),
                 &made),
      0u);
  auto* deviceN = As<DeviceNCS>(made);
  ASSERT_NE(deviceN, nullptr);
  EXPECT_EQ(deviceN->componentCount, 2);
  EXPECT_EQ(deviceN->NumComponents(), 2);
  EXPECT_STREQ(deviceN->grafonSpace.ColorSpaceGetColorantName(1), "Silver");
  EXPECT_EQ(deviceN->nChannel, 0);

  std::string names33 = "[";
  for (int i = 0; i < 33; ++i) names33 += "/N" + std::to_string(i) + " ";
  names33 += "]";
  EXPECT_EQ(BuildText("[/DeviceN " + names33 + " /DeviceGray " + std::string(kTint1) + "]"),
            kIEErrTooManyComponents);
  EXPECT_EQ(BuildText("[/DeviceN [] /DeviceGray " + std::string(kTint1) + "]"), kIEErrArrayLength);
  EXPECT_EQ(BuildText("[/DeviceN [/A] /DeviceGray]"), kIEErrArrayLength);
  EXPECT_EQ(BuildText("[/DeviceN [/A /B] /DeviceGray " + std::string(kTint1) + "]"),
            kIEErrWrongOperandType);

  // NChannel: MixingHints need Colorants; with them every name finds its space.
  EXPECT_EQ(BuildSpace(Array("[/DeviceN [/Gold /Silver] /DeviceGray null << /Subtype /NChannel "
                             "/MixingHints << >> >>]",
                             {Program(tint2, "{pop}")})),
            kIEErrInvalidColorSpace);
  const std::string gold = "[/Separation /Gold /DeviceGray " + std::string(kTint1) + "]";
  const std::string silver = "[/Separation /Silver /DeviceGray " + std::string(kTint1) + "]";
  Resource<ColorSpace> channel;
  ASSERT_EQ(BuildSpace(Array("[/DeviceN [/Gold /Silver] /DeviceGray null << /Subtype /NChannel "
                             "/Colorants << /Gold " +
                                 gold + " /Silver " + silver + " >> >>]",
                             {Program(tint2, "{pop}")}),
                       &channel),
            0u);
  auto* nChannel = As<DeviceNCS>(channel);
  ASSERT_NE(nChannel, nullptr);
  EXPECT_EQ(nChannel->nChannel, 1);
  EXPECT_EQ(nChannel->componentCount, 2);
  ASSERT_NE(DeviceNColorants::Of(nChannel->colorants), nullptr);
  EXPECT_EQ(DeviceNColorants::Of(nChannel->colorants)->count, 2);
  // It prints through its alternate and tint transform, as a DeviceN space.
  EXPECT_EQ(Maker(nChannel->grafonSpace.Get()), "NewDeviceNColorSpace");

  // Process components and names the attributes do not describe are kept as they are.
  const std::string tint4 = "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] >>";
  Resource<ColorSpace> process;
  ASSERT_EQ(BuildSpace(Array("[/DeviceN [/Cyan /Gold] /DeviceCMYK null << /Subtype /NChannel "
                             "/Colorants << /Gold " +
                                 gold +
                                 " >> /Process << /ColorSpace /DeviceCMYK /Components [/Cyan "
                                 "/Magenta /Yellow /Black] >> >>]",
                             {Program(tint4, "{0 0}")}),
                       &process),
            0u);
  auto* withProcess = As<DeviceNCS>(process);
  ASSERT_NE(withProcess, nullptr);
  EXPECT_EQ(DeviceNComponents::Of(withProcess->components)->count, 4);
  EXPECT_EQ(withProcess->componentCount, 2);
  EXPECT_EQ(BuildSpace(Array("[/DeviceN [/Copper] /DeviceGray null << /Subtype /NChannel "
                             "/Colorants << /Gold " +
                                 gold + " >> >>]",
                             {Parse(kTint1)})),
            0u);
  Resource<ColorSpace> black;
  ASSERT_EQ(BuildSpace(Array("[/DeviceN [/Black /Black] /DeviceCMYK null << /Subtype /NChannel "
                             "/Process << /ColorSpace /DeviceCMYK /Components [/Cyan /Magenta "
                             "/Yellow /Black] >> /Colorants << >> >>]",
                             {Program(tint4, "{0 0}")}),
                       &black),
            0u);
  EXPECT_EQ(ColorSpace::Of(black)->GrafonFamily(), ColorSpace::Of(made)->GrafonFamily());

  // Attribute resources that do not fit.
  const TextCase bad[] = {
      {"<< /Colorants << /Gold " + silver + " >> >>", kIEErrWrongOperandType},
      {"<< /Process << /ColorSpace /DeviceCMYK /Components [/Cyan] >> >>", kIEErrInvalidColorSpace},
      {"<< /Process << /ColorSpace /DeviceCMYK /Components [] >> >>", kIEErrArrayLength},
      {"<< /Process << /ColorSpace /DeviceCMYK >> >>", kIEErrInvalidColorSpace},
      {"<< /Process << /ColorSpace " + gold + " /Components [/A] >> >>", kIEErrInvalidColorSpace},
  };
  for (const TextCase& c : bad)
    EXPECT_EQ(
        BuildSpace(Array("[/DeviceN [/Gold] /DeviceGray null " + c.text + "]", {Parse(kTint1)})),
        c.code)
        << c.text;
}

TEST_F(SpecialSpaceTest, PatternSpacesAndTheirUnderlyingSpace) {
  Resource<ColorSpace> name, one, two;
  ASSERT_EQ(BuildText("/Pattern", &name), 0u);
  ASSERT_EQ(BuildText("[/Pattern]", &one), 0u);
  ASSERT_EQ(BuildText("[/Pattern /DeviceRGB]", &two), 0u);
  for (const Resource<ColorSpace>* handle : {&name, &one}) {
    ASSERT_NE(As<PatternCS>(*handle), nullptr);
    EXPECT_FALSE(As<PatternCS>(*handle)->underlying);
    EXPECT_TRUE(ColorSpace::Of(*handle)->grafonSpace.Empty());
  }
  EXPECT_EQ(FamilyOf(As<PatternCS>(two)->underlying), "DeviceRGB");
  EXPECT_EQ(BuildText("[/Pattern /DeviceRGB /DeviceGray]"), kIEErrWrongOperandType);
  // The pattern-space handle kind reaches the same builder.
  EXPECT_EQ(RaisedBy([&] {
              const Resource<PatternCS> pattern(Parse("[/Pattern /DeviceGray]"));
              EXPECT_TRUE(pattern);
            }),
            0u);
}

TEST_F(SpecialSpaceTest, TheSpotWalkReachesSpacesThroughTheCache) {
  CTesselContainerRef held;
  IEColorSpaceGrafonSpace(Parse("[/Separation /Gold /DeviceGray " + std::string(kTint1) + "]"),
                          held);
  ASSERT_FALSE(held.Empty());
  EXPECT_STREQ(held.ColorSpaceGetColorantName(0), "Gold");
  // A space that does not build gives none, and nothing is raised.
  IEColorSpaceGrafonSpace(Parse("[/Separation /Gold]"), held);
  EXPECT_TRUE(held.Empty());
}

}  // namespace
