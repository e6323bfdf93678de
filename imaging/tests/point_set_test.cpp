// The point set's nearest-point search: its tree shape on simple inputs, ties, far queries,
// ownership of client points, and agreement with a brute-force scan on random sets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "imaging/point_set.h"
#include "support/core/tests/thread_env.h"

namespace {

int gFreed = 0;
void CountFree(void*) { ++gFreed; }

ASFixed F(double v) { return ASDoubleToFixedRound(v); }

CPDPointDataRec Rec(double x, double y, intptr_t tag, CPDPointDataFreeProc proc = nullptr) {
  return {F(x), F(y), proc, reinterpret_cast<void*>(tag)};
}

intptr_t Nearest(CPointDataSet* set, double x, double y) {
  CPDPointDataRec out{};
  CPointDataSetFindNearestData(set, F(x), F(y), &out);
  return reinterpret_cast<intptr_t>(out.clientData);
}

double Distance2(ASFixed ax, ASFixed ay, ASFixed bx, ASFixed by) {
  const double dx = static_cast<double>(ASFixedToFloat(ax)) - ASFixedToFloat(bx);
  const double dy = static_cast<double>(ASFixedToFloat(ay)) - ASFixedToFloat(by);
  return dx * dx + dy * dy;
}

using PointSetTest = SupportThreadTest;

TEST_F(PointSetTest, OnePointAnswersEveryQuery) {
  const CPDPointDataRec rec = Rec(10, 20, 7);
  CPointDataSet* set = CPointDataSetNew(1, &rec);
  for (const auto& q : {std::pair{10.0, 20.0}, {-30000.0, 30000.0}, {32767.0, -32768.0}})
    EXPECT_EQ(Nearest(set, q.first, q.second), 7);
  LarkObjectDelete(set);
}

TEST_F(PointSetTest, TiesGoToThePointMetFirstAndFarQueriesStillFindTheNearest) {
  // Nine points on a vertical line split on y; the query sits between two of them.
  std::vector<CPDPointDataRec> line;
  for (int i = 0; i < 9; ++i) line.push_back(Rec(5, i * 10, i));
  CPointDataSet* set = CPointDataSetNew(9, line.data());
  EXPECT_EQ(Nearest(set, 5, 42), 4);
  EXPECT_EQ(Nearest(set, 5, 10000), 8);
  EXPECT_EQ(Nearest(set, -20000, -20000), 0);
  LarkObjectDelete(set);

  // Two points at the same distance in one cell: the first in order wins.
  const CPDPointDataRec pair[] = {Rec(1, 1, 1), Rec(-1, -1, 2)};
  set = CPointDataSetNew(2, pair);
  EXPECT_EQ(Nearest(set, 0, 0), 1);
  LarkObjectDelete(set);
}

TEST_F(PointSetTest, EmptyBuildsAreRefusedAndEveryClientPointIsFreedOnce) {
  EXPECT_EQ(RaisedBy([] { CPointDataSetNew(0, nullptr); }), 0x40000003u);
  CPointDataSet empty;
  EXPECT_EQ(RaisedBy([&] { empty.FindNearest(0, 0); }), 0x40000001u);
  gFreed = 0;
  const CPDPointDataRec three[] = {Rec(0, 0, 1, CountFree), Rec(1, 0, 2, CountFree),
                                   Rec(2, 0, 3, CountFree)};
  LarkObjectDelete(CPointDataSetNew(3, three));
  EXPECT_EQ(gFreed, 3);
}

TEST_F(PointSetTest, RandomSetsAgreeWithABruteForceScan) {
  std::mt19937 random(1234);
  std::uniform_real_distribution<double> coordinate(-1000, 1000);
  std::vector<CPDPointDataRec> points;
  for (int i = 0; i < 10000; ++i) points.push_back(Rec(coordinate(random), coordinate(random), i));
  CPointDataSet* set = CPointDataSetNew(static_cast<ASInt32>(points.size()), points.data());
  std::uniform_real_distribution<double> query(-1500, 1500);
  for (int q = 0; q < 1000; ++q) {
    const ASFixed x = F(query(random)), y = F(query(random));
    double best = std::numeric_limits<double>::infinity();
    for (const auto& p : points) best = std::min(best, Distance2(x, y, p.x, p.y));
    CPDPointDataRec out{};
    CPointDataSetFindNearestData(set, x, y, &out);
    ASSERT_EQ(Distance2(x, y, out.x, out.y), best) << q;
  }
  LarkObjectDelete(set);
}

TEST_F(PointSetTest, DistancesBeyondTheFixedRangeStillFindTheNearest) {
  // Nineteen points in a tall column near (-32000, -32000) make the root split on y; the
  // nearest to the far corner (32000, 32000) is the twentieth, off to the right but low, so it
  // sits in the half the search reaches only through a square wider than 32768 units.
  std::vector<CPDPointDataRec> points;
  for (int i = 0; i < 19; ++i) points.push_back(Rec(-32000, -32000 + i * (1400.0 / 18), i));
  points.push_back(Rec(-30500, -31990, 19));
  CPointDataSet* set = CPointDataSetNew(20, points.data());
  const ASFixed x = F(32000), y = F(32000);
  intptr_t best = -1;
  double bestD = std::numeric_limits<double>::infinity();
  for (const auto& p : points) {
    const double d = Distance2(x, y, p.x, p.y);
    if (d < bestD) bestD = d, best = reinterpret_cast<intptr_t>(p.clientData);
  }
  ASSERT_EQ(best, 19);
  EXPECT_EQ(Nearest(set, 32000, 32000), 19);
  LarkObjectDelete(set);
}

}  // namespace
