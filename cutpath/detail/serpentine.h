// The serpentine column order behind simply_sort.
#pragma once

#include <cstdint>
#include <vector>

namespace sequora {

struct ColumnEntry {
  int32_t y = 0;
  int32_t x = 0;
  int32_t index = 0;
};

// Columns of equal x from the smallest x up, each run in the y direction
// that starts nearer the previous column's last y (descending on a tie).
// Entries with equal x and y keep their input order.
std::vector<int32_t> SerpentineOrder(std::vector<ColumnEntry> entries);

}  // namespace sequora
