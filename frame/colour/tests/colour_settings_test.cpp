#include "frame/colour/colour_settings.h"

#include "frame/hueko/tests/hueko_env.h"

TEST_F(HuekoTest, SettingsPointerCountEndsWithTheLastCopy) {
  ColorSettingsPtr first(new ColorSettingsObj);
  EXPECT_EQ(first.shares(), 1);
  {
    ColorSettingsPtr second(first);
    ColorSettingsPtr third;
    third = second;
    // Copying and assigning both add a share: first, second and third make 3. Leaving the block
    // drops two of them.
    EXPECT_EQ(first.shares(), 3);
    EXPECT_TRUE(third == first);
  }
  EXPECT_EQ(first.shares(), 1);
  first = ColorSettingsPtr();
  EXPECT_EQ(first.shares(), 0);
  EXPECT_FALSE(first);
}

TEST_F(HuekoTest, RefreshReportsPendingCMYKOnceUnlessLocked) {
  ColorSettingsObj settings;
  EXPECT_FALSE(settings.Refresh());
  settings.SetPendingCMYK(true);
  settings.SetLocked(true);
  // While locked, the pending mark is neither reported nor cleared, so the change is still there
  // to report after unlocking.
  EXPECT_FALSE(settings.Refresh());
  EXPECT_TRUE(settings.PendingCMYK());
  settings.SetLocked(false);
  EXPECT_TRUE(settings.Refresh());
  EXPECT_FALSE(settings.PendingCMYK());
  EXPECT_FALSE(settings.Refresh());
  // There is one slot for each kind, 0 to 2; a kind on either side of that range gets null.
  EXPECT_NE(settings.CacheSlot(0), nullptr);
  EXPECT_NE(settings.CacheSlot(2), nullptr);
  EXPECT_EQ(settings.CacheSlot(3), nullptr);
  EXPECT_EQ(settings.CacheSlot(-1), nullptr);
  EXPECT_EQ(settings.Settings(), 0u);
}

TEST_F(HuekoTest, WorkingProfileNames) {
  char name[128];
  {
    ColorSettingsObj settings;
    // Nothing set: the monitor profile's name, prefixed when asked.
    settings.GetWorkingProfileName(1, name, sizeof name, false);
    EXPECT_STREQ(name, "sRGB IEC61966-2.1");
    settings.GetWorkingProfileName(1, name, sizeof name, true);
    EXPECT_STREQ(name, "Monitor RGB - sRGB IEC61966-2.1");
    // Short buffers are cut, never overrun.
    settings.GetWorkingProfileName(1, name, 8, true);
    EXPECT_STREQ(name, "Monitor");

    settings.SetWorkingProfileByName(2, "Some Press Profile");
    ASSERT_NE(settings.Settings(), 0u);
    settings.GetWorkingProfileName(2, name, sizeof name, false);
    // The name is stored as text, which names no profile of the engine.
    EXPECT_STREQ(name, "sRGB IEC61966-2.1");
    uint32_t value = 0;
    // Only the prefix matters: a name that starts with "Monitor RGB - " is stored as the monitor
    // code, and the text after it is dropped.
    settings.SetWorkingProfileByName(1, "Monitor RGB - anything");
    EXPECT_EQ(HuekoProc<Hueko_GetSettingsUnsigned32Proc2>(kHuekoGetSettingsUnsigned32)(
                  settings.Settings(), kHuekoWorkingRGB, &value), 0);
    EXPECT_EQ(value, kHuekoMonitorRGBCode);
    settings.GetWorkingProfileName(1, name, sizeof name, true);
    EXPECT_STREQ(name, "Monitor RGB - sRGB IEC61966-2.1");

    // A profile set for gray gives its own name.
    CHuekoProfile monitor = CHuekoProfile::MainMonitor();
    settings.SetWorkingProfile(0, monitor.Get());
    // The prefix is asked for but must not appear, since it marks only a name that stands for the
    // monitor profile.
    settings.GetWorkingProfileName(0, name, sizeof name, true);
    EXPECT_STREQ(name, "sRGB IEC61966-2.1");
    // Kinds outside 0 to 2 name nothing.
    settings.SetWorkingProfileByName(3, "x");
    settings.GetWorkingProfileName(3, name, sizeof name, false);
    EXPECT_STREQ(name, "sRGB IEC61966-2.1");
  }
  char prefixed[32];
  // A code the engine does not know still gives a usable name, with the prefix in front.
  HuekoProfileNameForCode(prefixed, sizeof prefixed, 0x12345678, "P - ");
  EXPECT_STREQ(prefixed, "P - Unknown Profile");
}

TEST_F(HuekoAbsentTest, SettingsWithoutEngine) {
  ColorSettingsObj settings;
  char name[64];
  // Without an engine no settings can be made, so the setter changes nothing and the getters below
  // give their defaults.
  settings.SetWorkingProfileByName(1, "Monitor RGB - x");
  EXPECT_EQ(settings.Settings(), 0u);
  settings.GetWorkingProfileName(1, name, sizeof name, true);
  EXPECT_STREQ(name, "Monitor RGB - Unknown Profile");
  EXPECT_FALSE(settings.GetKpc());
  EXPECT_TRUE(settings.GetUoi());
  uint32_t cms = 7;
  // The 7 must survive, as there are no options to write, and a null second pointer is accepted.
  settings.GetCMSOptions(&cms, nullptr);
  EXPECT_EQ(cms, 7u);
}

TEST_F(HuekoTest, SettingsOptions) {
  ColorSettingsObj settings;
  EXPECT_FALSE(settings.GetKpc());
  EXPECT_TRUE(settings.GetUoi());
  settings.SetUoi(false);
  EXPECT_FALSE(settings.GetUoi());
  // The answer was false while there were no settings at all. The uoi setter has since made some
  // without a kpc value, and for those the answer is true.
  EXPECT_TRUE(settings.GetKpc());  // a settings object without the value
  settings.SetKpc(false);
  EXPECT_FALSE(settings.GetKpc());
  uint32_t cms = 7, cmm = 7;
  // Made by the uoi setter, the settings hold no CMS options.
  EXPECT_NE(HuekoProc<Hueko_GetSettingsUnsigned32Proc2>(kHuekoGetSettingsUnsigned32)(
                settings.Settings(), kHuekoKeyCMS, &cms), 0);
  ColorSettingsObj other;
  // Settings made by the kpc setter do hold the CMS options, both 0, unlike those made by the uoi
  // setter above.
  other.SetKpc(true);
  EXPECT_TRUE(other.GetKpc());
  other.GetCMSOptions(&cms, &cmm);
  EXPECT_EQ(cms, 0u);
  EXPECT_EQ(cmm, 0u);
}
