#include "platform/grafon/grafon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/grafon/grafon_private.h"
#include "platform/hueko/hueko.h"

namespace {

class GrafonStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    getProc_ =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    ASSERT_NE(getProc_, nullptr);
    ASSERT_EQ(GrafonStart(getProc_, 0x40E2F), 1);
  }
  void TearDown() override {
    GrafonStop();
    TesselStop();
    TesselTestClearHooks();
    GrafonTestClearHooks();
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
    EXPECT_TRUE(TesselAuditEmpty());
  }
  template <class Proc>
  Proc Member(const char* interfaceName, const char* member) {
    const GrafonInterfaceDesc* desc = nullptr;
    for (uint32_t i = 0; i < static_cast<uint32_t>(GrafonInterfaceId::kCount); ++i)
      if (std::string(GrafonInterface(static_cast<GrafonInterfaceId>(i)).name) == interfaceName)
        desc = &GrafonInterface(static_cast<GrafonInterfaceId>(i));
    for (uint32_t i = 0; desc && i < desc->count; ++i)
      if (std::string(desc->members[i].member) == member)
        return reinterpret_cast<Proc>(getProc_(interfaceName, member, desc->members[i].procType));
    return nullptr;
  }
  void Release(TesselContainer c) {
    reinterpret_cast<TesselReleaseContainerProc>(
        getProc_("TesselContainerInterface", "Release", "TesselReleaseContainerProc"))(c);
  }
  void ReleaseError(TesselErr e) {
    reinterpret_cast<TesselErrorReleaseProc>(
        getProc_("TesselErrorInterface", "Release", "TesselErrorReleaseProc"))(e);
  }
  TesselGetProcFn getProc_ = nullptr;
};

TEST_F(GrafonStandIn, EveryMemberOfTheInterfacesIsRegisteredUntilTheStop) {
  uint32_t members = 0;
  for (uint32_t i = 0; i < static_cast<uint32_t>(GrafonInterfaceId::kCount); ++i) {
    const GrafonInterfaceDesc& d = GrafonInterface(static_cast<GrafonInterfaceId>(i));
    for (uint32_t m = 0; m < d.count; ++m, ++members)
      EXPECT_NE(getProc_(d.name, d.members[m].member, d.members[m].procType), nullptr)
          << d.name << " " << d.members[m].member;
  }
  EXPECT_EQ(members, 295u);
  // A nested start and stop keep the registration; the last stop drops it.
  EXPECT_EQ(GrafonStart(getProc_, 0), 1);
  GrafonStop();
  EXPECT_NE(Member<void*>("GrafonNewDictionaryInterface", "NewDictionary"), nullptr);
  GrafonStop();
  EXPECT_EQ(getProc_("GrafonNewDictionaryInterface", "NewDictionary", "GrafonNewDictionaryProc"),
            nullptr);
  GrafonStart(getProc_, 0);
}

TEST_F(GrafonStandIn, ObjectsRememberHowTheyWereMadeAndFailOnRequest) {
  auto newGray = Member<GrafonNewProfileProc>("GrafonNewColorProfileInterface", "NewGrayProfile");
  auto newCal =
      Member<GrafonNewCalColorSpaceProc>("GrafonNewColorSpaceInterface", "NewCalColorSpace");
  auto family = Member<GrafonGetIntProc>("GrafonColorSpaceInterface", "GetFamily");
  auto profileOf = Member<GrafonGetObjectProc>("GrafonColorSpaceInterface", "GetProfile");
  TesselContainer profile = nullptr, space = nullptr;
  ASSERT_EQ(newGray(&profile, nullptr, 7, 1, 9), nullptr);
  ASSERT_EQ(newCal(&space, profile, 5), nullptr);
  EXPECT_EQ(family(space), 0);
  EXPECT_EQ(profileOf(space), profile);
  EXPECT_EQ(GrafonTestObjectInfo(space)->flags, 5);
  EXPECT_EQ(GrafonTestObjectInfo(profile)->values[1], 7);
  EXPECT_EQ(GrafonAuditLiveObjects(), 2);
  Release(profile);  // the colour space keeps its own reference
  EXPECT_EQ(GrafonAuditLiveObjects(), 2);
  Release(space);
  EXPECT_EQ(GrafonAuditLiveObjects(), 0);

  GrafonTestFailMember("NewGrayProfile");
  TesselErr error = newGray(&profile, nullptr, 0, 0, 0);
  EXPECT_NE(error, nullptr);
  EXPECT_EQ(profile, nullptr);
  ReleaseError(error);
  // Drawing members are there but not built.
  auto fill = reinterpret_cast<GrafonNotBuiltProc>(
      getProc_("GrafonPortImpl", "Fill", "GrafonPortFillProcV2"));
  ASSERT_NE(fill, nullptr);
  error = fill(nullptr);
  EXPECT_NE(error, nullptr);
  ReleaseError(error);
}

// A space with under-colour removal and black generation is of its device family to every reader
// (the PostScript port writes its colours as that family's); only GetUCR and GetBG tell it apart.
TEST_F(GrafonStandIn, UndercolourRemovalSpacesAreOfTheirDeviceFamily) {
  auto newUcrBg =
      Member<GrafonNewUcrBgColorSpaceProc>("GrafonNewColorSpaceInterface", "NewUcrBgColorSpace");
  auto newInterp = Member<GrafonNewFunctionProc>("GrafonNewFunctionInterface", "NewInterpFunction");
  auto family = Member<GrafonGetIntProc>("GrafonColorSpaceInterface", "GetFamily");
  auto components = Member<GrafonGetIntProc>("GrafonColorSpaceInterface", "NumComponents");
  auto ucrOf = Member<GrafonGetObjectProc>("GrafonColorSpaceInterface", "GetUCR");
  auto bgOf = Member<GrafonGetObjectProc>("GrafonColorSpaceInterface", "GetBG");
  const float domain[2] = {0, 1}, range[2] = {0, 1}, c0[1] = {0}, c1[1] = {1};
  const GrafonExponentialParams linear = {c0, c1, 1.0f};
  TesselContainer ucr = nullptr, bg = nullptr;
  ASSERT_EQ(newInterp(&ucr, 1, domain, 1, range, &linear), nullptr);
  ASSERT_EQ(newInterp(&bg, 1, domain, 1, range, &linear), nullptr);
  for (const auto& [device, count] : {std::pair{0, 1}, {1, 3}, {2, 4}}) {
    TesselContainer space = nullptr;
    ASSERT_EQ(newUcrBg(&space, device, ucr, bg, 0), nullptr);
    EXPECT_EQ(family(space), device);
    EXPECT_EQ(components(space), count);
    EXPECT_EQ(ucrOf(space), ucr);
    EXPECT_EQ(bgOf(space), bg);
    Release(space);
  }
  TesselContainer lab = nullptr;
  TesselErr error = newUcrBg(&lab, 3, ucr, bg, 0);
  EXPECT_NE(error, nullptr);  // no device family
  EXPECT_EQ(lab, nullptr);
  ReleaseError(error);
  Release(ucr);
  Release(bg);
}

TEST_F(GrafonStandIn, OtherMakersContainersAreNotTakenForItsObjects) {
  auto newContainer = reinterpret_cast<TesselNewFullContainerV5Proc>(
      getProc_("TesselContainerInterface", "NewFullContainer", "TesselNewFullContainerV5Proc"));
  ASSERT_NE(newContainer, nullptr);
  auto family = Member<GrafonGetIntProc>("GrafonColorSpaceInterface", "GetFamily");
  int64_t foreign[8] = {};  // an instance that is no object of the stand-in's
  for (const char* signature :
       {"OtherMaker.v1", "GrafonObject.v2", "GrafonObject", "Grafon", "", "GrafonPortImpl.v1x"}) {
    TesselAtom name = TesselStringAtomNew("OtherInterface");
    TesselAtom sig = TesselStringAtomNew(signature);
    TesselContainer container = nullptr;
    ASSERT_EQ(newContainer(&container, foreign, name, nullptr, sig, 0, 0, 0), nullptr);
    TesselStringAtomDelete(name);
    TesselStringAtomDelete(sig);
    EXPECT_EQ(GrafonTestObjectInfo(container), nullptr) << signature;
    EXPECT_EQ(family(container), -1) << signature;
    Release(container);
  }
}

}  // namespace

namespace {

void* NothingGetProc(const char*, const char*, const char*) { return nullptr; }

TEST(GrafonStartTest, AStartWithoutTheBindersProcsFails) {
  EXPECT_EQ(GrafonStart(nullptr, 0), 0);
  EXPECT_EQ(GrafonStart(&NothingGetProc, 0), 0);
  EXPECT_EQ(GrafonStop(), 1);  // nothing started: nothing to stop
}

// The names asked of containers keep one atom each while the stand-in runs, a bounded number of
// them, and lose them at its stop (the teardown finds no atom left).
TEST_F(GrafonStandIn, HeldAtomsAreOneANameBoundedAndGoAtTheStop) {
  TesselAtom atom = grafon::HeldAtom("GetMatrix");
  ASSERT_NE(atom, nullptr);
  EXPECT_EQ(grafon::HeldAtom("GetMatrix"), atom);
  EXPECT_STREQ(TesselStringAtomText(atom), "GetMatrix");
  int held = 0;
  for (int i = 0; i < 5000; ++i)
    if (grafon::HeldAtom(("Member" + std::to_string(i)).c_str())) ++held;
  EXPECT_GT(held, 1000);
  EXPECT_LT(held, 5000);
  EXPECT_EQ(grafon::HeldAtom("GetMatrix"), atom);
  GrafonStop();
  EXPECT_EQ(grafon::HeldAtom("GetMatrix"), nullptr);
}

TEST_F(GrafonStandIn, FunctionsAreEvaluatedFromWhatTheyKept) {
  auto newSource = Member<GrafonNewSampleFunctionDataSourceProc>("GrafonNewDataSourceInterface",
                                                                 "NewSampleFunctionDataSource");
  auto newSampled =
      Member<GrafonNewSampledFunctionProc>("GrafonNewFunctionInterface", "NewSampledFunction");
  auto newInterp = Member<GrafonNewFunctionProc>("GrafonNewFunctionInterface", "NewInterpFunction");
  auto apply = Member<GrafonFunctionApplyFunctionProc>("GrafonFunctionInterface", "ApplyFunction");
  // 16-bit samples 0, 0xFFFF, 0x8000 over [0, 2]: linear between them; the bytes are copied.
  uint8_t bytes[6] = {0x00, 0x00, 0xFF, 0xFF, 0x80, 0x00};
  const GrafonSampleBlock block = {bytes, sizeof bytes};
  TesselContainer source = nullptr, sampled = nullptr, interp = nullptr;
  ASSERT_EQ(newSource(&source, nullptr, reinterpret_cast<intptr_t>(&block)), nullptr);
  std::memset(bytes, 0, sizeof bytes);
  const int32_t size[1] = {3};
  const GrafonSampledParams params = {source, size, 16};
  const float domain[2] = {0, 2};
  const float range[2] = {0, 10};
  ASSERT_EQ(newSampled(&sampled, 1, domain, 1, range, &params, 0), nullptr);
  const struct {
    float x, y;
  } cases[] = {{0, 0}, {0.5f, 5}, {1, 10}, {1.5f, 7.5f}, {2, 5.0f}, {9, 5.0f}, {-1, 0}};
  for (const auto& c : cases) {
    float y = -1;
    ASSERT_EQ(apply(sampled, &c.x, &y), nullptr);
    EXPECT_NEAR(y, c.y, 0.01f) << c.x;
  }
  // Exponential: C0 + x^N (C1 - C0), clipped to the range.
  const float c0[2] = {1, 0};
  const float c1[2] = {0, 4};
  const float clip[4] = {0, 1, 0, 3};
  const GrafonExponentialParams exponential = {c0, c1, 2.0f};
  ASSERT_EQ(newInterp(&interp, 1, domain, 2, clip, &exponential), nullptr);
  const float x = 0.5f;
  float out[2] = {};
  ASSERT_EQ(apply(interp, &x, out), nullptr);
  EXPECT_FLOAT_EQ(out[0], 0.75f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  const float far = 2.0f;
  ASSERT_EQ(apply(interp, &far, out), nullptr);
  EXPECT_FLOAT_EQ(out[1], 3.0f);
  // A sampled function whose table is too short answers an error object.
  const int32_t bigger[1] = {4};
  const GrafonSampledParams shortTable = {source, bigger, 16};
  TesselContainer broken = nullptr;
  ASSERT_EQ(newSampled(&broken, 1, domain, 1, range, &shortTable, 0), nullptr);
  float y = 0;
  const float last = 2.0f;
  TesselErr error = apply(broken, &last, &y);
  EXPECT_NE(error, nullptr);
  ReleaseError(error);
  // Sizes whose table would wrap 64 bits (16-bit samples, 2^30 x 2^30) or pass 2 GiB are refused.
  const int32_t wrapping[2] = {1 << 30, 1 << 30};
  const int32_t huge[1] = {0x7FFFFFFF};
  const float square[4] = {0, 1, 0, 1};
  for (const GrafonSampledParams& tooLarge :
       {GrafonSampledParams{source, wrapping, 16}, GrafonSampledParams{source, huge, 32}}) {
    TesselContainer refused = source;
    error = newSampled(&refused, tooLarge.size == wrapping ? 2 : 1, square, 1, range, &tooLarge, 0);
    EXPECT_NE(error, nullptr);
    EXPECT_EQ(refused, nullptr);
    ReleaseError(error);
  }
  for (TesselContainer c : {source, sampled, interp, broken}) Release(c);
}

TEST_F(GrafonStandIn, SpotSpacesConvertThroughTheirTintAndName) {
  auto newBase =
      Member<GrafonNewBaseColorSpaceProc>("GrafonNewColorSpaceInterface", "NewBaseColorSpace");
  auto newSeparation = Member<GrafonNewSeparation2ColorSpaceProc>("GrafonNewColorSpaceInterface",
                                                                  "NewSeparation2ColorSpace");
  auto newInterp = Member<GrafonNewFunctionProc>("GrafonNewFunctionInterface", "NewInterpFunction");
  auto convert =
      Member<GrafonColorSpaceConvertOneColorProc>("GrafonColorSpaceInterface", "ConvertOneColor");
  auto colorant = Member<GrafonColorSpaceGetDeviceNColorantProc>("GrafonColorSpaceInterface",
                                                                 "GetDeviceNColorant");
  auto tintOf = Member<GrafonGetObjectProc>("GrafonColorSpaceInterface", "GetTintTransform");
  auto baseOf = Member<GrafonGetObjectProc>("GrafonColorSpaceInterface", "GetBaseCs");
  TesselContainer rgb = nullptr, lab = nullptr, fn = nullptr, spot = nullptr, onLab = nullptr;
  ASSERT_EQ(newBase(&rgb, 1, 0), nullptr);
  ASSERT_EQ(newBase(&lab, 3, 0), nullptr);
  const float unit[2] = {0, 1};
  const float c1[3] = {1, 0.5f, 0};
  const GrafonExponentialParams params = {nullptr, c1, 1.0f};
  ASSERT_EQ(newInterp(&fn, 1, unit, 3, nullptr, &params), nullptr);
  TesselAtom name = TesselStringAtomNew("Orange");
  ASSERT_EQ(newSeparation(&spot, reinterpret_cast<intptr_t>(name), rgb, fn, 1, 0, 0.0f), nullptr);
  ASSERT_EQ(newSeparation(&onLab, reinterpret_cast<intptr_t>(name), lab, fn, 1, 0, 0.0f), nullptr);
  TesselStringAtomDelete(name);  // the space keeps its own reference
  EXPECT_STREQ(colorant(spot, 0), "Orange");
  EXPECT_EQ(colorant(spot, 1), nullptr);
  EXPECT_EQ(tintOf(spot), fn);
  EXPECT_EQ(baseOf(spot), rgb);
  // Into its own alternate's family nothing goes through the engine: the tint's values come out.
  const float half = 0.5f;
  float out[3] = {};
  ASSERT_EQ(convert(spot, &half, rgb, out, nullptr), nullptr);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], 0.25f);
  EXPECT_FLOAT_EQ(out[2], 0.0f);
  // A Lab alternate converts: the tint's (0.5, 0.25, 0) is near black.
  ASSERT_EQ(convert(onLab, &half, rgb, out, nullptr), nullptr);
  for (float v : out) EXPECT_NEAR(v, 0.0f, 0.02f);
  for (TesselContainer c : {rgb, lab, fn, spot, onLab}) Release(c);
}

// Lab colours relative to their space's white point come out as sRGB; the expected values are
// the CIE formulas with the IEC sRGB matrix (a D65 white needs no adaptation there).
TEST_F(GrafonStandIn, LabColoursConvertWithTheirWhitePointAndRange) {
  auto newBase =
      Member<GrafonNewBaseColorSpaceProc>("GrafonNewColorSpaceInterface", "NewBaseColorSpace");
  auto newLab = Member<GrafonNewProfileProc>("GrafonNewColorProfileInterface", "NewLabProfile");
  auto newCal =
      Member<GrafonNewCalColorSpaceProc>("GrafonNewColorSpaceInterface", "NewCalColorSpace");
  auto convert =
      Member<GrafonColorSpaceConvertOneColorProc>("GrafonColorSpaceInterface", "ConvertOneColor");
  TesselContainer rgb = nullptr, gray = nullptr, d50 = nullptr, profile = nullptr, d65 = nullptr;
  ASSERT_EQ(newBase(&rgb, 1, 0), nullptr);
  ASSERT_EQ(newBase(&gray, 0, 0), nullptr);
  ASSERT_EQ(newBase(&d50, 3, 0), nullptr);
  const GrafonLabProfileParams params = {{0.9505f, 1, 1.089f}, {0, 0, 0}, {-100, 100, -100, 100}};
  ASSERT_EQ(newLab(&profile, &params, 0, 0, 0), nullptr);
  ASSERT_EQ(newCal(&d65, profile, 0), nullptr);
  struct Case {
    TesselContainer space;
    float lab[3];
    float rgb[3];
  } cases[] = {
      {d65, {50, 20, -30}, {0.4963f, 0.4293f, 0.6668f}},
      {d65, {70, -40, 30}, {0.4268f, 0.7401f, 0.4495f}},
      {d65, {53.24f, 80.09f, 67.2f}, {1, 0, 0}},   // sRGB red
      {d65, {30, 10, 60}, {0.3954f, 0.2482f, 0}},  // outside sRGB: blue clipped
      {d65, {50, 20, -130}, {0, 0.4763f, 1}},      // b beyond the range is clipped
      {d65, {100, 0, 0}, {1, 1, 1}},
      {profile, {100, 0, 0}, {1, 1, 1}},  // the profile itself stands for its space
      {d50, {100, 0, 0}, {1, 1, 1}},
      {d50, {0, 0, 0}, {0, 0, 0}},
      {d50, {54.29f, 80.8f, 69.89f}, {1, 0, 0}},    // sRGB red under D50
      {d50, {29.57f, 68.3f, -112.03f}, {0, 0, 1}},  // and blue
  };
  for (const Case& c : cases) {
    float out[3] = {-1, -1, -1};
    ASSERT_EQ(convert(c.space, c.lab, rgb, out, nullptr), nullptr) << c.lab[0];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.rgb[i], 0.01f) << c.lab[0] << " " << i;
  }
  // Into gray: a neutral L of 50 is sRGB's 0.4663.
  const float mid[3] = {50, 0, 0};
  float level = -1;
  ASSERT_EQ(convert(d65, mid, gray, &level, nullptr), nullptr);
  EXPECT_NEAR(level, 0.4663f, 0.01f);
  // Values that are not numbers, and a white point that is not one, are refused.
  const float nan[3] = {std::nanf(""), 0, 0};
  float out[3];
  TesselErr error = convert(d65, nan, rgb, out, nullptr);
  EXPECT_NE(error, nullptr);
  ReleaseError(error);
  TesselContainer badProfile = nullptr, bad = nullptr;
  const GrafonLabProfileParams zero = {{0, 0, 0}, {0, 0, 0}, {-100, 100, -100, 100}};
  ASSERT_EQ(newLab(&badProfile, &zero, 0, 0, 0), nullptr);
  ASSERT_EQ(newCal(&bad, badProfile, 0), nullptr);
  error = convert(bad, mid, rgb, out, nullptr);
  EXPECT_NE(error, nullptr);
  ReleaseError(error);
  for (TesselContainer c : {rgb, gray, d50, profile, d65, badProfile, bad}) Release(c);
}

// Calibrated gray and RGB spaces convert with their calibration, and 8-bit Lab and Indexed
// samples convert over their ranges. Expected values are the CIE formulas worked by hand: the
// component raised to its gamma, through the matrix to XYZ, Bradford-adapted to D50 where the
// white point is not D65, then the IEC sRGB matrix and curve (Lab: CIE 1976 to XYZ under the
// space's white point).
constexpr float kD65[3] = {0.9505f, 1, 1.089f};
// The sRGB primaries under D65, as a CalRGB matrix (columns X, Y, Z of each component).
constexpr float kSRGBMatrix[9] = {0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.7152f,
                                  0.1192f, 0.1805f, 0.0722f, 0.9505f};

// Calibrated spaces convert through the colour-engine stand-in, started after the binder.
class GrafonCalibrated : public GrafonStandIn {
 protected:
  void SetUp() override {
    GrafonStandIn::SetUp();
    ASSERT_EQ(HuekoStart(getProc_, 0), 1);
    newBase_ =
        Member<GrafonNewBaseColorSpaceProc>("GrafonNewColorSpaceInterface", "NewBaseColorSpace");
    newCal_ =
        Member<GrafonNewCalColorSpaceProc>("GrafonNewColorSpaceInterface", "NewCalColorSpace");
    convert_ =
        Member<GrafonColorSpaceConvertOneColorProc>("GrafonColorSpaceInterface", "ConvertOneColor");
    convertMany_ =
        Member<GrafonColorSpaceConvertColorsProc>("GrafonColorSpaceInterface", "ConvertColors");
    ASSERT_TRUE(newBase_ && newCal_ && convert_ && convertMany_);
    for (int32_t family = 0; family < 3; ++family)
      ASSERT_EQ(newBase_(&device_[family], family, 0), nullptr);
    liveProfiles_ = HuekoTestLiveProfiles();
  }
  void TearDown() override {
    for (TesselContainer c : made_) Release(c);
    for (TesselContainer c : device_) Release(c);
    // Every engine profile made for a calibrated space goes with the space.
    EXPECT_EQ(HuekoTestLiveProfiles(), liveProfiles_);
    HuekoStop();
    GrafonStandIn::TearDown();
  }
  // A space over a profile of the maker made from params; both kept until the test ends.
  TesselContainer Space(const char* maker, const void* params) {
    auto make = Member<GrafonNewProfileProc>("GrafonNewColorProfileInterface", maker);
    TesselContainer profile = nullptr, space = nullptr;
    EXPECT_EQ(make(&profile, params, 0, 1, 0), nullptr);
    EXPECT_EQ(newCal_(&space, profile, 0x10), nullptr);
    made_.push_back(profile);
    made_.push_back(space);
    return space;
  }
  TesselContainer Gray(float gamma, const float* white = kD65) {
    std::vector<float> p(white, white + 3);
    p.insert(p.end(), {0, 0, 0, gamma});
    return Space("NewGrayProfile", KeepParams(p));
  }
  TesselContainer RGB(const float* matrix, float gamma, const float* white = kD65) {
    std::vector<float> p(white, white + 3);
    p.insert(p.end(), {0, 0, 0});
    p.insert(p.end(), matrix, matrix + 9);
    p.insert(p.end(), {gamma, gamma, gamma});
    return Space("NewRGBProfile", KeepParams(p));
  }
  TesselContainer Lab(float amin, float amax, float bmin, float bmax) {
    const GrafonLabProfileParams params = {
        {kD65[0], kD65[1], kD65[2]}, {0, 0, 0}, {amin, amax, bmin, bmax}};
    return Space("NewLabProfile", &params);
  }
  const float* KeepParams(const std::vector<float>& p) {
    params_.push_back(p);
    return params_.back().data();
  }
  // The colour in 0..255 of each destination component.
  std::vector<float> Convert(TesselContainer from, std::vector<float> values, int32_t family) {
    float out[4] = {-1, -1, -1, -1};
    TesselErr error = convert_(from, values.data(), device_[family], out, nullptr);
    EXPECT_EQ(error, nullptr);
    if (error) ReleaseError(error);
    std::vector<float> result;
    for (int32_t i = 0; i < (family == 0 ? 1 : family == 1 ? 3 : 4); ++i)
      result.push_back(out[i] * 255.0f);
    return result;
  }

  GrafonNewBaseColorSpaceProc newBase_ = nullptr;
  GrafonNewCalColorSpaceProc newCal_ = nullptr;
  GrafonColorSpaceConvertOneColorProc convert_ = nullptr;
  GrafonColorSpaceConvertColorsProc convertMany_ = nullptr;
  TesselContainer device_[3] = {};
  std::vector<TesselContainer> made_;
  std::vector<std::vector<float>> params_;
  int32_t liveProfiles_ = 0;
};

void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, float tolerance,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tolerance) << what << " " << i;
}

TEST_F(GrafonCalibrated, CalGrayAndCalRGBConvertWithTheirCalibration) {
  // The sRGB primaries Bradford-adapted to D50: the same space under a D50 white point.
  const float d50[3] = {0.9642f, 1, 0.8249f};
  const float adapted[9] = {0.4361f, 0.2225f, 0.0139f, 0.3851f, 0.7169f,
                            0.0971f, 0.1431f, 0.0606f, 0.7141f};
  const struct {
    const char* what;
    TesselContainer space;
    std::vector<float> in;
    int32_t family;
    std::vector<float> out;
  } cases[] = {
      // 0.5 ^ 1.8 = 0.2872 in luminance; device gray would give 128.
      {"CalGray 1.8 into gray", Gray(1.8f), {0.5f}, 0, {145.9f}},
      {"CalGray 1.8 into RGB", Gray(1.8f), {0.5f}, 1, {145.9f, 145.9f, 145.9f}},
      {"CalGray 1.8 at 0.8", Gray(1.8f), {0.8f}, 0, {213.5f}},
      {"CalGray under D50 stays neutral", Gray(1.8f, d50), {0.5f}, 1, {145.9f, 145.9f, 145.9f}},
      {"CalGray ends", Gray(2.2f), {1.0f}, 1, {255, 255, 255}},
      {"CalRGB close to sRGB",
       RGB(kSRGBMatrix, 2.2f),
       {0.2f, 0.6f, 0.9f},
       1,
       {47.5f, 154.4f, 230.2f}},
      {"linear CalRGB", RGB(kSRGBMatrix, 1.0f), {0.2f, 0.6f, 0.9f}, 1, {123.6f, 203.4f, 243.4f}},
      {"CalRGB under D50", RGB(adapted, 2.2f, d50), {0.2f, 0.6f, 0.9f}, 1, {47.5f, 154.4f, 230.2f}},
      {"CalRGB white", RGB(kSRGBMatrix, 2.2f), {1, 1, 1}, 1, {255, 255, 255}},
      {"linear CalRGB into gray", RGB(kSRGBMatrix, 1.0f), {0.2f, 0.2f, 0.2f}, 0, {123.6f}},
  };
  for (const auto& c : cases) ExpectNear(Convert(c.space, c.in, c.family), c.out, 2.5f, c.what);

  // Into CMYK the calibrated colour goes as its sRGB equivalent does.
  const std::vector<float> viaDevice =
      Convert(device_[1], {47.5f / 255, 154.4f / 255, 230.2f / 255}, 2);
  ExpectNear(Convert(RGB(kSRGBMatrix, 2.2f), {0.2f, 0.6f, 0.9f}, 2), viaDevice, 3.0f, "into CMYK");

  // The engine profile is made once per space: converting more colours makes no more.
  TesselContainer space = RGB(kSRGBMatrix, 1.0f);
  Convert(space, {0.1f, 0.2f, 0.3f}, 1);
  const int32_t live = HuekoTestLiveProfiles();
  for (float v = 0; v <= 1; v += 0.25f) Convert(space, {v, v, v}, 1);
  EXPECT_EQ(HuekoTestLiveProfiles(), live);
}

TEST_F(GrafonCalibrated, UnusableCalibrationIsRefused) {
  const float zeroWhite[3] = {0, 1, 0};
  const float lowWhite[3] = {0.9505f, 0.9f, 1.089f};
  for (TesselContainer space : {Gray(0.0f), Gray(-1.0f), Gray(std::nanf("")), Gray(1.8f, zeroWhite),
                                Gray(1.8f, lowWhite), RGB(kSRGBMatrix, 0.0f)}) {
    const float values[3] = {0.5f, 0.5f, 0.5f};
    float out[3] = {};
    TesselErr error = convert_(space, values, device_[1], out, nullptr);
    EXPECT_NE(error, nullptr);
    if (error) ReleaseError(error);
  }
}

// 8-bit samples: Lab's over L 0..100 and its a, b range, an Indexed space's as the index (here
// over Lab), a calibrated space's over 0..1; each as ConvertOneColor converts the decoded colour.
TEST_F(GrafonCalibrated, ManyColoursDecodeTheirSamplesOverTheSpaceRanges) {
  TesselContainer lab = Lab(-100, 100, -100, 100);
  // Lab (50, 20, -30), (70, -40, 30), (30, 0, 0) as bytes over the ranges, decoded (50.2, 20,
  // -30.2), (69.8, -39.6, 30.2), (29.8, 0.4, 0.4).
  const uint8_t samples[9] = {128, 153, 89, 178, 77, 166, 76, 128, 128};
  const std::vector<float> expected = {127, 110, 171, 109.5f, 188, 114, 71, 70, 70};
  uint8_t out[9] = {};
  ASSERT_EQ(convertMany_(lab, samples, device_[1], out, 3, nullptr), nullptr);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], expected[static_cast<size_t>(i)], 2) << i;

  // The same entries as the table of an Indexed space: by index through both members.
  auto newIndexed = Member<GrafonNewIndexedColorSpaceProc>("GrafonNewColorSpaceInterface",
                                                           "NewIndexedColorSpace");
  TesselContainer indexed = nullptr;
  ASSERT_EQ(newIndexed(&indexed, lab, samples, 2, 3, 0), nullptr);
  made_.push_back(indexed);
  const uint8_t indices[3] = {2, 0, 1};
  ASSERT_EQ(convertMany_(indexed, indices, device_[1], out, 3, nullptr), nullptr);
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(out[i], expected[static_cast<size_t>((i / 3 + 2) % 3 * 3 + i % 3)], 2) << i;
  ExpectNear(Convert(indexed, {1}, 1), {109.5f, 188, 114}, 2.5f, "one Indexed colour over Lab");

  // A calibrated gray at 8 bits, and device RGB left as it is.
  const uint8_t half = 128;
  uint8_t gray = 0;
  ASSERT_EQ(convertMany_(Gray(1.8f), &half, device_[0], &gray, 1, nullptr), nullptr);
  EXPECT_NEAR(gray, 146, 2);
  const uint8_t rgb[3] = {10, 128, 250};
  ASSERT_EQ(convertMany_(device_[1], rgb, device_[1], out, 1, nullptr), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(rgb, rgb + 3));
}

}  // namespace
