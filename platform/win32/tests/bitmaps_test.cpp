// Bitmaps behind handles: the sizes, depths and colour tables accepted, row padding, and handles
// that stop naming a bitmap once it is deleted.
#include <gtest/gtest.h>

#include "platform/win32/win32_bitmaps.h"
#include "platform/win32/win32_error.h"

namespace {

TEST(Win32Bitmaps, RefusesWhatADIBSectionCannotBe) {
  const uint8_t quads[8] = {1, 2, 3, 0, 4, 5, 6, 0};
  struct Case {
    int32_t width, height, bits, entries;
    // The refused cases are a zero width, a negative height, a width of 32768, a depth of 16, a
    // colour table at 24 bits, and three entries at 1 bit, where a pixel can name only two.
    bool made;
  } const cases[] = {
      {1, 1, 1, 2, true},   {3, 2, 8, 2, true},   {5, 5, 24, 0, true},     {2, 2, 32, 0, true},
      {0, 1, 8, 0, false},  {1, -1, 8, 0, false}, {32768, 1, 8, 0, false}, {1, 1, 16, 0, false},
      {1, 1, 24, 2, false}, {1, 1, 1, 3, false},
  };
  for (const Case& c : cases) {
    // Cleared so that the code checked below comes from this case and not from an earlier one.
    win32::SetLastError(0);
    const win32::HBITMAP bitmap =
        win32::CreateDIBSection(c.width, c.height, c.bits, c.entries ? quads : nullptr, c.entries);
    EXPECT_EQ(bitmap != 0, c.made) << c.width << "x" << c.height << " " << c.bits;
    if (!bitmap) {
      EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_PARAMETER);
      continue;
    }
    EXPECT_TRUE(win32::DeleteBitmap(bitmap));
  }
}

TEST(Win32Bitmaps, RowsArePaddedAndTheTableIsCopied) {
  uint8_t quads[8] = {1, 2, 3, 0, 4, 5, 6, 0};
  const win32::HBITMAP bitmap = win32::CreateDIBSection(3, 2, 8, quads, 2);
  // Changed after creation: palette[0] must still be 1, which holds only if the bitmap took its
  // own copy.
  quads[0] = 99;
  win32::DIBSection* dib = win32::DIBSectionOf(bitmap);
  ASSERT_NE(dib, nullptr);
  // Three 8-bit pixels take 3 bytes, padded to a multiple of 4, so two rows take 8.
  EXPECT_EQ(dib->stride, 4u);
  EXPECT_EQ(dib->bits.size(), 8u);
  ASSERT_EQ(dib->palette.size(), 8u);
  EXPECT_EQ(dib->palette[0], 1);
  const win32::HBITMAP wide = win32::CreateDIBSection(5, 1, 24, nullptr, 0);
  ASSERT_NE(win32::DIBSectionOf(wide), nullptr);
  // Five 24-bit pixels take 15 bytes, padded to 16.
  EXPECT_EQ(win32::DIBSectionOf(wide)->stride, 16u);
  EXPECT_TRUE(win32::DeleteBitmap(bitmap));
  EXPECT_TRUE(win32::DeleteBitmap(wide));
  // The old handle must find nothing, and deleting it again must fail without harm.
  EXPECT_EQ(win32::DIBSectionOf(bitmap), nullptr);
  EXPECT_FALSE(win32::DeleteBitmap(bitmap));
}

}  // namespace
