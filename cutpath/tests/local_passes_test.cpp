#include "cutpath/detail/local_passes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace sequora {
namespace {

using ::testing::ElementsAre;

// Nodes on the y axis, one per value, so D(a, b) is |value a - value b|.
CutNodes OnALine(const std::vector<int32_t>& values) {
  std::vector<CutPoint> points;
  for (int32_t v : values) points.push_back({0, v * 100});
  return BuildCutNodes(points);
}

TEST(AdjacentExchangePassTest, TooFewNodesChangeNothing) {
  for (const std::vector<int32_t>& values : {std::vector<int32_t>{1, 9, 2, 8}, {1, 9, 2, 8, 3}}) {
    const CutNodes nodes = OnALine(values);
    std::vector<int32_t> order(values.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
    Tour tour{order, 500};
    AdjacentExchangePass(tour, nodes);
    EXPECT_EQ(tour.order, order);
    EXPECT_EQ(tour.cost, 500);
  }
}

TEST(AdjacentExchangePassTest, SixNodesTryOnlyTheMiddlePair) {
  const CutNodes nodes = OnALine({1, 2, 3, 4, 5, 6});
  // Positions 2 and 3 are swapped, judged with positions 1 and 4: 2+2 -> 1+1.
  Tour tour{{0, 1, 3, 2, 4, 5}, 100, true};
  AdjacentExchangePass(tour, nodes);
  EXPECT_THAT(tour.order, ElementsAre(0, 1, 2, 3, 4, 5));
  EXPECT_EQ(tour.cost, 98);
  // The cost is now kept by changes, no longer what scoring gave.
  EXPECT_FALSE(tour.scored);
  // A better exchange of positions 1 and 2 is never tried.
  Tour other{{0, 2, 1, 3, 4, 5}, 100};
  AdjacentExchangePass(other, nodes);
  EXPECT_THAT(other.order, ElementsAre(0, 2, 1, 3, 4, 5));
  EXPECT_EQ(other.cost, 100);
}

TEST(TwoOptMoveTest, ReversalReachingTheLastPositionUsesTheEdgeToPositionZero) {
  // Reversing positions 2..4 replaces D(5,1) + D(6,0) = 10 by D(5,6) + D(1,0) = 2
  // and leaves node 2 last.
  const CutNodes nodes = OnALine({0, 5, 1, 2, 6});
  struct Case {
    int32_t i, j, end, cost_before;
    std::vector<int32_t> order;
    int32_t cost;
  };
  const Case cases[] = {
      {1, 4, 2, 1000, {0, 1, 4, 3, 2}, 992},
      {4, 1, 2, 1000, {0, 1, 4, 3, 2}, 992},
      // The order no longer ends at the end node: 10000 on top.
      {1, 4, 4, 1000, {0, 1, 4, 3, 2}, 10992},
      {1, 4, 4, kMaxCost - 6, {0, 1, 4, 3, 2}, kMaxCost},
      {1, 2, 1, 1000, {0, 1, 2, 3, 4}, 1000},
      // Positions 1..3: D(5,1) + D(2,6) = 8 is not beaten by D(5,2) + D(1,6) = 8.
      {1, 3, 4, 1000, {0, 1, 2, 3, 4}, 1000},
  };
  for (const Case& c : cases) {
    Tour tour{{0, 1, 2, 3, 4}, c.cost_before};
    EXPECT_EQ(TwoOptMove(nodes, c.i, c.j, tour, c.end), c.cost);
    EXPECT_EQ(tour.order, c.order);
    EXPECT_EQ(tour.cost, c.cost);
  }
}

TEST(TwoOptSweepTest, KeepsOnlyReversalsThatLowerTheCostWithTheEndPenalty) {
  const CutNodes nodes = OnALine({0, 5, 1, 2, 6});
  // Ending elsewhere than at node 4 would cost 10000 more than the 8 saved.
  Tour kept{{0, 1, 2, 3, 4}, 1000};
  TwoOptSweep(kept, nodes, 4);
  EXPECT_THAT(kept.order, ElementsAre(0, 1, 2, 3, 4));
  EXPECT_EQ(kept.cost, 1000);
  // With node 2 as the end the reversal is taken, at its own cost change.
  Tour improved{{0, 1, 2, 3, 4}, 1000, true};
  TwoOptSweep(improved, nodes, 2);
  EXPECT_THAT(improved.order, ElementsAre(0, 1, 4, 3, 2));
  EXPECT_FALSE(improved.scored);
  EXPECT_EQ(improved.cost, 992);
}

// The sweep as first written: every trial reversal on a fresh copy of the
// working tour, the best tour kept apart.
void SweepOnCopies(Tour& tour, const CutNodes& nodes, int32_t end) {
  const int32_t n = nodes.size();
  Tour best = tour;
  Tour work = tour;
  bool improved = false;
  for (int32_t i = 1; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      Tour trial = work;
      TwoOptMove(nodes, i, j, trial, end);
      if (trial.cost < work.cost) {
        work = trial;
        break;
      }
    }
    if (work.cost < best.cost) {
      best = work;
      improved = true;
    } else {
      work = best;
    }
  }
  if (improved) tour = best;
}

TEST(TwoOptSweepTest, SameAsTrialsOnCopies) {
  std::mt19937 gen(8);
  for (int run = 0; run < 60; ++run) {
    const int32_t n = 6 + run;
    std::uniform_int_distribution<int32_t> coord(run % 3 == 0 ? INT32_MIN : -20000,
                                                 run % 3 == 0 ? INT32_MAX : 20000);
    std::vector<CutPoint> points(n);
    for (CutPoint& p : points) p = {coord(gen), coord(gen)};
    const CutNodes nodes = BuildCutNodes(points);
    Tour tour;
    tour.order.resize(n);
    for (int32_t i = 0; i < n; ++i) tour.order[i] = i;
    std::shuffle(tour.order.begin() + 1, tour.order.end(), gen);
    // Longer orders and costs near the top, where the change saturates.
    if (run % 5 == 1) tour.order.insert(tour.order.begin() + n / 2, {0, 0});
    const int32_t costs[] = {123456, kInvalidCost, kMaxCost - 3000, 0};
    tour.cost = costs[run % 4];
    const int32_t end = tour.order[run % n];
    Tour expected = tour;
    SweepOnCopies(expected, nodes, end);
    TwoOptSweep(tour, nodes, end);
    ASSERT_EQ(tour.order, expected.order) << "run " << run;
    ASSERT_EQ(tour.cost, expected.cost) << "run " << run;
  }
}

}  // namespace
}  // namespace sequora
