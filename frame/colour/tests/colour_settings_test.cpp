#include "frame/colour/colour_settings.h"

#include "frame/colour/tests/hueko_env.h"

TEST_F(HuekoTest, SettingsPointerCountEndsWithTheLastCopy) {
  ColorSettingsPtr first(new ColorSettingsObj);
  EXPECT_EQ(first.shares(), 1);
  {
    ColorSettingsPtr second(first);
    ColorSettingsPtr third;
    third = second;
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
  EXPECT_FALSE(settings.Refresh());
  EXPECT_TRUE(settings.PendingCMYK());
  settings.SetLocked(false);
  EXPECT_TRUE(settings.Refresh());
  EXPECT_FALSE(settings.PendingCMYK());
  EXPECT_FALSE(settings.Refresh());
  EXPECT_NE(settings.CacheSlot(0), nullptr);
  EXPECT_NE(settings.CacheSlot(2), nullptr);
  EXPECT_EQ(settings.CacheSlot(3), nullptr);
  EXPECT_EQ(settings.CacheSlot(-1), nullptr);
  EXPECT_EQ(settings.Settings(), 0u);
}
