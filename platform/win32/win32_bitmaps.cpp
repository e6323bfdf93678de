// Bitmaps behind handles: a locked table from handle to bitmap, handles counting up from a
// value no pointer or small integer collides with.
#include "platform/win32/win32_bitmaps.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/win32/win32_error.h"

namespace win32 {

namespace {

constexpr int32_t kMaxSide = 32767;

struct Bitmaps {
  std::mutex lock;
  std::map<HBITMAP, std::unique_ptr<DIBSection>> live;
  HBITMAP next = 0x7B000000;
};
Bitmaps& TheBitmaps() {
  static Bitmaps* bitmaps = new Bitmaps;  // lives for the process
  return *bitmaps;
}

}  // namespace

HBITMAP CreateDIBSection(int32_t width, int32_t height, int32_t bitsPerPixel,
                         const uint8_t* palette, int32_t paletteEntries) {
  const bool indexed = bitsPerPixel == 1 || bitsPerPixel == 8;
  const bool depthKnown = indexed || bitsPerPixel == 24 || bitsPerPixel == 32;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || !depthKnown ||
      paletteEntries < 0 || (paletteEntries > 0 && (!indexed || !palette)) ||
      (indexed && paletteEntries > (1 << bitsPerPixel))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto dib = std::make_unique<DIBSection>();
  dib->width = width;
  dib->height = height;
  dib->bitsPerPixel = bitsPerPixel;
  // At most 32767 * 32 bits a row: no overflow in 64 bits, nor in the 32-bit stride.
  const uint64_t rowBits = static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel);
  dib->stride = static_cast<uint32_t>(((rowBits + 31) / 32) * 4);
  dib->bits.assign(static_cast<size_t>(dib->stride) * static_cast<size_t>(height), 0);
  if (paletteEntries > 0)
    dib->palette.assign(palette, palette + static_cast<size_t>(paletteEntries) * 4);
  Bitmaps& b = TheBitmaps();
  std::lock_guard<std::mutex> hold(b.lock);
  const HBITMAP handle = b.next++;
  b.live[handle] = std::move(dib);
  return handle;
}

DIBSection* DIBSectionOf(HBITMAP bitmap) {
  Bitmaps& b = TheBitmaps();
  std::lock_guard<std::mutex> hold(b.lock);
  const auto it = b.live.find(bitmap);
  return it == b.live.end() ? nullptr : it->second.get();
}

bool DeleteBitmap(HBITMAP bitmap) {
  Bitmaps& b = TheBitmaps();
  std::lock_guard<std::mutex> hold(b.lock);
  return b.live.erase(bitmap) == 1;
}

}  // namespace win32
