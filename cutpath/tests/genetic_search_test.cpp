#include "cutpath/detail/genetic_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cutpath/tests/cut_points.h"
#include "test_support.h"

namespace sequora {
namespace {

using sequora_testing::IsPermutation;
using sequora_testing::RandomPoints;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Records the progress text; the clock stands still until the given check
// (counted from 1, 0 for never), where it jumps past the time limit.
class ScriptedEnvironment final : public SearchEnvironment {
 public:
  explicit ScriptedEnvironment(int timeout_at_check = 0) : timeout_at_check_(timeout_at_check) {}
  int64_t Ticks() override {
    const int checks_so_far = reads_++;
    return timeout_at_check_ != 0 && checks_so_far >= timeout_at_check_ ? 1000 * kTimeLimitTicks
                                                                        : 0;
  }
  void Write(const char* text, size_t length) override { text_.append(text, length); }
  const std::string& text() const { return text_; }

 private:
  int timeout_at_check_;
  int reads_ = 0;
  std::string text_;
};

struct SearchRun {
  std::string text;
  std::vector<int32_t> order;
  int32_t result = 0;
};

SearchRun Search(const std::vector<CutPoint>& points, int timeout_at_check = 0) {
  const CutNodes nodes = BuildCutNodes(points);
  ScriptedEnvironment env(timeout_at_check);
  SearchRun run;
  run.result = RunSearch(nodes, run.order, env);
  run.text = env.text();
  return run;
}

TEST(RandomSourceTest, MatchesTheCLibraryGenerator) {
  for (unsigned seed : {0u, 1u, 12345u, 4000000000u}) {
    std::srand(seed);
    RandomSource rng(seed);
    for (int i = 0; i < 2000; ++i)
      ASSERT_EQ(rng.Next(), std::rand()) << "seed " << seed << " draw " << i;
  }
}

TEST(RepairOrderTest, KeepsFirstOccurrencesThenFillsTheMissingValues) {
  struct Case {
    std::vector<int32_t> input;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {{3, 3, 1, 1}, {3, 1, 2, 0}},
      {{1, 0, 0, 2}, {1, 0, 2, 3}},
      {{2, 2, 2, 2}, {2, 1, 3, 0}},
      {{3, 2, 1, 0}, {3, 2, 1, 0}},
      // Only the first four of six entries are read.
      {{1, 1, 2, 2, 0, 3}, {1, 2, 3, 0}},
  };
  for (const Case& c : cases) EXPECT_THAT(RepairOrder(c.input, 4), ElementsAreArray(c.expected));
}

TEST(TransplantCrossoverTest, GrownChildIsRepairedOnlyByRepairOrder) {
  // Over many draws the operator either copies parent1 or grows it by the
  // segment's two placeholder zeros (one when the segment has one value).
  const auto points = RandomPoints(12, 5, 5000);
  const CutNodes nodes = BuildCutNodes(points);
  SearchContext ctx(nodes);
  std::vector<int32_t> p(12), q(12), child;
  std::iota(p.begin(), p.end(), 0);
  std::iota(q.rbegin(), q.rend(), 0);
  int grown = 0;
  for (int i = 0; i < 200; ++i) {
    TransplantCrossover(ctx, p, q, child);
    ASSERT_TRUE(child.size() == 12 || child.size() == 13 || child.size() == 14) << child.size();
    if (child.size() == 12) {
      EXPECT_EQ(child, p);
    } else {
      ++grown;
      EXPECT_TRUE(IsPermutation(RepairOrder(child, 12), 12));
    }
  }
  EXPECT_GT(grown, 0);
}

TEST(MutateTourTest, SecondDrawNearRandMaxDoesNotOverflow) {
  // Find the place in the sequence where the first draw's position plus the
  // second draw passes INT32_MAX and the third draw asks for a swap.
  const int32_t n = 1 << 16;
  RandomSource rng(0);
  int32_t i = 0, second = 0;
  bool found = false;
  for (int k = 0; k < 2000000 && !found; ++k) {
    RandomSource probe = rng;
    i = probe.Below(n);
    second = probe.Next();
    found = int64_t{second} + i > INT32_MAX && probe.Below(3) != 0;
    if (!found) rng.Next();
  }
  ASSERT_TRUE(found);
  Tour tour;
  tour.order.resize(n);
  std::iota(tour.order.begin(), tour.order.end(), 0);
  MutateTour(tour, {}, n, rng);
  const int32_t j = static_cast<int32_t>((int64_t{second} + i) % n);
  ASSERT_NE(i, j);
  EXPECT_EQ(tour.order[i], j);
  EXPECT_EQ(tour.order[j], i);
}

TEST(ResultOrderTest, InvalidBestTourGivesTheSeedOrdering) {
  // Point 1 lies at the scaled origin, so the seed ordering starts there and
  // is itself scored invalid, but it is a permutation.
  const CutNodes nodes =
      BuildCutNodes(std::vector<CutPoint>{{900, 100}, {40, -70}, {300, 2200}, {1800, 1300}});
  SearchContext ctx(nodes);
  ASSERT_EQ(ctx.ends.start, 2);
  ASSERT_EQ(ctx.ends.end, 1);
  ASSERT_THAT(ctx.seed, ElementsAre(1, 2, 0, 3));
  struct Case {
    std::vector<int32_t> best;
    std::vector<int32_t> result;
  };
  const Case cases[] = {
      {{2, 0, 3, 1}, {2, 0, 3, 1}},
      {{2, 0, 1, 3}, {2, 0, 1, 3}},  // not ending at the end node is still valid
      {{2, 0, 0, 1}, {1, 2, 0, 3}},
      {{2, 0, 3, 1, 0, 0}, {1, 2, 0, 3}},
      {{0, 2, 3, 1}, {1, 2, 0, 3}},
  };
  for (const Case& c : cases) {
    Tour best{c.best, 0};
    EXPECT_EQ(ResultOrder(ctx, best), c.result) << ::testing::PrintToString(c.best);
  }
}

TEST(ProgressTest, LinesAndClosingEmptyLine) {
  const auto run = Search(RandomPoints(8, 1, 3000));
  ASSERT_GE(run.text.size(), 2u);
  EXPECT_EQ(run.text.back(), '\n');
  EXPECT_EQ(run.text.substr(run.text.size() - 2), "\n\n");
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t nl; (nl = run.text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    lines.push_back(run.text.substr(pos, nl - pos));
  }
  ASSERT_GE(lines.size(), 21u);
  EXPECT_EQ(lines.back(), "");
  lines.pop_back();
  // The search checks for a stall only every 20th generation.
  EXPECT_EQ(lines.size() % 20, 0u);
  for (size_t g = 0; g < lines.size(); ++g) {
    char expected_head[32];
    std::snprintf(expected_head, sizeof expected_head, "%3d: cost", static_cast<int>(g + 1));
    EXPECT_EQ(lines[g].rfind(expected_head, 0), 0u) << lines[g];
  }
}

TEST(RunSearchTest, SmallInputsPrintNothing) {
  for (int32_t n = 1; n <= 3; ++n) {
    const auto run = Search(RandomPoints(n, 9, 5000));
    EXPECT_EQ(run.text, "");
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(IsPermutation(run.order, n));
  }
}

TEST(RunSearchTest, TimeLimitReturnsOneAndTheSeedOrdering) {
  const auto points = RandomPoints(30, 4, 20000);
  const auto run = Search(points, /*timeout_at_check=*/1);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.order, SeedOrdering(BuildCutNodes(points).nodes));
  EXPECT_EQ(std::count(run.text.begin(), run.text.end(), '\n'), 21);
  const size_t last_line = run.text.rfind('\n', run.text.size() - 3) + 1;
  EXPECT_EQ(run.text.compare(last_line, 9, " 20: cost"), 0) << run.text;
  EXPECT_EQ(run.text.substr(run.text.size() - 2), "\n\n");
}

TEST(RunSearchTest, SameInputSameRun) {
  const auto points = RandomPoints(60, 2, 50000);
  const auto first = Search(points);
  const auto second = Search(points);
  EXPECT_EQ(first.text, second.text);
  EXPECT_EQ(first.order, second.order);
  EXPECT_TRUE(IsPermutation(first.order, 60));
}

TEST(RunSearchTest, PinnedFirstGenerations) {
  // A point at the scaled origin is the end node and leads the seed
  // ordering, so the first tours are all invalid until breeding fixes the
  // start; the costs follow the draw order exactly.
  const std::vector<CutPoint> points = {{40, -70},   {900, 100},   {300, 2200},  {1800, 1300},
                                        {2600, 400}, {1200, 3100}, {2200, 2500}, {3000, 3000}};
  const auto run = Search(points);
  const char* expected =
      "  1: cost2147483647\n  2: cost2147483647\n  3: cost2147483647\n  4: cost2147483647\n"
      "  5: cost10706\n  6: cost10706\n  7: cost10695\n  8: cost10695\n"
      "  9: cost 572\n 10: cost 572\n 11: cost 572\n 12: cost 472\n 13: cost 472\n"
      " 14: cost 472\n 15: cost 472\n 16: cost 472\n 17: cost 437\n 18: cost 437\n"
      " 19: cost 437\n 20: cost 437\n";
  EXPECT_EQ(run.text.substr(0, std::string(expected).size()), expected);
  EXPECT_THAT(run.order, ElementsAre(2, 5, 3, 6, 7, 4, 1, 0));
}

// The reference renders the search plainly (quadratic cost checks, trial
// copies in the 2-opt passes, one removal at a time) on the C library's own
// generator; the library must reproduce its progress text and order exactly.
TEST(RunSearchTest, MatchesPlainReference) {
  if (!lark_testing::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
  const std::string script =
      lark_testing::ReadFile(std::string(LARK_SOURCE_DIR) + "/cutpath/tests/reference_search.py");
  struct Case {
    std::vector<CutPoint> points;
    int timeout_at_check;
  };
  std::vector<Case> cases = {
      {{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, 0},
      {{{500, 500}, {1500, 200}, {2500, 900}, {700, 2600}, {2100, 2100}}, 0},
      {RandomPoints(6, 11, 3000), 0},
      // A point at the scaled origin makes the seed ordering invalid.
      {{{40, -70}, {900, 100}, {300, 2200}, {1800, 1300}, {2600, 400}, {1200, 3100}, {2200, 2500}},
       0},
      {{{40, -70},
        {900, 100},
        {300, 2200},
        {1800, 1300},
        {2600, 400},
        {1200, 3100},
        {2200, 2500},
        {3000, 3000}},
       0},
      {RandomPoints(10, 12, 10000), 0},
      {RandomPoints(16, 13, 40000), 0},
      {RandomPoints(14, 14, 8000), 2},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    std::string input =
        "{\"timeout_at_check\": " + std::to_string(cases[k].timeout_at_check) + ", \"points\": [";
    for (size_t i = 0; i < cases[k].points.size(); ++i) {
      input += (i ? ", [" : "[") + std::to_string(cases[k].points[i].x) + ", " +
               std::to_string(cases[k].points[i].y) + "]";
    }
    input += "]}";
    const std::string reference = lark_testing::RunPython(script, input);
    const auto run = Search(cases[k].points, cases[k].timeout_at_check);
    std::string mine = "{\"text\": \"";
    for (char c : run.text) mine += c == '\n' ? std::string("\\n") : std::string(1, c);
    mine += "\", \"order\": [";
    for (size_t i = 0; i < run.order.size(); ++i) {
      mine += (i ? ", " : "") + std::to_string(run.order[i]);
    }
    mine += "], \"result\": " + std::to_string(run.result) + "}";
    EXPECT_EQ(mine, reference) << "case " << k;
  }
}

}  // namespace
}  // namespace sequora
