// Halftone and large areas: the cell-map scan, classification, taken areas, and halftone regions
// over the fixed pattern dictionary through jbig2dec and ours.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "images/jbig2/jbig2_encode_private.h"
#include "images/jbig2/tests/jbig2_encode_test_util.h"

namespace {

// Each detection test draws a page and calls Find once, which leaves the packed page, the
// detector's areas and residue, the symbol store and the instance list for the checks.
class JBIG2AreasTest : public JBIG2ThreadTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(JBIG2SymbolStoreInit(&store_, 500), 0);
    JBIG2InstanceListInit(&list_);
  }
  void TearDown() override {
    JBIG2AreaDetectorFree(&detector_);
    JBIG2PackedBitmapFree(&packed_);
    JBIG2SymbolStoreFree(&store_);
    JBIG2InstanceListFree(&list_);
  }
  int32_t Find(const EncPage& page, bool halftone) {
    // Kept in the fixture because a test may go on measuring the packed page after Find, and
    // TearDown frees it.
    packed_ = EncPackedOf(page);
    const int32_t code = JBIG2AreaDetectorInit(&detector_, &packed_, halftone);
    if (code != 0) return code;
    return JBIG2FindLargeAreas(&detector_, halftone, &store_, &list_);
  }
  // The members start zeroed because TearDown frees them even in a test that never filled them.
  JBIG2SymbolStore store_{};
  JBIG2InstanceList list_{};
  JBIG2PackedBitmap packed_{};
  JBIG2AreaDetector detector_{};
};

// A screened grey area: random dots whose density grows from left to right (25 % to 75 %).
void Screen(EncPage* page, uint32_t x0, uint32_t y0, uint32_t size) {
  // The fixed seed gives the same dots on each run. The threshold rises in eight steps from 4 to
  // 11 of 16; for size 400 a step is 50 columns wide, and offset 200 has 8 of 16.
  std::mt19937 random(9);
  for (uint32_t y = y0; y < y0 + size; ++y)
    for (uint32_t x = x0; x < x0 + size; ++x)
      if (random() % 16 < 4 + (x - x0) * 8 / size) page->Set(x, y);
}

// A solid area has to stay out of halftoning although the flag is on.
TEST_F(JBIG2AreasTest, SolidRectangleBecomesOneLargeSymbol) {
  EncPage page = MakeEncPage(500, 420);
  page.Fill(60, 40, 300, 300);
  ASSERT_EQ(Find(page, true), 0);
  EXPECT_EQ(detector_.areaCount, 0);
  ASSERT_EQ(store_.count, 1);
  const JBIG2StoreSymbol* s = store_.symbols[0];
  EXPECT_EQ(s->matchable, 0);
  ASSERT_EQ(list_.count, 1);
  EXPECT_EQ(list_.instances[0].s, 60);
  EXPECT_EQ(list_.instances[0].t, 40);
  // Its pixels are the rectangle's, and the residue lost them.
  int64_t ink = 0;
  for (int32_t i = 0; i < s->component->width * s->component->height; ++i) ink += s->component->grid[i];
  EXPECT_EQ(ink, 300 * 300);
  EXPECT_TRUE(JBIG2PackedBitmapIsBlank(&detector_.residue));
  // The pixel rules of the classifier on that rectangle: x is tiny, a solid square exists.
  EXPECT_LT(JBIG2TransitionDensity(&packed_, 40, 340, 60, 360), 0.01);
  // Bounds here count 4-pixel cells, rows before columns: 40 / 4 = 10 to 84 and 60 / 4 = 15 to 89,
  // which is 75 cells each way. The result 0 means the area is no halftone.
  EXPECT_EQ(JBIG2ClassifyArea(&detector_, 10, 84, 15, 89, 75 * 75), 0);
}

// Builds a whole page: page info, the pattern dictionary as segment 1, one halftone region per
// area from segment 2 on, each referring to segment 1, and the end of page after them. regionBytes
// ends up with the last region's data.
std::vector<uint8_t> HalftoneStream(const JBIG2AreaDetector& d, uint32_t w, uint32_t h,
                                    std::vector<uint8_t>* regionBytes) {
  std::vector<uint8_t> stream;
  jbig2_wrap::AppendPageInfo(&stream, 0, w, h);
  JBIG2ByteBuffer dict{}, region{};
  JBIG2ByteBufferInit(&dict, 64);
  JBIG2ByteBufferInit(&region, 5000);
  EXPECT_EQ(JBIG2PatternDictWriteData(&dict), 0);
  EXPECT_EQ(dict.length, 31);
  jbig2_wrap::AppendSegment(&stream, 1, 16, {}, dict);
  for (int32_t i = 0; i < d.areaCount; ++i) {
    region.length = 0;
    EXPECT_EQ(JBIG2HalftoneRegionWriteData(&region, &d.areas[i]), 0);
    if (regionBytes) regionBytes->assign(region.data, region.data + region.length);
    jbig2_wrap::AppendSegment(&stream, uint32_t(2 + i), 22, {1}, region);
  }
  jbig2_wrap::AppendEndOfPage(&stream, uint32_t(2 + d.areaCount));
  JBIG2ByteBufferFree(&dict);
  JBIG2ByteBufferFree(&region);
  return stream;
}

int CellCount(const EncPage& p, uint32_t x, uint32_t y) {
  int n = 0;
  for (uint32_t j = y; j < y + 4; ++j)
    for (uint32_t i = x; i < x + 4; ++i) n += p.Get(i, j);
  return n;
}

// The decoded page cannot be compared pixel by pixel, since each 4 x 4 cell is replaced by a
// pattern. What has to survive is the number of black pixels in each of the 100 x 100 cells.
TEST_F(JBIG2AreasTest, ScreenedAreaBecomesAHalftoneRegionKeepingCellCounts) {
  EncPage page = MakeEncPage(500, 480);
  Screen(&page, 40, 40, 400);
  ASSERT_EQ(Find(page, true), 0);
  ASSERT_EQ(detector_.areaCount, 1);
  EXPECT_EQ(store_.count, 0);
  const JBIG2HalftoneArea& a = detector_.areas[0];
  EXPECT_EQ(a.x, 40);
  EXPECT_EQ(a.y, 40);
  EXPECT_EQ(a.bitmap.width / 4, 100u);
  EXPECT_EQ(a.bitmap.height / 4, 100u);
  EXPECT_TRUE(JBIG2PackedBitmapIsBlank(&detector_.residue));
  std::vector<uint8_t> region;
  const std::vector<uint8_t> stream = HalftoneStream(detector_, 500, 480, &region);
  // The byte checks below read up to offset 37, so this keeps their iterators inside the data.
  ASSERT_GT(region.size(), 42u);
  EXPECT_EQ(std::vector<uint8_t>(region.begin() + 16, region.begin() + 18),
            (std::vector<uint8_t>{0x00, 0x00}));  // region flags OR, halftone flags 0
  EXPECT_EQ(std::vector<uint8_t>(region.begin() + 18, region.begin() + 26),
            (std::vector<uint8_t>{0, 0, 0, 100, 0, 0, 0, 100}));  // HGW, HGH
  // The grid vector counts in 1/256 pixel: 1024 / 256 = 4, so one grid step moves one cell to the
  // right.
  EXPECT_EQ(std::vector<uint8_t>(region.begin() + 34, region.begin() + 38),
            (std::vector<uint8_t>{0x04, 0x00, 0x00, 0x00}));  // HRX 1024, HRY 0
  for (const EncPage& got : {DecodeWithJbig2dec(stream), DecodeWithOurs(stream)}) {
    ASSERT_EQ(got.width, 500u);
    int wrong = 0;
    for (uint32_t m = 0; m < 100; ++m)
      for (uint32_t n = 0; n < 100; ++n)
        wrong += CellCount(got, 40 + 4 * n, 40 + 4 * m) != CellCount(page, 40 + 4 * n, 40 + 4 * m);
    EXPECT_EQ(wrong, 0);
  }
}

// The page is the one of the halftone test, so the flag alone makes the difference.
TEST_F(JBIG2AreasTest, ScreenedAreaWithoutTheFlagIsALargeSymbol) {
  EncPage page = MakeEncPage(500, 480);
  Screen(&page, 40, 40, 400);
  ASSERT_EQ(Find(page, false), 0);
  EXPECT_EQ(detector_.areaCount, 0);
  ASSERT_EQ(store_.count, 1);
  EXPECT_EQ(store_.symbols[0]->matchable, 0);
  EXPECT_EQ(list_.count, 1);
}

TEST_F(JBIG2AreasTest, SparseDrawingIsALargeSymbol) {
  EncPage page = MakeEncPage(420, 420);
  // A lattice of thin lines: connected, but its cells fill well under 70 % of the box.
  for (uint32_t k = 0; k <= 360; k += 40) {
    // Ten lines each way, 91 cells long and one cell wide, touch 2 * 910 - 100 = 1720 of the box's
    // 8281 cells, about 21 %.
    page.Fill(20 + k, 20, 2, 362);
    page.Fill(20, 20 + k, 362, 2);
  }
  ASSERT_EQ(Find(page, true), 0);
  EXPECT_EQ(detector_.areaCount, 0);
  ASSERT_EQ(store_.count, 1);
  EXPECT_EQ(list_.instances[0].s, 20);
  EXPECT_EQ(list_.instances[0].t, 20);
}

TEST_F(JBIG2AreasTest, SmallOrLowGroupsAreNeverTaken) {
  EncPage page = MakeEncPage(800, 600);
  page.Fill(10, 8, 700, 100);  // cell rows 2..26: 25 cells high
  // An L of 119 cells whose box is 30 x 61 cells.
  page.Fill(10, 300, 4, 120);
  page.Fill(10, 416, 240, 4);
  Screen(&page, 400, 200, 200);  // 50 x 50 cells: not wider than 50
  ASSERT_EQ(Find(page, true), 0);
  EXPECT_EQ(detector_.areaCount, 0);
  EXPECT_EQ(store_.count, 0);
  EXPECT_EQ(list_.count, 0);
  // With nothing taken, the residue must still be the whole page. A null residue becomes an empty
  // vector and fails the comparison instead of being read.
  EXPECT_EQ(detector_.residue.data == nullptr ? std::vector<uint8_t>()
                                              : std::vector<uint8_t>(detector_.residue.data,
                                                                     detector_.residue.data +
                                                                         page.rows.size()),
            page.rows);
}

TEST_F(JBIG2AreasTest, PatternDictionaryHoldsSeventeenClusteredDots) {
  // Each string is a 4 x 4 cell, row after row. Each pattern adds one pixel to the one before, so
  // the index is also the count of black pixels.
  static const char* kPatterns[17] = {
      "................",
      ".........#......",
      ".........##.....",
      ".........##..#..",
      "........###..#..",
      ".....#..###..#..",
      ".....#..###..##.",
      ".....#..###.###.",
      ".....##.###.###.",
      "....###.###.###.",
      "....###.#######.",
      "....###.########",
      "....############",
      "...#############",
      "#..#############",
      "#.##############",
      "################"};
  // An area whose cell n has n black pixels, drawn through the dictionary by both decoders.
  EncPage source = MakeEncPage(17 * 4 + 1, 5);
  for (uint32_t g = 0; g < 17; ++g)
    for (uint32_t k = 0; k < g; ++k) source.Set(4 * g + k % 4, k / 4);
  JBIG2HalftoneArea area{};
  area.bitmap = EncPackedOf(source);
  // This detector is put together by hand around a local area, so it is not passed to
  // JBIG2AreaDetectorFree; only the area's bitmap is freed at the end.
  JBIG2AreaDetector d{};
  d.areas = &area;
  d.areaCount = 1;
  const std::vector<uint8_t> stream = HalftoneStream(d, 17 * 4 + 1, 5, nullptr);
  for (const EncPage& got : {DecodeWithJbig2dec(stream), DecodeWithOurs(stream)}) {
    ASSERT_EQ(got.width, 69u);
    for (uint32_t g = 0; g < 17; ++g) {
      std::string shape;
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) shape += got.Get(4 * g + x, y) ? '#' : '.';
      EXPECT_EQ(shape, kPatterns[g]) << "pattern " << g;
      EXPECT_EQ(CellCount(got, 4 * g, 0), int(g));
    }
  }
  JBIG2PackedBitmapFree(&area.bitmap);
}

}  // namespace

namespace {

TEST_F(JBIG2AreasTest, DetectorArgumentsAndDensityEdges) {
  JBIG2AreaDetector d{};
  EXPECT_EQ(JBIG2AreaDetectorInit(&d, nullptr, true), 9);
  // A bitmap with a size but no pixel data has to be refused as a bad argument.
  JBIG2PackedBitmap empty{};
  empty.width = 10;
  empty.height = 10;
  EXPECT_EQ(JBIG2AreaDetectorInit(&d, &empty, true), kJBIG2BadArgument);
  EncPage page = MakeEncPage(16, 8);
  for (uint32_t x = 0; x < 16; x += 2) page.Set(x, 0);
  packed_ = EncPackedOf(page);
  // One row or one column has no density; a white-black stripe row has changes at every pixel.
  EXPECT_EQ(JBIG2TransitionDensity(&packed_, 0, 0, 0, 15), 0.0);
  EXPECT_EQ(JBIG2TransitionDensity(&packed_, 0, 7, 3, 3), 0.0);
  // Row 0: 16 changes; row 1 white; columns: each black pixel starts and ends a run (8 x 2).
  EXPECT_DOUBLE_EQ(JBIG2TransitionDensity(&packed_, 0, 1, 0, 15), (16.0 + 16.0) / (2 * 2 * 16));
  // The area classified next is 2 rows by 4 columns of cells, and 5 filled cells of 8 are 0.625.
  ASSERT_EQ(JBIG2AreaDetectorInit(&detector_, &packed_, true), 0);
  EXPECT_EQ(JBIG2ClassifyArea(&detector_, 0, 1, 0, 3, 5), 0);  // fill 5 / 8 < 0.7
}

}  // namespace
