/*
 * Turns cut points into scaled nodes, picks where a tour starts and ends, and prices tours for a
 * search. BuildCutNodes comes first, since everything else works on its nodes and distances.
 * PickEndpoints gives the start and end that TourCost is to be called with, and SeedOrdering gives
 * a first order for WriteSeed to copy into a tour. Up to three nodes need no search, and
 * SmallOrder answers them directly.
 */
#include "cutpath/detail/cut_model.h"

#include <algorithm>
#include <numeric>

namespace sequora {

CutNodes BuildCutNodes(std::span<const CutPoint> points) {
  CutNodes model;
  const size_t n = points.size();
  model.nodes.resize(n);
  for (size_t i = 0; i < n; ++i) {
    CutNode& node = model.nodes[i];
    // Integer division drops the remainder toward zero, so 199 becomes 1 and -199 becomes -1, and
    // close points can share a position.
    node.x = points[i].x / 100;
    node.y = points[i].y / 100;
    node.originDistance = WeightedDistance(node.x, node.y, 0, 0);
    node.index = static_cast<int32_t>(i);
  }
  if (n <= static_cast<size_t>(CutNodes::kMatrixLimit)) {
    model.matrix.assign(n * n, 0);
    for (size_t i = 0; i < n; ++i) {
      const CutNode& p = model.nodes[i];
      for (size_t j = i + 1; j < n; ++j) {
        const CutNode& q = model.nodes[j];
        const int32_t d = WeightedDistance(p.x, p.y, q.x, q.y);
        model.matrix[i * n + j] = d;
        model.matrix[j * n + i] = d;
      }
    }
  }
  return model;
}

// A node at the origin ranks last, not first. Two such nodes compare false both ways, which keeps
// the order strict.
bool NearerToOrigin(const CutNode& p, const CutNode& q) {
  if (p.originDistance == 0) return false;
  if (q.originDistance == 0) return true;
  if (p.originDistance != q.originDistance) return p.originDistance < q.originDistance;
  if (p.x != q.x) return p.x < q.x;
  return p.y < q.y;
}

// Ties keep the lower index. For distances 5, 0, 9 the start is node 0 and the end node 1, because
// a zero distance counts as farthest.
Endpoints PickEndpoints(const std::vector<CutNode>& nodes) {
  Endpoints ends;
  for (size_t i = 1; i < nodes.size(); ++i) {
    if (NearerToOrigin(nodes[i], nodes[ends.start])) ends.start = static_cast<int32_t>(i);
    if (NearerToOrigin(nodes[ends.end], nodes[i])) ends.end = static_cast<int32_t>(i);
  }
  return ends;
}

// Here a zero distance sorts first, unlike in NearerToOrigin. Nodes at the same position keep
// their index order.
std::vector<int32_t> SeedOrdering(const std::vector<CutNode>& nodes) {
  std::vector<int32_t> order(nodes.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    const CutNode& p = nodes[a];
    const CutNode& q = nodes[b];
    if (p.originDistance != q.originDistance) return p.originDistance < q.originDistance;
    if (p.x != q.x) return p.x < q.x;
    return p.y < q.y;
  });
  return order;
}

void WriteSeed(std::span<const int32_t> seed, Tour& tour) {
  tour.scored = false;
  if (tour.order.size() < seed.size()) tour.order.resize(seed.size());
  std::copy(seed.begin(), seed.end(), tour.order.begin());
}

void SeedOrder(const std::vector<CutNode>& nodes, Tour& tour) {
  WriteSeed(SeedOrdering(nodes), tour);
}

uint32_t PermutationCheck::NextRound(int32_t n) {
  if (stamp_.size() != static_cast<size_t>(n)) {
    stamp_.assign(n, 0);
    round_ = 0;
  }
  // A new round number makes old marks stale without clearing them. When it wraps to 0 they could
  // match again, so they are wiped.
  if (++round_ == 0) {
    std::fill(stamp_.begin(), stamp_.end(), 0);
    round_ = 1;
  }
  return round_;
}

int32_t TourCost(Tour& tour, const CutNodes& nodes, int32_t start, int32_t end,
                 PermutationCheck& check) {
  const std::vector<int32_t>& order = tour.order;
  const int32_t n = nodes.size();
  tour.cost = kInvalidCost;
  tour.scored = true;
  // A valid order holds every index exactly once, so one with more or
  // fewer than n entries is invalid whatever it holds.
  if (order.size() != static_cast<size_t>(n) || order[0] != start) return tour.cost;
  const uint32_t round = check.NextRound(n);
  uint32_t* marks = check.marks();
  int64_t cost = nodes.nodes[start].originDistance;
  int32_t previous = start;
  marks[start] = round;
  for (int32_t p = 1; p < n; ++p) {
    const int32_t v = order[p];
    // Leaves the invalid cost set above. With n entries, all in range and none repeated, the order
    // must be a permutation.
    if (v < 0 || v >= n || marks[v] == round) return tour.cost;
    marks[v] = round;
    cost += nodes.Distance(previous, v);
    previous = v;
  }
  cost += nodes.Distance(previous, 0);
  if (previous != end) cost += kEndPenalty;
  tour.cost = SaturateCost(cost);
  return tour.cost;
}

int32_t TourCost(Tour& tour, const CutNodes& nodes, int32_t start, int32_t end) {
  PermutationCheck check;
  return TourCost(tour, nodes, start, end, check);
}

std::optional<std::vector<int32_t>> SmallOrder(int32_t n, const CutNodes& nodes) {
  if (n < 1 || n > 3) return std::nullopt;
  if (n == 1) return std::vector<int32_t>{0};
  const Endpoints ends = PickEndpoints(nodes.nodes);
  if (n == 2) return std::vector<int32_t>{ends.start, 1 - ends.start};
  // Three nodes at one scaled position leave no distinct end; any order is as good.
  if (ends.start == ends.end) return std::vector<int32_t>{0, 1, 2};
  // The indices add up to 3, so start 2 and end 0 leave 1 for the middle.
  return std::vector<int32_t>{ends.start, 3 - ends.start - ends.end, ends.end};
}

}  // namespace sequora
