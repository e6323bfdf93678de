/*
 * Improves a population of visiting orders by crossover, mutation and ranking until progress stops
 * or time runs out. RunSearch scores the unscored tours, sorts them and hands them to Breed, which
 * needs that ranking to choose parents. Children may repeat or miss indices, or hold more than n
 * entries; they stay in the population, and about one child in five is turned into a permutation
 * by RepairOrder. SearchContext carries the generator and scratch arrays through the operators, so
 * an added or moved random draw changes the rest of the search.
 */
#include "cutpath/detail/genetic_search.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cutpath/detail/local_passes.h"

namespace sequora {

int64_t StandardEnvironment::Ticks() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void StandardEnvironment::Write(const char* text, size_t length) {
  std::fwrite(text, 1, length, stdout);
}

// The model is held by reference and must outlive the context. The generator starts from a fixed
// seed, so equal input repeats the same search unless the clock ends it.
SearchContext::SearchContext(const CutNodes& model)
    : nodes(model),
      n(model.size()),
      ends(PickEndpoints(model.nodes)),
      seed(SeedOrdering(model.nodes)),
      counts(model.size(), 0) {}

void SegmentCrossover(std::span<const int32_t> parent1, std::span<const int32_t> parent2,
                      int32_t cut, int32_t n, int32_t start, int32_t end, RandomSource& rng,
                      std::vector<int32_t>& child) {
  std::span<const int32_t> x = parent2;
  std::span<const int32_t> y = parent1;
  const int32_t length = static_cast<int32_t>((n - cut) * 0.3);
  const int32_t m = cut + length;
  child.resize(n);
  std::copy(x.begin(), x.begin() + cut, child.begin());
  if (rng.Below(2) == 0) {
    std::copy(y.begin() + cut, y.begin() + m, child.begin() + cut);
    std::copy(x.begin() + m, x.begin() + n, child.begin() + m);
  } else {
    // The middle reads y[m] down to y[cut + 1] and the tail x[n - 2] down to x[m - 1]: for n = 10
    // and cut = 4, m is 5, child[4] takes y[5] and child[5] to child[9] take x[8] to x[4]. This
    // needs 1 <= m < n, which holds from n = 4 up, since a cut of 0 then still gives a length of
    // at least 1.
    for (int32_t p = cut; p < m; ++p) child[p] = y[m - (p - cut)];
    for (int32_t p = m; p < n; ++p) child[p] = x[n - 2 - (p - m)];
  }
  if (rng.Below(10) == 0) {
    child[0] = start;
    child[n - 1] = end;
  }
}

namespace {

int64_t Travel(const CutNodes& nodes, const std::vector<int32_t>& order, int32_t from, int32_t to) {
  int64_t sum = 0;
  for (int32_t i = from; i < to; ++i) sum += nodes.Distance(order[i], order[i + 1]);
  return sum;
}

// Gives order.size() when the value is missing, which turns the insertion in TransplantCrossover
// into an append.
size_t FirstPosition(const std::vector<int32_t>& order, int32_t value) {
  return std::find(order.begin(), order.end(), value) - order.begin();
}

}  // namespace

bool TransplantCrossover(SearchContext& ctx, const std::vector<int32_t>& parent1,
                         const std::vector<int32_t>& parent2, std::vector<int32_t>& child) {
  const int32_t n = ctx.n;
  const std::vector<int32_t>& p = parent1;
  const std::vector<int32_t>& q = parent2;
  const int32_t start = ctx.rng.Below(n);
  const int32_t r = ctx.rng.Below(9);
  // r / 10 is at most 0.8, so end stays below n and q[end] can be read. With n = 10, start = 4 and
  // r = 5 the length is 3 and end is 7.
  const int32_t length = static_cast<int32_t>((r / 10.0) * (n - start));
  child = p;
  if (length == 0) return true;
  const int32_t end = start + length;
  if (Travel(ctx.nodes, p, start, end) < Travel(ctx.nodes, q, start, end)) return true;

  // Removing the first occurrence of each moved value one at a time is the
  // same as dropping, per value, as many leading occurrences as it is moved.
  std::vector<int32_t>& segment = ctx.segment;
  segment.assign(length, 0);
  for (int32_t i = start + 1; i < end - 1; ++i) {
    segment[i - start] = q[i];
    ++ctx.counts[q[i]];
  }
  std::erase_if(child, [&](int32_t v) {
    if (ctx.counts[v] == 0) return false;
    --ctx.counts[v];
    return true;
  });
  // A value that child held fewer times than it was moved leaves a count above zero; clearing
  // keeps the shared array all zero for the next call.
  for (int32_t i = start + 1; i < end - 1; ++i) ctx.counts[q[i]] = 0;

  const size_t a = FirstPosition(child, q[start]);
  const size_t b = FirstPosition(child, q[end]);
  if (a < b) {
    child.insert(child.begin() + a, segment.begin(), segment.end());
  } else {
    child.insert(child.begin() + b, segment.rbegin(), segment.rend());
  }
  return false;
}

// The input must not view the result vector, which is cleared before reading starts. With n = 5,
// {3, 3, 1, 9, 1} becomes {3, 1, 2, 4, 0}.
void RepairOrder(std::span<const int32_t> order, int32_t n, std::vector<int32_t>& result,
                 std::vector<uint8_t>& seen) {
  seen.assign(n, 0);
  result.clear();
  const size_t read = std::min(order.size(), static_cast<size_t>(n));
  for (size_t i = 0; i < read; ++i) {
    const int32_t v = order[i];
    if (v >= 0 && v < n && !seen[v]) {
      seen[v] = 1;
      result.push_back(v);
    }
  }
  // A missing 0 is never appended: it is left in the last place.
  for (int32_t v = 1; v < n; ++v) {
    if (!seen[v]) result.push_back(v);
  }
  if (n > 0 && !seen[0]) result.push_back(0);
}

std::vector<int32_t> RepairOrder(std::span<const int32_t> order, int32_t n) {
  std::vector<int32_t> result;
  std::vector<uint8_t> seen;
  RepairOrder(order, n, result, seen);
  return result;
}

void MutateTour(Tour& tour, std::span<const int32_t> seed, int32_t n, RandomSource& rng) {
  const int32_t i = rng.Below(n);
  // rand() + i may pass INT_MAX; the remainder is taken in 64 bits.
  const int32_t j = static_cast<int32_t>((int64_t{rng.Next()} + i) % n);
  const int32_t r = rng.Below(3);
  if (r == 0) {
    WriteSeed(seed, tour);
  } else {
    std::swap(tour.order[i], tour.order[j]);
    tour.scored = false;
  }
}

bool Crossover(SearchContext& ctx, const Tour& parent1, const Tour& parent2, int phase,
               std::vector<int32_t>& child) {
  const int32_t cut = ctx.rng.Below(ctx.n);
  bool copy = false;
  if (phase == 0) {
    SegmentCrossover(parent1.order, parent2.order, cut, ctx.n, ctx.ends.start, ctx.ends.end,
                     ctx.rng, child);
  } else {
    copy = TransplantCrossover(ctx, parent1.order, parent2.order, child);
  }
  if (ctx.rng.Below(5) == 0) {
    RepairOrder(child, ctx.n, ctx.buffer, ctx.seen);
    child.swap(ctx.buffer);
    // The repair may have changed the order, so the parent's cost can no longer be carried over.
    copy = false;
  }
  return copy;
}

void Breed(SearchContext& ctx, std::vector<Tour>& population, std::vector<Tour>& children,
           int phase) {
  // The leader is copied unchanged and skipped by the mutation below, so breeding cannot lose the
  // best tour.
  children[0] = population[0];
  int k = 1;
  // Only the seven best tours breed; parent2 is always the better ranked.
  for (int t = 1; k < kPopulationSize; ++t) {
    for (int u = t - 1; u >= 0 && k < kPopulationSize; --u, ++k) {
      Tour& child = children[k];
      if (Crossover(ctx, population[t], population[u], phase, child.order)) {
        child.cost = population[t].cost;
        child.scored = population[t].scored;
      } else {
        child.cost = kInvalidCost;
        child.scored = false;
      }
    }
  }
  population.swap(children);
  for (int m = 1; m < kPopulationSize; ++m) {
    if (ctx.rng.Below(50) == 0) MutateTour(population[m], ctx.seed, ctx.n, ctx.rng);
  }
}

namespace {

// A stable insertion sort: twenty tours need no merge buffer.
void SortByCost(std::vector<Tour>& population) {
  for (size_t k = 1; k < population.size(); ++k) {
    Tour moving = std::move(population[k]);
    size_t j = k;
    // The strict comparison keeps equal costs in their order; kInvalidCost is the largest int32_t,
    // so invalid tours go last.
    for (; j > 0 && population[j - 1].cost > moving.cost; --j) {
      population[j] = std::move(population[j - 1]);
    }
    population[j] = std::move(moving);
  }
}

void WriteProgress(SearchEnvironment& env, int generation, int32_t cost) {
  char line[48];
  const int length = std::snprintf(line, sizeof line, "%3d: cost%4d\n", generation, cost);
  env.Write(line, static_cast<size_t>(length));
}

}  // namespace

int32_t RunSearch(const CutNodes& nodes, std::vector<int32_t>& order, SearchEnvironment& env) {
  const int32_t n = nodes.size();
  if (auto small = SmallOrder(n, nodes)) {
    order = std::move(*small);
    return 0;
  }
  SearchContext ctx(nodes);
  std::vector<Tour> population(kPopulationSize);
  for (Tour& tour : population) {
    tour.order.resize(n);
    for (int32_t& gene : tour.order) gene = ctx.rng.Below(n);
  }
  const int64_t started = env.Ticks();
  const int32_t s = ctx.ends.start;
  const int32_t e = ctx.ends.end;
  population[0].order = ctx.seed;
  int32_t best = TourCost(population[0], nodes, s, e, ctx.check);

  std::vector<Tour> children(kPopulationSize);
  int phase = 0;
  int32_t result = 0;
  for (int g = 1;; ++g) {
    for (Tour& tour : population) {
      if (!tour.scored) TourCost(tour, nodes, s, e, ctx.check);
    }
    SortByCost(population);
    WriteProgress(env, g, population[0].cost);
    if (g % 20 == 0) {
      Tour& top = population[0];
      if (env.Ticks() - started > kTimeLimitTicks) {
        result = 1;
        WriteSeed(ctx.seed, top);
        break;
      }
      if (best > top.cost) {
        best = top.cost;
      } else {
        // Without a gain since best was set, a local pass tries to bring the top tour below it. If
        // that fails in phase 0, breeding switches to TransplantCrossover; if it fails in phase 1
        // the search ends, so generation 40 is the earliest such end. After a pass that gains,
        // best is left as it is and the next check compares it with the rescored tour.
        if (phase == 0) {
          AdjacentExchangePass(top, nodes);
        } else {
          TwoOptSweep(top, nodes, e);
        }
        if (!(top.cost < best)) {
          if (phase == 1) break;
          phase = 1;
        }
      }
    }
    Breed(ctx, population, children, phase);
  }
  env.Write("\n", 1);

  order = ResultOrder(ctx, population[0]);
  return result;
}

// Scores the tour again instead of reading best.cost, which a local pass may have left as a
// running sum.
std::vector<int32_t> ResultOrder(SearchContext& ctx, Tour& best) {
  // The best tour can still be invalid when no valid one was ever bred;
  // the seed ordering is then returned rather than a non-permutation.
  if (TourCost(best, ctx.nodes, ctx.ends.start, ctx.ends.end, ctx.check) == kInvalidCost) {
    return ctx.seed;
  }
  return best.order;
}

}  // namespace sequora
