// How good the search's tours are: the exact optimum of a small grid, and on
// random jobs never worse than the seed ordering it starts from (the best tour
// always survives a generation, and the local passes only take improvements)
// and, when it stalls, a tour that a 2-opt sweep leaves as it is.
// The ratio to a plain 2-opt tour made by an independent script is recorded as
// a test property, not asserted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "cutpath/detail/cut_model.h"
#include "cutpath/detail/genetic_search.h"
#include "cutpath/detail/local_passes.h"
#include "cutpath/tests/cut_points.h"
#include "test_support.h"

namespace sequora {
namespace {

class SilentEnvironment final : public SearchEnvironment {
 public:
  int64_t Ticks() override { return clock_.Ticks(); }
  void Write(const char*, size_t) override {}

 private:
  StandardEnvironment clock_;
};

int32_t SearchCost(const std::vector<CutPoint>& points) {
  const CutNodes nodes = BuildCutNodes(points);
  std::vector<int32_t> order;
  SilentEnvironment env;
  RunSearch(nodes, order, env);
  const Endpoints ends = PickEndpoints(nodes.nodes);
  Tour tour{order, 0};
  return TourCost(tour, nodes, ends.start, ends.end);
}

// The least cost of any valid order, by dynamic programming over the sets
// of visited nodes (the start node is fixed).
int64_t OptimalCost(const std::vector<CutPoint>& points) {
  const CutNodes nodes = BuildCutNodes(points);
  const Endpoints ends = PickEndpoints(nodes.nodes);
  const int n = nodes.size();
  const int64_t kNone = std::numeric_limits<int64_t>::max();
  std::vector<int64_t> best((size_t{1} << n) * n, kNone);
  auto at = [&](uint32_t set, int last) -> int64_t& { return best[size_t{set} * n + last]; };
  at(1u << ends.start, ends.start) = nodes.nodes[ends.start].originDistance;
  for (uint32_t set = 1; set < (1u << n); ++set) {
    for (int last = 0; last < n; ++last) {
      const int64_t cost = at(set, last);
      if (cost == kNone) continue;
      for (int next = 0; next < n; ++next) {
        if (set & (1u << next)) continue;
        int64_t& slot = at(set | (1u << next), next);
        slot = std::min(slot, cost + nodes.Distance(last, next));
      }
    }
  }
  int64_t optimum = kNone;
  for (int last = 0; last < n; ++last) {
    const int64_t cost = at((1u << n) - 1, last);
    if (cost == kNone) continue;
    optimum =
        std::min(optimum, cost + nodes.Distance(last, 0) + (last == ends.end ? 0 : kEndPenalty));
  }
  return optimum;
}

void Report(const std::string& name, double ratio) {
  std::printf("%s: search cost / reference cost = %.4f\n", name.c_str(), ratio);
  ::testing::Test::RecordProperty(name, std::to_string(ratio));
}

TEST(QualityTest, SmallGridAgainstExactOptimum) {
  std::vector<CutPoint> grid;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 4; ++column)
      grid.push_back({1000 * (column + 1), 700 * (row + 1)});
  }
  const int64_t optimum = OptimalCost(grid);
  const int32_t found = SearchCost(grid);
  ASSERT_NE(found, kInvalidCost);
  EXPECT_EQ(found, optimum);
  Report("grid_4x3_vs_optimum", static_cast<double>(found) / static_cast<double>(optimum));
}

TEST(QualityTest, RandomInstancesAgainstPlainTwoOpt) {
  if (!lark_testing::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
  const std::string script =
      lark_testing::ReadFile(std::string(LARK_SOURCE_DIR) + "/cutpath/tests/two_opt.py");
  for (int32_t n : {100, 1000}) {
    const std::vector<CutPoint> points = sequora_testing::RandomPoints(n, 40 + n, 100000);
    std::string input = "[";
    for (size_t i = 0; i < points.size(); ++i) {
      input +=
          (i ? ",[" : "[") + std::to_string(points[i].x) + "," + std::to_string(points[i].y) + "]";
    }
    input += "]";
    const std::string reply = lark_testing::RunPython(script, input);
    // Reply: {"order": [...], "cost": N}
    const size_t open = reply.find('[');
    const size_t close = reply.find(']');
    const size_t cost_at = reply.find("\"cost\":");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos &&
                cost_at != std::string::npos)
        << reply;
    std::vector<int32_t> two_opt_order;
    for (size_t pos = open + 1; pos < close;) {
      size_t used = 0;
      two_opt_order.push_back(std::stoi(reply.substr(pos), &used));
      pos += used + 1;
    }
    const int64_t two_opt_cost = std::stoll(reply.substr(cost_at + 7));

    // The script's own cost agrees with ours for its tour.
    const CutNodes nodes = BuildCutNodes(points);
    const Endpoints ends = PickEndpoints(nodes.nodes);
    Tour tour{two_opt_order, 0};
    EXPECT_EQ(TourCost(tour, nodes, ends.start, ends.end), two_opt_cost);

    std::vector<int32_t> order;
    SilentEnvironment env;
    const bool timedOut = RunSearch(nodes, order, env) != 0;
    Tour result{order, 0};
    const int32_t found = TourCost(result, nodes, ends.start, ends.end);
    ASSERT_NE(found, kInvalidCost);
    Tour seed{SeedOrdering(nodes.nodes), 0};
    const int32_t seedCost = TourCost(seed, nodes, ends.start, ends.end);
    ASSERT_NE(seedCost, kInvalidCost);
    EXPECT_LE(found, seedCost) << n << " points";
    // A search that stalls stops on a tour its last 2-opt sweep could not improve.
    if (!timedOut) {
      Tour swept = result;
      TwoOptSweep(swept, nodes, ends.end);
      EXPECT_TRUE(swept.order == result.order) << n << " points";
    }
    Report("random_" + std::to_string(n) + "_vs_two_opt",
           static_cast<double>(found) / static_cast<double>(two_opt_cost));
  }
}

}  // namespace
}  // namespace sequora
