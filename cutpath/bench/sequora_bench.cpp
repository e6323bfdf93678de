// Generations per second and wall time of the genetic search, and the
// serpentine sort on a million points.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "cutpath/detail/cut_model.h"
#include "cutpath/detail/genetic_search.h"
#include "cutpath/detail/serpentine.h"

namespace {

std::vector<CutPoint> RandomPoints(int32_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int32_t> coord(0, 100000);
  std::vector<CutPoint> points(n);
  for (CutPoint& p : points) p = {coord(gen), coord(gen)};
  return points;
}

// Counts generations instead of printing them; the clock is the real one.
class CountingEnvironment final : public sequora::SearchEnvironment {
 public:
  int64_t Ticks() override { return clock_.Ticks(); }
  void Write(const char* text, size_t length) override {
    if (length > 1) ++generations;
    (void)text;
  }
  int64_t generations = 0;

 private:
  sequora::StandardEnvironment clock_;
};

void BM_Execute(benchmark::State& state) {
  const auto points = RandomPoints(static_cast<int32_t>(state.range(0)), 7);
  int64_t generations = 0;
  for (auto _ : state) {
    const sequora::CutNodes nodes = sequora::BuildCutNodes(points);
    std::vector<int32_t> order;
    CountingEnvironment env;
    benchmark::DoNotOptimize(sequora::RunSearch(nodes, order, env));
    generations += env.generations;
  }
  state.counters["generations"] =
      benchmark::Counter(static_cast<double>(generations), benchmark::Counter::kAvgIterations);
  state.counters["generations_per_s"] =
      benchmark::Counter(static_cast<double>(generations), benchmark::Counter::kIsRate);
}
// Build and search as execute does them, without the progress printing.
BENCHMARK(BM_Execute)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Execute)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SimplySort(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  // A job of 1000 columns of 1000 points.
  std::mt19937 gen(3);
  std::uniform_int_distribution<int32_t> column(0, 999);
  std::uniform_int_distribution<int32_t> coord(-1000000, 1000000);
  std::vector<sequora::ColumnEntry> entries(n);
  for (int32_t i = 0; i < n; ++i) entries[i] = {coord(gen), column(gen) * 100, i};
  for (auto _ : state) benchmark::DoNotOptimize(sequora::SerpentineOrder(entries));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SimplySort)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
