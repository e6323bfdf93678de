// Bitmaps and the byte buffer: layout, fill, composition, packing and buffer growth.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "images/jbig2/jbig2_codec.h"
#include "images/jbig2/tests/jbig2_test_util.h"

namespace {

// Checks the bitmap primitives and the growing byte buffer against results worked out by hand or
// by a slow pixel model. Each test starts from a zeroed struct, runs an init call, then the
// operation, and reads the outcome through the pixel getter or directly from the row bytes.
// JBIG2BitmapZeroAreasIntact is asked again after operations that write pixels, since a write that
// spills past the row width would not show in the pixels. Tests that lower the block limit keep
// the old value and put it back before they end.
class JBIG2BitmapTest : public JBIG2ThreadTest {};

TEST_F(JBIG2BitmapTest, LayoutAndFill) {
  struct Case {
    uint32_t width;
    int32_t rowBytes, pad, align, stride;
  };
  // In each case data, padding and alignment bytes add up to the stride, a multiple of 4. For
  // width 33 that is 5 + 4 + 3 = 12; width 9 needs 2 data bytes and gets 6 of padding to reach 8.
  const Case cases[] = {
      {9, 2, 6, 0, 8}, {33, 5, 4, 3, 12}, {1, 1, 7, 0, 8}, {32, 4, 4, 0, 8}, {0, 0, 8, 0, 8}};
  for (const Case& c : cases) {
    JBIG2Bitmap b{};
    ASSERT_EQ(JBIG2BitmapInit(&b, c.width, 3, 1), 0);
    EXPECT_EQ(b.rowBytes, c.rowBytes) << c.width;
    EXPECT_EQ(b.padBytes, c.pad) << c.width;
    EXPECT_EQ(b.alignmentBytes, c.align) << c.width;
    EXPECT_EQ(b.stride, c.stride) << c.width;
    EXPECT_EQ(b.guardRows, 2);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.alignedBlock) % 4, 0u);
    EXPECT_TRUE(JBIG2BitmapZeroAreasIntact(&b));
    for (uint32_t y = 0; y < 3; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) EXPECT_EQ(JBIG2BitmapGetPixel(&b, x, y), 1);
    }
    JBIG2BitmapFree(&b);
  }
  JBIG2Bitmap b{};
  ASSERT_EQ(JBIG2BitmapInit(&b, 9, 2, 1), 0);
  EXPECT_EQ(b.rows[0], 0xFF);
  // The ninth pixel is the top bit of the second byte; the seven bits past the width stay 0 even
  // with fill value 1.
  EXPECT_EQ(b.rows[1], 0x80);
  // Row 1 starts one stride, 8 bytes, after row 0.
  EXPECT_EQ(b.rows[8], 0xFF);
  JBIG2BitmapFree(&b);
}

TEST_F(JBIG2BitmapTest, NegativeAndOversizedSizesAreRefused) {
  JBIG2Bitmap b{};
  // Sizes with the top bit set would be negative as int32_t, so they are a bad argument, not an
  // allocation failure.
  EXPECT_EQ(JBIG2BitmapInit(&b, 0x80000000u, 1, 0), kJBIG2BadArgument);
  EXPECT_EQ(JBIG2BitmapInit(&b, 1, 0xFFFFFFFFu, 0), kJBIG2BadArgument);
  // 2^31 - 1 rows of 8 bytes overflow 32 bits and pass the limit: refused like a failed allocation.
  EXPECT_EQ(JBIG2BitmapInit(&b, 8, 0x7FFFFFFF, 0), kJBIG2NoMemory);
  EXPECT_EQ(b.rawBlock, nullptr);
  const uint64_t old = JBIG2SetBlockLimit(1000);
  // 100 pixels take 13 bytes, so the rows alone need at least 1300 bytes, over the limit of 1000.
  EXPECT_EQ(JBIG2BitmapInit(&b, 100, 100, 0), kJBIG2NoMemory);
  JBIG2SetBlockLimit(old);
}

// Sets pixels of a pseudo-random pattern.
void Pattern(JBIG2Bitmap* b, uint32_t seed) {
  // Bits are only ORed in, so the bitmap must start zeroed. The seed advances once per pixel,
  // which makes the pattern depend on the width as well as the seed.
  for (uint32_t y = 0; y < b->height; ++y) {
    for (uint32_t x = 0; x < b->width; ++x) {
      seed = seed * 1103515245u + 12345u;
      // Bit 16 is taken because the low bits of such a generator repeat after very short periods.
      if ((seed >> 16) & 1) b->rows[y * b->stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
}

TEST_F(JBIG2BitmapTest, ComposeMatchesPixelRulesEverywhere) {
  // Every operator, placements inside, across each edge and outside, against a pixel model.
  const int32_t places[][2] = {{0, 0},   {3, 2},   {8, 1},   {-3, -2}, {17, 9},
                               {20, 12}, {-20, 0}, {40, 40}, {5, -9}};
  // Operator 5 has no case in the switch below, so the destination is expected to stay unchanged.
  for (int op = 0; op <= 5; ++op) {
    for (const auto& at : places) {
      JBIG2Bitmap d{}, s{};
      ASSERT_EQ(JBIG2BitmapInit(&d, 25, 14, 0), 0);
      ASSERT_EQ(JBIG2BitmapInit(&s, 10, 10, 0), 0);
      Pattern(&d, 7);
      Pattern(&s, 99);
      // Composition overwrites the destination, so the old pixels are saved for the model first.
      std::vector<int> before;
      for (uint32_t y = 0; y < 14; ++y)
        for (uint32_t x = 0; x < 25; ++x) before.push_back(JBIG2BitmapGetPixel(&d, x, y));
      JBIG2BitmapCompose(&d, &s, at[0], at[1], op);
      EXPECT_TRUE(JBIG2BitmapZeroAreasIntact(&d));
      for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 25; ++x) {
          const int old = before[y * 25 + x];
          const int sx = x - at[0], sy = y - at[1];
          int want = old;
          // Only pixels under the 10 by 10 source may change. At {20, 12} that leaves columns 20
          // to 24 and rows 12 and 13; at {5, -9} only row 0.
          if (sx >= 0 && sy >= 0 && sx < 10 && sy < 10) {
            const int sp = JBIG2BitmapGetPixel(&s, sx, sy);
            switch (op) {
              case 0:
                want = old | sp;
                break;
              case 1:
                want = old & sp;
                break;
              case 2:
                want = old ^ sp;
                break;
              case 3:
                want = old ^ (sp ^ 1);
                break;  // XNOR inverts under source 0
              case 4:
                want = sp;
                break;
              default:
                break;
            }
          }
          ASSERT_EQ(JBIG2BitmapGetPixel(&d, x, y), want)
              << "op " << op << " at " << at[0] << "," << at[1] << " pixel " << x << "," << y;
        }
      }
      JBIG2BitmapFree(&d);
      JBIG2BitmapFree(&s);
    }
  }
}

TEST_F(JBIG2BitmapTest, ComposeAtNegativePlacementTouchesOnlyTheOverlap) {
  JBIG2Bitmap d{}, s{};
  ASSERT_EQ(JBIG2BitmapInit(&d, 20, 20, 0), 0);
  ASSERT_EQ(JBIG2BitmapInit(&s, 10, 10, 1), 0);
  // The source is all ones, so the result shows the overlap itself: source columns 3 to 9 land on
  // 0 to 6, and rows 2 to 9 on 0 to 7.
  JBIG2BitmapCompose(&d, &s, -3, -2, kJBIG2Or);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(JBIG2BitmapGetPixel(&d, x, y), x <= 6 && y <= 7) << x << "," << y;
  }
  EXPECT_TRUE(JBIG2BitmapZeroAreasIntact(&d));
  JBIG2BitmapFree(&d);
  JBIG2BitmapFree(&s);
}

TEST_F(JBIG2BitmapTest, OrShiftedRowIsAPlainRightShift) {
  const uint8_t source[8] = {0xB5, 0x6E, 0xC3, 0, 0, 0, 0, 0};
  for (int s = 1; s < 8; ++s) {
    uint8_t dest[8] = {};
    JBIG2BitmapOrShiftedRow(source, dest, s, s + 24, s);
    // The three source bytes sit at the top of a 32-bit word before the shift. For s = 4 the word
    // is 0x0B56EC30, so the bytes are 0B, 56, EC and 30.
    const uint32_t want = (0xB56EC3u << 8) >> s;
    EXPECT_EQ(dest[0], (want >> 24) & 0xFF) << s;
    EXPECT_EQ(dest[1], (want >> 16) & 0xFF) << s;
    EXPECT_EQ(dest[2], (want >> 8) & 0xFF) << s;
    EXPECT_EQ(dest[3], want & 0xFF) << s;
  }
}

TEST_F(JBIG2BitmapTest, ExtractInvertCompactAndDot) {
  JBIG2Bitmap s{};
  ASSERT_EQ(JBIG2BitmapInit(&s, 12, 5, 1), 0);
  // The window hangs over the top and right edges. Its row 0 is source row -1 and its columns 4
  // and 5 are source columns 12 and 13, and all of these read as 0.
  JBIG2Bitmap* e = JBIG2BitmapExtract(&s, 8, -1, 6, 3);
  ASSERT_NE(e, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(JBIG2BitmapGetPixel(e, x, y), y >= 1 && x < 4) << x << "," << y;
  EXPECT_TRUE(JBIG2BitmapZeroAreasIntact(e));
  JBIG2BitmapDelete(e);
  JBIG2BitmapInvert(&s);
  EXPECT_EQ(s.alignedBlock[0], 0xFF);  // guard rows are inverted too
  EXPECT_EQ(s.rows[0], 0x00);
  // Twelve set pixels are FF F0. Whole bytes are flipped, so the four bits past the width turn to
  // 1.
  EXPECT_EQ(s.rows[1], 0x0F);
  ASSERT_EQ(JBIG2BitmapCompact(&s), 0);
  // Compacting drops the padding, leaving 2 bytes for 12 pixels, so row 1 now starts at rows[2].
  EXPECT_EQ(s.stride, 2);
  EXPECT_EQ(s.rows[2], 0x00);
  EXPECT_EQ(s.rows[3], 0x0F);
  ASSERT_EQ(JBIG2BitmapMakeDot(&s), 0);
  EXPECT_EQ(s.width, 1u);
  EXPECT_EQ(JBIG2BitmapGetPixel(&s, 0, 0), 1);
  JBIG2BitmapFree(&s);
}

TEST_F(JBIG2BitmapTest, PackedBitmaps) {
  JBIG2PackedBitmap p{};
  ASSERT_EQ(JBIG2PackedBitmapInit(&p, 3, 2), 0);
  EXPECT_TRUE(JBIG2PackedBitmapIsBlank(&p));
  JBIG2PackedBitmapInvert(&p);
  // Three pixels fill the top bits of a one-byte row; this inversion leaves the five padding bits
  // 0, unlike the one for JBIG2Bitmap.
  EXPECT_EQ(p.data[0], 0xE0);
  EXPECT_EQ(p.data[1], 0xE0);
  JBIG2PackedBitmapSetPadding(&p, 1);
  EXPECT_EQ(p.data[0], 0xFF);
  JBIG2PackedBitmapSetPadding(&p, 0);
  EXPECT_EQ(p.data[1], 0xE0);
  EXPECT_FALSE(JBIG2PackedBitmapIsBlank(&p));
  JBIG2PackedBitmapFree(&p);
}

TEST_F(JBIG2BitmapTest, ByteBuffer) {
  JBIG2ByteBuffer b{};
  ASSERT_EQ(JBIG2ByteBufferInit(&b, 3), 0);
  ASSERT_EQ(JBIG2ByteBufferPutInt(&b, 258, 2), 0);
  // Only the low byte of 258 (0x0102) fits in one byte, so 0x02 is stored.
  ASSERT_EQ(JBIG2ByteBufferPutInt(&b, 258, 1), 0);
  ASSERT_EQ(JBIG2ByteBufferPutInt(&b, 0, 4), 0);
  EXPECT_EQ(b.capacity, 9u);  // grown twice by the step
  const uint8_t head[] = {0x01, 0x02, 0x02};
  EXPECT_EQ(std::memcmp(b.data, head, 3), 0);
  const uint8_t more[] = {7, 8, 9};
  ASSERT_EQ(JBIG2ByteBufferPutBytes(&b, more, 3), 0);
  EXPECT_EQ(JBIG2ByteBufferPutBytes(&b, nullptr, 3), kJBIG2BadArgument);
  // Overwrites the four zero bytes at offset 10 - 3 - 4 = 3 with the count of bytes that follow
  // them; the length does not change.
  JBIG2ByteBufferPatchInt(&b, static_cast<uint32_t>(b.length - 3 - 4), 4, 3);
  const uint8_t want[] = {0x01, 0x02, 0x02, 0, 0, 0, 3, 7, 8, 9};
  ASSERT_EQ(b.length, 10);
  EXPECT_EQ(std::memcmp(b.data, want, 10), 0);
  // A growth that fails keeps what was there.
  const uint64_t old = JBIG2SetBlockLimit(10);
  ASSERT_EQ(JBIG2ByteBufferPutInt(&b, 0xAABB, 2), 0);  // fits in capacity 12
  // The buffer is full at 12, so one more byte needs a larger block than the limit of 10 permits.
  EXPECT_EQ(JBIG2ByteBufferPutByte(&b, 1), kJBIG2NoMemory);
  EXPECT_EQ(b.length, 12);
  EXPECT_EQ(b.capacity, 12u);
  EXPECT_EQ(b.data[11], 0xBB);
  JBIG2SetBlockLimit(old);
  JBIG2ByteBufferFree(&b);
}

}  // namespace
