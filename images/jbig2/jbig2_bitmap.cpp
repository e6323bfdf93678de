// Working and packed bitmaps: creation with the three zero areas, extraction, composition with the
// five operators, inversion and packing.
#include <algorithm>
#include <cstring>

#include "images/jbig2/jbig2_codec.h"

namespace {

// Lays out one-bit images, most significant bit leftmost, and combines them a byte or a word at a
// time. JBIG2BitmapCreate fixes the geometry and clears the zero areas, JBIG2BitmapInit adds the
// pixels, and composition then relies on source bits past the width being zero. JBIG2BitmapCompose
// takes a fast path for an OR that fits inside the destination and leaves the rest to the clipped
// version. Compacting drops the guard rows and pad bytes for good. Packed bitmaps are a separate,
// simpler record without zero areas around the rows.
constexpr int32_t kGuardRows = 2;

// Keeps the top n bits (1..8) of a byte.
inline uint8_t TopBits(int n) { return static_cast<uint8_t>(0xFF00 >> n); }

// Width 10 uses two bits of its last byte and gives 0xC0. Width 0 would give 0xFF, so callers
// first check that a row has bytes.
inline uint8_t LastByteMask(uint32_t width) {
  return TopBits(static_cast<int>((width - 1) % 8) + 1);
}

// y may be -1 or -2 while the guard rows exist; it is signed and 64-bit for that reason.
inline uint8_t* Row(JBIG2Bitmap* b, int64_t y) { return b->rows + y * b->stride; }
inline const uint8_t* Row(const JBIG2Bitmap* b, int64_t y) { return b->rows + y * b->stride; }

// Eight source pixels starting at bit x of a row (x may be negative or past the width: zeros).
inline uint8_t SourceByte(const JBIG2Bitmap* s, const uint8_t* row, int64_t x) {
  const int64_t rowBits = static_cast<int64_t>(s->rowBytes) * 8;
  if (x <= -8 || x >= rowBits) return 0;
  const int64_t byteIndex = x >> 3;  // floor
  const int shift = static_cast<int>(x & 7);
  // Missing neighbours count as 0. For x = -3 the byte index is -1 and the shift 5, so the result
  // is row[0] >> 3: three zeros, then the first five pixels.
  const unsigned hi = byteIndex >= 0 ? row[byteIndex] : 0;
  const unsigned lo = byteIndex + 1 < s->rowBytes ? row[byteIndex + 1] : 0;
  return static_cast<uint8_t>(((hi << 8 | lo) << shift) >> 8);
}

inline uint8_t Combine(uint8_t d, uint8_t s, uint8_t mask, int32_t op) {
  uint8_t r;
  switch (op) {
    case kJBIG2Or:
      r = d | s;
      break;
    case kJBIG2And:
      r = d & s;
      break;
    case kJBIG2Xor:
      r = d ^ s;
      break;
    case kJBIG2Xnor:
      r = static_cast<uint8_t>(~(d ^ s));
      break;
    // Only kJBIG2Replace gets here, since JBIG2BitmapComposeClipped turns away other values.
    default:
      r = s;
      break;
  }
  // Bits outside the mask keep the destination's value, which also stops XNOR from setting bits
  // beyond the clipped span.
  return static_cast<uint8_t>((d & ~mask) | (r & mask));
}

}  // namespace

// Leaves the pixel bytes unset; JBIG2BitmapInit fills them. An earlier block is not freed here, so
// the caller must have released it. After a failure rows is null, which the composing functions
// take as no bitmap.
int32_t JBIG2BitmapCreate(JBIG2Bitmap* b, uint32_t width, uint32_t height, uint16_t fill) {
  b->width = width;
  b->height = height;
  b->fillValue = fill;
  const uint64_t rowBytes = (static_cast<uint64_t>(width) + 7) / 8;
  // The stride comes out as a multiple of 4 and at least 8. Width 10 has 2 row bytes, 6 pad and 0
  // alignment, stride 8; width 40 has 5, 4 and 3, stride 12.
  const uint64_t pad = rowBytes > 4 ? 4 : 8 - rowBytes;
  const uint64_t align = (4 - (rowBytes + pad) % 4) % 4;
  const uint64_t stride = rowBytes + pad + align;
  b->rowBytes = static_cast<int32_t>(rowBytes);
  b->guardRows = kGuardRows;
  b->padBytes = static_cast<int32_t>(pad);
  b->alignmentBytes = static_cast<int32_t>(align);
  b->stride = static_cast<int32_t>(stride);
  b->rawBlock = b->alignedBlock = b->rows = nullptr;
  // Sizes in 64 bits: stride x (height + 2) + 3 overflows 32 bits long before the limit.
  const uint64_t total = stride * (static_cast<uint64_t>(height) + kGuardRows) + 3;
  if (stride > INT32_MAX) return kJBIG2NoMemory;
  b->rawBlock = static_cast<uint8_t*>(JBIG2Malloc(total));
  if (!b->rawBlock) return kJBIG2NoMemory;
  // Rounding up moves the start by at most 3 bytes, which the extra 3 in total pay for. Only
  // rawBlock may be freed.
  b->alignedBlock =
      reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(b->rawBlock) + 3) & ~uintptr_t(3));
  b->rows = b->alignedBlock + kGuardRows * stride;
  std::memset(b->alignedBlock, 0, kGuardRows * stride);
  for (uint32_t y = 0; y < height; ++y) std::memset(Row(b, y) + rowBytes, 0, pad + align);
  return kJBIG2Ok;
}

int32_t JBIG2BitmapInit(JBIG2Bitmap* b, uint32_t width, uint32_t height, uint16_t fill) {
  // Sizes of 2^31 and more are refused before the record is touched.
  if (static_cast<int32_t>(width) < 0 || static_cast<int32_t>(height) < 0) return kJBIG2BadArgument;
  const int32_t code = JBIG2BitmapCreate(b, width, height, fill);
  if (code != kJBIG2Ok) return code;
  if (fill == 0) {
    std::memset(b->rows, 0, static_cast<size_t>(b->stride) * height);
  } else if (b->rowBytes > 0) {
    // The last byte is masked so that the padding bits stay 0 even in a filled bitmap.
    const uint8_t last = LastByteMask(width);
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* row = Row(b, y);
      std::memset(row, 0xFF, b->rowBytes - 1);
      row[b->rowBytes - 1] = last;
    }
  }
  return kJBIG2Ok;
}

void JBIG2BitmapReset(JBIG2Bitmap* b) { std::memset(b, 0, sizeof *b); }

void JBIG2BitmapFree(JBIG2Bitmap* b) {
  if (!b) return;
  JBIG2Free(b->rawBlock);
  JBIG2BitmapReset(b);
}

void JBIG2BitmapDelete(JBIG2Bitmap* b) {
  if (!b) return;
  JBIG2BitmapFree(b);
  JBIG2Free(b);
}

JBIG2Bitmap* JBIG2BitmapNew(uint32_t width, uint32_t height, uint16_t fill, int32_t* code) {
  auto* b = static_cast<JBIG2Bitmap*>(JBIG2Calloc(1, sizeof(JBIG2Bitmap)));
  if (!b) {
    *code = kJBIG2NoMemory;
    return nullptr;
  }
  *code = JBIG2BitmapInit(b, width, height, fill);
  if (*code != kJBIG2Ok) {
    // The record came zeroed, so deleting it works even if initialisation stopped before setting
    // any pointer.
    JBIG2BitmapDelete(b);
    return nullptr;
  }
  return b;
}

int JBIG2BitmapGetPixel(const JBIG2Bitmap* b, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= b->width || y >= b->height) return 0;
  // Column 10 is in byte 1, shifted right by 7 - 2 = 5.
  return (Row(b, y)[x >> 3] >> (7 - (x & 7))) & 1;
}

bool JBIG2BitmapZeroAreasIntact(const JBIG2Bitmap* b) {
  if (!b->rows) return true;
  // A compacted bitmap has no guard rows or pad bytes, so only its padding bits are tested.
  for (int64_t i = 0; i < static_cast<int64_t>(b->guardRows) * b->stride; ++i) {
    if (b->alignedBlock[i]) return false;
  }
  for (uint32_t y = 0; y < b->height; ++y) {
    const uint8_t* row = Row(b, y);
    for (int32_t i = b->rowBytes; i < b->stride; ++i) {
      if (row[i]) return false;
    }
    if (b->rowBytes > 0 && (row[b->rowBytes - 1] & ~LastByteMask(b->width))) return false;
  }
  return true;
}

JBIG2Bitmap* JBIG2BitmapExtract(const JBIG2Bitmap* s, int32_t x, int32_t y, uint32_t w,
                                uint32_t h) {
  int32_t code;
  // Starts at 0 because composition writes only where the source overlaps; parts of the window
  // outside the source keep that 0.
  JBIG2Bitmap* d = JBIG2BitmapNew(w, h, 0, &code);
  if (!d) return nullptr;
  // A placement that cannot be negated lies wholly outside: the result stays 0.
  if (x != INT32_MIN && y != INT32_MIN) JBIG2BitmapCompose(d, s, -x, -y, kJBIG2Replace);
  return d;
}

// Works in byte pairs, so it can touch bytes past the pixels: w = 10 with s = 3 gives c = 3, two
// pairs and four bytes. Both rows need pad bytes for this, and the source's must be zero to leave
// the destination's unchanged.
void JBIG2BitmapOrShiftedRow(const uint8_t* source, uint8_t* destination, int32_t x, int32_t xEnd,
                             int32_t s) {
  const int32_t w = xEnd - x;
  const int32_t c = w / 8 + (w % 8 != 0) + (s != 0);
  const int32_t units = (c + 1) / 2;
  unsigned p = 0;
  for (int32_t u = 0; u < units; ++u) {
    const unsigned b0 = source[2 * u], b1 = source[2 * u + 1];
    // p carries the previous byte, whose low s bits become the top bits here; the cast drops the
    // rest.
    destination[2 * u] |= static_cast<uint8_t>(p << (8 - s) | b0 >> s);
    destination[2 * u + 1] |= static_cast<uint8_t>(b0 << (8 - s) | b1 >> s);
    p = b1;
  }
}

void JBIG2BitmapComposeClipped(JBIG2Bitmap* d, const JBIG2Bitmap* s, int32_t x, int32_t y,
                               int32_t op) {
  if (op < kJBIG2Or || op > kJBIG2Replace || !d->rows || !s->rows) return;
  // Destination span in 64 bits: placements may lie far outside.
  const int64_t x0 = std::max<int64_t>(x, 0),
                x1 = std::min<int64_t>(int64_t(x) + s->width, d->width);
  const int64_t y0 = std::max<int64_t>(y, 0),
                y1 = std::min<int64_t>(int64_t(y) + s->height, d->height);
  // No overlap, or an empty bitmap; past this point lastByte is not below firstByte.
  if (x0 >= x1 || y0 >= y1) return;
  const int64_t firstByte = x0 >> 3, lastByte = (x1 - 1) >> 3;
  for (int64_t dy = y0; dy < y1; ++dy) {
    const uint8_t* srow = Row(s, dy - y);
    uint8_t* drow = Row(d, dy);
    for (int64_t k = firstByte; k <= lastByte; ++k) {
      uint8_t mask = 0xFF;
      // Both masks apply when the span lies in a single byte: columns 3 to 5 give 0x1F & 0xFC =
      // 0x1C.
      if (k == firstByte) mask &= static_cast<uint8_t>(0xFF >> (x0 & 7));
      if (k == lastByte) mask &= TopBits(static_cast<int>((x1 - 1) & 7) + 1);
      // k * 8 - x is the source column under the byte's first bit; it is negative when the source
      // starts inside this byte.
      drow[k] = Combine(drow[k], SourceByte(s, srow, k * 8 - x), mask, op);
    }
  }
}

void JBIG2BitmapCompose(JBIG2Bitmap* d, const JBIG2Bitmap* s, int32_t x, int32_t y, int32_t op) {
  if (op < kJBIG2Or || op > kJBIG2Replace || !d->rows || !s->rows) return;
  const bool inside =
      x >= 0 && y >= 0 && int64_t(x) + s->width <= d->width && int64_t(y) + s->height <= d->height;
  // Only OR can run unmasked, because the zero bits around the source leave the destination as it
  // was; the other operators would change pixels beside it.
  if (!inside || op != kJBIG2Or || s->width == 0) {
    JBIG2BitmapComposeClipped(d, s, x, y, op);
    return;
  }
  const int32_t shift = x % 8;
  for (uint32_t i = 0; i < s->height; ++i) {
    const uint8_t* srow = Row(s, i);
    uint8_t* dst = Row(d, int64_t(y) + i) + x / 8;
    if (shift != 0) {
      JBIG2BitmapOrShiftedRow(srow, dst, x, x + static_cast<int32_t>(s->width), shift);
    } else if ((reinterpret_cast<uintptr_t>(dst) & 7) == 0) {
      // Source padding bits and pad bytes are zero, so whole words change nothing past the pixels.
      const uint32_t words = (s->width + 31) / 32;
      // memcpy lets the bytes be handled as words without alignment or aliasing trouble.
      for (uint32_t k = 0; k < words; ++k) {
        uint32_t a, b;
        std::memcpy(&a, dst + 4 * k, 4);
        std::memcpy(&b, srow + 4 * k, 4);
        a |= b;
        std::memcpy(dst + 4 * k, &a, 4);
      }
    } else {
      for (int32_t k = 0; k < s->rowBytes; ++k) dst[k] |= srow[k];
    }
  }
}

void JBIG2BitmapInvert(JBIG2Bitmap* b) {
  if (!b->rows) return;
  uint8_t* p = b->alignedBlock;
  const uint8_t* end = b->rows + static_cast<int64_t>(b->stride) * b->height;
  for (; p < end; ++p) *p = static_cast<uint8_t>(~*p);
}

int32_t JBIG2BitmapCompact(JBIG2Bitmap* b) {
  const uint64_t size = static_cast<uint64_t>(b->rowBytes) * b->height;
  // The new block is filled before the old one is freed, so a failure leaves the bitmap unchanged.
  // An empty image still gets one byte, which keeps rows non-null.
  auto* block = static_cast<uint8_t*>(JBIG2Malloc(size ? size : 1));
  if (!block) return kJBIG2NoMemory;
  for (uint32_t y = 0; y < b->height; ++y) {
    std::memcpy(block + static_cast<uint64_t>(y) * b->rowBytes, Row(b, y), b->rowBytes);
  }
  JBIG2Free(b->rawBlock);
  b->rawBlock = b->alignedBlock = b->rows = block;
  // Must follow the copy, since Row reads the old stride. From here on, code that reads neighbours
  // through the zero areas can no longer use this bitmap.
  b->stride = b->rowBytes;
  b->guardRows = b->padBytes = b->alignmentBytes = 0;
  return kJBIG2Ok;
}

int32_t JBIG2BitmapMakeDot(JBIG2Bitmap* b) {
  // Initialising overwrites the pointers, so the old block has to be freed before it.
  JBIG2Free(b->rawBlock);
  return JBIG2BitmapInit(b, 1, 1, 1);
}

// ---- Packed bitmaps ---------------------------------------------------------

int32_t JBIG2PackedBitmapInit(JBIG2PackedBitmap* b, uint32_t width, uint32_t height) {
  b->width = width;
  b->height = height;
  b->stride = static_cast<int32_t>((static_cast<uint64_t>(width) + 7) / 8);
  b->flag = 0;
  b->data = static_cast<uint8_t*>(JBIG2Calloc(static_cast<uint64_t>(b->stride) * height, 1));
  // An empty image counts as success even without data, hence the null tests in the functions
  // below.
  return b->data || uint64_t(b->stride) * height == 0 ? kJBIG2Ok : kJBIG2NoMemory;
}

void JBIG2PackedBitmapFree(JBIG2PackedBitmap* b) {
  JBIG2Free(b->data);
  b->data = nullptr;
}

void JBIG2PackedBitmapInvert(JBIG2PackedBitmap* b) {
  if (!b->data || b->height == 0 || b->stride == 0) return;
  const uint8_t last = LastByteMask(b->width);
  for (uint32_t y = 0; y < b->height; ++y) {
    uint8_t* row = b->data + static_cast<uint64_t>(y) * b->stride;
    for (int32_t k = 0; k < b->stride; ++k) row[k] = static_cast<uint8_t>(~row[k]);
    // Inverting also flips the padding bits; the mask puts them back to 0.
    row[b->stride - 1] &= last;
  }
}

bool JBIG2PackedBitmapIsBlank(const JBIG2PackedBitmap* b) {
  if (!b->data || b->height == 0) return true;
  const uint64_t n = static_cast<uint64_t>(b->stride) * b->height;
  // Padding bits count too, so padding set to 1 makes a white image not blank.
  for (uint64_t i = 0; i < n; ++i) {
    if (b->data[i]) return false;
  }
  return true;
}

void JBIG2PackedBitmapSetPadding(JBIG2PackedBitmap* b, int value) {
  // s is the number of pixels in the last byte. Width 10 gives 2: setting ORs 0x3F, clearing keeps
  // 0xC0.
  const int s = static_cast<int>(b->width % 8);
  if (s == 0 || !b->data) return;
  for (uint32_t y = 0; y < b->height; ++y) {
    uint8_t& last = b->data[static_cast<uint64_t>(y) * b->stride + b->stride - 1];
    if (value) {
      last |= static_cast<uint8_t>(0xFF >> s);
    } else {
      last &= static_cast<uint8_t>(0xFF << (8 - s));
    }
  }
}
