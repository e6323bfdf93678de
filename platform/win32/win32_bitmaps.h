// Device-independent bitmaps behind bitmap handles, as CreateDIBSection gives them: 1, 8, 24 or
// 32 bits per pixel, rows padded to 4 bytes and stored bottom-up, and for 1 and 8 bits a colour
// table of RGBQUAD entries (blue, green, red, reserved). Handles are process-wide.
#pragma once

#include <cstdint>
#include <vector>

namespace win32 {

using HBITMAP = intptr_t;

struct DIBSection {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  uint32_t stride;               // bytes per row
  std::vector<uint8_t> palette;  // 4 bytes per entry
  std::vector<uint8_t> bits;     // stride * height bytes, zeroed
};

// A new bitmap; 0 (last error 87) for a size of 0 or below or above 32767, another depth, a colour
// table on 24 or 32 bits, or more than 2^bitsPerPixel entries. The table is copied.
HBITMAP CreateDIBSection(int32_t width, int32_t height, int32_t bitsPerPixel,
                         const uint8_t* palette, int32_t paletteEntries);
// Borrowed until the bitmap is deleted; null for a handle that is no bitmap.
DIBSection* DIBSectionOf(HBITMAP bitmap);
// False for a handle that is no bitmap.
bool DeleteBitmap(HBITMAP bitmap);

}  // namespace win32
