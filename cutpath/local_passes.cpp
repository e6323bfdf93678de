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
      tour.scored = false;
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
  tour.scored = false;
}

}  // namespace

int32_t TwoOptMove(const CutNodes& nodes, int32_t i, int32_t j, Tour& tour, int32_t end) {
  const int32_t lo = std::min(i, j);
  const int32_t hi = std::max(i, j);
  if (const auto cost = ReversalCost(nodes, lo, hi, tour, end)) Reverse(tour, lo, hi, *cost);
  return tour.cost;
}

namespace {

// Finds first improving reversals for a sweep. The length of the edge after
// each position is kept beside the order, so a trial needs only the two new
// edges, and the second of them only when the first leaves room for a gain.
class ReversalSearch {
 public:
  ReversalSearch(const CutNodes& nodes, Tour& tour, int32_t end)
      : nodes_(nodes), tour_(tour), end_(end), edges_(tour.order.size()) {
    const std::vector<int32_t>& o = tour_.order;
    const size_t m = o.size();
    for (size_t p = 0; p < m; ++p) edges_[p] = nodes_.Distance(o[p], o[(p + 1) % m]);
  }

  int32_t FromPosition(int32_t i, int32_t n) {
    std::vector<int32_t>& o = tour_.order;
    const int32_t m = static_cast<int32_t>(o.size());
    const int32_t last = std::min(n, m) - 1;
    // Without saturation a reversal lowers the cost exactly when its change
    // plus any end penalty is negative.
    const bool exact = tour_.cost >= 0 && tour_.cost <= kMaxCost - kEndPenalty;
    const int32_t a = o[i];
    for (int32_t j = i + 2; j <= last; ++j) {
      if (!exact) {
        const auto cost = ReversalCost(nodes_, i, j, tour_, end_);
        if (cost && *cost < tour_.cost) return Apply(i, j, *cost);
        continue;
      }
      const int32_t w = j + 1 == m ? 0 : j + 1;
      const int32_t after_last = j == m - 1 ? o[i + 1] : o[m - 1];
      const int64_t budget =
          int64_t{edges_[i]} + edges_[j] - (after_last != end_ ? kEndPenalty : 0);
      if (budget <= 0) continue;
      const int64_t first = nodes_.Distance(a, o[j]);
      if (first >= budget) continue;
      const int64_t added = first + nodes_.Distance(o[i + 1], o[w]);
      if (added >= budget) continue;
      return Apply(i, j, static_cast<int32_t>(tour_.cost + added - budget));
    }
    return tour_.cost;
  }

 private:
  int32_t Apply(int32_t lo, int32_t hi, int32_t cost) {
    Reverse(tour_, lo, hi, cost);
    // Inner edges keep their lengths in reverse order; the two ends are new.
    std::reverse(edges_.begin() + lo + 1, edges_.begin() + hi);
    const std::vector<int32_t>& o = tour_.order;
    edges_[lo] = nodes_.Distance(o[lo], o[lo + 1]);
    edges_[hi] = nodes_.Distance(o[hi], o[(hi + 1) % o.size()]);
    return tour_.cost;
  }

  const CutNodes& nodes_;
  Tour& tour_;
  int32_t end_;
  std::vector<int32_t> edges_;
};

}  // namespace

int32_t TwoOptFromPosition(Tour& tour, int32_t i, const CutNodes& nodes, int32_t n, int32_t end) {
  // Scoring each reversal from its two changed edges gives the cost a
  // trial on a copy would give, without copying the order per trial.
  return ReversalSearch(nodes, tour, end).FromPosition(i, n);
}

void TwoOptSweep(Tour& tour, const CutNodes& nodes, int32_t end) {
  // The working tour only ever changes by lowering its cost, so it always
  // equals the best one seen and the sweep can work on the tour itself.
  const int32_t n = nodes.size();
  ReversalSearch search(nodes, tour, end);
  for (int32_t i = 1; i < n; ++i) search.FromPosition(i, n);
}

}  // namespace sequora
