// Glyph outlines appended to the graphics manager's shared bezier path: unhinted FreeType
// outlines through a font instance's matrix, quadratic segments raised exactly to cubics, y up.
#include <freetype/ftoutln.h>

#include <cmath>
#include <vector>

#include "platform/grafon/grafon_bezier_path.h"
#include "platform/kernova/kernova_private.h"

namespace kernova {
namespace {

struct Point {
  float x, y;
};

// The outline of one glyph collected before it goes into the path, so that a failure leaves the
// path as it was.
struct Collector {
  float matrix[6];  // font units to output units, y up
  std::vector<int32_t> ops;
  std::vector<Point> points;
  Point current{0, 0};
  bool open = false;

  Point Map(const FT_Vector* v) const {
    const float x = static_cast<float>(v->x), y = static_cast<float>(v->y);
    return {matrix[0] * x + matrix[2] * y + matrix[4], matrix[1] * x + matrix[3] * y + matrix[5]};
  }
  void Add(int32_t op, Point p) {
    ops.push_back(op);
    points.push_back(p);
  }
  void Close() {
    if (open) Add(kGrafonPathClose, current);
    open = false;
  }
};

Collector& Of(void* user) { return *static_cast<Collector*>(user); }

int MoveTo(const FT_Vector* to, void* user) {
  Collector& c = Of(user);
  c.Close();
  c.current = c.Map(to);
  c.Add(kGrafonPathMove, c.current);
  c.open = true;
  return 0;
}
int LineTo(const FT_Vector* to, void* user) {
  Collector& c = Of(user);
  c.current = c.Map(to);
  c.Add(kGrafonPathLine, c.current);
  return 0;
}
int CubicTo(const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* user) {
  Collector& c = Of(user);
  c.Add(kGrafonPathCurve, c.Map(a));
  c.Add(kGrafonPathCurve, c.Map(b));
  c.current = c.Map(to);
  c.Add(kGrafonPathCurve, c.current);
  return 0;
}
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  Collector& c = Of(user);
  const Point p0 = c.current, q = c.Map(control), p2 = c.Map(to);
  // The cubic with the same curve: control points two thirds of the way to the conic's.
  c.Add(kGrafonPathCurve, {p0.x + 2.0f / 3.0f * (q.x - p0.x), p0.y + 2.0f / 3.0f * (q.y - p0.y)});
  c.Add(kGrafonPathCurve, {p2.x + 2.0f / 3.0f * (q.x - p2.x), p2.y + 2.0f / 3.0f * (q.y - p2.y)});
  c.current = p2;
  c.Add(kGrafonPathCurve, p2);
  return 0;
}

}  // namespace

TesselErr AppendGlyphOutline(const Font& font, uint32_t glyph, const float* matrix6, float h,
                             float v, TesselContainer path, bool* appended) {
  *appended = false;
  if (!font.face) return nullptr;
  auto getState = BinderMember<GrafonSharedBezierPathGetStateProc>(
      "GrafonSharedBezierPathInterface", "GetState", "GrafonSharedBezierPathGetStateProc");
  auto realloc = BinderMember<GrafonSharedBezierPathReallocProc>(
      "GrafonSharedBezierPathInterface", "Realloc", "GrafonSharedBezierPathReallocProc");
  if (!getState || !realloc) return Error("KV: no bezier path");
  int32_t** begin = nullptr;
  int32_t** end = nullptr;
  float** points = nullptr;
  if (TesselErr error = getState(path, &begin, &end, &points)) return error;

  Collector c;
  {
    std::lock_guard<std::mutex> hold(font.face->library->lock);
    FT_Face face = font.face->OpenLocked();
    if (!face || !FT_IS_SCALABLE(face) || glyph >= static_cast<uint32_t>(face->num_glyphs) ||
        FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) !=
            0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
      return nullptr;
    const float units = face->units_per_EM ? face->units_per_EM : 1000.0f;
    // Font units through the instance's matrix, then y turned up.
    const float* m = matrix6;
    c.matrix[0] = m[0] / units;
    c.matrix[2] = m[2] / units;
    c.matrix[4] = m[4] + h;
    c.matrix[1] = -m[1] / units;
    c.matrix[3] = -m[3] / units;
    c.matrix[5] = -(m[5] + v);
    FT_Outline* outline = &face->glyph->outline;
    // Outer contours go counter-clockwise in the output: TrueType outlines run the other way,
    // and a mirroring matrix turns every contour.
    const bool counterClockwise = (outline->flags & FT_OUTLINE_REVERSE_FILL) != 0;
    const float determinant = c.matrix[0] * c.matrix[3] - c.matrix[1] * c.matrix[2];
    if (counterClockwise == (determinant < 0)) FT_Outline_Reverse(outline);
    const FT_Outline_Funcs funcs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
    const FT_Error failed = FT_Outline_Decompose(outline, &funcs, &c);
    // The slot is loaded again before any other use; its flags must not leak a reversal.
    if (counterClockwise == (determinant < 0)) FT_Outline_Reverse(outline);
    if (failed) return nullptr;
  }
  c.Close();
  if (c.ops.empty()) return nullptr;

  const size_t used = static_cast<size_t>(*end - *begin);
  const size_t wanted = used + c.ops.size();
  if (wanted > 0x7FFFFFFF) return Error("KV: path too large");
  if (TesselErr error = realloc(path, static_cast<int32_t>(wanted))) return error;
  // Realloc may have moved the arrays; the addresses of their bounds stay.
  for (size_t i = 0; i < c.ops.size(); ++i) {
    (*begin)[used + i] = c.ops[i];
    (*points)[2 * (used + i)] = c.points[i].x;
    (*points)[2 * (used + i) + 1] = c.points[i].y;
  }
  *end = *begin + wanted;
  *appended = true;
  return nullptr;
}

}  // namespace kernova
