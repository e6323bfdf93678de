/*
 * Sorts entries into columns by x, then orders each column by y in the direction chosen from the
 * last y written, so the columns must be handled in sequence.
 */
#include "cutpath/detail/serpentine.h"

#include <algorithm>
#include <cstdlib>

namespace sequora {

std::vector<int32_t> SerpentineOrder(std::vector<ColumnEntry> entries) {
  // One sort gathers the columns; the column scan per key that this
  // replaces would cost n times the number of columns.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ColumnEntry& a, const ColumnEntry& b) { return a.x < b.x; });
  std::vector<int32_t> output;
  output.reserve(entries.size());
  // Zero makes the first column start at its end nearer y = 0; 64 bits keep the differences below
  // from overflowing.
  int64_t last_y = 0;
  for (auto first = entries.begin(); first != entries.end();) {
    const auto last =
        std::find_if(first, entries.end(), [&](const ColumnEntry& e) { return e.x != first->x; });
    const auto [low, high] = std::minmax_element(
        first, last, [](const ColumnEntry& a, const ColumnEntry& b) { return a.y < b.y; });
    // With last_y 40, a column spanning 5 to 50 is 35 from its low end and 10 from its high end,
    // so it runs down from 50.
    if (std::llabs(low->y - last_y) < std::llabs(high->y - last_y)) {
      std::stable_sort(first, last,
                       [](const ColumnEntry& a, const ColumnEntry& b) { return a.y < b.y; });
    } else {
      std::stable_sort(first, last,
                       [](const ColumnEntry& a, const ColumnEntry& b) { return a.y > b.y; });
    }
    for (auto it = first; it != last; ++it) output.push_back(it->index);
    last_y = (last - 1)->y;
    first = last;
  }
  return output;
}

}  // namespace sequora
