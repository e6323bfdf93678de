// Tiling patterns in the raster ports: one cell of the pattern's recorded port drawn into a
// surface of its own at the device's scale, repeated by Cairo at the pattern's steps. A colour
// paint's cell is drawn when marks paint with it, over the part of the cell they reach: a
// browser's page fills each small shape with a pattern whose cell is the whole view (a gradient
// under a soft mask), and a flattened page drew every such cell whole for every piece.
#include <algorithm>
#include <cmath>

#include "platform/grafon/grafon_display_list.h"
#include "platform/grafon/grafon_patterns.h"
#include "platform/grafon/grafon_raster_port.h"

namespace grafon {
namespace raster {

namespace {

// A cell takes at most this many pixels a side; finer cells are drawn coarser.
constexpr double kMaxCellSide = 2048;
// Patterns whose cells hold patterns are followed this deep.
constexpr int32_t kMaxPatternDepth = 4;
thread_local int32_t tPatternDepth = 0;
// Cell pixels drawn past a mark's reach on each side, for the rounding of the pixels it reads.
constexpr double kReachMargin = 2;

// A whole-pixel box of a cell, [x0, x1) by [y0, y1).
struct CellBox {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  bool Holds(const CellBox& b) const {
    return x0 <= b.x0 && y0 <= b.y0 && b.x1 <= x1 && b.y1 <= y1;
  }
};

}  // namespace

struct TilingCell {
  TilingCell() = default;
  TilingCell(const TilingCell&) = delete;
  TilingCell& operator=(const TilingCell&) = delete;
  ~TilingCell() { Release(server); }

  TesselContainer server = nullptr;  // held
  const GrafonPatternGeometry* geometry = nullptr;
  cairo_matrix_t toCell;  // device pixels to the cell's pixels (unwrapped), as it stood when set
  int32_t width = 0, height = 0;
  float cellMatrix[6] = {};  // pattern space onto the cell's pixels
  // The part of the cell drawn so far (the whole cell once drawn whole) and its pixels.
  CellBox drawn;
  bool whole = false;
  std::shared_ptr<Pixels> pixels;
};

namespace {

// Draws the box of the cell into pixels of its own; false when the port cannot be made.
bool DrawCell(Port& port, TilingCell& cell, const CellBox& box) {
  const GrafonPatternGeometry* g = cell.geometry;
  const double xs = std::fabs(g->steps[0]), ys = std::fabs(g->steps[1]);
  float matrix[6];
  std::copy(cell.cellMatrix, cell.cellMatrix + 6, matrix);
  matrix[4] -= static_cast<float>(box.x0);
  matrix[5] -= static_cast<float>(box.y0);
  TesselContainer own = NewOwnPort(0, 0, box.x1 - box.x0, box.y1 - box.y0, matrix, true);
  Port* scratch = PortOf(own);
  if (!scratch) {
    Release(own);
    return false;
  }
  scratch->traced = port.traced;
  scratch->drawnImages = port.drawnImages;
  const TesselContainer server = cell.server;
  // An uncoloured pattern's cell paints in the colour it was given.
  if (TesselContainer colour = GrafonTestPatternPaint(server))
    ReleaseError(GrafonPortSend(own, "SetColorServer", {}, colour));
  TesselContainer list = GrafonTestPatternPort(server);
  // A cell whose box reaches beyond its steps overlaps its neighbours: the copies that reach into
  // this cell are drawn into it too, each clipped to its box, so the repeat shows them whole.
  const double bx0 = std::min(g->box[0], g->box[2]), bx1 = std::max(g->box[0], g->box[2]);
  const double by0 = std::min(g->box[1], g->box[3]), by1 = std::max(g->box[1], g->box[3]);
  const bool boxed = bx0 < bx1 && by0 < by1;
  const int reachX = boxed ? static_cast<int>(std::min(8.0, std::ceil((bx1 - bx0) / xs))) : 0;
  const int reachY = boxed ? static_cast<int>(std::min(8.0, std::ceil((by1 - by0) / ys))) : 0;
  // The cell's corner as its matrix places it: a step below the top of the cell.
  const double top = g->box[1] + ys;
  const double cellX0 = g->box[0], cellY0 = top - ys;
  ++tPatternDepth;
  for (int j = -reachY; j <= reachY; ++j)
    for (int i = -reachX; i <= reachX; ++i) {
      const double dx = i * xs, dy = j * ys;
      if (boxed && (bx1 + dx <= cellX0 || bx0 + dx >= cellX0 + xs || by1 + dy <= cellY0 ||
                    by0 + dy >= cellY0 + ys))
        continue;
      if (!boxed && (i != 0 || j != 0)) continue;
      const float shift[6] = {1, 0, 0, 1, static_cast<float>(dx), static_cast<float>(dy)};
      const float clip[4] = {static_cast<float>(bx0), static_cast<float>(by0),
                             static_cast<float>(bx1), static_cast<float>(by1)};
      ReleaseError(GrafonPortSend(own, "GSave"));
      ReleaseError(GrafonPortSend(own, "Concat", {shift, shift + 6}));
      ReleaseError(GrafonDisplayListReplay(list, own, false, boxed ? clip : nullptr));
      ReleaseError(GrafonPortSend(own, "GRestore"));
    }
  --tPatternDepth;
  cell.pixels = scratch->pixels;
  Release(own);
  cairo_surface_flush(cell.pixels->surface);
  cell.drawn = box;
  cell.whole = box.x0 == 0 && box.y0 == 0 && box.x1 == cell.width && box.y1 == cell.height;
  return true;
}

// The pattern of the cell's pixels, device pixels onto them: repeated when whole; a part is read
// by the marks within it, one period of the repeat (px, py) moved onto it.
cairo_pattern_t* CellPattern(const TilingCell& cell, double px, double py) {
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(cell.pixels->surface);
  cairo_pattern_set_extend(pattern, cell.whole ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
  cairo_matrix_t total = cell.toCell;
  if (!cell.whole) {
    total.x0 -= px * cell.width + cell.drawn.x0;
    total.y0 -= py * cell.height + cell.drawn.y0;
  }
  cairo_pattern_set_matrix(pattern, &total);
  return pattern;
}

}  // namespace

Paint TilingPaint(Port& port, TesselContainer server, const float* matrix, bool lazy) {
  Paint paint;
  const GrafonPatternGeometry* g = GrafonTestPatternGeometry(server);
  if (!g || !GrafonTestPatternPort(server) || tPatternDepth >= kMaxPatternDepth) return paint;
  const double xs = std::fabs(g->steps[0]), ys = std::fabs(g->steps[1]);
  if (!(xs > 0) || !(ys > 0) || !std::isfinite(xs) || !std::isfinite(ys)) return paint;
  // Cairo's user space to pattern space; its determinant gives the device pixels per unit.
  cairo_matrix_t toPattern;
  if (!PatternMatrix(port, g->matrix, matrix, &toPattern)) return paint;
  const double det = std::fabs(toPattern.xx * toPattern.yy - toPattern.xy * toPattern.yx);
  if (!(det > 0) || !std::isfinite(det)) return paint;
  const double perUnit = 1 / std::sqrt(det);
  const double w = std::clamp(std::ceil(xs * perUnit - 1e-6), 1.0, kMaxCellSide);
  const double h = std::clamp(std::ceil(ys * perUnit - 1e-6), 1.0, kMaxCellSide);
  // Pattern space onto the cell's pixels, top row first; the cell starts at the box's corner.
  const double sx = w / xs, sy = h / ys;
  const double x0 = g->box[0], y1 = g->box[1] + ys;
  const float cellMatrix[6] = {
      static_cast<float>(sx),     0, 0, static_cast<float>(-sy), static_cast<float>(-x0 * sx),
      static_cast<float>(y1 * sy)};
  auto cell = std::make_shared<TilingCell>();
  std::copy(cellMatrix, cellMatrix + 6, cell->cellMatrix);
  cairo_matrix_t onCell;
  cairo_matrix_init(&onCell, cellMatrix[0], cellMatrix[1], cellMatrix[2], cellMatrix[3],
                    cellMatrix[4], cellMatrix[5]);
  cairo_matrix_multiply(&cell->toCell, &toPattern, &onCell);
  cell->width = static_cast<int32_t>(w);
  cell->height = static_cast<int32_t>(h);
  cell->geometry = g;
  Retain(server);
  cell->server = server;
  if (lazy) {
    paint.tiling = std::move(cell);
    return paint;
  }
  if (!DrawCell(port, *cell, CellBox{0, 0, cell->width, cell->height})) return paint;
  paint.pattern = CellPattern(*cell, 0, 0);
  paint.composite = cell->pixels;
  return paint;
}

void TilingForMark(Port& port, const double* reach) {
  Paint& paint = port.state.paint;
  TilingCell& cell = *paint.tiling;
  if (paint.pattern) cairo_pattern_destroy(paint.pattern);
  paint.pattern = nullptr;
  paint.composite.reset();
  // A mark that reaches nothing paints nothing.
  if (!(reach[0] < reach[2] && reach[1] < reach[3]) || tPatternDepth >= kMaxPatternDepth) return;
  // The reach in the cell's pixels, unwrapped: within one period of the repeat, only its part of
  // the cell is drawn (with what was drawn before); across periods, the whole cell.
  const cairo_matrix_t& total = cell.toCell;
  double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
  for (int i = 0; i < 4; ++i) {
    const double u = i & 1 ? reach[2] : reach[0], v = i & 2 ? reach[3] : reach[1];
    const double x = total.xx * u + total.xy * v + total.x0;
    const double y = total.yx * u + total.yy * v + total.y0;
    lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x);
    lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
  }
  const double period[2] = {std::floor((lo[0] - kReachMargin) / cell.width),
                            std::floor((lo[1] - kReachMargin) / cell.height)};
  bool within = std::isfinite(period[0]) && std::isfinite(period[1]);
  CellBox box;
  if (within) {
    const double x0 = std::floor(lo[0] - kReachMargin - period[0] * cell.width);
    const double y0 = std::floor(lo[1] - kReachMargin - period[1] * cell.height);
    const double x1 = std::ceil(hi[0] + kReachMargin - period[0] * cell.width);
    const double y1 = std::ceil(hi[1] + kReachMargin - period[1] * cell.height);
    within = x1 <= cell.width && y1 <= cell.height;
    if (within)
      box = CellBox{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
                    static_cast<int32_t>(y1)};
  }
  if (!cell.whole && !(within && !cell.drawn.Empty() && cell.drawn.Holds(box))) {
    CellBox wanted{0, 0, cell.width, cell.height};
    if (within && !cell.drawn.Empty()) {
      wanted = CellBox{std::min(box.x0, cell.drawn.x0), std::min(box.y0, cell.drawn.y0),
                       std::max(box.x1, cell.drawn.x1), std::max(box.y1, cell.drawn.y1)};
    } else if (within) {
      wanted = box;
    }
    // Most of the cell: drawn whole, once.
    if (int64_t{wanted.x1 - wanted.x0} * (wanted.y1 - wanted.y0) * 2 >=
        int64_t{cell.width} * cell.height)
      wanted = CellBox{0, 0, cell.width, cell.height};
    if (!DrawCell(port, cell, wanted)) return;
  }
  paint.pattern = CellPattern(cell, within ? period[0] : 0, within ? period[1] : 0);
  paint.composite = cell.pixels;
}

}  // namespace raster
}  // namespace grafon
