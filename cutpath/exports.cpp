// The two exports of the shared library. Nothing may escape them as an
// exception, so a failure to get memory falls back to the input order.
#include <numeric>
#include <span>
#include <vector>

#include "cutpath/detail/cut_model.h"
#include "cutpath/detail/genetic_search.h"
#include "cutpath/detail/serpentine.h"
#include "cutpath/sequora.h"

namespace {

// Writes 0 to n-1, the order that leaves the points as they came, and allocates nothing, so it can
// run after memory has run out.
void WriteInputOrder(int32_t* order, int32_t n) { std::iota(order, order + n, 0); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t execute(int32_t* order,
                                                                  const CutPoint* points,
                                                                  int32_t n) {
  if (n < 1) return 0;
  try {
    const std::vector<CutPoint> copy(points, points + n);
    const sequora::CutNodes nodes = sequora::BuildCutNodes(copy);
    std::vector<int32_t> result;
    sequora::StandardEnvironment env;
    const int32_t stopped = sequora::RunSearch(nodes, result, env);
    // The output is written only once the search has finished, so a throw before this line leaves
    // the array for the handler to fill whole.
    std::copy(result.begin(), result.end(), order);
    return stopped;
  } catch (...) {
    WriteInputOrder(order, n);
    // A fallback returns the same 0 as a search that ended before the time limit.
    return 0;
  }
}

extern "C" __attribute__((visibility("default"))) void simply_sort(int32_t* order,
                                                                   const CutPoint* points,
                                                                   int32_t n) {
  if (n < 1) return;
  try {
    std::vector<sequora::ColumnEntry> entries(n);
    // The index is stored with the point because sorting moves the entries.
    for (int32_t i = 0; i < n; ++i) entries[i] = {points[i].y, points[i].x, i};
    const std::vector<int32_t> result = sequora::SerpentineOrder(std::move(entries));
    std::copy(result.begin(), result.end(), order);
  } catch (...) {
    WriteInputOrder(order, n);
  }
}
