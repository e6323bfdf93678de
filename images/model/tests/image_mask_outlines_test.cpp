// Mask outlines filled even-odd cover exactly the marked pixels; edge padding spreads run colours
// into gaps along rows, then columns.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "images/model/image_mask_outlines.h"
#include "support/core/tests/thread_env.h"

namespace {

const ASRealMatrix kIdentity = {1, 0, 0, 1, 0, 0};

std::vector<std::vector<ImageMaskPoint>> Polygons(ImageMaskPolygon* list) {
  std::vector<std::vector<ImageMaskPoint>> out;
  for (ImageMaskPolygon* p = list; p; p = p->next) {
    out.emplace_back();
    for (ImageMaskPoint* q = p->first; q; q = q->next) out.back().push_back(*q);
  }
  return out;
}

// Even-odd: a ray to the right from (x, y) crosses an odd number of edges.
bool Inside(const std::vector<std::vector<ImageMaskPoint>>& polygons, double x, double y) {
  bool inside = false;
  for (const auto& poly : polygons)
    for (size_t i = 0; i + 1 < poly.size(); ++i) {
      const ImageMaskPoint& a = poly[i];
      const ImageMaskPoint& b = poly[i + 1];
      if ((a.y > y) == (b.y > y)) continue;
      const double cross = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (cross > x) inside = !inside;
    }
  return inside;
}

class MaskOutlineTest : public ::testing::Test {
 protected:
  ThreadEnv env_{true, 0, false};
};

TEST_F(MaskOutlineTest, OnePixelGivesOneClosedSquare) {
  std::vector<uint8_t> mask(5 * 5, 0);
  mask[2 * 5 + 2] = 0xFF;
  ImageMaskPolygon* list = ImageMaskTraceOutlines(kIdentity, mask.data(), 5, 5);
  const auto polygons = Polygons(list);
  ImageMaskPolygonsFree(list);
  ASSERT_EQ(polygons.size(), 1u);
  const auto& p = polygons[0];
  ASSERT_GE(p.size(), 5u);
  EXPECT_EQ(p.front().x, p.back().x);
  EXPECT_EQ(p.front().y, p.back().y);
  EXPECT_EQ(p.front().x, 2.0);  // the start corner of pixel (2, 2)
  EXPECT_EQ(p.front().y, 0.0);
  for (const ImageMaskPoint& q : p) {
    EXPECT_TRUE(q.x == 1.0 || q.x == 2.0);
    EXPECT_TRUE(q.y == 0.0 || q.y == 1.0);
  }
  EXPECT_TRUE(Inside(polygons, 1.5, 0.5));
  EXPECT_FALSE(Inside(polygons, 2.5, 0.5));
  // An empty mask has no outline.
  std::vector<uint8_t> empty(16, 0);
  EXPECT_EQ(ImageMaskTraceOutlines(kIdentity, empty.data(), 4, 4), nullptr);
}

TEST_F(MaskOutlineTest, RandomMasksAreCoveredExactly) {
  std::mt19937 random(7);
  for (int n = 0; n < 3000; ++n) {
    const int32_t stride = 3 + static_cast<int32_t>(random() % 12);
    const int32_t rows = 3 + static_cast<int32_t>(random() % 12);
    const unsigned density = 1 + random() % 9;
    std::vector<uint8_t> mask(size_t(stride) * rows, 0);
    for (int32_t r = 1; r + 1 < rows; ++r)
      for (int32_t c = 1; c + 1 < stride; ++c)
        if (random() % 10 < density) mask[size_t(r) * stride + c] = 0xFF;
    const std::vector<uint8_t> original = mask;
    ImageMaskPolygon* list = ImageMaskTraceOutlines(kIdentity, mask.data(), rows, stride);
    const auto polygons = Polygons(list);
    ImageMaskPolygonsFree(list);
    for (const auto& p : polygons) {
      ASSERT_GE(p.size(), 2u);
      EXPECT_EQ(p.front().x, p.back().x) << n;
      EXPECT_EQ(p.front().y, p.back().y) << n;
    }
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < stride; ++c)
        ASSERT_EQ(Inside(polygons, c - 0.5, r - 1.5), original[size_t(r) * stride + c] == 0xFF)
            << "mask " << n << " pixel " << c << "," << r;
  }
}

TEST_F(MaskOutlineTest, CornersMapBackThroughTheInverseMatrix) {
  std::vector<uint8_t> mask(4 * 4, 0);
  mask[1 * 4 + 1] = 0xFF;
  const ASRealMatrix scaled = {2, 0, 0, 4, 10, 20};
  ImageMaskPolygon* list = ImageMaskTraceOutlines(scaled, mask.data(), 4, 4);
  ASSERT_NE(list, nullptr);
  EXPECT_DOUBLE_EQ(list->first->x, (1 - 10) / 2.0);
  EXPECT_DOUBLE_EQ(list->first->y, (-1 - 20) / 4.0);
  ImageMaskPolygonsFree(list);
  // A quarter turn (a = d = 0) still has an inverse.
  mask.assign(16, 0);
  mask[1 * 4 + 1] = 0xFF;
  const ASRealMatrix turn = {0, 1, -1, 0, 0, 0};
  list = ImageMaskTraceOutlines(turn, mask.data(), 4, 4);
  ASSERT_NE(list, nullptr);
  // (x, y) = (1, -1) comes from u, w with -w = 1 and u = -1.
  EXPECT_DOUBLE_EQ(list->first->x, -1.0);
  EXPECT_DOUBLE_EQ(list->first->y, -1.0);
  ImageMaskPolygonsFree(list);
  // Without an inverse there is no list, and the mask is not touched.
  mask.assign(16, 0);
  mask[1 * 4 + 1] = 0xFF;
  const std::vector<uint8_t> before = mask;
  const ASRealMatrix flat = {1, 2, 2, 4, 0, 0};
  EXPECT_EQ(ImageMaskTraceOutlines(flat, mask.data(), 4, 4), nullptr);
  EXPECT_EQ(mask, before);
}

// A row of `width` 3-byte pixels; colour k is (k, 100 + k, 200 + k), 0 empty.
std::vector<uint8_t> Row(const std::vector<int>& colours) {
  std::vector<uint8_t> row;
  for (int k : colours)
    for (int b = 0; b < 3; ++b) row.push_back(k ? static_cast<uint8_t>(k + 100 * b) : 0);
  return row;
}
std::vector<int> ColoursOf(const std::vector<uint8_t>& row) {
  std::vector<int> out;
  for (size_t i = 0; i < row.size(); i += 3) {
    const bool whole = row[i + 1] == uint8_t(row[i] + 100) && row[i + 2] == uint8_t(row[i] + 200);
    out.push_back(row[i] == 0 && row[i + 1] == 0 ? 0 : whole ? row[i] : -1);
  }
  return out;
}

TEST(ImagePadEdges, RowGapsTakeTheirNeighboursColours) {
  struct Case {
    std::vector<int> before, after;
  };
  std::vector<int> between(27, 0), betweenAfter(27, 0);
  between.front() = 1;
  between.back() = 2;
  betweenAfter.front() = 1;
  betweenAfter.back() = 2;
  for (int i = 1; i <= 10; ++i) betweenAfter[size_t(i)] = 1, betweenAfter[size_t(26 - i)] = 2;
  const std::vector<Case> cases = {
      {between, betweenAfter},                                   // 25: 10 + 10, 5 stay empty
      {{3, 3, 0}, {3, 3, 3}},                                    // a trailing gap of 1
      {{0, 0, 0, 0, 0, 0, 4, 4}, {0, 0, 0, 4, 4, 4, 4, 4}},      // a leading gap of 6
      {{5, 0, 0, 0, 0}, {5, 5, 5, 0, 0}},                        // trailing: half, left only
      {{0, 0, 0}, {0, 0, 0}},                                    // nothing to spread
      {{6, 0, 0, 0, 7}, {6, 6, 7, 7, 7}},                        // 3: 1 left, 2 right
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> row = Row(c.before);
    ImagePadEdges(row.data(), static_cast<int32_t>(row.size()), 1, 3);
    EXPECT_EQ(ColoursOf(row), c.after);
  }
}

TEST(ImagePadEdges, TheColumnPassCopiesAllButTheFirstByteAndSeesPaddedPixels) {
  // Two columns, three rows: only (0, 0) is coloured at first.
  std::vector<uint8_t> image(2 * 3 * 3, 0);
  image[0] = 9, image[1] = 19, image[2] = 29;
  ImagePadEdges(image.data(), 6, 3, 3);
  // The row pass gave (1, 0) the whole colour; the column passes gave rows 1 of both columns
  // bytes 1 and 2 only, and row 2 nothing (a trailing gap of 2 spreads 1).
  const std::vector<uint8_t> expected = {9, 19, 29, 9, 19, 29,  //
                                         0, 19, 29, 0, 19, 29,  //
                                         0, 0,  0,  0, 0,  0};
  EXPECT_EQ(image, expected);
}

}  // namespace
