// Tiling patterns in the raster ports: one cell of the pattern's recorded port drawn into a
// surface of its own at the device's scale, repeated by Cairo at the pattern's steps.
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

}  // namespace

Paint TilingPaint(Port& port, TesselContainer server, const float* matrix) {
  Paint paint;
  const GrafonPatternGeometry* g = GrafonTestPatternGeometry(server);
  TesselContainer cell = GrafonTestPatternPort(server);
  if (!g || !cell || tPatternDepth >= kMaxPatternDepth) return paint;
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
  const float cellMatrix[6] = {static_cast<float>(sx), 0, 0, static_cast<float>(-sy),
                               static_cast<float>(-x0 * sx), static_cast<float>(y1 * sy)};
  TesselContainer own = NewOwnPort(0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h),
                                   cellMatrix, true);
  Port* scratch = PortOf(own);
  if (!scratch) {
    Release(own);
    return paint;
  }
  scratch->traced = port.traced;
  scratch->drawnImages = port.drawnImages;
  // An uncoloured pattern's cell paints in the colour it was given.
  if (TesselContainer colour = GrafonTestPatternPaint(server))
    ReleaseError(GrafonPortSend(own, "SetColorServer", {}, colour));
  // A cell whose box reaches beyond its steps overlaps its neighbours: the copies that reach into
  // this cell are drawn into it too, each clipped to its box, so the repeat shows them whole.
  const double bx0 = std::min(g->box[0], g->box[2]), bx1 = std::max(g->box[0], g->box[2]);
  const double by0 = std::min(g->box[1], g->box[3]), by1 = std::max(g->box[1], g->box[3]);
  const bool boxed = bx0 < bx1 && by0 < by1;
  const int reachX = boxed ? static_cast<int>(std::min(8.0, std::ceil((bx1 - bx0) / xs))) : 0;
  const int reachY = boxed ? static_cast<int>(std::min(8.0, std::ceil((by1 - by0) / ys))) : 0;
  const double cellX0 = x0, cellY0 = y1 - ys;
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
      ReleaseError(GrafonDisplayListReplay(cell, own, false, boxed ? clip : nullptr));
      ReleaseError(GrafonPortSend(own, "GRestore"));
    }
  --tPatternDepth;
  std::shared_ptr<Pixels> pixels = scratch->pixels;
  Release(own);
  cairo_surface_flush(pixels->surface);
  paint.pattern = cairo_pattern_create_for_surface(pixels->surface);
  cairo_pattern_set_extend(paint.pattern, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(paint.pattern, CAIRO_FILTER_NEAREST);
  cairo_matrix_t onCell, total;
  cairo_matrix_init(&onCell, cellMatrix[0], cellMatrix[1], cellMatrix[2], cellMatrix[3],
                    cellMatrix[4], cellMatrix[5]);
  cairo_matrix_multiply(&total, &toPattern, &onCell);
  cairo_pattern_set_matrix(paint.pattern, &total);
  paint.composite = std::move(pixels);
  return paint;
}

}  // namespace raster
}  // namespace grafon
