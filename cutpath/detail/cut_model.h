// Scaled cut nodes, their weighted distances, the fixed endpoints, the seed
// ordering and the cost of an ordering.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cutpath/sequora.h"

namespace sequora {

// Marks an order that is not a valid visiting order.
inline constexpr int32_t kInvalidCost = 2147483647;
// Costs that would pass 32 bits stop here, so no sum reads as the marker.
inline constexpr int32_t kMaxCost = 2147483646;
// Added when an order does not end at the preferred end node.
inline constexpr int32_t kEndPenalty = 10000;

struct CutNode {
  int32_t x = 0;
  int32_t y = 0;
  int32_t originDistance = 0;
  int32_t index = 0;
};

// A visiting order and its cost; the search also holds invalid orders.
struct Tour {
  std::vector<int32_t> order;
  int32_t cost = kInvalidCost;
  // True while cost is what TourCost gives for this order, so an unchanged
  // copy need not be scored again.
  bool scored = false;
};

// Clamps a 64-bit cost into 32 bits, never reaching the invalid marker.
inline int32_t SaturateCost(int64_t cost) {
  if (cost > kMaxCost) return kMaxCost;
  if (cost < -kMaxCost) return -kMaxCost;
  return static_cast<int32_t>(cost);
}

// sqrt(27 dx^2 + dy^2) truncated, with the squares taken in 64 bits.
inline int32_t WeightedDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const int64_t dx = int64_t{x1} - x2;
  const int64_t dy = int64_t{y1} - y2;
  return static_cast<int32_t>(std::sqrt(static_cast<double>(27 * dx * dx + dy * dy)));
}

// The nodes in index order with their distance table. Up to
// kMatrixLimit nodes the table is a full n-by-n matrix; beyond that the
// same values are computed on demand instead of taking n^2 memory.
struct CutNodes {
  static constexpr int32_t kMatrixLimit = 4096;

  std::vector<CutNode> nodes;
  std::vector<int32_t> matrix;

  int32_t size() const { return static_cast<int32_t>(nodes.size()); }
  int32_t Distance(int32_t a, int32_t b) const {
    if (!matrix.empty()) return matrix[static_cast<size_t>(a) * nodes.size() + b];
    const CutNode& p = nodes[a];
    const CutNode& q = nodes[b];
    return WeightedDistance(p.x, p.y, q.x, q.y);
  }
};

CutNodes BuildCutNodes(std::span<const CutPoint> points);

// True when p is to be preferred over q as nearer the origin; a node at the
// scaled origin counts as farther than every other node.
bool NearerToOrigin(const CutNode& p, const CutNode& q);

struct Endpoints {
  int32_t start = 0;
  int32_t end = 0;
};
Endpoints PickEndpoints(const std::vector<CutNode>& nodes);

// The node indices sorted by origin distance, x, y (ties by index).
std::vector<int32_t> SeedOrdering(const std::vector<CutNode>& nodes);
// Writes the seed ordering into positions 0..n-1 of the tour's order,
// keeping any further entries.
void SeedOrder(const std::vector<CutNode>& nodes, Tour& tour);
// The same with a seed ordering computed before.
void WriteSeed(std::span<const int32_t> seed, Tour& tour);

// Reusable marks for checking in linear time that an order holds each
// index once: a value is marked when its mark equals the current round.
class PermutationCheck {
 public:
  // Starts a new round over n values; earlier marks no longer count.
  uint32_t NextRound(int32_t n);
  uint32_t* marks() { return stamp_.data(); }

 private:
  std::vector<uint32_t> stamp_;
  uint32_t round_ = 0;
};

// Scores the tour (stores and returns the cost).
int32_t TourCost(Tour& tour, const CutNodes& nodes, int32_t start, int32_t end,
                 PermutationCheck& check);
int32_t TourCost(Tour& tour, const CutNodes& nodes, int32_t start, int32_t end);

// The fixed order for 1 to 3 nodes; nothing for more.
std::optional<std::vector<int32_t>> SmallOrder(int32_t n, const CutNodes& nodes);

}  // namespace sequora
