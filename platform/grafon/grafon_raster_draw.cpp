// The port, GState-port and raster-port members of the raster ports: paths, clips, strokes with
// dashes, fills with colour, alpha and shadings, transparency groups, the matrix and the saves.
// Every call is recorded; an object that is not a raster port goes on to the member the other
// tables give.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/grafon/grafon_display_list.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/grafon/grafon_raster.h"
#include "platform/grafon/grafon_raster_port.h"

namespace grafon {
namespace raster {
namespace {

TesselErr Unserved() { return NewError("not available in this graphics manager", 1); }

// The member of the other tables, looked up once.
#define BASE(Set, Member, Type)                                              \
  static const auto base = reinterpret_cast<Type>(BaseProcFor(Set, Member)); \
  (void)base

#define PASS_ON(...) return base ? base(__VA_ARGS__) : Unserved()

std::string ObjectText(TesselContainer object) { return object ? "object" : "none"; }

void ApplyMatrix(Port& p) { p.SyncMatrix(); }

}  // namespace

void PaintShape(cairo_t* cr, bool path, bool stroke) {
  if (!path)
    cairo_paint(cr);
  else if (stroke)
    cairo_stroke_preserve(cr);
  else
    cairo_fill_preserve(cr);
}

namespace {

// The device rectangle (x0, y0, x1, y1) a mark of the current path (or of the whole clip) can
// reach.
void MarkReach(cairo_t* cr, bool path, bool stroke, bool evenOdd, double* reach) {
  double clip[4], ink[4];
  cairo_clip_extents(cr, &clip[0], &clip[1], &clip[2], &clip[3]);
  cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  if (path && stroke)
    cairo_stroke_extents(cr, &ink[0], &ink[1], &ink[2], &ink[3]);
  else if (path)
    cairo_fill_extents(cr, &ink[0], &ink[1], &ink[2], &ink[3]);
  else
    std::copy(clip, clip + 4, ink);
  const double u0 = std::max(clip[0], ink[0]), v0 = std::max(clip[1], ink[1]);
  const double u1 = std::min(clip[2], ink[2]), v1 = std::min(clip[3], ink[3]);
  reach[0] = reach[1] = INFINITY;
  reach[2] = reach[3] = -INFINITY;
  if (!(u0 < u1 && v0 < v1)) return;  // reaches nothing
  for (int i = 0; i < 4; ++i) {
    double x = i & 1 ? u1 : u0, y = i & 2 ? v1 : v0;
    cairo_user_to_device(cr, &x, &y);
    reach[0] = std::min(reach[0], x), reach[2] = std::max(reach[2], x);
    reach[1] = std::min(reach[1], y), reach[3] = std::max(reach[3], y);
  }
}

// Whether the pattern is a picture laid on the device's pixels as they are (moved by whole pixels
// at most): its pixels are read alike wherever a group over part of it begins. Gradients and
// pictures turned or scaled are stepped along each row from its start.
bool PlacedOnWholePixels(cairo_pattern_t* pattern) {
  cairo_surface_t* surface = nullptr;
  if (!pattern || cairo_pattern_get_surface(pattern, &surface) != CAIRO_STATUS_SUCCESS)
    return false;
  cairo_matrix_t m;
  cairo_pattern_get_matrix(pattern, &m);
  return m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && m.x0 == std::floor(m.x0) &&
         m.y0 == std::floor(m.y0);
}

// Clips to the whole device pixels a mark of the current path (or of the whole clip) can reach,
// keeping the path; false when it reaches none. Under an operator that leaves what lies outside
// the mark as it was, the groups a masked mark of one colour is painted through then cover only
// its pixels instead of the port's.
bool BoundToReach(cairo_t* cr, bool path, bool stroke, bool evenOdd) {
  double reach[4];
  MarkReach(cr, path, stroke, evenOdd, reach);
  if (!(reach[0] < reach[2] && reach[1] < reach[3])) return false;
  cairo_matrix_t matrix;
  cairo_get_matrix(cr, &matrix);
  // In device space the path's points copy and return exactly.
  cairo_identity_matrix(cr);
  cairo_path_t* kept = path ? cairo_copy_path(cr) : nullptr;
  cairo_new_path(cr);
  const double x0 = std::floor(reach[0]), y0 = std::floor(reach[1]);
  cairo_rectangle(cr, x0, y0, std::ceil(reach[2]) - x0, std::ceil(reach[3]) - y0);
  cairo_clip_preserve(cr);
  cairo_new_path(cr);
  if (kept) {
    cairo_append_path(cr, kept);
    cairo_path_destroy(kept);
  }
  cairo_set_matrix(cr, &matrix);
  return true;
}

// Paints the current path (or, with path false, the whole clip) with the port's paint, alpha and
// alpha paint, through op.
void PaintMark(Port& p, bool path, bool stroke, bool evenOdd, cairo_operator_t op) {
  const State& s = p.state;
  // An alpha server that reads the composite being painted is that paint's own alpha.
  const bool ownAlpha = s.alphaPaint.composite && s.alphaPaint.composite == s.paint.composite;
  const bool masked = s.alphaPaint.pattern && !ownAlpha;
  const bool knockout = op == CAIRO_OPERATOR_SOURCE;
  cairo_t* cr = p.cr;
  cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  // Nothing painted at all: an alpha of 0 marks nothing (outside a knockout group).
  if (s.alpha <= 0 && !knockout) return;
  if (s.paint.solid && !masked) {
    cairo_set_source_rgba(cr, s.paint.rgb[0], s.paint.rgb[1], s.paint.rgb[2], s.alpha);
    cairo_set_operator(cr, op);
    PaintShape(cr, path, stroke);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    return;
  }
  if (!s.paint.pattern && !s.paint.solid) return;
  cairo_save(cr);
  if (masked && op != CAIRO_OPERATOR_SOURCE && s.paint.solid &&
      PlacedOnWholePixels(s.alphaPaint.pattern) && !BoundToReach(cr, path, stroke, evenOdd)) {
    cairo_restore(cr);
    return;
  }
  if (masked) cairo_push_group(cr);
  cairo_identity_matrix(cr);
  if (s.paint.solid)
    cairo_set_source_rgb(cr, s.paint.rgb[0], s.paint.rgb[1], s.paint.rgb[2]);
  else
    cairo_set_source(cr, s.paint.pattern);
  p.SyncMatrix();
  const double alpha = masked ? 1.0 : s.alpha;
  if (!masked) cairo_set_operator(cr, op);
  if (!path) {
    cairo_paint_with_alpha(cr, alpha);
  } else if (stroke && alpha >= 1) {
    cairo_stroke_preserve(cr);
  } else if (alpha >= 1) {
    cairo_fill_preserve(cr);
  } else {
    if (stroke) {
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_push_group(cr);
      cairo_stroke_preserve(cr);
      cairo_pop_group_to_source(cr);
      cairo_set_operator(cr, op);
      cairo_paint_with_alpha(cr, alpha);
    } else {
      cairo_clip_preserve(cr);
      cairo_paint_with_alpha(cr, alpha);
    }
  }
  if (masked) {
    cairo_pop_group_to_source(cr);
    cairo_identity_matrix(cr);
    // At full alpha a mask laid on whole pixels is read as it is: its copy would be the same.
    cairo_pattern_t* mask = nullptr;
    if (s.alpha >= 1 && PlacedOnWholePixels(s.alphaPaint.pattern)) {
      mask = cairo_pattern_reference(s.alphaPaint.pattern);
    } else {
      // Only the mask's alpha is read: a group of alpha alone is a quarter of the memory.
      cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
      cairo_set_source(cr, s.alphaPaint.pattern);
      cairo_paint_with_alpha(cr, s.alpha);
      mask = cairo_pop_group(cr);
    }
    // The group's source survives the mask's push and pop.
    cairo_set_operator(cr, op);
    cairo_mask(cr, mask);
    cairo_pattern_destroy(mask);
  }
  cairo_restore(cr);
}

// A knockout group over its backdrop: the mark, and its shape painted opaque and unmasked.
void KnockOutPath(Port& p, bool path, bool stroke, bool evenOdd) {
  double reach[4];
  MarkReach(p.cr, path, stroke, evenOdd, reach);
  const float alpha = p.state.alpha;
  Paint alphaPaint = p.state.alphaPaint;
  if (p.state.paint.solid && !alphaPaint.pattern) {
    // A mark of one colour is that colour through its shape: only the shape's coverage is drawn,
    // once, in a group of a quarter of the memory, and the mark is made of it where it is put.
    p.state.alpha = 1;
    cairo_push_group_with_content(p.cr, CAIRO_CONTENT_ALPHA);
    PaintMark(p, path, stroke, evenOdd, CAIRO_OPERATOR_OVER);
    cairo_pattern_t* shape = cairo_pop_group(p.cr);
    p.state.alpha = alpha;
    const double rgba[4] = {p.state.paint.rgb[0], p.state.paint.rgb[1], p.state.paint.rgb[2],
                            alpha};
    KnockOutMark(p, nullptr, shape, BlendOperator(p.state.blend), reach, rgba);
    cairo_pattern_destroy(shape);
    return;
  }
  cairo_push_group(p.cr);
  PaintMark(p, path, stroke, evenOdd, CAIRO_OPERATOR_OVER);
  cairo_pattern_t* mark = cairo_pop_group(p.cr);
  p.state.alpha = 1;
  p.state.alphaPaint = Paint{};
  cairo_push_group(p.cr);
  PaintMark(p, path, stroke, evenOdd, CAIRO_OPERATOR_OVER);
  cairo_pattern_t* shape = cairo_pop_group(p.cr);
  p.state.alpha = alpha;
  p.state.alphaPaint = alphaPaint;
  KnockOutMark(p, mark, shape, BlendOperator(p.state.blend), reach);
  cairo_pattern_destroy(mark);
  cairo_pattern_destroy(shape);
}

// Paints with the port's blend mode; inside a knockout group what is painted replaces what the
// group holds beneath it; inside a non-isolated group the mark's coverage is kept too.
void PaintPath(Port& p, bool path, bool stroke, bool evenOdd) {
  if (p.singular) return;
  SettleAlpha(p);
  if (p.state.paint.tiling) {
    double reach[4];
    MarkReach(p.cr, path, stroke, evenOdd, reach);
    TilingForMark(p, reach);
  }
  if ((p.state.paint.process || p.state.overprint) && PaintProcessColour(p, path, stroke, evenOdd))
    return;
  if (OverprintsPattern(p)) {
    cairo_push_group(p.cr);
    PaintMark(p, path, stroke, evenOdd, CAIRO_OPERATOR_OVER);
    cairo_pattern_t* mark = cairo_pop_group(p.cr);
    const bool laid = LayOverprintPattern(p, mark);
    cairo_pattern_destroy(mark);
    if (laid) return;
  }
  if (KnocksOut(p)) {
    KnockOutPath(p, path, stroke, evenOdd);
    return;
  }
  const bool knockout = !p.groups.empty() && p.groups.back().knockout;
  if (knockout || !TracksShape(p)) {
    PaintMark(p, path, stroke, evenOdd,
              knockout ? CAIRO_OPERATOR_SOURCE : BlendOperator(p.state.blend));
    return;
  }
  if (p.state.alpha <= 0) return;
  // Blend modes leave what lies outside the mark as it was, so a mark of one colour (whose
  // pixels do not depend on where its group begins) is drawn in a group over the pixels it can
  // reach rather than over the whole port: one surface per mark of a non-isolated group.
  cairo_save(p.cr);
  const Paint& alphaPaint = p.state.alphaPaint;
  if (p.state.paint.solid && (!alphaPaint.pattern || PlacedOnWholePixels(alphaPaint.pattern)) &&
      !BoundToReach(p.cr, path, stroke, evenOdd)) {
    cairo_restore(p.cr);
    return;
  }
  // An opaque colour's mark is its colour through its coverage: a group of coverage alone is a
  // quarter of the memory and gives the same pixels.
  const bool coverageOnly = p.state.paint.solid && !alphaPaint.pattern && p.state.alpha >= 1;
  cairo_push_group_with_content(p.cr,
                                coverageOnly ? CAIRO_CONTENT_ALPHA : CAIRO_CONTENT_COLOR_ALPHA);
  PaintMark(p, path, stroke, evenOdd, CAIRO_OPERATOR_OVER);
  cairo_pattern_t* mark = cairo_pop_group(p.cr);
  ComposeMark(p, mark, BlendOperator(p.state.blend), coverageOnly ? p.state.paint.rgb : nullptr);
  cairo_pattern_destroy(mark);
  cairo_restore(p.cr);
}

// ---- Paths ----

TesselErr NewPath(TesselContainer c) {
  BASE("Port", "NewPath", GrafonPortProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c);
  p->Record("NewPath");
  cairo_new_path(p->cr);
  p->pathPainted = false;
  return nullptr;
}
// A segment after a paint begins a new path.
void BeginSegment(Port& p) {
  if (!p.pathPainted) return;
  cairo_new_path(p.cr);
  p.pathPainted = false;
}
TesselErr ClosePath(TesselContainer c) {
  BASE("Port", "ClosePath", GrafonPortProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c);
  p->Record("ClosePath");
  BeginSegment(*p);
  if (cairo_has_current_point(p->cr)) cairo_close_path(p->cr);
  return nullptr;
}
TesselErr MoveTo(TesselContainer c, float x, float y) {
  BASE("Port", "MoveTo", GrafonPortPointProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, x, y);
  p->Record("MoveTo", {x, y});
  BeginSegment(*p);
  if (!p->singular) cairo_move_to(p->cr, x, y);
  return nullptr;
}
TesselErr LineTo(TesselContainer c, float x, float y) {
  BASE("Port", "LineTo", GrafonPortPointProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, x, y);
  p->Record("LineTo", {x, y});
  BeginSegment(*p);
  if (!p->singular) cairo_line_to(p->cr, x, y);
  return nullptr;
}
TesselErr CurveTo(TesselContainer c, float x1, float y1, float x2, float y2, float x3, float y3) {
  BASE("Port", "CurveTo", GrafonPortCurveToProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, x1, y1, x2, y2, x3, y3);
  p->Record("CurveTo", {x1, y1, x2, y2, x3, y3});
  BeginSegment(*p);
  if (!p->singular) cairo_curve_to(p->cr, x1, y1, x2, y2, x3, y3);
  return nullptr;
}
// The first control point is the current point.
TesselErr CurveToV(TesselContainer c, float x2, float y2, float x3, float y3) {
  BASE("Port", "CurveToV", GrafonPortCurveToVProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, x2, y2, x3, y3);
  p->Record("CurveToV", {x2, y2, x3, y3});
  BeginSegment(*p);
  if (p->singular || !cairo_has_current_point(p->cr)) return nullptr;
  double x0 = 0, y0 = 0;
  cairo_get_current_point(p->cr, &x0, &y0);
  cairo_curve_to(p->cr, x0, y0, x2, y2, x3, y3);
  return nullptr;
}
TesselErr Rect(TesselContainer c, float x0, float y0, float x1, float y1) {
  BASE("Port", "Rect", GrafonPortRectProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, x0, y0, x1, y1);
  p->Record("Rect", {x0, y0, x1, y1});
  BeginSegment(*p);
  if (!p->singular) cairo_rectangle(p->cr, x0, y0, x1 - x0, y1 - y0);
  return nullptr;
}

// ---- Painting and clipping ----

template <bool EvenOdd>
TesselErr ClipProc(TesselContainer c) {
  BASE("Port", EvenOdd ? "EOClip" : "Clip", GrafonPortProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c);
  p->Record(EvenOdd ? "EOClip" : "Clip");
  if (p->singular) return nullptr;
  cairo_set_fill_rule(p->cr, EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_clip_preserve(p->cr);
  return nullptr;
}
template <bool EvenOdd>
TesselErr FillProc(TesselContainer c) {
  BASE("Port", EvenOdd ? "EOFill" : "Fill", GrafonPortProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c);
  p->Record(EvenOdd ? "EOFill" : "Fill");
  PaintPath(*p, true, false, EvenOdd);
  p->pathPainted = true;
  return nullptr;
}
void StrokePath(Port& p) {
  if (p.singular) return;
  // A zero width is the thinnest line the device draws: one pixel.
  const double width = cairo_get_line_width(p.cr);
  if (width <= 0) {
    cairo_save(p.cr);
    cairo_identity_matrix(p.cr);
    cairo_set_line_width(p.cr, 1);
    PaintPath(p, true, true, false);
    cairo_restore(p.cr);
    return;
  }
  PaintPath(p, true, true, false);
}
TesselErr Stroke(TesselContainer c) {
  BASE("Port", "Stroke", GrafonPortProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c);
  p->Record("Stroke");
  StrokePath(*p);
  p->pathPainted = true;
  return nullptr;
}
TesselErr ShadingFill(TesselContainer c, TesselContainer server) {
  BASE("Port", "ShadingFill", GrafonPortObjectProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, server);
  if (p->traced) p->Record("ShadingFill", {}, ObjectText(server));
  Paint paint = PaintOfServer(*p, server, nullptr);
  SetPatternInks(*p, server, paint);
  std::swap(paint, p->state.paint);
  PaintPath(*p, false, false, false);
  std::swap(paint, p->state.paint);
  ReleasePaint(paint);
  return nullptr;
}

// ---- Graphics state ----

TesselErr SetLineWidth(TesselContainer c, float value) {
  BASE("Port", "SetLineWidth", GrafonPortRealProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, value);
  p->Record("SetLineWidth", {value});
  if (std::isfinite(value)) cairo_set_line_width(p->cr, std::fabs(value));
  return nullptr;
}
TesselErr SetMiterLimit(TesselContainer c, float value) {
  BASE("Port", "SetMiterLimit", GrafonPortRealProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, value);
  p->Record("SetMiterLimit", {value});
  if (std::isfinite(value) && value >= 1) cairo_set_miter_limit(p->cr, value);
  return nullptr;
}
TesselErr SetLineCap(TesselContainer c, int32_t value) {
  BASE("Port", "SetLineCap", GrafonPortIntProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, value);
  if (p->traced) p->Record("SetLineCap", {}, std::to_string(value));
  static const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND,
                                          CAIRO_LINE_CAP_SQUARE};
  if (value >= 0 && value < 3) cairo_set_line_cap(p->cr, caps[value]);
  return nullptr;
}
TesselErr SetLineJoin(TesselContainer c, int32_t value) {
  BASE("Port", "SetLineJoin", GrafonPortIntProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, value);
  if (p->traced) p->Record("SetLineJoin", {}, std::to_string(value));
  static const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND,
                                            CAIRO_LINE_JOIN_BEVEL};
  if (value >= 0 && value < 3) cairo_set_line_join(p->cr, joins[value]);
  return nullptr;
}
TesselErr SetLineDash(TesselContainer c, float phase, int32_t count, const float* values) {
  BASE("Port", "SetLineDash", GrafonPortSetLineDashProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, phase, count, values);
  if (count < 0 || count > 1024 || (count > 0 && !values)) return NewError("bad dash", 43);
  std::string text = std::to_string(count);
  std::vector<double> dashes;
  double sum = 0;
  bool usable = std::isfinite(phase);
  for (int32_t i = 0; i < count; ++i) {
    if (p->traced) {
      char number[32];
      std::snprintf(number, sizeof number, " %g", static_cast<double>(values[i]));
      text += number;
    }
    usable = usable && std::isfinite(values[i]) && values[i] >= 0;
    dashes.push_back(values[i]);
    sum += values[i];
  }
  if (p->traced) p->Record("SetLineDash", {phase}, text);
  // An all-zero or broken array draws solid.
  if (!usable || sum <= 0) dashes.clear();
  cairo_set_dash(p->cr, dashes.data(), static_cast<int>(dashes.size()), usable ? phase : 0);
  return nullptr;
}
TesselErr SetAlpha(TesselContainer c, float alpha, uint8_t isShape) {
  BASE("Port", "SetAlpha", GrafonPortSetAlphaProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, alpha, isShape);
  if (p->traced) p->Record("SetAlpha", {alpha}, std::to_string(isShape));
  p->state.alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0f, 1.0f) : 1.0f;
  return nullptr;
}
TesselErr SetColorServer(TesselContainer c, TesselContainer server, const float* matrix,
                         uint8_t flag) {
  BASE("Port", "SetColorServer", GrafonPortServerProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, server, matrix, flag);
  if (p->traced) p->Record("SetColorServer", {},
            ObjectText(server) + (matrix ? " matrix " : " none ") + std::to_string(flag));
  ReleasePaint(p->state.paint);
  p->state.paint = PaintOfServer(*p, server, matrix);
  SetPatternInks(*p, server, p->state.paint);
  return nullptr;
}
TesselErr SetAlphaServer(TesselContainer c, TesselContainer server, const float* matrix,
                         uint8_t flag) {
  BASE("Port", "SetAlphaServer", GrafonPortServerProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, server, matrix, flag);
  if (p->traced) p->Record("SetAlphaServer", {},
            ObjectText(server) + (matrix ? " matrix " : " none ") + std::to_string(flag));
  ReleasePaint(p->state.alphaPaint);
  p->state.pendingMask = PendingMask{};
  if (GrafonTestSoftMaskRecord(server)) {
    PendingMask& pending = p->state.pendingMask;
    pending.server = server;
    pending.hasMatrix = matrix != nullptr;
    if (matrix) std::copy_n(matrix, 6, pending.matrix);
    std::copy_n(ObjectOf(c)->D().portMatrix, 6, pending.portMatrix);
  } else if (server) {
    p->state.alphaPaint = PaintOfServer(*p, server, matrix, true);
  }
  return nullptr;
}
TesselErr RemoveAlphaServer(TesselContainer c) {
  BASE("Port", "RemoveAlphaServer", GrafonPortProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c);
  p->Record("RemoveAlphaServer");
  ReleasePaint(p->state.alphaPaint);
  p->state.pendingMask = PendingMask{};
  return nullptr;
}
TesselErr GSave(TesselContainer c) {
  BASE("Port", "GSave", GrafonPortProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c);
  p->Record("GSave");
  if (TesselErr error = base ? base(c) : nullptr) return error;
  cairo_save(p->cr);
  State saved = p->state;
  saved.paint = CopyPaint(p->state.paint);
  saved.alphaPaint = CopyPaint(p->state.alphaPaint);
  p->states.push_back(saved);
  return nullptr;
}
TesselErr GRestore(TesselContainer c) {
  BASE("Port", "GRestore", GrafonPortProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c);
  p->Record("GRestore");
  if (p->states.empty()) return NewError("GRestore without GSave", 41);
  if (TesselErr error = base ? base(c) : nullptr) return error;
  cairo_restore(p->cr);
  ReleasePaint(p->state.paint);
  ReleasePaint(p->state.alphaPaint);
  p->state = p->states.back();
  p->states.pop_back();
  ApplyMatrix(*p);
  return nullptr;
}
void Multiply(float* c, const float* m) {
  const float r[6] = {m[0] * c[0] + m[1] * c[2],        m[0] * c[1] + m[1] * c[3],
                      m[2] * c[0] + m[3] * c[2],        m[2] * c[1] + m[3] * c[3],
                      m[4] * c[0] + m[5] * c[2] + c[4], m[4] * c[1] + m[5] * c[3] + c[5]};
  std::memcpy(c, r, sizeof r);
}
TesselErr Concat(TesselContainer c, const float* m) {
  BASE("Port", "Concat", GrafonPortMatrixProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, m);
  if (!m) return NewError("no matrix", 42);
  p->Record("Concat", {m[0], m[1], m[2], m[3], m[4], m[5]});
  Multiply(ObjectOf(c)->D().portMatrix, m);
  ApplyMatrix(*p);
  return nullptr;
}
TesselErr Scale(TesselContainer c, float sx, float sy) {
  BASE("Port", "Scale", GrafonPortScaleProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, sx, sy);
  p->Record("Scale", {sx, sy});
  const float m[6] = {sx, 0, 0, sy, 0, 0};
  Multiply(ObjectOf(c)->D().portMatrix, m);
  ApplyMatrix(*p);
  return nullptr;
}
TesselErr SetMatrix(TesselContainer c, const float* m) {
  BASE("GStatePort", "SetMatrix", GrafonPortMatrixProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, m);
  if (!m) return NewError("no matrix", 42);
  p->Record("SetMatrix", {m[0], m[1], m[2], m[3], m[4], m[5]});
  std::memcpy(ObjectOf(c)->D().portMatrix, m, 6 * sizeof(float));
  ApplyMatrix(*p);
  return nullptr;
}
TesselErr GetVKTMatrix(TesselContainer c, float* m) {
  BASE("GStatePort", "GetVKTMatrix", GrafonGStatePortGetMatrixProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, m);
  p->Record("GetVKTMatrix");
  if (!m) return NewError("no matrix", 42);
  std::memcpy(m, ObjectOf(c)->D().portMatrix, 6 * sizeof(float));
  return nullptr;
}
TesselErr StartTransparencyGroup(TesselContainer c, const float* bounds, TesselContainer space,
                                 uint8_t isolated, uint8_t knockout) {
  BASE("Port", "StartTransparencyGroup", GrafonPortStartTransparencyGroupProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, bounds, space, isolated, knockout);
  if (!bounds) return NewError("no group bounds", 44);
  if (p->traced) p->Record("StartTransparencyGroup", {bounds[0], bounds[1], bounds[2], bounds[3]},
            ObjectText(space) + " " + std::to_string(isolated) + " " + std::to_string(knockout));
  // The group is composed with the alpha, soft mask and blend mode in force when it opened;
  // inside it starts opaque, unmasked and normal.
  SettleAlpha(*p);
  Group group;
  group.alpha = p->state.alpha;
  group.blend = p->state.blend;
  group.mask = p->state.alphaPaint;
  group.knockout = knockout != 0;
  p->state.alphaPaint = Paint{};
  p->groups.push_back(group);
  p->state.alpha = 1;
  p->state.blend = 0;
  PushGroup(*p, p->groups.back(), bounds, isolated != 0);
  return nullptr;
}
TesselErr EndTransparencyGroup(TesselContainer c) {
  BASE("Port", "EndTransparencyGroup", GrafonPortProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c);
  p->Record("EndTransparencyGroup");
  if (p->groups.empty()) return NewError("no transparency group open", 45);
  Group group = p->groups.back();
  p->groups.pop_back();
  // A mask set inside the group and never painted with ends with it.
  p->state.pendingMask = PendingMask{};
  // The marks are done: their memory goes before the group's result is made.
  ReleaseGroupScratch(group);
  cairo_t* cr = p->cr;
  cairo_pattern_t* content = EndBackdropGroup(group, cairo_pop_group(cr));
  if (group.clipped) cairo_restore(cr);
  ReleaseGroupSurfaces(group);
  // Into a non-isolated group the result goes as a mark of its own, whose coverage it keeps (or,
  // in a knockout group over its backdrop, with which it replaces what lies there).
  const bool knockedOut = KnocksOut(*p);
  const bool tracked = TracksShape(*p) || knockedOut;
  const cairo_operator_t blend = !p->groups.empty() && p->groups.back().knockout
                                     ? CAIRO_OPERATOR_SOURCE
                                     : BlendOperator(group.blend);
  const cairo_operator_t op = tracked ? CAIRO_OPERATOR_OVER : blend;
  if (tracked) cairo_push_group(cr);
  if (group.mask.pattern && !p->singular) {
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
    cairo_set_source(cr, group.mask.pattern);
    cairo_paint_with_alpha(cr, group.alpha);
    cairo_pattern_t* mask = cairo_pop_group(cr);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_set_source(cr, content);
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, op);
    cairo_mask(cr, mask);
    cairo_restore(cr);
    cairo_pattern_destroy(mask);
  } else {
    cairo_save(cr);
    cairo_set_source(cr, content);
    cairo_set_operator(cr, op);
    cairo_paint_with_alpha(cr, group.alpha);
    cairo_restore(cr);
  }
  cairo_pattern_destroy(content);
  if (tracked) {
    cairo_pattern_t* mark = cairo_pop_group(cr);
    if (knockedOut)
      KnockOutMark(*p, mark, nullptr, BlendOperator(group.blend));
    else
      ComposeMark(*p, mark, blend);
    cairo_pattern_destroy(mark);
  }
  ReleasePaint(p->state.alphaPaint);
  p->state.alphaPaint = group.mask;
  p->state.alpha = group.alpha;
  p->state.blend = group.blend;
  return nullptr;
}
intptr_t PortOptions(TesselContainer c, int32_t verb, int32_t bits) {
  BASE("Port", "PortOptions", GrafonPortOptionsProc);
  Port* p = PortOf(c);
  if (!p) return base ? base(c, verb, bits) : 0;
  if (p->traced) p->Record("PortOptions", {}, std::to_string(verb) + " " + std::to_string(bits));
  return grafon::ApplyPortOptions(p->options, verb, bits);
}
int32_t GetPortType(TesselContainer c) {
  static const auto base =
      reinterpret_cast<GrafonPortGetPortTypeProc>(BaseProcFor("Port", "GetPortType"));
  // Raster ports are type 0.
  if (PortOf(c)) return 0;
  return base ? base(c) : -1;
}
TesselErr GetTesselError(TesselContainer c) {
  BASE("Port", "GetTesselError", GrafonPortGetTesselErrorProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c);
  TesselErr error = p->pending;
  p->pending = nullptr;
  return error;
}

// Members that only change what the rasteriser does not draw: recorded.
template <const char* Name>
TesselErr RecordReal(TesselContainer c, float value) {
  BASE("Port", Name, GrafonPortRealProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, value);
  p->Record(Name, {value});
  return nullptr;
}
template <const char* Name>
TesselErr RecordInt(TesselContainer c, int32_t value) {
  BASE("Port", Name, GrafonPortIntProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, value);
  p->Record(Name, {}, std::to_string(value));
  return nullptr;
}
template <const char* Name>
TesselErr RecordObject(TesselContainer c, TesselContainer object) {
  BASE("Port", Name, GrafonPortObjectProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, object);
  p->Record(Name, {}, ObjectText(object));
  // The colour options are kept as the GState ports keep them.
  if (std::strcmp(Name, "SetColorConvertOptions") == 0 && base) return base(c, object);
  return nullptr;
}
constexpr char kSetFlat[] = "SetFlat";
constexpr char kSetSmoothness[] = "SetSmoothness";
constexpr char kSetRenderIntent[] = "SetRenderIntent";
constexpr char kSetStrokeAdjust[] = "SetStrokeAdjust";
constexpr char kSetHalftone[] = "SetHalftone";
constexpr char kSetColorConvertOptions[] = "SetColorConvertOptions";
constexpr char kSetUnderColorRemoval[] = "SetUnderColorRemoval";
constexpr char kSetBlackGeneration[] = "SetBlackGeneration";
constexpr char kSetLinearizationFunction[] = "SetLinearizationFunction";

TesselErr SetBlendingMode(TesselContainer c, int32_t value) {
  BASE("Port", "SetBlendingMode", GrafonPortIntProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, value);
  if (p->traced) p->Record("SetBlendingMode", {}, std::to_string(value));
  p->state.blend = value >= 0 && value < 16 ? value : 0;
  return nullptr;
}
TesselErr SetOverPrint(TesselContainer c, int32_t value) {
  BASE("Port", "SetOverPrint", GrafonPortIntProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, value);
  if (p->traced) p->Record("SetOverPrint", {}, std::to_string(value));
  p->state.overprint = value != 0;
  return nullptr;
}
TesselErr SetOverPrintMode(TesselContainer c, int32_t value) {
  BASE("Port", "SetOverPrintMode", GrafonPortIntProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, value);
  if (p->traced) p->Record("SetOverPrintMode", {}, std::to_string(value));
  p->state.overprintMode = value;
  return nullptr;
}
TesselErr SetTransfer(TesselContainer c, TesselContainer f0, TesselContainer f1, TesselContainer f2,
                      TesselContainer f3) {
  BASE("Port", "SetTransfer", GrafonPortSetTransferProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, f0, f1, f2, f3);
  if (p->traced) p->Record("SetTransfer", {},
            ObjectText(f0) + " " + ObjectText(f1) + " " + ObjectText(f2) + " " + ObjectText(f3));
  return nullptr;
}
TesselErr BeginGroup(TesselContainer c, intptr_t name, TesselContainer dictionary) {
  BASE("Port", "BeginGroup", GrafonPortBeginGroupProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, name, dictionary);
  const char* text = name ? TesselStringAtomText(reinterpret_cast<TesselAtom>(name)) : nullptr;
  if (p->traced) p->Record("BeginGroup", {}, text ? text : "-");
  return nullptr;
}
TesselErr EndGroup(TesselContainer c, intptr_t name) {
  BASE("Port", "EndGroup", GrafonPortEndGroupProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, name);
  if (p->traced) p->Record("EndGroup", {}, std::to_string(name));
  return nullptr;
}
std::string MatrixText(const float* matrix) {
  if (!matrix) return "-";
  std::string s;
  for (int i = 0; i < 6; ++i) {
    if (i) s += ' ';
    s += std::to_string(matrix[i]);
  }
  return s;
}
// The text's outlines stand in for the current path while they are painted or clipped with;
// the path the content had built stays as it was. False when the outlines could not be had.
template <class Use>
bool WithTextPath(Port& p, TesselContainer text, const float* matrix, Use use) {
  cairo_path_t* kept = cairo_copy_path(p.cr);
  cairo_new_path(p.cr);
  const bool ok = AppendTextOutlines(p, text, matrix);
  if (ok) use();
  cairo_new_path(p.cr);
  if (kept->status == CAIRO_STATUS_SUCCESS) cairo_append_path(p.cr, kept);
  cairo_path_destroy(kept);
  return ok;
}
// Filled at pixel centres alone, the thin stems of small glyphs drop out; a hairline along the
// outline keeps them, as a device's dropout control does. Painting those pixels twice is harmless
// only for an opaque colour in Normal mode, so other paints go without it.
constexpr double kGlyphHairline = 0.25;
void FillGlyphs(Port& p) {
  PaintPath(p, true, false, false);
  const State& s = p.state;
  if (!s.paint.solid || s.alpha < 1 || s.blend != 0 || s.alphaPaint.pattern) return;
  cairo_save(p.cr);
  cairo_identity_matrix(p.cr);
  cairo_set_dash(p.cr, nullptr, 0, 0);
  cairo_set_line_join(p.cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(p.cr, kGlyphHairline);
  PaintPath(p, true, true, false);
  cairo_restore(p.cr);
}
TesselErr Show(TesselContainer c, TesselContainer text, int32_t mode, const float* matrix) {
  BASE("Port", "Show", GrafonPortShowProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, text, mode, matrix);
  if (p->traced) p->Record("Show", {}, std::to_string(mode) + " " + MatrixText(matrix));
  if (p->singular || !(mode & 3)) return nullptr;
  WithTextPath(*p, text, matrix, [&] {
    if (mode & 1) FillGlyphs(*p);
    if (mode & 2) StrokePath(*p);
  });
  return nullptr;
}
TesselErr TextClip(TesselContainer c, TesselContainer list, int32_t flags, const float* matrix) {
  BASE("Port", "TextClip", GrafonPortTextClipProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, list, flags, matrix);
  if (p->traced) p->Record("TextClip", {},
            ObjectText(list) + " " + std::to_string(flags) + " " + MatrixText(matrix));
  if (p->singular) return nullptr;
  // Glyphs the engine cannot give leave the clip as it was rather than hiding the page.
  WithTextPath(*p, list, matrix, [&] {
    if (flags & 1) FillGlyphs(*p);
    if (flags & 2) StrokePath(*p);
    cairo_set_fill_rule(p->cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip_preserve(p->cr);
  });
  return nullptr;
}

// ---- Raster-port interface ----

using EraseProc = TesselErr (*)(TesselContainer port);
TesselErr Erase(TesselContainer c) {
  BASE("GrafonRasterPortInterface", "Erase", EraseProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c);
  p->Record("Erase");
  if (TesselErr error = base ? base(c) : nullptr) return error;
  // Composites go back to nothing painted, other ports to white paper.
  cairo_save(p->cr);
  cairo_reset_clip(p->cr);
  if (p->kind == PortKind::Composite) {
    cairo_set_operator(p->cr, CAIRO_OPERATOR_CLEAR);
  } else {
    cairo_set_source_rgb(p->cr, 1, 1, 1);
  }
  cairo_paint(p->cr);
  cairo_restore(p->cr);
  return nullptr;
}
// The current path drawn unantialiased, as Stroke and Fill would draw it, into a mask of the
// rectangle's own; a hit is any pixel marked.
enum class HitKind { Stroke, Fill, EOFill };
bool PathMarksRect(Port& p, const int16_t* rect, HitKind kind) {
  const int w = rect[2] - rect[0], h = rect[3] - rect[1];
  if (p.singular || w <= 0 || h <= 0) return false;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(mask);
  cairo_path_t* path = cairo_copy_path(p.cr);
  cairo_matrix_t m, shift;
  cairo_get_matrix(p.cr, &m);
  cairo_matrix_init_translate(&shift, p.pixels->x0 - rect[0], p.pixels->y0 - rect[1]);
  cairo_matrix_multiply(&m, &m, &shift);
  cairo_set_matrix(cr, &m);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  if (path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr, path);
  cairo_path_destroy(path);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  if (kind == HitKind::Stroke) {
    cairo_set_line_cap(cr, cairo_get_line_cap(p.cr));
    cairo_set_line_join(cr, cairo_get_line_join(p.cr));
    cairo_set_miter_limit(cr, cairo_get_miter_limit(p.cr));
    const int dashes = cairo_get_dash_count(p.cr);
    std::vector<double> dash(static_cast<size_t>(dashes));
    double offset = 0;
    cairo_get_dash(p.cr, dash.data(), &offset);
    cairo_set_dash(cr, dash.data(), dashes, offset);
    const double width = cairo_get_line_width(p.cr);
    // A zero width is one device pixel, as Stroke draws it.
    if (width <= 0) {
      cairo_identity_matrix(cr);
      cairo_set_line_width(cr, 1);
    } else {
      cairo_set_line_width(cr, width);
    }
    cairo_stroke(cr);
  } else {
    cairo_set_fill_rule(
        cr, kind == HitKind::EOFill ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(mask);
  bool marked = false;
  const uint8_t* data = cairo_image_surface_get_data(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  for (int y = 0; data && y < h && !marked; ++y)
    for (int x = 0; x < w && !marked; ++x) marked = data[static_cast<int64_t>(y) * stride + x] != 0;
  cairo_surface_destroy(mask);
  return marked;
}
template <HitKind Kind>
TesselErr InPaint(TesselContainer c, const int16_t* rect, uint8_t* hit) {
  BASE("GrafonRasterPortInterface",
       Kind == HitKind::Stroke ? "InStroke"
       : Kind == HitKind::Fill ? "InFill"
                               : "InEOFill",
       GrafonRasterPortHitProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, rect, hit);
  if (!rect || !hit) return NewError("no rectangle", 46);
  *hit = PathMarksRect(*p, rect, Kind) ? 1 : 0;
  return nullptr;
}
using SourceCopyProc = TesselErr (*)(TesselContainer port, uint8_t flag);
// Copies the colour paint through the current path: drawn as a fill.
TesselErr SourceCopy(TesselContainer c, uint8_t flag) {
  BASE("GrafonRasterPortInterface", "SourceCopy", SourceCopyProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c, flag);
  if (p->traced) p->Record("SourceCopy", {}, std::to_string(flag));
  PaintPath(*p, true, false, false);
  return nullptr;
}
// Window painting brackets: recorded.
template <bool Start>
TesselErr Painting(TesselContainer c) {
  BASE("GrafonRasterPortInterface", Start ? "StartPainting" : "EndPainting", EraseProc);
  Port* p = PortOf(c);
  if (!p) PASS_ON(c);
  p->Record(Start ? "StartPainting" : "EndPainting");
  return nullptr;
}
using IsRasterProc = uint8_t (*)(TesselContainer port);
uint8_t IsRasterPort(TesselContainer c) {
  static const auto base =
      reinterpret_cast<IsRasterProc>(BaseProcFor("GrafonRasterPortInterface", "IsRasterPort"));
  if (PortOf(c)) return 1;
  return base ? base(c) : 0;
}

#define M(set, member, proc) \
  { set, member, reinterpret_cast<void*>(&proc) }
const ProcEntry kDrawProcs[] = {
    M("Port", "NewPath", NewPath),
    M("Port", "ClosePath", ClosePath),
    M("Port", "MoveTo", MoveTo),
    M("Port", "LineTo", LineTo),
    M("Port", "CurveTo", CurveTo),
    M("Port", "CurveToV", CurveToV),
    M("Port", "Rect", Rect),
    M("Port", "Clip", ClipProc<false>),
    M("Port", "EOClip", ClipProc<true>),
    M("Port", "Fill", FillProc<false>),
    M("Port", "EOFill", FillProc<true>),
    M("Port", "Stroke", Stroke),
    M("Port", "ShadingFill", ShadingFill),
    M("Port", "SetLineWidth", SetLineWidth),
    M("Port", "SetMiterLimit", SetMiterLimit),
    M("Port", "SetLineCap", SetLineCap),
    M("Port", "SetLineJoin", SetLineJoin),
    M("Port", "SetLineDash", SetLineDash),
    M("Port", "SetAlpha", SetAlpha),
    M("Port", "SetColorServer", SetColorServer),
    M("Port", "SetAlphaServer", SetAlphaServer),
    M("Port", "RemoveAlphaServer", RemoveAlphaServer),
    M("Port", "GSave", GSave),
    M("Port", "GRestore", GRestore),
    M("Port", "Concat", Concat),
    M("Port", "Scale", Scale),
    M("Port", "StartTransparencyGroup", StartTransparencyGroup),
    M("Port", "EndTransparencyGroup", EndTransparencyGroup),
    M("Port", "PortOptions", PortOptions),
    M("Port", "GetPortType", GetPortType),
    M("Port", "GetTesselError", GetTesselError),
    M("Port", "SetFlat", RecordReal<kSetFlat>),
    M("Port", "SetSmoothness", RecordReal<kSetSmoothness>),
    M("Port", "SetRenderIntent", RecordInt<kSetRenderIntent>),
    M("Port", "SetOverPrintMode", SetOverPrintMode),
    M("Port", "SetStrokeAdjust", RecordInt<kSetStrokeAdjust>),
    M("Port", "SetOverPrint", SetOverPrint),
    M("Port", "SetBlendingMode", SetBlendingMode),
    M("Port", "SetHalftone", RecordObject<kSetHalftone>),
    M("Port", "SetUnderColorRemoval", RecordObject<kSetUnderColorRemoval>),
    M("Port", "SetBlackGeneration", RecordObject<kSetBlackGeneration>),
    M("Port", "SetLinearizationFunction", RecordObject<kSetLinearizationFunction>),
    M("Port", "SetColorConvertOptions", RecordObject<kSetColorConvertOptions>),
    M("Port", "SetTransfer", SetTransfer),
    M("Port", "BeginGroup", BeginGroup),
    M("Port", "EndGroup", EndGroup),
    M("Port", "Show", Show),
    M("Port", "TextClip", TextClip),
    M("GStatePort", "SetMatrix", SetMatrix),
    M("GStatePort", "GetVKTMatrix", GetVKTMatrix),
    M("GrafonRasterPortInterface", "Erase", Erase),
    M("GrafonRasterPortInterface", "SourceCopy", SourceCopy),
    M("GrafonRasterPortInterface", "IsRasterPort", IsRasterPort),
    M("GrafonRasterPortInterface", "InStroke", InPaint<HitKind::Stroke>),
    M("GrafonRasterPortInterface", "InFill", InPaint<HitKind::Fill>),
    M("GrafonRasterPortInterface", "InEOFill", InPaint<HitKind::EOFill>),
    M("GrafonRasterPortInterface", "StartPainting", Painting<true>),
    M("GrafonRasterPortInterface", "EndPainting", Painting<false>),
};
#undef M

}  // namespace
}  // namespace raster

void* RasterProcFor(const char* interfaceName, const char* member) {
  static const ProcIndex index = [] {
    size_t makerCount = 0;
    const ProcEntry* makers = raster::MakerTable(&makerCount);
    return ProcIndex{
        {makers, makerCount},
        {raster::kDrawProcs, sizeof raster::kDrawProcs / sizeof raster::kDrawProcs[0]}};
  }();
  return index.Find(interfaceName, member);
}

}  // namespace grafon

const char* GrafonRasterPortTrace(TesselContainer port) {
  grafon::raster::Port* p = grafon::raster::PortOf(port);
  return p ? p->trace.c_str() : "";
}

void GrafonRasterPortClearTrace(TesselContainer port) {
  if (grafon::raster::Port* p = grafon::raster::PortOf(port)) p->trace.clear();
}

bool GrafonRasterPortFlush(TesselContainer port) {
  grafon::raster::Port* p = grafon::raster::PortOf(port);
  if (!p) return false;
  p->WriteBack();
  return true;
}

bool GrafonRasterPortPixel(TesselContainer port, int32_t x, int32_t y, uint8_t* rgba) {
  grafon::raster::Port* p = grafon::raster::PortOf(port);
  if (!p || !rgba) return false;
  const grafon::raster::Pixels& px = *p->pixels;
  x -= px.x0;
  y -= px.y0;
  if (x < 0 || y < 0 || x >= px.width || y >= px.height) return false;
  cairo_surface_flush(px.surface);
  const auto* row = reinterpret_cast<const uint32_t*>(
      cairo_image_surface_get_data(px.surface) +
      static_cast<int64_t>(y) * cairo_image_surface_get_stride(px.surface));
  const uint32_t v = row[x];
  rgba[0] = static_cast<uint8_t>(v >> 16);
  rgba[1] = static_cast<uint8_t>(v >> 8);
  rgba[2] = static_cast<uint8_t>(v);
  rgba[3] = p->kind == grafon::raster::PortKind::Composite ? static_cast<uint8_t>(v >> 24) : 255;
  return true;
}

std::string GrafonRasterPortLastTrace() { return grafon::raster::LastTrace(); }

int32_t GrafonAuditLiveRasterPorts() { return grafon::raster::LivePorts(); }
