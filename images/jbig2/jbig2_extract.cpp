// Symbol extraction: 8-connected components of the residue, hole counting, contour smoothing,
// far-background marking, then a match or a new stored symbol per component.
#include <algorithm>
#include <cstring>
#include <utility>

#include "images/jbig2/jbig2_encode_private.h"

namespace {

// Walks a packed page in raster order, lifts each connected black shape out of it and ties it to a
// stored symbol or stores it as a new one, adding an instance either way. JBIG2ExtractSymbols
// drives the scan; TakeComponent handles one shape: flood, bounding box, hole count, smoothing,
// background marking, match. The order matters: smoothing needs the hole count, and matching gets
// the smoothed and marked grid. Shapes that are too large or have too many holes skip the match.
// Scratch grids and point lists are shared between shapes, so PadInto and the list users reset
// them first.
constexpr int kG = kJBIG2GridSize;
// Directions 0-7 as (row, column) offsets.
constexpr int kDirRow[8] = {0, -1, -1, -1, 0, 1, 1, 1};
// Direction 0 points right and the numbers turn counter-clockwise: 2 is up, 4 left, 6 down. Adding
// 2 modulo 8 is a quarter turn left, adding 6 a quarter turn right.
constexpr int kDirCol[8] = {1, 1, 0, -1, -1, -1, 0, 1};

// The padded area of one component inside a 104 x 104 grid.
struct Area {
  uint8_t* grid;
  uint8_t* visited;
  int32_t rows;  // height + 2
  int32_t cols;  // width + 2
  bool Inside(int32_t r, int32_t c) const { return r >= 0 && r < rows && c >= 0 && c < cols; }
  uint8_t& At(int32_t r, int32_t c) { return grid[r * kG + c]; }
  uint8_t& Seen(int32_t r, int32_t c) { return visited[r * kG + c]; }
};

// The one-cell border joins all background outside the shape into one region and gives smoothing
// room around the edge. Only rows x cols cells are cleared, so anything beyond them may be left
// from an earlier shape; Inside keeps readers out of it. Width and height plus 2 must fit the
// grid.
Area PadInto(const JBIG2Component* c, JBIG2ScratchGrids* g) {
  Area a{g->work, g->visited, c->height + 2, c->width + 2};
  for (int32_t r = 0; r < a.rows; ++r) {
    std::memset(a.grid + r * kG, 0, size_t(a.cols));
    std::memset(a.visited + r * kG, 0, size_t(a.cols));
  }
  for (int32_t r = 0; r < c->height; ++r)
    for (int32_t col = 0; col < c->width; ++col)
      a.At(r + 1, col + 1) = c->grid[r * c->width + col] == 1 ? 1 : 0;
  return a;
}

// Flood-fills the background region from (r, c) through 4-neighbours; every neighbour looked at
// is marked visited. The region's cell count, or -1 when memory is short.
int32_t FillRegion(Area& a, int32_t r, int32_t c, JBIG2PointList* list) {
  static const int kR[4] = {0, -1, 0, 1}, kC[4] = {1, 0, -1, 0};
  list->count = 0;
  // The caller must have marked the start cell visited, or a neighbour would find it again and
  // count it twice.
  if (JBIG2PointListAdd(list, r, c) != kJBIG2Ok) return -1;
  int32_t cells = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    ++cells;
    const int32_t pr = list->points[2 * i], pc = list->points[2 * i + 1];
    for (int d = 0; d < 4; ++d) {
      const int32_t nr = pr + kR[d], nc = pc + kC[d];
      if (!a.Inside(nr, nc) || a.Seen(nr, nc)) continue;
      a.Seen(nr, nc) = 1;
      // Ink next to the region is marked but not queued, so the fill stops there.
      if (a.At(nr, nc) != 1 && JBIG2PointListAdd(list, nr, nc) != kJBIG2Ok) return -1;
    }
  }
  return cells;
}

// Follows the boundary of the cells of the start cell's value; for holes, only unvisited cells.
int32_t TraceContour(Area& a, int32_t r0, int32_t c0, JBIG2PointList* list, bool hole) {
  const uint8_t v = a.At(r0, c0);
  list->count = 0;
  auto matches = [&](int32_t r, int32_t c) {
    return a.Inside(r, c) && a.At(r, c) == v && !(hole && a.Seen(r, c));
  };
  // The walk faces down at first and tries front-right, front, then front-left (5, 6, 7).
  int32_t ca = 5, cb = 6, cc = 7;
  int32_t r = r0, c = c0;
  // A closed contour visits each cell at most a few times; the bound only stops damage.
  const int64_t limit = int64_t(a.rows) * a.cols * 8 + 64;
  for (int64_t step = 0; step < limit; ++step) {
    const int da = ca % 8, db = cb % 8, dc = cc % 8;
    if (matches(r + kDirRow[da], c + kDirCol[da])) {
      r += kDirRow[da];
      c += kDirCol[da];
      if (JBIG2PointListAdd(list, r, c) != kJBIG2Ok) return kJBIG2NoMemory;
      // After a step to the front-right the walk turns right, which keeps it hugging the edge.
      ca += 6, cb += 6, cc += 6;
    } else if (matches(r + kDirRow[db], c + kDirCol[db])) {
      r += kDirRow[db];
      c += kDirCol[db];
      if (JBIG2PointListAdd(list, r, c) != kJBIG2Ok) return kJBIG2NoMemory;
    } else if (matches(r + kDirRow[dc], c + kDirCol[dc])) {
      r += kDirRow[dc];
      c += kDirCol[dc];
      if (JBIG2PointListAdd(list, r, c) != kJBIG2Ok) return kJBIG2NoMemory;
    } else {
      // All three cells are closed: turn left on the spot. A lone cell does this four times, cb
      // going 6, 8, 10, 12, 14, and ends with an empty list.
      ca += 2, cb += 2, cc += 2;
    }
    // Being back at the start is not enough, since a thin shape can pass through it midway; the
    // counter must also have grown by a full turn. The start cell is listed when the walk comes
    // back to it, not when it leaves.
    if (cb >= 14 && r == r0 && c == c0) break;
    // Keep the counters small; only their value modulo 8 and the first pass matter.
    if (cb >= 1000) ca -= 800, cb -= 800, cc -= 800;
  }
  return kJBIG2Ok;
}

int32_t InkNeighbours(Area& a, int32_t r, int32_t c) {
  int32_t n = 0;
  for (int d = 0; d < 8; ++d) {
    const int32_t nr = r + kDirRow[d], nc = c + kDirCol[d];
    if (a.Inside(nr, nc) && a.At(nr, nc) != 0) ++n;
  }
  return n;
}

// Removes one-pixel bumps and fills one-pixel notches where the contour makes two diagonal moves
// that zigzag. It edits the grid while walking the recorded list, so later points see earlier
// changes.
void SmoothContour(Area& a, const JBIG2PointList* list, bool hole) {
  const int32_t n = list->count;
  if (n < 10) return;
  auto pt = [&](int32_t i) { return std::pair<int32_t, int32_t>{list->points[2 * i], list->points[2 * i + 1]}; };
  auto set = [&](int32_t r, int32_t c, uint8_t v) {
    if (a.Inside(r, c)) a.At(r, c) = v;
  };
  auto get = [&](int32_t r, int32_t c) { return a.Inside(r, c) ? a.At(r, c) : uint8_t(0); };
  auto p = pt(0), cur = pt(1);
  // The index wraps so that the last points are judged with the first ones as neighbours.
  for (int32_t i = 2; i <= n + 1; ++i) {
    const auto next = pt(i % n);
    const bool straight = p.first == cur.first || p.second == cur.second ||
                          cur.first == next.first || cur.second == next.second;
    const bool sameRow = p.first == next.first, sameCol = p.second == next.second;
    if (straight || (!sameRow && !sameCol)) {
      p = cur;
      cur = next;
      continue;
    }
    // The corner is the cell between the two outer points. For (5,5), (6,6), (5,7) the rows agree
    // and it is (5,6); for (5,5), (6,6), (7,5) the columns agree and it is (6,5).
    const std::pair<int32_t, int32_t> corner =
        sameRow ? std::pair<int32_t, int32_t>{p.first, cur.second}
                : std::pair<int32_t, int32_t>{cur.first, p.second};
    const int32_t k = InkNeighbours(a, cur.first, cur.second);
    if (!hole) {
      // With two or fewer ink neighbours the point belongs to a thin stroke or tip, which is left
      // alone.
      if (k <= 2) {
        p = cur;
        cur = next;
        continue;
      }
      if (k == 3) {
        if (get(corner.first, corner.second) == 1) set(cur.first, cur.second, 0);
      } else {
        set(corner.first, corner.second, 1);
      }
    } else if (k == 5) {
      // The mirror of the ink case: five ink neighbours leave three background ones, so the point
      // is a one-pixel dent of the hole into the ink.
      if (get(corner.first, corner.second) == 0) set(cur.first, cur.second, 1);
    } else {
      set(corner.first, corner.second, 0);
    }
    // The corner shares a row or column with the next point, so the next round sees a straight
    // move and leaves that point alone.
    p = corner;
    cur = next;
  }
}

}  // namespace

// On short memory the result is 0 as well, so the code must be checked before the count is used.
int JBIG2CountHoles(const JBIG2Component* c, JBIG2ScratchGrids* g, JBIG2PointList* list,
                    int32_t* code) {
  *code = kJBIG2Ok;
  Area a = PadInto(c, g);
  int32_t regions = 0;
  for (int32_t r = 0; r < a.rows; ++r) {
    for (int32_t col = 0; col < a.cols; ++col) {
      if (a.Seen(r, col)) continue;
      a.Seen(r, col) = 1;
      if (a.At(r, col) == 1) continue;
      const int32_t cells = FillRegion(a, r, col, list);
      if (cells < 0) {
        *code = kJBIG2NoMemory;
        return 0;
      }
      // Specks of one or two background cells are not counted as holes.
      if (cells > 2) ++regions;
    }
  }
  // One region is the background around the shape: a plain ring gives 2 regions, hence 1 hole.
  return regions > 0 ? regions - 1 : 0;
}

int32_t JBIG2SmoothComponent(JBIG2Component* c, int holes, JBIG2ScratchGrids* g,
                             JBIG2PointList* contour, JBIG2PointList* fill) {
  if (c->width <= 7 || c->height <= 7) return kJBIG2Ok;
  Area a = PadInto(c, g);
  bool traced = false;
  // The shape is one connected component, so the first ink cell found leads to its whole outer
  // contour.
  for (int32_t r = 1; r < a.rows && !traced; ++r)
    for (int32_t col = 0; col < a.cols && !traced; ++col)
      if (a.At(r, col) == 1) {
        if (TraceContour(a, r, col, contour, false) != kJBIG2Ok) return kJBIG2NoMemory;
        SmoothContour(a, contour, false);
        traced = true;
      }
  if (holes != 0) {
    int32_t regions = 0;
    for (int32_t r = 0; r < a.rows; ++r) {
      for (int32_t col = 0; col < a.cols; ++col) {
        if (a.Seen(r, col)) continue;
        if (a.At(r, col) == 1) {
          a.Seen(r, col) = 1;
          continue;
        }
        // The scan begins in the border, so the first region is the outside, whose edge was
        // smoothed above.
        if (regions > 0) {
          if (TraceContour(a, r, col, contour, true) != kJBIG2Ok) return kJBIG2NoMemory;
          SmoothContour(a, contour, true);
        }
        // Marked only after the trace, which accepts unvisited cells alone and must be able to
        // return here.
        a.Seen(r, col) = 1;
        const int32_t cells = FillRegion(a, r, col, fill);
        if (cells < 0) return kJBIG2NoMemory;
        if (cells > 2) ++regions;
      }
    }
  }
  // Only the shape's own box is copied back, so ink that smoothing put in the border is dropped.
  for (int32_t r = 0; r < c->height; ++r)
    for (int32_t col = 0; col < c->width; ++col) c->grid[r * c->width + col] = a.At(r + 1, col + 1);
  return kJBIG2Ok;
}

// Background with no ink in the surrounding 5 x 5 square, corners left out, becomes 2. With ink
// only at column 0 of a row, column 2 of that row stays 0 and column 3 becomes 2. Testing for
// exactly 1 lets the marks be written in place.
void JBIG2MarkFarBackground(JBIG2Component* c) {
  const int32_t w = c->width, h = c->height;
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t col = 0; col < w; ++col) {
      if (c->grid[r * w + col] != 0) continue;
      bool near = false;
      for (int32_t i = -2; i <= 2 && !near; ++i)
        for (int32_t j = -2; j <= 2 && !near; ++j) {
          if ((i == -2 || i == 2) && (j == -2 || j == 2)) continue;
          const int32_t nr = r + i, nc = col + j;
          near = nr >= 0 && nr < h && nc >= 0 && nc < w && c->grid[nr * w + nc] == 1;
        }
      if (!near) c->grid[r * w + col] = 2;
    }
  }
}

int32_t JBIG2ScratchGridsInit(JBIG2ScratchGrids* g) {
  const uint64_t size = uint64_t(kG) * kG;
  g->work = static_cast<uint8_t*>(JBIG2Calloc(size, 1));
  g->visited = static_cast<uint8_t*>(JBIG2Calloc(size, 1));
  g->candidate = static_cast<uint8_t*>(JBIG2Calloc(size, 1));
  g->difference = static_cast<uint8_t*>(JBIG2Calloc(size, 1));
  if (g->work && g->visited && g->candidate && g->difference) return kJBIG2Ok;
  JBIG2ScratchGridsFree(g);
  return kJBIG2NoMemory;
}

void JBIG2ScratchGridsFree(JBIG2ScratchGrids* g) {
  JBIG2Free(g->work);
  JBIG2Free(g->visited);
  JBIG2Free(g->candidate);
  JBIG2Free(g->difference);
  // Clearing the pointers matters because JBIG2ExtractSymbols calls this again after a failed
  // init.
  std::memset(g, 0, sizeof *g);
}

namespace {

struct Extraction {
  const JBIG2PackedBitmap* page;
  uint8_t* visited;  // one bit per page pixel
  JBIG2PointList pixels;
  JBIG2PointList work;
  JBIG2ScratchGrids grids;
  bool Black(int32_t y, int32_t x) const {
    return (page->data[int64_t(y) * page->stride + x / 8] >> (7 - x % 8)) & 1;
  }
  bool Seen(int32_t y, int32_t x) const {
    // Visited bits run on without row padding, lowest bit first, unlike the page: at width 10, row
    // 1, column 3 is bit 13, in byte 1.
    const uint64_t i = uint64_t(y) * page->width + uint64_t(x);
    return (visited[i >> 3] >> (i & 7)) & 1;
  }
  void Mark(int32_t y, int32_t x) {
    const uint64_t i = uint64_t(y) * page->width + uint64_t(x);
    visited[i >> 3] = static_cast<uint8_t>(visited[i >> 3] | (1u << (i & 7)));
  }
};

// The start pixel must be black and already marked. The pixel list doubles as the flood's queue.
int32_t TakeComponent(Extraction& x, int32_t y0, int32_t x0, const JBIG2MatchThresholds* t,
                      JBIG2SymbolStore* store, JBIG2InstanceList* instances) {
  JBIG2PointList& px = x.pixels;
  px.count = 0;
  if (JBIG2PointListAdd(&px, y0, x0) != kJBIG2Ok) return kJBIG2NoMemory;
  int32_t top = y0, bottom = y0, left = x0, right = x0;
  const int32_t h = static_cast<int32_t>(x.page->height), w = static_cast<int32_t>(x.page->width);
  for (int32_t i = 0; i < px.count; ++i) {
    const int32_t r = px.points[2 * i], c = px.points[2 * i + 1];
    for (int d = 0; d < 8; ++d) {
      const int32_t nr = r + kDirRow[d], nc = c + kDirCol[d];
      if (nr < 0 || nr >= h || nc < 0 || nc >= w || x.Seen(nr, nc)) continue;
      // Marking before queueing keeps each pixel in the list once, so the list's count is the
      // pixel count.
      x.Mark(nr, nc);
      if (!x.Black(nr, nc)) continue;
      if (JBIG2PointListAdd(&px, nr, nc) != kJBIG2Ok) return kJBIG2NoMemory;
      top = std::min(top, nr), bottom = std::max(bottom, nr);
      left = std::min(left, nc), right = std::max(right, nc);
    }
  }
  JBIG2Component* comp = JBIG2ComponentNew(right - left + 1, bottom - top + 1);
  if (!comp) return kJBIG2NoMemory;
  comp->pixelCount = px.count;
  for (int32_t i = 0; i < px.count; ++i)
    comp->grid[int64_t(px.points[2 * i] - top) * comp->width + (px.points[2 * i + 1] - left)] = 1;
  // The size test guards the fixed scratch grids, so it must precede hole counting and smoothing.
  bool matchable = comp->width < kJBIG2ClassSize && comp->height < kJBIG2ClassSize;
  int holes = 0;
  if (matchable) {
    int32_t code = kJBIG2Ok;
    holes = JBIG2CountHoles(comp, &x.grids, &x.work, &code);
    if (code == kJBIG2Ok && holes >= kJBIG2MaxHoles) matchable = false;
    // The pixel list can serve as the fill list here, since the component's grid already holds the
    // shape.
    if (code == kJBIG2Ok && matchable)
      code = JBIG2SmoothComponent(comp, holes, &x.grids, &x.work, &x.pixels);
    if (code != kJBIG2Ok) {
      JBIG2ComponentDelete(comp);
      return code;
    }
  }
  if (matchable) {
    JBIG2MarkFarBackground(comp);
    JBIG2MatchResult m;
    if (JBIG2MatchSymbol(store, t, comp, holes, &x.grids, &m)) {
      JBIG2UpdateRepresentative(store, m.symbol, comp, m.dy, m.dx);
      JBIG2ComponentDelete(comp);
      // An offset of 1 means no shift: left 40 with dx 0 gives 41, and left 0 with dx 2 is held at
      // 0.
      return JBIG2InstanceListAdd(instances, std::max(0, left + 1 - m.dx),
                                  std::max(0, top + 1 - m.dy), m.symbol);
    }
  }
  // From here the store owns the component; it is deleted only when the add fails.
  const int32_t index = JBIG2SymbolStoreAdd(store, comp, holes, matchable);
  if (index < 0) {
    JBIG2ComponentDelete(comp);
    return kJBIG2NoMemory;
  }
  return JBIG2InstanceListAdd(instances, left, top, index);
}

}  // namespace

int32_t JBIG2ExtractSymbols(const JBIG2PackedBitmap* residue, const JBIG2MatchThresholds* t,
                            JBIG2SymbolStore* store, JBIG2InstanceList* instances) {
  if (!residue || !residue->data || residue->width > INT32_MAX || residue->height > INT32_MAX)
    return kJBIG2BadArgument;
  Extraction x{};
  x.page = residue;
  const uint64_t bits = uint64_t(residue->width) * residue->height;
  // The extra byte keeps the request above zero for an empty page.
  x.visited = static_cast<uint8_t*>(JBIG2Calloc((bits + 7) / 8 + 1, 1));
  JBIG2PointListInit(&x.pixels, 1000);
  JBIG2PointListInit(&x.work, 1000);
  int32_t code = x.visited ? JBIG2ScratchGridsInit(&x.grids) : kJBIG2NoMemory;
  const int32_t h = static_cast<int32_t>(residue->height), w = static_cast<int32_t>(residue->width);
  for (int32_t y = 0; y < h && code == kJBIG2Ok; ++y) {
    const uint8_t* row = residue->data + int64_t(y) * residue->stride;
    for (int32_t px = 0; px < w && code == kJBIG2Ok; ++px) {
      // Whole white bytes only need their visited marks.
      if ((px & 7) == 0 && row[px >> 3] == 0 && px + 8 <= w) {
        for (int i = 0; i < 8; ++i) x.Mark(y, px + i);
        // The loop's own increment adds the eighth pixel.
        px += 7;
        continue;
      }
      if (x.Seen(y, px)) continue;
      x.Mark(y, px);
      if (x.Black(y, px)) code = TakeComponent(x, y, px, t, store, instances);
    }
  }
  // Success and failure both end here. Symbols and instances added before a failure stay in place.
  JBIG2ScratchGridsFree(&x.grids);
  JBIG2PointListFree(&x.pixels);
  JBIG2PointListFree(&x.work);
  JBIG2Free(x.visited);
  return code;
}
