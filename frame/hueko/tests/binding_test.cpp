#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame/hueko/tests/hueko_env.h"

TEST_F(HuekoTest, EngineResolvesWholeAndStaysAvailable) {
  ASSERT_TRUE(HuekoEngineAvailable());
  // Compares the total number of lookups under this prefix with the size of the member table, so
  // repeated lookups would show up as a surplus.
  EXPECT_EQ(AskedCount("HuekoInterface2/"), kHuekoMemberCount);
  TesselProcs converter = GetHuekoBitDepthConverterProcs();
  ASSERT_NE(converter, nullptr);
  for (uint32_t i = 0; i < kHuekoConverterMemberCount; ++i) EXPECT_NE(converter[i].load(), nullptr);
  // A later unregistration does not take the engine away.
  TesselTestUnregisterInterface("HuekoInterface2");
  EXPECT_TRUE(HuekoEngineAvailable());
}

TEST_F(HuekoTest, MissingMemberLeavesEngineUnavailable) {
  // Binding is all or nothing: one unresolved member is enough to make the engine unavailable, and
  // profile creation then yields handle 0.
  gAsks.missing.insert("HuekoInterface2/ApplicationCount");
  EXPECT_FALSE(HuekoEngineAvailable());
  EXPECT_EQ(CHuekoProfile::MainMonitor().Get(), 0u);
}

// The fixture marks the engine absent before HuekoStart, which must still return 1; absence shows
// up only when the engine is asked for something.
TEST_F(HuekoAbsentTest, AbsentEngineGivesEmptyProfiles) {
  EXPECT_FALSE(HuekoEngineAvailable());
  EXPECT_EQ(CHuekoProfile::MainMonitor().Get(), 0u);
  EXPECT_EQ(CHuekoProfile::FromCode(kHuekoMonitorRGBCode).Get(), 0u);
  EXPECT_EQ(CHuekoProfile::FromDescription("sRGB IEC61966-2.1").Get(), 0u);
}

// Indices 0 to 2 have codes of their own; an index on either side of that range gives all one
// bits, not 0.
TEST(HuekoCodes, WorkingSpaceCodes) {
  EXPECT_EQ(HuekoWorkingSpaceCode(0), 0x77477279u);
  EXPECT_EQ(HuekoWorkingSpaceCode(1), 0x77524742u);
  EXPECT_EQ(HuekoWorkingSpaceCode(2), 0x77434D59u);
  EXPECT_EQ(HuekoWorkingSpaceCode(3), 0xFFFFFFFFu);
  EXPECT_EQ(HuekoWorkingSpaceCode(-1), 0xFFFFFFFFu);
}

TEST_F(HuekoTest, ProfileCopiesAndAssignmentsCountReferences) {
  CHuekoProfile a = CHuekoProfile::MainMonitor();
  // A bare copy of the handle that owns no reference, kept so that the count can be read while the
  // objects around it change.
  const HuekoProfileRef h = a.Get();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(HuekoTestProfileRefs(h), 1);
  {
    CHuekoProfile b(a);
    EXPECT_EQ(HuekoTestProfileRefs(h), 2);
    // Self-assignment must leave the count at 2, neither leaking a reference nor dropping one.
    a = *&a;  // to itself
    EXPECT_EQ(HuekoTestProfileRefs(h), 2);
    b = a;  // another holding the same handle
    EXPECT_EQ(HuekoTestProfileRefs(h), 2);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
  }
  // Leaving the block destroyed b, which gave back the one reference its copy had taken.
  EXPECT_EQ(HuekoTestProfileRefs(h), 1);
  CHuekoProfile c = CHuekoProfile::FromCode(kHuekoMonitorRGBCode);
  ASSERT_NE(c.Get(), 0u);
  // The two handles must differ, or the assignment below would not show an old profile being
  // dropped.
  ASSERT_NE(c.Get(), h);
  c = a;  // drops the old, adds to the new
  EXPECT_EQ(HuekoTestProfileRefs(h), 2);
  // The profile made from the code had c as its only owner, so the assignment frees it and only
  // the monitor's profile remains.
  EXPECT_EQ(HuekoTestLiveProfiles(), 1);
  CHuekoProfile empty;
  // Assigning an empty profile releases what c held, so the count falls from 2 to 1.
  c = empty;
  EXPECT_EQ(HuekoTestProfileRefs(h), 1);
}

TEST_F(HuekoTest, EmptyProfileCallsNothing) {
  HuekoTestFailMember("UnReferenceProfile");  // would not matter: nothing may be called
  const int before = gAsks.calls;
  {
    CHuekoProfile empty;
    CHuekoProfile copy(empty);
  }
  // Compared after the block closes, so that the destructors of both empty profiles are covered as
  // well as construction and copying.
  EXPECT_EQ(gAsks.calls, before);
  EXPECT_EQ(HuekoTestLiveProfiles(), 0);
}

TEST_F(HuekoTest, ProfilesFromEngine) {
  CHuekoProfile monitor = CHuekoProfile::MainMonitor();
  CHuekoProfile byName = CHuekoProfile::FromDescription("sRGB IEC61966-2.1");
  ASSERT_NE(monitor.Get(), 0u);
  ASSERT_NE(byName.Get(), 0u);
  EXPECT_EQ(CHuekoProfile::FromDescription("No such profile").Get(), 0u);
  EXPECT_EQ(CHuekoProfile::FromCode(0x12345678).Get(), 0u);
  EXPECT_EQ(CHuekoProfile::FromSettings(0, kHuekoWorkingRGB).Get(), 0u);

  // Starts at a value that is not a match result, so the 1 expected below must have been written
  // by the call.
  int32_t match = -1;
  EXPECT_EQ(
      HuekoProc<Hueko_ProfilesMatchProc2>(kHuekoProfilesMatch)(monitor.Get(), byName.Get(), &match),
      0);
  EXPECT_EQ(match, 1);
  uint32_t space = 0;
  EXPECT_EQ(HuekoProc<Hueko_ProfileColorSpaceProc2>(kHuekoProfileColorSpace)(monitor.Get(), &space),
            0);
  EXPECT_EQ(space, 0x52474220u);  // 'RGB '

  // Its data makes an equal profile again through the built-in-data constructor.
  uint32_t size = 0;
  // The size is asked for first because the caller supplies the buffer that the data call fills.
  ASSERT_EQ(HuekoProc<Hueko_ProfileSizeProc2>(kHuekoProfileSize)(monitor.Get(), &size), 0);
  std::vector<uint8_t> data(size);
  ASSERT_EQ(HuekoProc<Hueko_ProfileDataProc2>(kHuekoProfileData)(monitor.Get(), data.data(), &size),
            0);
  // An ICC profile header carries this signature at byte offset 36.
  EXPECT_EQ(std::memcmp(data.data() + 36, "acsp", 4), 0);
  CHuekoProfile rom = CHuekoProfile::FromROMData(data.data());
  ASSERT_NE(rom.Get(), 0u);
  EXPECT_EQ(
      HuekoProc<Hueko_ProfilesMatchProc2>(kHuekoProfilesMatch)(monitor.Get(), rom.Get(), &match),
      0);
  EXPECT_EQ(match, 1);
  // A wild size in the header is refused.
  data[0] = 0x7F;
  // The header starts with its size, high byte first, so 0x7F in front makes it at least
  // 2,130,706,432 bytes. FromROMData is given no length, which leaves the header as its only
  // source for one.
  EXPECT_EQ(CHuekoProfile::FromROMData(data.data()).Get(), 0u);
}

TEST_F(HuekoTest, FailingMemberGivesEmptyProfile) {
  HuekoTestFailMember("MainMonitorProfile");
  EXPECT_EQ(CHuekoProfile::MainMonitor().Get(), 0u);
  // Only MainMonitorProfile was made to fail, yet asking for the monitor's RGB code comes back
  // empty as well.
  EXPECT_EQ(CHuekoProfile::FromCode(kHuekoMonitorRGBCode).Get(), 0u);
  // Unanswered members report a non-zero status.
  int32_t count = 0;
  EXPECT_NE(HuekoProc<Hueko_EngineCountProc2>(kHuekoEngineCount)(&count), 0);
}

TEST_F(HuekoTest, BuiltinProfiles) {
  const struct {
    const void* data;
    uint32_t space;
    const char* description;
  } cases[] = {{HuekoBuiltinSRGBData(), 0x52474220u, "sRGB IEC61966-2.1"},
               {HuekoBuiltinCMYKData(), 0x434D594Bu, "Coated Web Offset CMYK (SWOP) v2"}};
  for (const auto& c : cases) {
    const auto* header = static_cast<const uint8_t*>(c.data);
    EXPECT_EQ(header[8], 2);  // version 2.1
    EXPECT_EQ(header[9], 0x10);
    // The length comes from the profile data itself, as the built-in accessors return only a
    // pointer.
    const std::vector<uint8_t> data(header, header + HuekoProfileDataSize(header));
    // The engine reads its own data itself, a caller's copy of it through Little CMS, and the
    // monitor's profile is the built-in sRGB: all give the same space, description and bytes.
    std::vector<uint8_t> copy = data;
    std::vector<CHuekoProfile> profiles = {CHuekoProfile::FromROMData(c.data),
                                           CHuekoProfile::FromROMData(copy.data())};
    // The sRGB case therefore checks three profiles and the CMYK case two.
    if (c.space == 0x52474220u) profiles.push_back(CHuekoProfile::MainMonitor());
    for (const CHuekoProfile& profile : profiles) {
      ASSERT_NE(profile.Get(), 0u) << c.description;
      uint32_t space = 0;
      EXPECT_EQ(
          HuekoProc<Hueko_ProfileColorSpaceProc2>(kHuekoProfileColorSpace)(profile.Get(), &space),
          0);
      EXPECT_EQ(space, c.space);
      HuekoHandle string = 0;
      ASSERT_EQ(HuekoProc<Hueko_ProfileDescriptionProc2>(kHuekoProfileDescription)(profile.Get(),
                                                                                   &string),
                0);
      // The longest description here has 32 characters, so it fits in 64 bytes with its
      // terminator.
      char text[64] = {};
      EXPECT_EQ(HuekoProc<Hueko_StringASCIIProc2>(kHuekoStringASCII)(string, text, sizeof text), 0);
      // The text has been copied out by now, so the string handle can go; nothing else releases
      // it.
      HuekoProc<Hueko_UnReferenceStringProc2>(kHuekoUnReferenceString)(string);
      EXPECT_STREQ(text, c.description);
      uint32_t size = 0;
      EXPECT_EQ(HuekoProc<Hueko_ProfileSizeProc2>(kHuekoProfileSize)(profile.Get(), &size), 0);
      std::vector<uint8_t> bytes(size);
      EXPECT_EQ(
          HuekoProc<Hueko_ProfileDataProc2>(kHuekoProfileData)(profile.Get(), bytes.data(), &size),
          0);
      EXPECT_EQ(bytes, data) << c.description;
      // The engine finds it by its description too.
      CHuekoProfile byName = CHuekoProfile::FromDescription(c.description);
      int32_t match = 0;
      EXPECT_EQ(HuekoProc<Hueko_ProfilesMatchProc2>(kHuekoProfilesMatch)(profile.Get(),
                                                                         byName.Get(), &match),
                0);
      EXPECT_EQ(match, 1);
    }
  }
  // The CMYK profile is an output profile over Lab.
  const auto* cmyk = static_cast<const uint8_t*>(HuekoBuiltinCMYKData());
  // In an ICC header, bytes 12 to 15 give the device class and bytes 20 to 23 the connection
  // space.
  EXPECT_EQ(std::memcmp(cmyk + 12, "prtr", 4), 0);
  EXPECT_EQ(std::memcmp(cmyk + 20, "Lab ", 4), 0);
}

// The engine's own built-in profiles are kept where they lie, a caller's data as a copy of its
// own: either gives its bytes back whole after the caller's buffer is gone, and converts alike.
TEST_F(HuekoTest, ProfilesFromBuiltInDataKeepTheirBytes) {
  const auto* builtin = static_cast<const uint8_t*>(HuekoBuiltinCMYKData());
  const std::vector<uint8_t> expected(builtin, builtin + HuekoProfileDataSize(builtin));
  // Uses EXPECT and not ASSERT because the lambda returns a value, and a failing ASSERT does a
  // plain return.
  const auto bytesOf = [](const CHuekoProfile& profile) {
    uint32_t size = 0;
    EXPECT_EQ(HuekoProc<Hueko_ProfileSizeProc2>(kHuekoProfileSize)(profile.Get(), &size), 0);
    std::vector<uint8_t> data(size);
    EXPECT_EQ(
        HuekoProc<Hueko_ProfileDataProc2>(kHuekoProfileData)(profile.Get(), data.data(), &size), 0);
    return data;
  };
  CHuekoProfile own = CHuekoProfile::FromROMData(builtin);
  CHuekoProfile copied;
  {
    std::vector<uint8_t> buffer = expected;
    copied = CHuekoProfile::FromROMData(buffer.data());
    // Zeroed before it is freed, so a profile still pointing into the buffer would give back zeros
    // and fail the comparison below.
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
  }
  ASSERT_NE(own.Get(), 0u);
  ASSERT_NE(copied.Get(), 0u);
  EXPECT_EQ(bytesOf(own), expected);
  EXPECT_EQ(bytesOf(copied), expected);
  CHuekoProfile rgb = CHuekoProfile::FromROMData(HuekoBuiltinSRGBData());
  const uint8_t in[6] = {200, 40, 90, 10, 220, 130};
  // One row for each CMYK profile: two pixels of four bytes, made from the two three-byte RGB
  // pixels in the input.
  uint8_t outs[2][8] = {};
  int k = 0;
  for (const CHuekoProfile* cmyk : {&own, &copied}) {
    HuekoHandle transform = 0;
    ASSERT_EQ(HuekoProc<Hueko_MakeColorTransformProc2>(kHuekoMakeColorTransform)(
                  &transform, rgb.Get(), cmyk->Get(), 0, 0),
              0);
    EXPECT_EQ(HuekoProc<Hueko_ApplyTransformProc2>(kHuekoApplyTransform)(transform, in, outs[k++],
                                                                         2, 0, 0, 0),
              0);
    HuekoProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform)(transform);
  }
  EXPECT_EQ(std::memcmp(outs[0], outs[1], sizeof outs[0]), 0);
  // Both rows start as zeros and would compare equal if nothing had been written, so the first
  // pixel must also hold some ink.
  EXPECT_GT(outs[0][0] + outs[0][1] + outs[0][2] + outs[0][3], 0);
}

TEST(HuekoBuiltin, CMYKProfileCarriesTheIntentAndGamutTables) {
  const auto* p = static_cast<const uint8_t*>(HuekoBuiltinCMYKData());
  // Reads a 32-bit number stored high byte first, as ICC data is.
  auto word = [p](size_t at) {
    return uint32_t{p[at]} << 24 | uint32_t{p[at + 1]} << 16 | uint32_t{p[at + 2]} << 8 | p[at + 3];
  };
  std::vector<std::string> tags;
  // The tag count is at offset 128 and the 12-byte entries follow from 132, each starting with its
  // four-character signature; entry 2, for example, starts at 156.
  for (uint32_t i = 0; i < word(128); ++i)
    tags.emplace_back(reinterpret_cast<const char*>(p + 132 + 12 * i), 4);
  for (const char* want : {"A2B0", "A2B1", "A2B2", "B2A0", "B2A1", "B2A2", "gamt", "desc", "wtpt"})
    EXPECT_NE(std::find(tags.begin(), tags.end(), want), tags.end()) << want;
}
