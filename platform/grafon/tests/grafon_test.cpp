#include "platform/grafon/grafon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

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

}  // namespace

namespace {

void* NothingGetProc(const char*, const char*, const char*) { return nullptr; }

TEST(GrafonStartTest, AStartWithoutTheBindersProcsFails) {
  EXPECT_EQ(GrafonStart(nullptr, 0), 0);
  EXPECT_EQ(GrafonStart(&NothingGetProc, 0), 0);
  EXPECT_EQ(GrafonStop(), 1);  // nothing started: nothing to stop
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

}  // namespace
