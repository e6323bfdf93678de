// Pattern dictionaries and halftone regions: streams confirmed with jbig2dec (every template,
// MMR, one to sixteen patterns, rotated grids, skipping), the encoder's clustered-dot dictionary,
// grid placement and the refused forms.
#include <gtest/gtest.h>

#include <vector>

#include "images/jbig2/jbig2_private.h"
#include "images/jbig2/tests/jbig2_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

class JBIG2HalftoneTest : public JBIG2ThreadTest {
 protected:
  const JBIG2PackRecord& Record(const std::string& name) {
    return JBIG2PackRecordNamed(&records_, "halftone", name);
  }
  std::vector<JBIG2PackRecord> records_;
};

int Pixel(const std::vector<uint8_t>& rows, uint32_t width, uint32_t x, uint32_t y) {
  return (rows[y * ((width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
}

void Put32(Bytes* b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Segment(uint32_t number, uint8_t type, const Bytes& data,
              std::vector<uint8_t> referred = {}) {
  Bytes b;
  Put32(&b, number);
  b.push_back(type);
  b.push_back(static_cast<uint8_t>(referred.size() << 5));
  b.insert(b.end(), referred.begin(), referred.end());
  b.push_back(1);
  Put32(&b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes PageInfo(uint32_t w, uint32_t h) {
  Bytes b;
  Put32(&b, w);
  Put32(&b, h);
  Put32(&b, 0);
  Put32(&b, 0);
  b.push_back(0);
  b.push_back(0);
  b.push_back(0);
  return b;
}

// A halftone region's data: region w x h at (0, 0), then the grid fields.
Bytes Halftone(uint32_t w, uint32_t h, uint8_t flags, uint32_t gw, uint32_t gh, int32_t gx,
               int32_t gy, uint16_t rx, uint16_t ry) {
  Bytes b;
  Put32(&b, w);
  Put32(&b, h);
  Put32(&b, 0);
  Put32(&b, 0);
  b.push_back(0);
  b.push_back(flags);
  Put32(&b, gw);
  Put32(&b, gh);
  Put32(&b, static_cast<uint32_t>(gx));
  Put32(&b, static_cast<uint32_t>(gy));
  b.push_back(static_cast<uint8_t>(rx >> 8));
  b.push_back(static_cast<uint8_t>(rx));
  b.push_back(static_cast<uint8_t>(ry >> 8));
  b.push_back(static_cast<uint8_t>(ry));
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(JBIG2HalftoneTest, StreamsConfirmedWithTheReferenceDecoder) { JBIG2ExpectPack("halftone"); }

// The encoder's 31-byte dictionary: 17 patterns of 4 x 4, pattern g with g black pixels, drawn
// side by side by a 17 x 1 grid of the gray values 0 to 16.
TEST_F(JBIG2HalftoneTest, ClusteredDotDictionary) {
  const JBIG2Page page = JBIG2DecodePage(Record("clustered_dots").stream);
  ASSERT_EQ(page.code, 0);
  ASSERT_EQ(page.width, 68u);
  for (uint32_t g = 0; g < 17; ++g) {
    int black = 0;
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) black += Pixel(page.rows, 68, 4 * g + x, y);
    EXPECT_EQ(black, static_cast<int>(g)) << g;
  }
}

TEST_F(JBIG2HalftoneTest, PlanesFollowThePatternCount) {
  EXPECT_EQ(JBIG2CodeLength(1), 0);
  EXPECT_EQ(JBIG2CodeLength(2), 1);
  EXPECT_EQ(JBIG2CodeLength(5), 3);
  EXPECT_EQ(JBIG2CodeLength(16), 4);
  // Confirmed pages of 2 patterns (one plane) and 5 patterns (three planes).
  const JBIG2PackRecord& two = Record("n2_t0_arith");
  EXPECT_TRUE(JBIG2DecodePage(two.stream).rows == two.rows);
  const JBIG2PackRecord& five = Record("n5_t0_arith");
  EXPECT_TRUE(JBIG2DecodePage(five.stream).rows == five.rows);
}

// The first column sits at x -1: only its right pixel column reaches the region.
TEST_F(JBIG2HalftoneTest, GridColumnsAtMinusOneAndZero) {
  const JBIG2PackRecord& r = Record("columns_minus_one");
  const JBIG2Page page = JBIG2DecodePage(r.stream);
  ASSERT_EQ(page.code, 0);
  // Pattern 0 = [#. / ##] at x -1 gives column 0 = ". #"; pattern 1 = [## / .#] at x 0 ORs in.
  const int expect[2][4] = {{1, 1, 0, 0}, {1, 1, 0, 0}};
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(Pixel(page.rows, 4, x, y), expect[y][x]) << x;
}

TEST_F(JBIG2HalftoneTest, SkippedCellLeftOfTheRegionDrawsNothing) {
  const JBIG2PackRecord& r = Record("skip_left_cell");
  const JBIG2Page page = JBIG2DecodePage(r.stream);
  ASSERT_EQ(page.code, 0);
  EXPECT_TRUE(page.rows == r.rows);
  // Cells at x -3 (skipped, wholly left; pattern 0 is all black), -1, 1, 3 with gray 1, 2, 1.
  const int expect[2][6] = {{1, 1, 0, 0, 1, 0}, {0, 0, 1, 1, 0, 0}};
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(Pixel(page.rows, 6, x, y), expect[y][x]) << x;
}

TEST_F(JBIG2HalftoneTest, RefusedForms) {
  const Bytes info = Segment(0, 48, PageInfo(8, 8));
  // Pattern dictionary: HDMMR, 1 x 1 patterns, gray values 0 and 1; an all-white collective
  // bitmap of 2 x 1 is one V0 code.
  const Bytes mmrDict = {1, 1, 1, 0, 0, 0, 1, 0x80};
  // MMR planes: one plane of 2 x 2 white rows (V0 each), with and without the end of block.
  const Bytes withEnd = {0xC0, 0x04, 0x00, 0x40};  // 11 000000000001 000000000001 00...
  const Bytes region = Halftone(8, 8, 1, 2, 2, 0, 0, 256, 0);
  EXPECT_EQ(JBIG2DecodePage(
                Cat({info, Segment(1, 16, mmrDict), Segment(2, 22, Cat({region, withEnd}), {1})}))
                .code,
            0);
  EXPECT_EQ(JBIG2DecodePage(
                Cat({info, Segment(1, 16, mmrDict), Segment(2, 22, Cat({region, {0xC0}}), {1})}))
                .code,
            kJBIG2BadArgument);
  // An empty pattern size; a region without its dictionary, or with two references.
  const Bytes empty = {0, 0, 4, 0, 0, 0, 1};
  EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(1, 16, empty)})).code, kJBIG2EmptyPattern);
  EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(2, 22, Cat({region, withEnd}))})).code,
            kJBIG2WrongReferred);
  EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(1, 16, mmrDict), Segment(2, 16, mmrDict),
                                 Segment(3, 22, Cat({region, withEnd}), {1, 2})}))
                .code,
            kJBIG2WrongReferred);
  EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(1, 48, PageInfo(8, 8)),
                                 Segment(3, 22, Cat({region, withEnd}), {1})}))
                .code,
            kJBIG2WrongReferred);
}

// Gray values past the patterns draw the last one (3 patterns, two planes, a cell of gray 3).
TEST_F(JBIG2HalftoneTest, GrayValuesPastThePatternsDrawTheLast) {
  const JBIG2PackRecord& r = Record("gray_past_patterns");
  const JBIG2Page page = JBIG2DecodePage(r.stream);
  ASSERT_EQ(page.code, 0);
  EXPECT_TRUE(page.rows == r.rows);
}

}  // namespace
