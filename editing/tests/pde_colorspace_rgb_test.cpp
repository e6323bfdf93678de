// Colours of editable colour spaces converted to RGB: device rules, the colour engine's calibrated,
// Lab and ICC-based conversions with their defaults, the ICC size limit read from the decoded
// profile, Indexed entries, tint transforms of Separation and DeviceN spaces, and the engine absent.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "editing/tests/colour_env.h"
#include "editing/writer/pde_colorspace_rgb.h"

namespace {

using editing_test::ColourEngineAbsentTest;
using editing_test::ColourTest;

using Rgb = std::array<ASFixed, 3>;
// fixedOne is 65536, so 65536 / 255 gives 257 in integers; the added 1 makes up for the cut
// fraction, and the tolerance is 258.
constexpr ASFixed kOneStep = fixedOne / 255 + 1;  // one 8-bit step of the engine

ASFixed F(double v) { return ASFloatToFixed(v); }

// Shared steps of the conversion tests: Convert carries one colour through a space and ExpectNear
// compares the result. Every Cos object is built in the calling test's own document, so that
// document has to stay open while its spaces are converted.
class ConvertTest : public ColourTest {
 protected:
  // The colour's RGB in the space (the values' DeviceN object when given).
  Rgb Convert(CosObj obj, std::vector<double> values, PDEObject deviceN = nullptr) {
    PDEObject space = Space(obj);
    EXPECT_NE(space, nullptr);
    // Zeroed first, so components the caller leaves out reach the conversion as 0. At most 7
    // values are copied; more would be dropped without a message.
    PDEColorValueRec value{};
    for (size_t i = 0; i < values.size() && i < 7; ++i) value.color[i] = F(values[i]);
    // Only lent to the value: the caller created the DeviceN object and releases it after the
    // conversion.
    value.colorObj = deviceN;
    // No expected colour holds a negative component, so an output the conversion leaves unwritten
    // fails the later comparison.
    Rgb out = {-1, -1, -1};
    EXPECT_EQ(RaisedBy([&] { PDEColorSpaceConvertToRGB(space, &value, &out[0], &out[1], &out[2]); }),
              0u);
    PDERelease(space);
    return out;
  }
  // The tolerance is in fixed-point units and applies to each component by itself; 0 asks for an
  // exact match.
  static void ExpectNear(const Rgb& got, const Rgb& want, ASFixed tolerance, const char* what) {
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(got[i], want[i], tolerance) << what << " component " << i;
  }
  CosObj Dict(CosDoc doc, const std::vector<std::pair<const char*, CosObj>>& entries) {
    const CosObj dict = CosNewDict(doc, 0);
    for (const auto& [key, value] : entries) CosDictPut(dict, A(key), value);
    return dict;
  }
  // The dictionary gives no Range, so a and b run over the default -100 to 100. The Indexed test
  // counts on this when it scales its lookup bytes.
  CosObj LabSpace(CosDoc doc) {
    return Array(doc, {Name(doc, "Lab"),
                       Dict(doc, {{"WhitePoint", Numbers(doc, {0.9505, 1.0, 1.089})}})});
  }
};

// Device families must match exactly, while the ICC case may be off by one engine step. Pattern
// gives mid gray (0x8000, one half) whatever values come with it, and CMYK without ink gives pure
// white.
TEST_F(ConvertTest, FamiliesConvertByTheirRules) {
  PDDoc doc = NewDoc();
  const CosDoc cos = CosOf(doc);
  const std::string profile = SRGBProfile();
  const CosObj icc = Array(
      cos, {Name(cos, "ICCBased"),
            Stream(cos, profile, Dict(cos, {{"N", CosNewInteger(cos, 0, 3)}}), true)});
  struct Case {
    const char* what;
    CosObj space;
    std::vector<double> values;
    Rgb expected;
    ASFixed tolerance;
  };
  const Case cases[] = {
      {"Pattern", Array(cos, {Name(cos, "Pattern")}), {0.9, 0.1, 0.2}, {0x8000, 0x8000, 0x8000}, 0},
      {"DeviceGray", Name(cos, "DeviceGray"), {0.5}, {0x8000, 0x8000, 0x8000}, 0},
      {"DeviceRGB", Name(cos, "RGB"), {0.1, 0.2, 0.3}, {F(0.1), F(0.2), F(0.3)}, 0},
      {"DeviceCMYK", Name(cos, "DeviceCMYK"), {0, 0, 0, 0}, {fixedOne, fixedOne, fixedOne}, 0},
      {"sRGB profile, Flate-encoded", icc, {0.2, 0.4, 0.6}, {F(0.2), F(0.4), F(0.6)}, kOneStep},
  };
  for (const Case& c : cases) ExpectNear(Convert(c.space, c.values), c.expected, c.tolerance, c.what);
  // Black CMYK is dark, and the transform kept for the thread serves again.
  const Rgb black = Convert(Name(cos, "DeviceCMYK"), {0, 0, 0, 1});
  // Only an upper bound is checked, since the engine's black need not be 0 in each component.
  for (ASFixed v : black) EXPECT_LT(v, F(0.4));
}

TEST_F(ConvertTest, CalibratedSpacesUseTheirDefaults) {
  PDDoc doc = NewDoc();
  const CosDoc cos = CosOf(doc);
  const CosObj white = Numbers(cos, {0.9505, 1.0, 1.089});
  // This dictionary holds just the white point, so the conversion has to supply the gamma itself.
  const Rgb without = Convert(
      Array(cos, {Name(cos, "CalGray"), Dict(cos, {{"WhitePoint", white}})}), {0.5});
  const Rgb with =
      Convert(Array(cos, {Name(cos, "CalGray"),
                          Dict(cos, {{"WhitePoint", Numbers(cos, {0.9505, 1.0, 1.089})},
                                     {"Gamma", CosNewFloat(cos, 0, 2.22f)}})}),
              {0.5});
  // Tolerance 0: leaving Gamma out must give the very numbers that an explicit 2.22 gives.
  ExpectNear(without, with, 0, "CalGray gamma default");
  // Gamma 1 is lighter at mid gray than 2.22.
  const Rgb linear =
      Convert(Array(cos, {Name(cos, "CalGray"),
                          Dict(cos, {{"WhitePoint", Numbers(cos, {0.9505, 1.0, 1.089})},
                                     {"Gamma", CosNewInteger(cos, 0, 1)}})}),
              {0.5});
  // For the input 0.5, gamma 1 keeps 0.5 of the light, while 2.22 leaves about 0.21. The extra
  // step keeps mere rounding from passing as a difference.
  EXPECT_GT(linear[0], with[0] + kOneStep);
  // CalRGB of all defaults but the white point: white stays white, black black.
  const CosObj calRGB = Array(
      cos, {Name(cos, "CalRGB"), Dict(cos, {{"WhitePoint", Numbers(cos, {0.9505, 1.0, 1.089})}})});
  // Three steps are 774 units, about 1.2 percent of full scale, which leaves room for rounding in
  // the calibrated conversion.
  ExpectNear(Convert(calRGB, {1, 1, 1}), {fixedOne, fixedOne, fixedOne}, 3 * kOneStep, "white");
  ExpectNear(Convert(calRGB, {0, 0, 0}), {0, 0, 0}, 3 * kOneStep, "black");
  // Lab white.
  for (ASFixed v : Convert(LabSpace(cos), {100, 0, 0})) EXPECT_GE(v, F(0.98));
}

// An ICC profile starts with its own size, four bytes with the highest first. The test changes
// only that number and leaves the real length as it was, so what is refused is the declared size.
TEST_F(ConvertTest, ICCProfileSizeIsReadFromTheDecodedProfile) {
  PDDoc doc = NewDoc();
  const CosDoc cos = CosOf(doc);
  std::string big = SRGBProfile();
  // 3000000 is 0x002DC6C0, so the profile now begins with the bytes 00 2D C6 C0.
  const uint32_t size = 3000000;
  big[0] = static_cast<char>(size >> 24);
  big[1] = static_cast<char>(size >> 16);
  big[2] = static_cast<char>(size >> 8);
  big[3] = static_cast<char>(size);
  // With compression on, the first bytes of the stored stream are not the profile's, so both
  // rounds agree only if the size is taken after decoding.
  for (bool flate : {false, true}) {
    const CosObj space =
        Array(cos, {Name(cos, "ICCBased"),
                    Stream(cos, big, Dict(cos, {{"N", CosNewInteger(cos, 0, 3)}}), flate)});
    // An oversized profile raises nothing, as Convert checks, and gives black. The same values
    // through the intact profile come back nearly unchanged, so the two outcomes cannot be
    // confused.
    ExpectNear(Convert(space, {0.2, 0.4, 0.6}), {0, 0, 0}, 0, "oversized profile");
  }
}

TEST_F(ConvertTest, IndexedAndTintedColoursGoThroughTheirBase) {
  PDDoc doc = NewDoc();
  const CosDoc cos = CosOf(doc);
  // Indexed over Lab: entry 1 holds L 100, a and b at the middle of their range.
  const CosObj lab = LabSpace(cos);
  // The length 6 is passed because the table contains zero bytes. It holds two entries of three
  // bytes, and entry 1 is FF 80 80.
  const CosObj indexed = Array(cos, {Name(cos, "Indexed"), lab, CosNewInteger(cos, 0, 1),
                                     CosNewString(cos, 0, "\x00\x00\x00\xFF\x80\x80", 6)});
  // Byte 0x80 is 128, and 128 / 255 of the way from -100 to 100 is about 0.39, not exactly 0.
  const double mid = -100 + 128 * 200.0 / 255;
  ExpectNear(Convert(indexed, {1}), Convert(lab, {100, mid, mid}), kOneStep, "Indexed over Lab");
  // Indexed over RGB: the entry itself.
  const CosObj overRGB = Array(cos, {Name(cos, "I"), Name(cos, "DeviceRGB"),
                                     CosNewInteger(cos, 0, 1),
                                     Stream(cos, std::string("\xFF\x00\x00\x00\x00\xFF", 6),
                                            CosNewNull(), true)});
  // Index 1 picks bytes 3 to 5, 00 00 FF, and FF becomes exactly fixedOne, so no tolerance is
  // needed.
  ExpectNear(Convert(overRGB, {1}), {0, 0, fixedOne}, 0, "Indexed over RGB");
  // An index above the highest one is brought down to it: 7 gives the colour of entry 1.
  ExpectNear(Convert(overRGB, {7}), {0, 0, fixedOne}, 0, "index past hival");

  // Separation over RGB with an exponential tint: full tint is red.
  const CosObj type2 =
      Dict(cos, {{"FunctionType", CosNewInteger(cos, 0, 2)}, {"Domain", Numbers(cos, {0, 1})},
                 {"C0", Numbers(cos, {1, 1, 1})}, {"C1", Numbers(cos, {1, 0, 0})},
                 {"N", CosNewInteger(cos, 0, 1)}});
  // The function yields C0 + x * (C1 - C0) because N is 1: x = 1 gives 1 0 0 and x = 0 gives 1 1
  // 1.
  const CosObj separation =
      Array(cos, {Name(cos, "Separation"), Name(cos, "Spot"), Name(cos, "DeviceRGB"), type2});
  ExpectNear(Convert(separation, {1}), {fixedOne, 0, 0}, 0x100, "full tint");
  ExpectNear(Convert(separation, {0}), {fixedOne, fixedOne, fixedOne}, 0x100, "no tint");

  // DeviceN over RGB whose calculator keeps both inputs: every value reaches the transform.
  const CosObj calculator = Stream(
      cos, "{ 0 }",
      Dict(cos, {{"FunctionType", CosNewInteger(cos, 0, 4)}, {"Domain", Numbers(cos, {0, 1, 0, 1})},
                 {"Range", Numbers(cos, {0, 1, 0, 1, 0, 1})}}));
  const CosObj deviceN =
      Array(cos, {Name(cos, "DeviceN"), Array(cos, {Name(cos, "A"), Name(cos, "B")}),
                  Name(cos, "DeviceRGB"), calculator});
  // The program { 0 } leaves both tints on the stack and pushes a zero, so 0.25 and 0.75 come out
  // as red 0.25, green 0.75 and blue 0.
  const ASFixed tints[2] = {F(0.25), F(0.75)};
  PDEObject colors = PDEDeviceNColorsCreate(tints, 2);
  // The plain values are both 0 here, so the expected colour can only come from the DeviceN
  // object, which takes precedence.
  ExpectNear(Convert(deviceN, {0, 0}, colors), {F(0.25), F(0.75), 0}, 0x100, "DeviceN object");
  PDERelease(colors);
  // Without an object the tints are read from the value's own components.
  ExpectNear(Convert(deviceN, {0.5, 1}), {F(0.5), fixedOne, 0}, 0x100, "DeviceN values");
}

TEST_F(ConvertTest, NullOutOrValueChangesNothing) {
  PDEObject rgb = PDEColorSpaceCreateFromName(A("DeviceRGB"));
  PDEColorValueRec value{};
  value.color[0] = fixedOne;
  // 7 marks the outputs as untouched.
  ASFixed r = 7, g = 7;
  // One missing output stops the whole conversion quietly: red and green are not written either,
  // and nothing is raised.
  EXPECT_EQ(RaisedBy([&] { PDEColorSpaceConvertToRGB(rgb, &value, &r, &g, nullptr); }), 0u);
  EXPECT_EQ(r, 7);
  EXPECT_EQ(g, 7);
  ASFixed b = 7;
  // A missing value is an error, unlike a missing output.
  EXPECT_EQ(RaisedBy([&] { PDEColorSpaceConvertToRGB(rgb, nullptr, &r, &g, &b); }), 0x40000003u);
  PDEObject path = Make(kPDEPath);
  EXPECT_EQ(RaisedBy([&] { PDEColorSpaceConvertToRGB(path, &value, &r, &g, &b); }),
            editing_test::kWrongType);
  PDERelease(path);
  PDERelease(rgb);
}

// Without the engine, CMYK and CalRGB colours are not converted: the first three components are
// handed back as they came, and no error is raised.
TEST_F(ColourEngineAbsentTest, EngineFamiliesGiveBackTheirFirstValues) {
  PDDoc doc = NewDoc();
  const CosDoc cos = CosOf(doc);
  const CosObj calRGB =
      Array(cos, {Name(cos, "CalRGB"),
                  [&] {
                    const CosObj d = CosNewDict(cos, 0);
                    CosDictPut(d, A("WhitePoint"), Numbers(cos, {0.9505, 1.0, 1.089}));
                    return d;
                  }()});
  for (CosObj obj : {Name(cos, "DeviceCMYK"), calRGB}) {
    PDEObject space = Space(obj);
    PDEColorValueRec value{};
    // The fourth value has no place in the output; for CMYK it is the black component, and it is
    // dropped.
    const double in[4] = {0.1, 0.2, 0.3, 0.4};
    for (int i = 0; i < 4; ++i) value.color[i] = F(in[i]);
    ASFixed r = -1, g = -1, b = -1;
    EXPECT_EQ(RaisedBy([&] { PDEColorSpaceConvertToRGB(space, &value, &r, &g, &b); }), 0u);
    EXPECT_EQ(r, F(0.1));
    EXPECT_EQ(g, F(0.2));
    EXPECT_EQ(b, F(0.3));
    PDERelease(space);
  }
}

}  // namespace
