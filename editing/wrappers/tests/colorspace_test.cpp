// Colour-space wrappers: the Cos forms each family writes, getters and their defaults, typed
// views, and component counts.
#include <string>
#include <vector>

#include "editing/wrappers/cos_values.h"
#include "editing/wrappers/pdf_colorspace.h"
#include "editing/wrappers/tests/wrapper_env.h"

namespace {

// Builds colour-space wrappers in a live Cos document and checks them from both sides: the raw
// object a constructor writes and the values the getters read back from it. Some tests use the
// typed constructors; others hand a hand-made name or array to PDFColorSpace and look at it
// through a typed view or the component count. The helpers allocate in the fixture's document, so
// they work only between SetUp and TearDown. Refused input is recognised by its error code.
class WrapperColorSpaceTest : public WrapperTest {
 protected:
  void SetUp() override {
    WrapperTest::SetUp();
    // The base SetUp has to come first, because doc is built from the inherited cosDoc.
    doc = PDFDoc(cosDoc);
  }
  void TearDown() override {
    // Drops the wrapper's handle before the base teardown runs, so that doc no longer refers to
    // the document by then.
    doc = PDFDoc();
    WrapperTest::TearDown();
  }
  // The length is taken from the string, so the bytes may include zeros, and an empty string gives
  // a stream without data.
  PDFStream Stream(const std::string& bytes) const {
    return PDFStream(doc, reinterpret_cast<const ASUns8*>(bytes.data()),
                     static_cast<ASInt32>(bytes.size()), 0, nullptr, 0);
  }
  CosObj Name(const char* name) const { return CosNewName(cosDoc, 0, Atom(name)); }
  // A direct array of the given elements.
  CosObj Array(std::vector<CosObj> elements) const {
    const CosObj array = CosNewArray(cosDoc, 0, static_cast<ASInt32>(elements.size()));
    // With an empty list the loop does nothing, which gives the [] case of the component count
    // test.
    for (size_t i = 0; i < elements.size(); ++i)
      CosArrayPut(array, static_cast<ASInt32>(i), elements[i]);
    return array;
  }
  // One input from 0 to 1 and exponent 1. The spaces built with it are only inspected, never
  // painted.
  PDFFunction Tint() const {
    return PDFExponentFunction(doc, PDFBoundList(PDFBound(0, 1)), 1.0f);
  }
  PDFDoc doc;
};

TEST_F(WrapperColorSpaceTest, DeviceFamiliesAreNewIndirectNames) {
  const PDFDeviceRGBCSpace first(doc);
  const PDFDeviceRGBCSpace second(doc);
  EXPECT_TRUE(CosObjIsIndirect(first.GetCosObj()));
  // Each constructor call makes its own object: two DeviceRGB spaces in one document have equal
  // names but different IDs.
  EXPECT_NE(CosObjGetID(first.GetCosObj()), CosObjGetID(second.GetCosObj()));
  EXPECT_EQ(CosNameValue(first.GetCosObj()), Atom("DeviceRGB"));
  // A bare name has no dictionary that could hold a Type entry, so ColorSpace comes from the
  // wrapper, while the subtype is the name itself.
  EXPECT_EQ(first.GetType(), Atom("ColorSpace"));
  EXPECT_EQ(first.GetSubtype(), Atom("DeviceRGB"));
  EXPECT_EQ(PDFDeviceCMYKCSpace(doc).GetNumComponents(), 4);
  EXPECT_EQ(PDFDeviceGrayCSpace(doc).GetNumComponents(), 1);
}

TEST_F(WrapperColorSpaceTest, CalibratedFamiliesReadDefaultsUntilSet) {
  const float white[3] = {0.9505f, 1, 1.089f};
  PDFCalGrayCSpace gray(doc, white);
  const CosObj array = gray.GetCosObj();
  // The form is the family name followed by one dictionary, and the dictionary is a separate
  // indirect object.
  ASSERT_EQ(CosArrayLength(array), 2);
  EXPECT_EQ(CosNameValue(CosArrayGet(array, 0)), Atom("CalGray"));
  EXPECT_TRUE(CosObjIsIndirect(CosArrayGet(array, 1)));
  // Starts as 1 so that the check below shows the getter really cleared it.
  ASBool found = 1;
  EXPECT_FLOAT_EQ(gray.GetGamma(&found), 1.0f);
  EXPECT_FALSE(found);
  // The sevens must be overwritten: an absent BlackPoint still fills the output with its default
  // of three zeros.
  float black[3] = {7, 7, 7};
  gray.GetBlackPoint(black, &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(std::vector<float>(black, black + 3), std::vector<float>({0, 0, 0}));
  float readWhite[3] = {};
  // The return value is how many numbers were read, 3 for a white point.
  EXPECT_EQ(gray.GetWhitePoint(readWhite), 3);
  EXPECT_FLOAT_EQ(readWhite[2], 1.089f);
  gray.SetGamma(2.2f);
  const float setBlack[3] = {0.1f, 0.2f, 0.3f};
  gray.SetBlackPoint(setBlack);
  EXPECT_FLOAT_EQ(gray.GetGamma(&found), 2.2f);
  EXPECT_TRUE(found);
  gray.GetBlackPoint(black, &found);
  EXPECT_FLOAT_EQ(black[2], 0.3f);

  PDFLabCSpace lab(doc, white);
  float range[4] = {};
  lab.GetRange(range, &found);
  EXPECT_FALSE(found);
  // Range holds a minimum and maximum for a* and then for b*, so the default is -100 to 100 twice.
  EXPECT_EQ(std::vector<float>(range, range + 4), std::vector<float>({-100, 100, -100, 100}));

  PDFCalRGBCSpace rgb(doc, white);
  float matrix[9] = {};
  float gamma[3] = {};
  // The found pointer is optional. An absent Matrix reads as the identity and an absent Gamma as
  // three ones.
  rgb.GetMatrix(matrix, nullptr);
  rgb.GetGamma(gamma, nullptr);
  EXPECT_EQ(std::vector<float>(matrix, matrix + 9),
            std::vector<float>({1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(std::vector<float>(gamma, gamma + 3), std::vector<float>({1, 1, 1}));

  // Without WhitePoint the count is -1 and the output stays.
  const PDFCalGrayCSpace bare(PDFColorSpace(doc, Array({Name("CalGray"), CosNewDict(cosDoc, 0)})));
  float untouched[3] = {5, 5, 5};
  EXPECT_EQ(bare.GetWhitePoint(untouched), -1);
  EXPECT_FLOAT_EQ(untouched[0], 5);
}

TEST_F(WrapperColorSpaceTest, ICCBasedRangeMustMatchN) {
  PDFICCBasedCSpace icc(doc, 4, Stream("profile"));
  EXPECT_EQ(icc.GetN(), 4);
  EXPECT_EQ(icc.GetNumComponents(), 4);
  const CosObj profile = icc.GetProfile().GetCosObj();
  const float values[8] = {0, 1, 0, 1, 0, 1, 0, 1};
  // N is 4, so Range needs 4 pairs, which is 8 numbers. Six are refused, and the profile
  // dictionary is left without a Range.
  EXPECT_FALSE(icc.SetRange(values, 6));
  EXPECT_FALSE(CosDictKnown(profile, Atom("Range")));
  EXPECT_TRUE(icc.SetRange(values, 8));
  EXPECT_EQ(CosArrayLength(CosDictGet(profile, Atom("Range"))), 8);
  // This profile stream has no N entry, and GetN then gives 0.
  EXPECT_EQ(PDFICCBasedCSpace(PDFColorSpace(doc, Array({Name("ICCBased"), Stream("").GetCosObj()})))
                .GetN(),
            0);
}

TEST_F(WrapperColorSpaceTest, IndexedSeparationAndDeviceNElements) {
  const PDFDeviceRGBCSpace rgb(doc);
  const ASUns8 table[6] = {1, 2, 3, 4, 5, 6};
  // The highest index is 1, so there are 2 entries of 3 RGB components each: 2 x 3 = 6 table
  // bytes.
  const PDFIndexedCSpace indexed(doc, rgb, 1, table, 6);
  EXPECT_EQ(indexed.GetHiVal(), 1);
  EXPECT_TRUE(CosObjEqual(indexed.GetBase().GetCosObj(), rgb.GetCosObj()));
  EXPECT_EQ(indexed.GetBaseNumComponents(), 3);
  // A count of -1 reads to the end of the lookup stream.
  const PDFBuffer lookup = indexed.GetLookup().ReadBuffer(-1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lookup.Data()), lookup.Length()),
            std::string("\1\2\3\4\5\6", 6));
  // The table is stored unfiltered.
  EXPECT_FALSE(CosDictKnown(indexed.GetLookup().GetCosObj(), Atom("Filter")));

  const PDFSeparationCSpace spot(doc, Atom("Gold"), PDFDeviceCMYKCSpace(doc), Tint());
  EXPECT_EQ(spot.GetColorant(), Atom("Gold"));
  EXPECT_EQ(spot.GetAlternate().GetSubtype(), Atom("DeviceCMYK"));
  // The array is the family name, colorant, alternate space and tint transform, which puts the
  // transform at index 3.
  EXPECT_TRUE(CosObjEqual(spot.GetTintTransform().GetCosObj(), CosArrayGet(spot.GetCosObj(), 3)));

  const ASAtom inks[3] = {Atom("Cyan"), Atom("Spot"), Atom("Black")};
  const PDFDeviceNCSpace deviceN(doc, inks, 3, PDFDeviceCMYKCSpace(doc), Tint());
  EXPECT_EQ(deviceN.GetColorantCount(), 3);
  ASAtom two[2] = {};
  // The output has room for two of the three colorants: the first two are copied, and the count
  // copied is returned rather than the total.
  EXPECT_EQ(deviceN.GetColorants(two, 2), 2);
  EXPECT_EQ(two[1], Atom("Spot"));
  // The colorant names sit in a direct array inside the colour-space array.
  EXPECT_FALSE(CosObjIsIndirect(CosArrayGet(deviceN.GetCosObj(), 1)));
  // Without alternate or tint DeviceN stores the null object.
  const PDFDeviceNCSpace bare(doc, inks, 3, PDFColorSpace(), PDFFunction());
  EXPECT_FALSE(bare.GetAlternate().HasObject());
}

TEST_F(WrapperColorSpaceTest, NumberOfComponentsByFamily) {
  // The ICCBased count comes from N in the profile dictionary, so an empty stream with N set is
  // enough.
  const PDFStream profile = Stream("");
  CosDictPut(profile.GetCosObj(), Atom("N"), CosNewInteger(cosDoc, 0, 3));
  const CosObj inks = Array({Name("A"), Name("B"), Name("C"), Name("D"), Name("E")});
  // Pattern takes the count of its underlying space, 4 for DeviceCMYK, and has 0 without one.
  // Indexed has 1 whatever its base, and DeviceN counts its names. A family that is unknown,
  // missing or lacks its names gives -1.
  const struct {
    const char* what;
    CosObj obj;
    ASInt32 components;
  } cases[] = {
      {"[/Pattern]", Array({Name("Pattern")}), 0},
      {"[/Pattern /DeviceCMYK]", Array({Name("Pattern"), Name("DeviceCMYK")}), 4},
      {"/Pattern", Name("Pattern"), 0},
      {"unknown", Name("Unknown"), -1},
      {"[]", Array({}), -1},
      {"[/Indexed ...]", Array({Name("Indexed"), Name("DeviceRGB")}), 1},
      {"[/CalRGB]", Array({Name("CalRGB")}), 3},
      {"[/Lab]", Array({Name("Lab")}), 3},
      {"[/Separation]", Array({Name("Separation")}), 1},
      {"[/ICCBased N 3]", Array({Name("ICCBased"), profile.GetCosObj()}), 3},
      {"[/DeviceN 5 inks]", Array({Name("DeviceN"), inks}), 5},
      {"[/DeviceN] no inks", Array({Name("DeviceN")}), -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PDFColorSpace(doc, c.obj).GetNumComponents(), c.components) << c.what;
  // A wrapper without an object answers -1 and the null atom instead of raising an error.
  EXPECT_EQ(PDFColorSpace().GetNumComponents(), -1);
  EXPECT_EQ(PDFColorSpace().GetSubtype(), ASAtomNull);
}

TEST_F(WrapperColorSpaceTest, RefusedViewsAndSpacesThatContainThemselves) {
  const ASAtom inks[1] = {Atom("Ink")};
  const PDFDeviceNCSpace deviceN(doc, inks, 1, PDFDeviceGrayCSpace(doc), Tint());
  // A typed view checks the family name, so a DeviceN array cannot be viewed as CalRGB.
  EXPECT_PDF_ERROR([&] { PDFCalRGBCSpace view(deviceN); }, 0x40000001);
  // The braces matter: with parentheses this would declare a function with a parameter named doc,
  // and nothing would run.
  EXPECT_PDF_ERROR([&] { PDFPatternCSpace view{PDFDeviceRGBCSpace(doc)}; }, 0x40000001);
  // Separation needs both an alternate space and a tint transform, whereas DeviceN can be made
  // without either.
  EXPECT_PDF_ERROR([&] { PDFSeparationCSpace s(doc, Atom("Ink"), PDFColorSpace(), Tint()); },
                   0x40000001);
  EXPECT_PDF_ERROR(
      [&] { PDFSeparationCSpace s(doc, Atom("Ink"), PDFDeviceGrayCSpace(doc), PDFFunction()); },
      0x40000001);
  // A family position that holds no name: the object layer's not-a-name error, unchanged.
  const WrapperOutcome notAName = WrapperRun(
      [&] { PDFColorSpace(doc, Array({CosNewInteger(cosDoc, 0, 1)})).GetSubtype(); });
  // The error is not one of the wrappers' own, so code holds the object layer's value.
  EXPECT_FALSE(notAName.pdfError);
  EXPECT_EQ(notAName.code, 0x20010012u);

  // [/Pattern self]: counting it would never end.
  const CosObj pattern = CosNewArray(cosDoc, 1, 2);
  CosArrayPut(pattern, 0, Name("Pattern"));
  CosArrayPut(pattern, 1, pattern);
  EXPECT_PDF_ERROR([&] { PDFColorSpace(doc, pattern).GetNumComponents(); }, 0x20070037);
}

TEST_F(WrapperColorSpaceTest, ImageXObjectColorSpace) {
  const PDFStream image = Stream("abc");
  const PDFImageXObject withSpace(doc, image.GetCosObj());
  ASBool found = 1;
  EXPECT_FALSE(withSpace.GetColorSpace(&found).HasObject());
  EXPECT_FALSE(found);
  // The entry is added through the stream after withSpace was made, and withSpace still sees it:
  // the getter reads the dictionary at each call.
  CosDictPut(image.GetCosObj(), Atom("ColorSpace"), Name("DeviceGray"));
  EXPECT_EQ(withSpace.GetColorSpace(&found).GetSubtype(), Atom("DeviceGray"));
  EXPECT_TRUE(found);
}

}  // namespace
