/*
 * Checks SerpentineOrder on small layouts with known answers. Columns are visited by ascending x,
 * each from the end nearer the y where the previous one finished, or nearer 0 for the first, and a
 * tie runs descending. A helper turns points into column entries, and the results are input
 * indices.
 */
#include "cutpath/detail/serpentine.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "cutpath/sequora.h"

namespace sequora {
namespace {

std::vector<int32_t> Sort(const std::vector<CutPoint>& points) {
  std::vector<ColumnEntry> entries;
  for (size_t i = 0; i < points.size(); ++i) {
    // The entry takes y before x, the reverse of CutPoint.
    entries.push_back({points[i].y, points[i].x, static_cast<int32_t>(i)});
  }
  return SerpentineOrder(entries);
}

TEST(SerpentineOrderTest, Layouts) {
  struct Case {
    const char* what;
    std::vector<CutPoint> points;
    std::vector<int32_t> order;
  };
  // In the snake case the first column ends at y = 20, so the second runs 20, 10, 0 and the third
  // starts at 0 again.
  const Case cases[] = {
      {"two columns", {{0, 5}, {0, -3}, {10, 7}, {10, 1}}, {1, 0, 2, 3}},
      {"equally far extremes run descending", {{0, 5}, {1, 3}, {1, 7}}, {0, 2, 1}},
      {"one column, low end nearer 0", {{4, 4}, {4, -2}, {4, 9}}, {1, 0, 2}},
      {"one column, high end nearer 0", {{4, -10}, {4, 3}, {4, 1}}, {1, 2, 0}},
      {"distinct x only", {{5, 0}, {-3, 9}, {2, -4}}, {1, 2, 0}},
      {"single point", {{-7, -7}}, {0}},
      {"columns given out of order", {{20, 0}, {-5, 8}, {20, 9}, {-5, 1}}, {3, 1, 2, 0}},
      {"equal y keeps input order ascending", {{0, 1}, {0, 5}, {0, 1}}, {0, 2, 1}},
      {"equal y keeps input order descending", {{0, -1}, {0, -5}, {0, -1}}, {0, 2, 1}},
      {"three columns snake",
       {{0, 0}, {0, 10}, {0, 20}, {5, 0}, {5, 10}, {5, 20}, {9, 0}, {9, 20}},
       {0, 1, 2, 5, 4, 3, 6, 7}},
      // |y - last y| reaches 2^32 - 1 here; it must not wrap.
      {"full 32-bit range",
       {{INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MAX, 0}},
       {0, 1, 3, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sort(c.points), c.order) << c.what;
}

}  // namespace
}  // namespace sequora
