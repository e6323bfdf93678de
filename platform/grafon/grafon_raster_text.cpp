// Text in the raster ports: the font engine's glyph outlines of a text object, or of every text
// of a text list, collected in a shared bezier path and laid on the port's Cairo path.
#include <cmath>

#include "platform/grafon/grafon_bezier_path.h"
#include "platform/grafon/grafon_raster_port.h"

namespace grafon {
namespace {

using GetOutlinesProc = TesselErr (*)(TesselContainer text, int32_t flags, const int32_t* clip4,
                                      int32_t option, TesselContainer path, uint8_t* appended);
// Outlines as curves, the only form the engine gives.
constexpr int32_t kOutlineCurves = 4;

// One text's outlines appended to path; false when the engine refuses them.
bool CollectOne(TesselContainer text, TesselContainer path) {
  auto outlines =
      reinterpret_cast<GetOutlinesProc>(ObjectMethod(text, "GetOutlines", "KVTextGetOutlines"));
  if (!outlines) return false;
  uint8_t appended = 0;
  if (TesselErr error = outlines(text, 0, nullptr, kOutlineCurves, path, &appended)) {
    ReleaseError(error);
    return false;
  }
  return true;
}

bool Collect(TesselContainer text, TesselContainer path) {
  return ForEachText(text, [&](TesselContainer one) { return CollectOne(one, path); });
}

}  // namespace

bool WithTextOutlines(
    TesselContainer text,
    const std::function<bool(const int32_t* op, const int32_t* end, const float* points)>& use) {
  auto newPath = reinterpret_cast<GrafonNewSharedBezierPathProc>(
      BezierPathProcFor("GrafonSharedBezierPathInterface", "NewPath"));
  auto getState = reinterpret_cast<GrafonSharedBezierPathGetStateProc>(
      BezierPathProcFor("GrafonSharedBezierPathInterface", "GetState"));
  if (!text || !newPath || !getState) return false;
  TesselContainer path = nullptr;
  if (TesselErr error = newPath(&path, 256)) {
    ReleaseError(error);
    return false;
  }
  int32_t** begin = nullptr;
  int32_t** end = nullptr;
  float** points = nullptr;
  bool ok = Collect(text, path);
  if (TesselErr error = getState(path, &begin, &end, &points)) {
    ReleaseError(error);
    ok = false;
  }
  if (ok) ok = use(*begin, *end, *points);
  Release(path);
  return ok;
}

namespace raster {
namespace {

// The path's operations onto Cairo's current path; false when a point is not finite or the
// arrays are not whole operations.
bool Lay(cairo_t* cr, const int32_t* op, const int32_t* end, const float* points) {
  for (; op < end; points += 2) {
    const double x = points[0], y = points[1];
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    switch (*op) {
      case kGrafonPathMove:
        cairo_move_to(cr, x, y);
        ++op;
        break;
      case kGrafonPathLine:
        cairo_line_to(cr, x, y);
        ++op;
        break;
      case kGrafonPathClose:
        cairo_close_path(cr);
        ++op;
        break;
      case kGrafonPathCurve: {
        if (end - op < 3 || op[1] != kGrafonPathCurve || op[2] != kGrafonPathCurve) return false;
        for (int k = 2; k < 6; ++k)
          if (!std::isfinite(points[k])) return false;
        cairo_curve_to(cr, x, y, points[2], points[3], points[4], points[5]);
        op += 3;
        points += 4;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

bool AppendTextOutlines(Port& port, TesselContainer text, const float* matrix) {
  return WithTextOutlines(text, [&](const int32_t* op, const int32_t* end, const float* points) {
    cairo_t* cr = port.cr;
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    bool ok = true;
    if (matrix) {
      const cairo_matrix_t m = {matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]};
      // A singular matrix would leave the context in an error state for good.
      cairo_matrix_t inverse = m;
      ok = cairo_matrix_invert(&inverse) == CAIRO_STATUS_SUCCESS;
      if (ok) cairo_transform(cr, &m);
    }
    if (ok) ok = Lay(cr, op, end, points);
    cairo_set_matrix(cr, &saved);
    return ok;
  });
}

}  // namespace raster
}  // namespace grafon
