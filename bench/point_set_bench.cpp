// Nearest-point queries over 100,000 random points: the k-d tree against a scan of every point.
#include <benchmark/benchmark.h>

#include <limits>
#include <random>
#include <vector>

#include "bench/filter_bench_util.h"
#include "imaging/point_set.h"

namespace {

// Three benchmarks share one set of random records and queries, made on first use and kept in a
// function-local static, so the tree and the scan answer the same questions. The build benchmark
// times creating and deleting a set together; the tree query benchmark makes its set before the
// loop, so only lookups are timed. The scan works on the raw records and makes no per-thread
// setup.
constexpr int kPoints = 100000;

struct Fixture {
  std::vector<CPDPointDataRec> points;
  std::vector<std::pair<ASFixed, ASFixed>> queries;
  Fixture() {
    std::mt19937 random(42);
    // Bounds are 16.16 fixed point, so coordinates run from -600 to 600 units, both ends included.
    std::uniform_int_distribution<ASFixed> coordinate(-600 << 16, 600 << 16);
    // The last field holds the index i cast to a pointer, not an address, so it must not be
    // dereferenced.
    for (int i = 0; i < kPoints; ++i)
      points.push_back({coordinate(random), coordinate(random), nullptr,
                        reinterpret_cast<void*>(static_cast<intptr_t>(i))});
    for (int i = 0; i < 100000; ++i) queries.emplace_back(coordinate(random), coordinate(random));
  }
};

const Fixture& Data() {
  static const Fixture data;
  return data;
}

void BM_PointSetBuild(benchmark::State& state) {
  filter_bench::SetUpThread();
  const Fixture& data = Data();
  for (auto _ : state) {
    CPointDataSet* set = CPointDataSetNew(kPoints, data.points.data());
    LarkObjectDelete(set);
  }
}
BENCHMARK(BM_PointSetBuild)->Unit(benchmark::kMillisecond);

void BM_PointSetQuery(benchmark::State& state) {
  filter_bench::SetUpThread();
  const Fixture& data = Data();
  CPointDataSet* set = CPointDataSetNew(kPoints, data.points.data());
  size_t i = 0;
  CPDPointDataRec out{};
  for (auto _ : state) {
    const auto& [x, y] = data.queries[i++ % data.queries.size()];
    CPointDataSetFindNearestData(set, x, y, &out);
    benchmark::DoNotOptimize(out);
  }
  LarkObjectDelete(set);
}
BENCHMARK(BM_PointSetQuery);

void BM_BruteForceQuery(benchmark::State& state) {
  const Fixture& data = Data();
  size_t i = 0;
  for (auto _ : state) {
    const auto& [x, y] = data.queries[i++ % data.queries.size()];
    const double qx = ASFixedToFloat(x), qy = ASFixedToFloat(y);
    double best = std::numeric_limits<double>::infinity();
    const CPDPointDataRec* nearest = nullptr;
    for (const auto& p : data.points) {
      const double dx = qx - ASFixedToFloat(p.x), dy = qy - ASFixedToFloat(p.y);
      // Squared distances sort like real ones, so no root is needed; the strict comparison keeps
      // the earliest record on a tie.
      if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, nearest = &p;
    }
    benchmark::DoNotOptimize(nearest);
  }
}
BENCHMARK(BM_BruteForceQuery);

}  // namespace
