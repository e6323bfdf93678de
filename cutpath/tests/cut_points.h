// Point sets and order checks shared by the cut-path tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "cutpath/sequora.h"

namespace sequora_testing {

// n points with both coordinates uniform in [-span, span].
inline std::vector<CutPoint> RandomPoints(int32_t n, uint32_t seed, int32_t span) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int32_t> coord(-span, span);
  std::vector<CutPoint> points(n);
  for (CutPoint& p : points) p = {coord(gen), coord(gen)};
  return points;
}

inline bool IsPermutation(std::vector<int32_t> order, size_t n) {
  if (order.size() != n) return false;
  std::sort(order.begin(), order.end());
  for (size_t i = 0; i < n; ++i) {
    if (order[i] != static_cast<int32_t>(i)) return false;
  }
  return true;
}

}  // namespace sequora_testing
