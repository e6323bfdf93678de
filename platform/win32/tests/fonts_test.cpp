/*
 * Checks which character sets count as having an installed font: the default table, a list put in
 * its place, an empty list, and the defaults restored, with numbers outside 0 to 255 answered as
 * not installed by default.
 */
#include <gtest/gtest.h>

#include "platform/win32/win32_fonts.h"

namespace {

TEST(InstalledFonts, DefaultTableCanBeReplacedAndRestored) {
  for (int cs : {0, 128, 129, 134, 136, 161, 162, 163, 177, 178, 186, 204, 222, 238})
    EXPECT_TRUE(Win32FontsInstalledForCharSet(cs)) << cs;
  for (int cs : {1, 2, 77, 255, -1, 256, 1000})
    EXPECT_FALSE(Win32FontsInstalledForCharSet(cs)) << cs;

  const int some[] = {161, 255, 300};
  Win32SetInstalledFontCharSets(some, 3);
  EXPECT_TRUE(Win32FontsInstalledForCharSet(161));
  EXPECT_TRUE(Win32FontsInstalledForCharSet(255));
  EXPECT_FALSE(Win32FontsInstalledForCharSet(0));
  // A null list empties the table whatever the count says.
  Win32SetInstalledFontCharSets(nullptr, 5);
  EXPECT_FALSE(Win32FontsInstalledForCharSet(161));
  Win32ResetInstalledFontCharSets();
  EXPECT_TRUE(Win32FontsInstalledForCharSet(0));
  EXPECT_FALSE(Win32FontsInstalledForCharSet(255));
}

}  // namespace
