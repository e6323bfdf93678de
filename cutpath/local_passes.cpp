#include "cutpath/detail/local_passes.h"

#include <algorithm>
#include <optional>

namespace sequora {

void AdjacentExchangePass(Tour& tour, const CutNodes& nodes) {
  const int32_t n = nodes.size();
  if (n < 6) return;
  std::vector<int32_t>& o = tour.order;
  for (int32_t i = 2; i <= n - 4; ++i) {
    const int64_t before =
        int64_t{nodes.Distance(o[i - 1], o[i])} + nodes.Distance(o[i + 1], o[i + 2]);
    const int64_t after =
        int64_t{nodes.Distance(o[i - 1], o[i + 1])} + nodes.Distance(o[i], o[i + 2]);
    if (after < before) {
      tour.cost = SaturateCost(tour.cost + after - before);
      std::swap(o[i], o[i + 1]);
    }
  }
}

namespace {

// The cost after reversing lo+1 .. hi, or nothing when the reversal does not
// shorten the two edges it changes.
std::optional<int32_t> ReversalCost(const CutNodes& nodes, int32_t lo, int32_t hi, const Tour& tour,
                                    int32_t end) {
  const std::vector<int32_t>& o = tour.order;
  const int32_t m = static_cast<int32_t>(o.size());
  if (lo + 1 >= hi) return std::nullopt;
  const int32_t w = (hi + 1) % m;
  const int64_t removed = int64_t{nodes.Distance(o[lo], o[lo + 1])} + nodes.Distance(o[hi], o[w]);
  const int64_t added = int64_t{nodes.Distance(o[lo], o[hi])} + nodes.Distance(o[lo + 1], o[w]);
  if (added >= removed) return std::nullopt;
  int64_t cost = int64_t{tour.cost} + added - removed;
  const int32_t last = hi == m - 1 ? o[lo + 1] : o[m - 1];
  if (last != end) cost += kEndPenalty;
  return SaturateCost(cost);
}

void Reverse(Tour& tour, int32_t lo, int32_t hi, int32_t cost) {
  std::reverse(tour.order.begin() + lo + 1, tour.order.begin() + hi + 1);
  tour.cost = cost;
}

}  // namespace

int32_t TwoOptMove(const CutNodes& nodes, int32_t i, int32_t j, Tour& tour, int32_t end) {
  const int32_t lo = std::min(i, j);
  const int32_t hi = std::max(i, j);
  if (const auto cost = ReversalCost(nodes, lo, hi, tour, end)) Reverse(tour, lo, hi, *cost);
  return tour.cost;
}

int32_t TwoOptFromPosition(Tour& tour, int32_t i, const CutNodes& nodes, int32_t n, int32_t end) {
  // Scoring each reversal from its two changed edges gives the cost a
  // trial on a copy would give, without copying the order per trial.
  const int32_t last = std::min(n, static_cast<int32_t>(tour.order.size())) - 1;
  for (int32_t j = i + 1; j <= last; ++j) {
    const auto cost = ReversalCost(nodes, i, j, tour, end);
    if (cost && *cost < tour.cost) {
      Reverse(tour, i, j, *cost);
      break;
    }
  }
  return tour.cost;
}

void TwoOptSweep(Tour& tour, const CutNodes& nodes, int32_t end) {
  // The working tour only ever changes by lowering its cost, so it always
  // equals the best one seen and the sweep can work on the tour itself.
  const int32_t n = nodes.size();
  for (int32_t i = 1; i < n; ++i) TwoOptFromPosition(tour, i, nodes, n, end);
}

}  // namespace sequora
