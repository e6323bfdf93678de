// Symbol matching: quality thresholds, ternary grid comparison at nine alignments, and the
// majority redraw of a symbol's representative.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "images/jbig2/jbig2_encode_private.h"

void JBIG2MatchThresholdsSet(JBIG2MatchThresholds* t, uint32_t quality) {
  // The other fields are left as they were, so symbolCodingOff has to be looked at before them.
  if (quality == 10) {
    t->symbolCodingOff = 1;
    return;
  }
  t->symbolCodingOff = 0;
  // Above 10 the difference wraps to a huge unsigned value: very loose matching, kept on purpose.
  const double r = static_cast<double>(10u - quality) / 5.0;
  t->inkFraction = t->backgroundFraction = 0.025 * r;
  t->pixelCountFraction = 0.25 * r;
  // The minimum is taken while still a double, because a wrapped quality would give a value too
  // large for int32.
  t->neighbourCap = static_cast<int32_t>(std::min(5.0, std::floor(4.0 * r + 0.5)));
}

namespace {

constexpr int kG = kJBIG2GridSize;

// Floor of a non-negative double, saturated to int32.
int32_t FloorClamp(double v) {
  // Written as a negated test so that NaN also gives 0.
  if (!(v > 0)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(std::floor(v));
}

// Positions outside the shape count as no ink, and the bounds are tested before the cell is read.
inline bool Ink(const uint8_t* shape, int32_t width, int32_t height, int32_t r, int32_t c) {
  return r >= 0 && r < height && c >= 0 && c < width && shape[r * width + c] == 1;
}

// Copies a shape into a grid at (top, left) and writes its right and bottom margins; the
// component form also takes ink of its second-last row into the bottom margin.
void BuildGrid(uint8_t* grid, const uint8_t* shape, int32_t h, int32_t w, int32_t top, int32_t left,
               bool component) {
  for (int32_t r = 0; r < h; ++r) {
    std::memcpy(grid + (top + r) * kG + left, shape + r * w, size_t(w));
    uint8_t* row = grid + (top + r) * kG + left;
    // Ink in the last column of this row or its neighbours clears both of the first two margin
    // columns to 0; ink in the second-last column clears only the first. A 0 marks background
    // close to ink, and 2 marks background where ink is not tolerated.
    bool last = false, second = false;
    for (int32_t dr = -1; dr <= 1; ++dr) {
      last = last || Ink(shape, w, h, r + dr, w - 1);
      if (w > 2) second = second || Ink(shape, w, h, r + dr, w - 2);
    }
    row[w] = last || second ? 0 : 2;
    row[w + 1] = last ? 0 : 2;
    row[w + 2] = 2;
  }
  // Grid columns 0..w+2, for either placement.
  for (int32_t m = 0; m < 3; ++m) std::memset(grid + (top + h + m) * kG, 2, size_t(w + 3));
  // Clears margin cells under column c and its two neighbours. The test on the column matters for
  // the component, which is placed at left 0.
  auto near = [&](int32_t rows, int32_t c) {
    for (int32_t m = 0; m < rows; ++m)
      for (int32_t dc = -1; dc <= 1; ++dc)
        if (left + c + dc >= 0) grid[(top + h + m) * kG + left + c + dc] = 0;
  };
  // Must follow the fill with 2 above, which would otherwise erase these cells.
  for (int32_t c = 0; c < w; ++c) {
    if (shape[(h - 1) * w + c] == 1)
      near(2, c);
    else if (component && h > 2 && shape[(h - 2) * w + c] == 1)
      near(1, c);
  }
}

// Candidate cell from the grid; component cells beyond their margins read as 0.
inline uint8_t GCell(const uint8_t* g, int32_t d, int32_t cw, int32_t r, int32_t c) {
  if (r >= d + 3 || c >= cw + 3) return 0;
  return g[r * kG + c];
}

// Lays the component over the symbol, shifted by (dy, dx), and marks tolerable differences in
// diff. False means a difference no budget can excuse, and diff is then only partly written.
bool CompareAligned(const uint8_t* k, const uint8_t* g, uint8_t* diff, int32_t d, int32_t cw,
                    int32_t v, int32_t w, int32_t dy, int32_t dx) {
  const int32_t rows = std::max(d, v) + 2;
  const int32_t cols = std::max(cw, w) + 2;
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < cols; ++j) {
      const uint8_t kv = k[i * kG + j];
      uint8_t out = 0;
      // The shifted component has no cells here, so symbol ink in this strip rejects the
      // alignment.
      if (i < dy || j < dx) {
        if (kv == 1) return false;
      } else {
        const uint8_t gv = GCell(g, d, cw, i - dy, j - dx);
        if (kv != gv) {
          // Ink against 2 is fatal, ink against 0 is a counted difference, and 0 against 2 costs
          // nothing.
          if ((kv == 1 && gv == 2) || (gv == 1 && kv == 2)) return false;
          if (kv == 1 || gv == 1) out = 1;
        }
      }
      diff[i * kG + j] = out;
    }
  }
  return true;
}

// Each differing pixel costs 2^n for its n differing neighbours, so clusters cost more than
// scattered noise. Three separate pixels cost 3, but three in a row cost 2 + 4 + 2 = 8. The total
// may not exceed p and n must stay below q, so q = 0 allows no difference.
bool CheckDifferences(const uint8_t* diff, int32_t rows, int32_t cols, int32_t p, int32_t q) {
  int64_t total = 0;
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < cols; ++j) {
      if (diff[i * kG + j] != 1) continue;
      int32_t n = 0;
      for (int32_t di = -1; di <= 1; ++di)
        for (int32_t dj = -1; dj <= 1; ++dj)
          if ((di || dj) && i + di >= 0 && i + di < rows && j + dj >= 0 && j + dj < cols &&
              diff[(i + di) * kG + j + dj] == 1)
            ++n;
      if (n >= q) return false;
      total += int64_t(1) << n;
      if (total > p) return false;
    }
  }
  return true;
}

}  // namespace

// For a 20 by 20 symbol with m = 100 at quality 5, p is floor(100.5) = 100, k is the least of 2, 7
// and 4, and q is 4.
JBIG2MatchBudget JBIG2MatchBudgets(const JBIG2MatchThresholds* t, int32_t v, int32_t w, int32_t m) {
  JBIG2MatchBudget b;
  const double area = double(v) * double(w);
  b.p = FloorClamp(area * t->pixelCountFraction + 0.5);
  b.k = std::min({FloorClamp(m * t->inkFraction), FloorClamp((area - m) * t->backgroundFraction),
                  t->neighbourCap});
  b.q = 2 * b.k;
  // Small symbols may differ in one isolated pixel at most, since a single pixel can change the
  // character.
  if (w < 8 || v < 8) {
    b.p = std::min(b.p, 1);
    b.q = std::min(b.q, 1);
  }
  if (w < 10) b.q = std::min(b.q, 3);
  return b;
}

// Takes the first symbol and alignment that pass, not the best one, so the search order decides
// the outcome. result is written only on success.
bool JBIG2MatchSymbol(JBIG2SymbolStore* store, const JBIG2MatchThresholds* t,
                      const JBIG2Component* component, int holes, JBIG2ScratchGrids* grids,
                      JBIG2MatchResult* result) {
  // Height and width offsets, starting at equal size and reaching 2 either way.
  static const int8_t kSizes[25][2] = {
      {0, 0},  {0, 1},   {1, 0},  {0, -1},  {-1, 0}, {-1, 1},  {1, 1},  {1, -1},  {-1, -1},
      {0, 2},  {2, 0},   {0, -2}, {-2, 0},  {1, 2},  {-1, 2},  {1, -2}, {-1, -2}, {2, 1},
      {2, -1}, {-2, 1},  {-2, -1}, {2, 2},  {2, -2}, {-2, 2},  {-2, -2}};
  // The symbol sits at (1, 1) in its grid, so {1, 1} lines up the top left corners and the others
  // shift by one pixel.
  static const int8_t kAlign[9][2] = {{1, 1}, {1, 2}, {2, 1}, {1, 0}, {0, 1},
                                      {0, 2}, {2, 2}, {2, 0}, {0, 0}};
  const int32_t d = component->height, cw = component->width;
  if (holes < 0 || holes >= kJBIG2MaxHoles || d >= kJBIG2ClassSize || cw >= kJBIG2ClassSize)
    return false;
  uint8_t* g = grids->work;
  uint8_t* k = grids->candidate;
  uint8_t* diff = grids->difference;
  std::memset(g, 0, size_t(kG) * kG);
  BuildGrid(g, component->grid, d, cw, 0, 0, true);
  for (const auto& size : kSizes) {
    const int32_t h = d + size[0], w = cw + size[1];
    if (h < 0 || w < 0 || h >= kJBIG2ClassSize || w >= kJBIG2ClassSize) continue;
    for (JBIG2StoreSymbol* s = JBIG2ClassCell(store, holes, h, w); s; s = s->next) {
      const JBIG2Component* sc = s->component;
      const int32_t v = sc->height, wd = sc->width;
      const int32_t m = sc->pixelCount, n = component->pixelCount;
      // Cheap rejection on pixel counts before any grid is built.
      if (FloorClamp(double(v) * wd * t->pixelCountFraction) < std::abs(m - n)) continue;
      const JBIG2MatchBudget budget = JBIG2MatchBudgets(t, v, wd, m);
      std::memset(k, 0, size_t(kG) * kG);
      BuildGrid(k, sc->grid, v, wd, 1, 1, false);
      // CheckDifferences may scan further than CompareAligned writes, so marks from an earlier
      // symbol must be cleared.
      std::memset(diff, 0, size_t(kG) * kG);
      for (const auto& a : kAlign) {
        // Keeps the bottom and right edges within one pixel too. If the symbol is 2 rows taller,
        // only a[0] = 2 passes, with ry = 0.
        const int32_t ry = (v - d) - a[0], rx = (wd - cw) - a[1];
        if (ry < -2 || ry > 0 || rx < -2 || rx > 0) continue;
        if (!CompareAligned(k, g, diff, d, cw, v, wd, a[0], a[1])) continue;
        if (!CheckDifferences(diff, d + 4, cw + 4, budget.p, budget.q)) continue;
        result->symbol = s->index;
        result->dy = a[0];
        result->dx = a[1];
        return true;
      }
    }
  }
  return false;
}

// Adds the component's ink as votes and, from a count of five on, redraws the symbol by majority.
// dy and dx are the offsets from JBIG2MatchSymbol and must not be negative, as only the far edges
// are tested.
void JBIG2UpdateRepresentative(JBIG2SymbolStore* store, int32_t symbol,
                               const JBIG2Component* component, int32_t dy, int32_t dx) {
  if (symbol < 0 || symbol >= store->count || !store->symbols[symbol]) return;
  JBIG2StoreSymbol* s = store->symbols[symbol];
  // Counting goes on even after the votes are frozen.
  ++s->instanceCount;
  if (s->instanceCount > 255 || !s->accumulator) return;
  if (s->instanceCount == 255) {
    // Final: the counters could overflow from here on.
    JBIG2Free(s->accumulator);
    s->accumulator = nullptr;
    return;
  }
  JBIG2Component* sc = s->component;
  const int32_t aw = sc->width + 4, ah = sc->height + 4;
  for (int32_t r = 0; r < component->height; ++r)
    for (int32_t c = 0; c < component->width; ++c)
      if (component->grid[r * component->width + c] == 1 && dy + r < ah && dx + c < aw)
        ++s->accumulator[(dy + r) * aw + dx + c];
  if (s->instanceCount < 5) return;
  // Ink needs more than half: at a count of 5, half is 2 and three votes are required.
  const int32_t half = s->instanceCount / 2;
  for (int32_t r = 0; r < sc->height; ++r) {
    for (int32_t c = 0; c < sc->width; ++c) {
      uint8_t& cell = sc->grid[r * sc->width + c];
      if (s->accumulator[(r + 1) * aw + c + 1] > half) {
        if (cell == 1) continue;
        // Background around new ink becomes tolerant, except at the four corners of the 5 by 5
        // square; a 2 left beside it would make CompareAligned reject slight edge differences.
        for (int32_t i = -2; i <= 2; ++i)
          for (int32_t j = -2; j <= 2; ++j) {
            if ((std::abs(i) == 2 && std::abs(j) == 2) || r + i < 0 || r + i >= sc->height ||
                c + j < 0 || c + j >= sc->width)
              continue;
            uint8_t& n = sc->grid[(r + i) * sc->width + c + j];
            if (n == 2) n = 0;
          }
        cell = 1;
      } else if (cell == 1) {
        // Removed ink becomes 0 rather than 2, so later components may still have ink here at the
        // cost of a counted difference.
        cell = 0;
      }
    }
  }
}
