/*
 * Checks how the working colour spaces for gray (0), RGB (1) and CMYK (2) are chosen, cached and
 * replaced. A request goes from the thread's colour settings to a cache slot; an empty slot is
 * filled from the profile set for that kind or from a default. The tests then look inside the
 * resulting space to see which maker built it and which engine profile lies under it. Settings,
 * preferences and the colour-state value are per-test state read through Globals() and the Core
 * functions, so the order of calls within a test matters. Further tests cover runs without an
 * engine and the profiles given to raster ports.
 */
#include <cstring>

#include "frame/colour/colour_table.h"
#include "frame/colour/tests/colour_env.h"
#include "frame/grafon/grafon_creators.h"

namespace {

template <class Proc>
Proc Entry(uint32_t selector) {
  return reinterpret_cast<Proc>(LarkColorHFTEntry(selector));
}

TEST_F(ColourStateTest, GrayWithoutSettingsIsCalibratedOverTheDefaultGrayProfile) {
  ColorSettingsPtr settings = CoreGetColorSettings();
  // No engine settings object exists yet, so the gray space below has to come from the default.
  ASSERT_EQ(settings->Settings(), 0u);
  CTesselContainerRef space = ColorSettingsGetWorkingColorSpace(0);
  ASSERT_EQ(Maker(space.Get()), "NewCalColorSpace");
  EXPECT_EQ(Info(space.Get()).flags, 16);
  // The calibrated space holds its profile as its first object, and the profile in turn carries a
  // pointer to its parameters in values[0].
  const TesselContainer profile = Info(space.Get()).held[0];
  ASSERT_EQ(Maker(profile), "NewGrayProfile");
  const auto* params = reinterpret_cast<const float*>(Info(profile).values[0]);
  // Exact comparison works here because the same float literals are expected back with no
  // arithmetic in between.
  const float want[7] = {0.9505f, 1.0f, 1.089f, 0.0f, 0.0f, 0.0f, 2.2f};
  ASSERT_NE(params, nullptr);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(params[i], want[i]) << i;
  EXPECT_EQ(Info(profile).values[1], 0);
  EXPECT_EQ(Info(profile).flags, 1);
  // Built once, then handed out from the cache.
  EXPECT_EQ(ColorSettingsGetWorkingColorSpace(0).Get(), space.Get());
  // Kinds run from 0 to 2; a value on either side gives an empty reference.
  EXPECT_TRUE(ColorSettingsGetWorkingColorSpace(3).Empty());
  EXPECT_TRUE(ColorSettingsGetWorkingColorSpace(-1).Empty());
}

TEST_F(ColourStateTest, RGBByItsCurrentNameKeepsTheCachedSpace) {
  ColorSettingsPtr settings = CoreGetColorSettings();
  const CTesselContainerRef monitor = ColorSettingsGetWorkingColorSpace(1);
  ASSERT_EQ(Maker(monitor.Get()), "NewCalColorSpace");
  EXPECT_EQ(EngineProfileOf(monitor), CoreCurrentMonitorProfile().Get());
  EXPECT_EQ(Info(Info(monitor.Get()).held[0]).values[0], 0);  // the profile option value

  // This is the description the current RGB profile already has, so the setter leaves the cached
  // space in its slot.
  settings->SetWorkingProfileByName(1, "sRGB IEC61966-2.1");
  EXPECT_EQ(ColorSettingsGetWorkingColorSpace(1).Get(), monitor.Get());
  // Another name empties the slot; this one names no profile, so the default is made again.
  settings->SetWorkingProfileByName(1, "Some Other RGB");
  const CTesselContainerRef again = ColorSettingsGetWorkingColorSpace(1);
  EXPECT_NE(again.Get(), monitor.Get());
  EXPECT_EQ(EngineProfileOf(again), CoreCurrentMonitorProfile().Get());
}

TEST_F(ColourStateTest, MonitorPrefixStoresTheMarkerAndTheMonitorProfileIsUsed) {
  // Set before the space is made, because the option value is read when the profile is built: the
  // 7 turns up in its values[0] below.
  CoreSetProfileOptionValue(7);
  ColorSettingsPtr settings = CoreGetColorSettings();
  // The prefix alone decides. "Display 2" names no profile, yet the current monitor profile is
  // used and no fallback is needed.
  settings->SetWorkingProfileByName(1, "Monitor RGB - Display 2");
  uint32_t value = 0;
  ASSERT_EQ(HuekoProc<Hueko_GetSettingsUnsigned32Proc2>(kHuekoGetSettingsUnsigned32)(
                settings->Settings(), kHuekoWorkingRGB, &value),
            0);
  // The settings hold a 32-bit marker here in place of a profile name, so the monitor profile is
  // looked up when the space is asked for.
  EXPECT_EQ(value, 0x6D524742u);
  const CTesselContainerRef space = ColorSettingsGetWorkingColorSpace(1);
  const HuekoProfileRef monitor = CoreCurrentMonitorProfile().Get();
  // Ruling out zero first keeps the next comparison from passing on two missing profiles.
  ASSERT_NE(monitor, 0u);
  EXPECT_EQ(EngineProfileOf(space), monitor);
  EXPECT_EQ(Info(Info(space.Get()).held[0]).values[0], 7);
  // The colour table's working-profile entry reads the same handle back.
  HuekoProfileRef read = 0;
  EXPECT_EQ(Entry<LarkColorWorkingProfileProc>(40)(1, &read), 0);
  EXPECT_EQ(read, monitor);
}

TEST_F(ColourStateTest, CMYKNamingAMissingProfileFallsBackToTheBuiltInProfile) {
  ColorSettingsPtr settings = CoreGetColorSettings();
  // Setting a name that matches no profile is accepted; the fallback takes place only when the
  // space is requested.
  settings->SetWorkingProfileByName(2, "No Such Press Profile");
  const CTesselContainerRef space = ColorSettingsGetWorkingColorSpace(2);
  const HuekoProfileRef profile = EngineProfileOf(space);
  ASSERT_NE(profile, 0u);
  EXPECT_EQ(DescriptionOf(profile), "Coated Web Offset CMYK (SWOP) v2");
  // The entry hands out a handle that the cache keeps alive.
  HuekoProfileRef read = 0;
  EXPECT_EQ(Entry<LarkColorWorkingProfileProc>(40)(2, &read), 0);
  EXPECT_EQ(read, profile);
  EXPECT_EQ(DescriptionOf(read), "Coated Web Offset CMYK (SWOP) v2");

  // A profile set for the kind is used; a pending CMYK request takes the default again.
  CHuekoProfile monitor = CHuekoProfile::MainMonitor();
  // Setting a profile also replaces what the cache hands out: the next request returns the monitor
  // profile instead of the CMYK default built above.
  settings->SetWorkingProfile(2, monitor.Get());
  EXPECT_EQ(EngineProfileOf(ColorSettingsGetWorkingColorSpace(2)), monitor.Get());
  settings->SetPendingCMYK(true);
  // The slot is emptied by hand so that the next request has to build the space again. The pending
  // flag then wins over the monitor profile set for this kind.
  settings->CacheSlot(2)->Release();
  EXPECT_EQ(DescriptionOf(EngineProfileOf(ColorSettingsGetWorkingColorSpace(2))),
            "Coated Web Offset CMYK (SWOP) v2");
}

TEST_F(ColourStateTest, SettingsValuesNamingProfilesByTextAndCode) {
  ColorSettingsPtr settings = CoreGetColorSettings();
  settings->SetWorkingProfileByName(2, "Coated Web Offset CMYK (SWOP) v2");
  EXPECT_EQ(DescriptionOf(EngineProfileOf(ColorSettingsGetWorkingColorSpace(2))),
            "Coated Web Offset CMYK (SWOP) v2");
  // A profile code: the monitor's code names the sRGB profile.
  ASSERT_EQ(HuekoProc<Hueko_SetSettingsUnsigned32Proc2>(kHuekoSetSettingsUnsigned32)(
                settings->Settings(), kHuekoWorkingGray, 0x12345678),
            0);
  // An unknown code falls back to the calibrated gray default.
  EXPECT_EQ(Maker(Info(ColorSettingsGetWorkingColorSpace(0).Get()).held[0]), "NewGrayProfile");
}

TEST_F(ColourStateTest, EntryFortyRefreshesPendingCMYKAndMarksTheColourState) {
  // Both starting values are the opposite of what is expected afterwards, so the checks below can
  // only pass if the entry changed them.
  CoreGetColorSettings()->SetPendingCMYK(true);
  CoreSetColorStateValue(0);
  HuekoProfileRef read = 0;
  EXPECT_EQ(Entry<LarkColorWorkingProfileProc>(40)(2, &read), 0);
  EXPECT_EQ(CoreGetColorStateValue(), 1);
  EXPECT_FALSE(CoreGetColorSettings()->PendingCMYK());
  // Gray over a calibrated profile: a profile, but no engine profile under it.
  EXPECT_EQ(Entry<LarkColorWorkingProfileProc>(40)(0, &read), 0);
  EXPECT_EQ(read, 0u);
}

TEST_F(ColourStateTest, PrivateEntrySetsTheWorkingProfileByName) {
  auto set = reinterpret_cast<LarkColorSetWorkingProfileByNameProc>(LarkColorPrivateHFTEntry(1));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(LarkColorPrivateHFTEntry(2), nullptr);
  // Kind 3 is refused before the settings are created, which the empty colorSettings pointer on
  // the next line confirms.
  EXPECT_EQ(set(3, "Monitor RGB - x"), kHuekoNotAvailable);
  EXPECT_FALSE(Globals().colorSettings);  // not touched
  EXPECT_EQ(set(1, "Monitor RGB - x"), 0);
  EXPECT_EQ(CoreGetColorStateValue(), 1);
  char name[64];
  // The name is composed from the actual monitor profile, not from the "x" that was passed in. The
  // result is 14 characters of prefix and 17 of description, 31 in all, which fits the 64-byte
  // buffer with its terminator.
  CoreGetColorSettings()->GetWorkingProfileName(1, name, sizeof name, true);
  EXPECT_STREQ(name, "Monitor RGB - sRGB IEC61966-2.1");
}

TEST_F(ColourStateTest, WorkingProfilesThroughThePrivateCoreEntries) {
  CHuekoProfile cmyk = CHuekoProfile::FromDescription("Coated Web Offset CMYK (SWOP) v2");
  ASSERT_NE(cmyk.Get(), 0u);
  // A null pointer selects the default: flag 4 becomes 1 and no working profile is recorded. A
  // real profile reverses both. These flags use 4 for CMYK, whereas the settings use kind 2.
  CoreSetWorkingCMYKProfile(nullptr);
  EXPECT_EQ(CoreGetColorDefaultFlagByKind(4), 1);
  EXPECT_EQ(Globals().workingProfileSet, 0u);
  CoreSetWorkingCMYKProfile(HuekoProfileAsPointer(cmyk.Get()));
  EXPECT_EQ(CoreGetColorDefaultFlagByKind(4), 0);
  EXPECT_EQ(Globals().workingProfileSet, 1u);
  EXPECT_EQ(EngineProfileOf(ColorSettingsGetWorkingColorSpace(2)), cmyk.Get());
  // The gray and RGB setters treat null alike; their default flags are numbers 1 and 3.
  CoreSetWorkingGrayProfile(nullptr);
  CoreSetWorkingRGBProfile(nullptr);
  EXPECT_EQ(CoreGetColorDefaultFlagByKind(1), 1);
  EXPECT_EQ(CoreGetColorDefaultFlagByKind(3), 1);
}

TEST_F(ColourStateTest, ResetGivesFreshSettingsAndTheLastCopyDeletesTheOld) {
  ColorSettingsPtr first = CoreGetColorSettings();
  EXPECT_EQ(CoreGetColorSettings().get(), first.get());
  EXPECT_EQ(first.shares(), 2);  // the thread's pointer and this copy
  first->SetUoi(false);          // gives it an engine settings object
  // Counted after SetUoi, so that the engine object belonging to the first settings is part of the
  // baseline.
  const int32_t objects = HuekoTestLiveObjects();
  CoreResetColorSettings();
  EXPECT_FALSE(Globals().colorSettings);
  // The reset drops only the thread's share. The local copy keeps the old settings and their
  // engine object alive.
  EXPECT_EQ(first.shares(), 1);
  ColorSettingsPtr second = CoreGetColorSettings();
  EXPECT_NE(second.get(), first.get());
  // The new settings start from the default true and do not inherit the false set on the old ones.
  EXPECT_TRUE(second->GetUoi());
  // The count is unchanged for two reasons: the old object is still held by first, and reading a
  // value from the new settings makes no engine object.
  EXPECT_EQ(HuekoTestLiveObjects(), objects);
  // This releases the last share, so the old settings go and take their one engine object with
  // them.
  first = nullptr;
  EXPECT_EQ(HuekoTestLiveObjects(), objects - 1);
}

TEST_F(ColourStateTest, KpcPreferenceAppliesToSettingsMadeLater) {
  // The preference lives outside the settings, so it survives the reset below: 1 turns the option
  // on and 2 turns it off.
  CoreSetKpcPreference(1);
  EXPECT_TRUE(CoreGetColorSettings()->GetKpc());
  CoreResetColorSettings();
  EXPECT_TRUE(CoreGetColorSettings()->GetKpc());
  CoreSetKpcPreference(2);
  EXPECT_FALSE(CoreGetColorSettings()->GetKpc());
  EXPECT_EQ(CoreGetKpcPreference(), 2);
}

TEST_F(ColourStateTest, UoiChangeMarksTheColourState) {
  // Cleared first, because the colour state may only be marked when the preference really changes;
  // setting the default value again must leave it at 0.
  CoreSetColorStateValue(0);
  CoreSetUoiPreference(true);  // already the default
  EXPECT_EQ(CoreGetColorStateValue(), 0);
  CoreSetUoiPreference(false);
  EXPECT_EQ(CoreGetColorStateValue(), 1);
  EXPECT_FALSE(CoreGetColorSettings()->GetUoi());
}

TEST_F(ColourStateTest, SRGBAndDestinationProfiles) {
  const CTesselContainerRef srgb = CoreGetSRGBColorProfile();
  ASSERT_FALSE(srgb.Empty());
  // For this kind of profile values[1] carries the engine handle, stored as an integer and cast
  // back here.
  const HuekoProfileRef engine = static_cast<HuekoProfileRef>(Info(srgb.Get()).values[1]);
  EXPECT_EQ(DescriptionOf(engine), "sRGB IEC61966-2.1");
  // Made once per thread.
  EXPECT_EQ(static_cast<HuekoProfileRef>(Info(CoreGetSRGBColorProfile().Get()).values[1]), engine);
  // The two arguments decide whether a profile is returned at all: (1, 0) gives nothing and (0, 1)
  // gives the sRGB profile.
  EXPECT_TRUE(CoreGetSRGBProfileIf(1, 0).Empty());
  EXPECT_FALSE(CoreGetSRGBProfileIf(0, 1).Empty());
  // The flag selects CMYK: false shares the thread's sRGB profile, down to the same engine handle,
  // and true gives the built-in CMYK profile.
  const CTesselContainerRef rgb = CoreGetPrintPortDestinationProfile(false);
  EXPECT_EQ(static_cast<HuekoProfileRef>(Info(rgb.Get()).values[1]), engine);
  const CTesselContainerRef cmyk = CoreGetPrintPortDestinationProfile(true);
  EXPECT_EQ(DescriptionOf(static_cast<HuekoProfileRef>(Info(cmyk.Get()).values[1])),
            "Coated Web Offset CMYK (SWOP) v2");
  CoreReleaseSRGBProfile();
  // The count reaches zero although srgb and rgb are still in scope, so those containers do not
  // count as references to the engine profile. Their stored handle must not be used after the
  // release.
  EXPECT_EQ(HuekoTestProfileRefs(engine), 0);
  EXPECT_EQ(Maker(GrafonWorkingColorSpace().Get()), "NewCalColorSpace");
}

TEST_F(ColourStateAbsentTest, WithoutAnEngineTheDefaultsAreBuiltInSpaces) {
  // Entry 40 and the private entry for kind 3 answer without touching the settings.
  HuekoProfileRef read = 5;
  EXPECT_EQ(Entry<LarkColorWorkingProfileProc>(40)(1, &read), kHuekoNotAvailable);
  auto set = reinterpret_cast<LarkColorSetWorkingProfileByNameProc>(LarkColorPrivateHFTEntry(1));
  EXPECT_EQ(set(3, "x"), kHuekoNotAvailable);
  EXPECT_EQ(read, 5u);
  EXPECT_FALSE(Globals().colorSettings);

  // The RGB default is the base RGB space rather than an error.
  CTesselContainerRef rgb;
  // RaisedBy returns 0 when the lambda raises nothing. The lambda assigns through a reference, so
  // the space can be examined afterwards.
  ASSERT_EQ(RaisedBy([&] { rgb = ColorSettingsGetWorkingColorSpace(1); }), 0u);
  EXPECT_EQ(Maker(rgb.Get()), "NewBaseColorSpace");
  EXPECT_EQ(Info(rgb.Get()).kind, 1);
  EXPECT_EQ(Info(rgb.Get()).flags, 16);
  // Gray needs no engine profile, so its default is the same calibrated space as with an engine;
  // only RGB and CMYK drop to base spaces.
  EXPECT_EQ(Maker(ColorSettingsGetWorkingColorSpace(0).Get()), "NewCalColorSpace");
  const CTesselContainerRef cmyk = ColorSettingsGetWorkingColorSpace(2);
  EXPECT_EQ(Maker(cmyk.Get()), "NewBaseColorSpace");
  EXPECT_EQ(Info(cmyk.Get()).kind, 2);
  EXPECT_TRUE(CoreGetSRGBColorProfile().Empty());
  EXPECT_EQ(RaisedBy([] { GrafonRasterPortSetDisplayProfile(CTesselContainerRef()); }),
            kASErrGeneral);
}

}  // namespace

namespace {

// An image port over a new image of a base space of the family.
CTesselContainerRef ImagePort(int32_t family) {
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(family, false, false, false, false, false);
  CTesselContainerRef image;
  image.Attach(GrafonNewImageAlloc(space.Get(), 0, 0, 0, 0, 0, 0, nullptr, 0), true);
  CTesselContainerRef made;
  made.Attach(GrafonNewImagePort(image.Get()), true);
  CTesselContainerRef port;
  port.InitGrafonPort(made.Get());
  return port;
}

// Whether the port was asked to set its destination profile (the stand-in refuses it and the
// refusal becomes the pending error).
bool DestinationSet() {
  // Taking the error also clears it, so the answer covers only what happened since the previous
  // call. Call this straight after each setter, or a later check sees an older error.
  const TesselErr error = TesselTakePendingError();
  TesselErrorRelease(error);
  // Only the pointer's nullness is tested after the release; the error itself is not read.
  return error != nullptr;
}

TEST_F(ColourStateTest, RasterPortsGetDestinationProfilesByTheirImageFamily) {
  const CTesselContainerRef rgb = ImagePort(1);
  const CTesselContainerRef gray = ImagePort(0);
  ASSERT_FALSE(rgb.Empty());
  ASSERT_FALSE(gray.Empty());
  // The monitor setter acts on the RGB image (family 1) and leaves the gray one (family 0) alone.
  GrafonRasterPortSetMonitorProfile(rgb);
  EXPECT_TRUE(DestinationSet());
  GrafonRasterPortSetMonitorProfile(gray);
  EXPECT_FALSE(DestinationSet());
  // The display setter gives a gray image the gray working profile.
  GrafonRasterPortSetDisplayProfile(gray);
  EXPECT_TRUE(DestinationSet());
  // Not a raster port: nothing.
  GrafonRasterPortSetMonitorProfile(CTesselContainerRef());
  EXPECT_FALSE(DestinationSet());
}

}  // namespace

namespace {

uint32_t SpaceOf(const CHuekoProfile& profile) {
  // Starts at 0 so that a failed query reads as no colour space; the status is not checked here.
  uint32_t space = 0;
  HuekoProc<Hueko_ProfileColorSpaceProc2>(kHuekoProfileColorSpace)(profile.Get(), &space);
  return space;
}

TEST_F(ColourStateTest, DefaultProfileByComponentCount) {
  ColorSettingsPtr settings = CoreGetColorSettings();
  // A space of 0 marks a component count that must give no profile. Only 1, 3 and 4 components
  // have a default.
  const struct {
    int32_t components;
    uint32_t space;
  } cases[] = {{1, 0x47524159 /* GRAY */},
               {3, 0x52474220 /* RGB */},
               {4, 0x434D594B /* CMYK */},
               {2, 0},
               {0, 0},
               {5, 0}};
  for (const auto& c : cases) {
    const CHuekoProfile profile = settings->DefaultProfile(c.components);
    EXPECT_EQ(profile.Get() != 0, c.space != 0) << c.components;
    if (profile.Get()) EXPECT_EQ(SpaceOf(profile), c.space) << c.components;
  }
  // Asked again, the same profiles.
  EXPECT_EQ(settings->DefaultProfile(1).Get(), settings->DefaultProfile(1).Get());
  // Three components mean the current monitor profile itself, not merely another RGB profile.
  EXPECT_EQ(settings->DefaultProfile(3).Get(), CoreCurrentMonitorProfile().Get());
}

TEST_F(ColourStateAbsentTest, NoDefaultProfileWithoutTheEngine) {
  ColorSettingsPtr settings = CoreGetColorSettings();
  EXPECT_FALSE(HuekoEngineAvailable());
  // The settings object still exists without an engine; it just answers with a zero handle, even
  // for the counts that otherwise have a default.
  for (int32_t components : {1, 3, 4}) EXPECT_EQ(settings->DefaultProfile(components).Get(), 0u);
}

}  // namespace
