/*
 * Checks the cut model on small hand-worked inputs, from scaled nodes and distances through
 * endpoints and seed ordering to tour costs and the fixed small orders. The tests build their
 * nodes with BuildCutNodes, so a change in scaling or truncation shifts expectations in the later
 * tests too. Coordinates at the 32-bit limits check that distances stay exact and that costs
 * saturate.
 */
#include "cutpath/detail/cut_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

namespace sequora {
namespace {

using ::testing::ElementsAre;

// Reads the distance both ways round, so the cases also check symmetry.
int32_t PointDistance(CutPoint a, CutPoint b) {
  const CutNodes nodes = BuildCutNodes(std::vector<CutPoint>{a, b});
  EXPECT_EQ(nodes.Distance(0, 1), nodes.Distance(1, 0));
  return nodes.Distance(0, 1);
}

TEST(CutNodesTest, WeightedDistances) {
  struct Case {
    CutPoint a, b;
    int32_t distance;
  };
  const Case cases[] = {
      {{150, -250}, {-150, 250}, 11},  // scaled (1,-2), (-1,2): sqrt(27*4 + 16)
      {{0, 0}, {0, 1000}, 10},
      {{0, 0}, {1000, 0}, 51},    // sqrt(2700): x counts about 5.2 times y
      {{0, -50}, {0, 950}, 9},    // each coordinate is truncated before the difference
      {{-199, 0}, {199, 0}, 10},  // -1 and 1 apart: sqrt(27 * 4)
      // Across the full 32-bit range the squares need 64 bits:
      // floor(sqrt(27 * 42949672^2)) and floor(sqrt(28 * 42949672^2)).
      {{INT32_MIN, 0}, {INT32_MAX, 0}, 223173042},
      {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, 227268302},
      {{INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}, 227268302},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointDistance(c.a, c.b), c.distance)
        << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
  }
}

TEST(CutNodesTest, ScalingAndOriginDistances) {
  const CutNodes nodes = BuildCutNodes(
      std::vector<CutPoint>{{150, -250}, {-150, 250}, {99, -99}, {INT32_MIN, INT32_MAX}});
  EXPECT_EQ(nodes.nodes[0].x, 1);
  EXPECT_EQ(nodes.nodes[0].y, -2);
  EXPECT_EQ(nodes.nodes[1].x, -1);
  EXPECT_EQ(nodes.nodes[1].y, 2);
  // Scaled (1, -2) gives sqrt(27 + 4) = 5.57, truncated to 5; the third point scales to (0, 0),
  // hence its 0.
  EXPECT_EQ(nodes.nodes[0].originDistance, 5);
  EXPECT_EQ(nodes.nodes[1].originDistance, 5);
  EXPECT_EQ(nodes.nodes[2].originDistance, 0);
  EXPECT_EQ(nodes.nodes[3].originDistance, 113634151);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(nodes.nodes[i].index, i);
    EXPECT_EQ(nodes.Distance(i, i), 0);
  }
}

TEST(CutNodesTest, LargeModelsComputeTheSameDistancesWithoutAMatrix) {
  std::mt19937 gen(17);
  std::uniform_int_distribution<int32_t> coord(INT32_MIN, INT32_MAX);
  // One point past kMatrixLimit is the smallest model without a table.
  std::vector<CutPoint> points(CutNodes::kMatrixLimit + 1);
  for (CutPoint& p : points) p = {coord(gen), coord(gen)};
  const CutNodes large = BuildCutNodes(points);
  // The first 40 points keep their indices in the smaller model, so a pair (a, b) means the same
  // two points in both and table values can be compared with computed ones.
  const CutNodes small = BuildCutNodes(std::span(points).first(40));
  EXPECT_TRUE(large.matrix.empty());
  ASSERT_FALSE(small.matrix.empty());
  for (int32_t a = 0; a < 40; ++a) {
    for (int32_t b = 0; b < 40; ++b) ASSERT_EQ(large.Distance(a, b), small.Distance(a, b));
  }
}

TEST(EndpointsTest, StartNearestEndFarthestOriginCountsFarthest) {
  struct Case {
    std::vector<CutPoint> points;
    int32_t start, end;
  };
  const Case cases[] = {
      {{{500, 0}, {300, 0}, {900, 0}}, 1, 2},
      // A point at the scaled origin is the end node (the first such), never the start.
      {{{500, 0}, {50, 50}, {900, 0}, {-99, 0}}, 0, 1},
      // Only points at the scaled origin: the first is both.
      {{{50, 50}, {0, 0}, {-99, 99}}, 0, 0},
      // Equal origin distance: smaller x first, then smaller y.
      {{{0, 500}, {0, -500}, {-100, 0}, {100, 0}}, 2, 3},
      // Equal positions: the first in index order wins both searches.
      {{{700, 700}, {700, 700}, {200, 200}, {200, 200}}, 2, 0},
  };
  for (const Case& c : cases) {
    const Endpoints ends = PickEndpoints(BuildCutNodes(c.points).nodes);
    EXPECT_EQ(ends.start, c.start);
    EXPECT_EQ(ends.end, c.end);
  }
}

TEST(SeedOrderTest, SortsByOriginDistanceAndKeepsFurtherEntries) {
  const CutNodes nodes =
      BuildCutNodes(std::vector<CutPoint>{{900, 0}, {0, 300}, {30, 30}, {-300, 0}, {300, 0}});
  // Distances: 46, 3, 0, 15, 15; the origin point comes first here.
  Tour tour{{7, 7, 7, 7, 7, 8, 9}, 0};
  // The first five entries are overwritten whatever they held, and 8 and 9 stay. Two nodes tie at
  // distance 15, so x = -3 comes before x = 3.
  SeedOrder(nodes.nodes, tour);
  EXPECT_THAT(tour.order, ElementsAre(2, 1, 3, 4, 0, 8, 9));
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(nodes.nodes[i].index, i);
}

TEST(TourCostTest, CostsAndInvalidOrders) {
  // Scaled: 0 (1,0), 1 (2,0), 2 (2,1), 3 (3,3); start 0, end 3.
  const CutNodes nodes =
      BuildCutNodes(std::vector<CutPoint>{{100, 0}, {200, 0}, {250, 150}, {300, 300}});
  const Endpoints ends = PickEndpoints(nodes.nodes);
  ASSERT_EQ(ends.start, 0);
  ASSERT_EQ(ends.end, 3);
  const int32_t d01 = nodes.Distance(0, 1), d12 = nodes.Distance(1, 2), d23 = nodes.Distance(2, 3),
                d30 = nodes.Distance(3, 0), d13 = nodes.Distance(1, 3), d32 = nodes.Distance(3, 2),
                d20 = nodes.Distance(2, 0), d02 = nodes.Distance(0, 2);
  // A valid tour costs the start node's origin distance plus the closed loop of edges. The first
  // case is 5 + 5 + 1 + 5 + 10 = 26; the second ends at node 2 and costs 5 + 5 + 6 + 5 + 5 + 10000
  // = 10026.
  const int32_t origin = nodes.nodes[0].originDistance;
  struct Case {
    std::vector<int32_t> order;
    int32_t cost;
  };
  // A wrong end node costs a penalty, while a wrong start node makes the order invalid, as does a
  // repeated, missing, extra or out-of-range entry.
  const Case cases[] = {
      {{0, 1, 2, 3}, origin + d01 + d12 + d23 + d30},
      {{0, 1, 3, 2}, origin + d01 + d13 + d32 + d20 + kEndPenalty},
      {{0, 2, 1, 3}, origin + d02 + d12 + d13 + d30},
      {{0, 1, 1, 3}, kInvalidCost},
      {{0, 1, 2}, kInvalidCost},
      {{0, 1, 2, 3, 0, 0}, kInvalidCost},
      {{1, 0, 2, 3}, kInvalidCost},
      {{3, 2, 1, 0}, kInvalidCost},
      {{0, 1, 2, 4}, kInvalidCost},
      {{0, -1, 2, 3}, kInvalidCost},
  };
  for (const Case& c : cases) {
    // The cost starts at 0 rather than the default kInvalidCost, so the later check of tour.cost
    // also proves that the marker is stored for invalid orders.
    Tour tour{c.order, 0};
    EXPECT_EQ(TourCost(tour, nodes, ends.start, ends.end), c.cost)
        << ::testing::PrintToString(c.order);
    EXPECT_EQ(tour.cost, c.cost);
  }
}

TEST(TourCostTest, SaturatesBelowTheInvalidMarker) {
  // Twelve points alternating between opposite corners of the 32-bit range:
  // the true cost is far above 2^31.
  std::vector<CutPoint> points;
  for (int i = 0; i < 12; ++i)
    points.push_back(i % 2 ? CutPoint{INT32_MAX, INT32_MAX} : CutPoint{INT32_MIN, INT32_MIN});
  const CutNodes nodes = BuildCutNodes(points);
  const Endpoints ends = PickEndpoints(nodes.nodes);
  Tour tour{{}, 0};
  for (int32_t i = 0; i < 12; ++i) tour.order.push_back(i);
  // Twelve edges of 227268302, the last one closing the loop, sum to 2727219624, past kMaxCost
  // before the origin distance is added. The order is a valid one, so it must not give
  // kInvalidCost.
  EXPECT_EQ(TourCost(tour, nodes, ends.start, ends.end), kMaxCost);
}

TEST(SmallOrderTest, FixedOrdersUpToThreePoints) {
  struct Case {
    std::vector<CutPoint> points;
    std::vector<int32_t> order;
  };
  // Three points go nearest, middle, farthest: scaled x of 9, 3 and 6 gives 1, 2, 0. In the case
  // after it point 1 scales to the origin, counts as farthest and goes last.
  const Case cases[] = {
      {{{5000, 5000}}, {0}},
      {{{300, 0}, {500, 0}}, {0, 1}},
      {{{500, 0}, {300, 0}}, {1, 0}},
      {{{900, 0}, {300, 0}, {600, 0}}, {1, 2, 0}},
      {{{300, 0}, {20, 20}, {600, 0}}, {0, 2, 1}},
      // One scaled position for all three leaves start and end equal.
      {{{310, 420}, {350, 470}, {399, 401}}, {0, 1, 2}},
      {{{10, 0}, {0, 10}, {-10, -10}}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    const auto order = SmallOrder(static_cast<int32_t>(c.points.size()), BuildCutNodes(c.points));
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(*order, c.order);
  }
  EXPECT_FALSE(SmallOrder(4, BuildCutNodes(std::vector<CutPoint>(4))).has_value());
}

}  // namespace
}  // namespace sequora
