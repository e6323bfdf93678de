// Path, clip and graphics-state operators of the print port: path operators are written at
// once; state operators only when the value differs from what the print graphics state says is
// in force, or when that state is unknown inside a procedure.
#include <cmath>
#include <cstring>

#include "frame/binder/tessel_catalogue.h"
#include "platform/grafon/grafon_ports.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_atoms.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Widens a box of left, bottom, right and top to take in a point. An empty box is stored inverted,
// as 1e30, 1e30, -1e30, -1e30, so the first point sets all four sides: (3, 4) gives 3, 4, 3, 4.
// When one operand is not a number, fmin and fmax return the other, so such a coordinate leaves
// the box alone.
void Grow(float* box, float x, float y) {
  box[0] = std::fmin(box[0], x);
  box[1] = std::fmin(box[1], y);
  box[2] = std::fmax(box[2], x);
  box[3] = std::fmax(box[3], y);
}

// The box of the four corners mapped through m; an empty box stays empty.
void MapBox(float* box, const double* m) {
  // An empty box must not be mapped. Its corners at plus and minus 1e30 would be sorted into a box
  // that covers everything, and an empty path or clip would become an endless one.
  if (box[0] > box[2] || box[1] > box[3]) return;
  const float corners[4][2] = {
      {box[0], box[1]}, {box[2], box[1]}, {box[0], box[3]}, {box[2], box[3]}};
  // All four corners are needed because a rotation can make any of them the outermost. The result
  // is upright again and may be larger than the shape: the unit square turned by 45 degrees gives
  // about -0.71, 0, 0.71, 1.41.
  float out[4] = {1e30f, 1e30f, -1e30f, -1e30f};
  for (const auto& c : corners)
    Grow(out, static_cast<float>(m[0] * c[0] + m[2] * c[1] + m[4]),
         static_cast<float>(m[1] * c[0] + m[3] * c[1] + m[5]));
  std::memcpy(box, out, sizeof out);
}

// Both coordinates are copied first, because p[0] is overwritten before the second line needs the
// old x.
void MapPoint(float* p, const double* m) {
  const double x = p[0], y = p[1];
  p[0] = static_cast<float>(m[0] * x + m[2] * y + m[4]);
  p[1] = static_cast<float>(m[1] * x + m[3] * y + m[5]);
}

// Value 1 and any unlisted number give the relative intent. The value -1 does not get here, since
// PSEmitRenderingIntent returns on it.
const char* IntentName(int32_t intent) {
  switch (intent) {
    case 0:
      return "Perceptual";
    case 2:
      return "Saturation";
    case 3:
      return "AbsoluteColorimetric";
    default:
      return "RelativeColorimetric";
  }
}

// Errors are noted and not raised, so a failure in the graphics-state port does not stop DoGSave
// or DoGRestore halfway and leave the stream and the stack at different depths.
void NoteGStatePortError(TesselErr error) {
  if (error) TesselErrorNote(error);
}

}  // namespace

// ---- Path construction ----

TesselErr PDPSPrintPortImpl::NewPath() {
  // Empties the record of the path along with the path itself. The box becomes the inverted one
  // that Grow expects, and the old coordinates may stay because hasCurrentPoint is 0. Clip box and
  // transformation are not part of the path and keep their values.
  Keep(
      [&] {
        printf(stream, "n\n");
        PrintGStateRec& g = *gstate.get();
        g.hasCurrentPoint = 0;
        const float empty[4] = {1e30f, 1e30f, -1e30f, -1e30f};
        std::memcpy(g.pathBox, empty, sizeof empty);
        g.segmentCount = 0;
        g.lastSegment = kPSPathNew;
      },
      false);
  return nullptr;
}

// The point is not added to pathBox, because a move alone marks nothing; DoLineTo adds it when a
// line starts there. It is also kept as the subpath's start, to which ClosePath returns.
void PDPSPrintPortImpl::DoMoveTo(float x, float y) {
  printf(stream, "%F %F m\n", static_cast<double>(x), static_cast<double>(y));
  PrintGStateRec& g = *gstate.get();
  g.currentPoint[0] = g.subpathStart[0] = x;
  g.currentPoint[1] = g.subpathStart[1] = y;
  g.hasCurrentPoint = 1;
  // Moves in a row count once, since each replaces the one before. After NewPath, move, move, line
  // gives the counts 1, 1, 2.
  if (g.lastSegment != kPSPathMove) ++g.segmentCount;
  g.lastSegment = kPSPathMove;
}

TesselErr PDPSPrintPortImpl::MoveTo(float x, float y) {
  Keep([&] { DoMoveTo(x, y); }, false);
  return nullptr;
}

TesselErr PDPSPrintPortImpl::MoveToPoint(const float* p) { return MoveTo(p[0], p[1]); }

// Writes an absolute move: from a current point of (10, 20), an offset of (5, -3) becomes a move
// to (15, 17).
TesselErr PDPSPrintPortImpl::RMoveTo(float dx, float dy) {
  float x = 0, y = 0;
  bool have = false;
  if (DropsSegment()) return nullptr;  // dropped, as LineTo drops it
  // The point is read in a Keep of its own, and MoveTo, which uses Keep too, is called after it
  // has ended. The flag have shows that the body ran to its end; otherwise x and y would be zeros
  // and not a position.
  Keep([&] {
    x = gstate->currentPoint[0] + dx;
    y = gstate->currentPoint[1] + dy;
    have = true;
  });
  return have ? MoveTo(x, y) : nullptr;
}

TesselErr PDPSPrintPortImpl::RMoveToPoint(const float* p) { return RMoveTo(p[0], p[1]); }

// The caller must have a current point, which LineTo checks before it gets here.
void PDPSPrintPortImpl::DoLineTo(float x, float y) {
  PrintGStateRec& g = *gstate.get();
  // Raised before anything is printed, so no line operator without a start reaches the stream.
  if (!g.hasCurrentPoint) ASRaise(kPSErrTooFewOperands);
  printf(stream, "%F %F l\n", static_cast<double>(x), static_cast<double>(y));
  // Both ends go into the box, the start because DoMoveTo left it out. This has to happen before
  // currentPoint is overwritten: a move to (0, 0) and a line to (10, 5) give the box 0, 0, 10, 5.
  Grow(g.pathBox, x, y);
  Grow(g.pathBox, g.currentPoint[0], g.currentPoint[1]);
  g.lastSegment = kPSPathLine;
  ++g.segmentCount;
  g.currentPoint[0] = x;
  g.currentPoint[1] = y;
}

// A segment with no current point is content that drew before any moveto: it is dropped, as
// readers of such pages drop it, rather than stopping the job after the page.
TesselErr PDPSPrintPortImpl::LineTo(float x, float y) {
  if (DropsSegment()) return nullptr;
  Keep([&] { DoLineTo(x, y); });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::LineToPoint(const float* p) { return LineTo(p[0], p[1]); }

// Like DoLineTo, it tests for the current point before it prints, and it leaves the curve's end as
// the new current point.
void PDPSPrintPortImpl::DoCurveTo(float x1, float y1, float x2, float y2, float x3, float y3) {
  PrintGStateRec& g = *gstate.get();
  if (!g.hasCurrentPoint) ASRaise(kPSErrTooFewOperands);
  printf(stream, "%F %F %F %F %F %F c\n", static_cast<double>(x1), static_cast<double>(y1),
         static_cast<double>(x2), static_cast<double>(y2), static_cast<double>(x3),
         static_cast<double>(y3));
  // The control points are added in place of the curve's true extremes. A Bezier curve touches its
  // inner control points only in special cases, so the box can be larger than what is drawn.
  Grow(g.pathBox, x1, y1);
  Grow(g.pathBox, x2, y2);
  Grow(g.pathBox, x3, y3);
  g.lastSegment = kPSPathCurve;
  ++g.segmentCount;
  g.currentPoint[0] = x3;
  g.currentPoint[1] = y3;
}

TesselErr PDPSPrintPortImpl::CurveTo(float x1, float y1, float x2, float y2, float x3,
                                     float y3) {
  if (DropsSegment()) return nullptr;  // dropped, as LineTo drops it
  Keep([&] { DoCurveTo(x1, y1, x2, y2, x3, y3); });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::CurveToPoints(const float* p1, const float* p2, const float* p3) {
  return CurveTo(p1[0], p1[1], p2[0], p2[1], p3[0], p3[1]);
}

// The current point serves as the first control point, and the segment is written as a full curve.
// At (0, 0), the arguments 5, 10, 10, 0 become the curve 0 0 5 10 10 0. As in RMoveTo, have guards
// against using a point that was not read.
TesselErr PDPSPrintPortImpl::CurveToV(float x2, float y2, float x3, float y3) {
  float x1 = 0, y1 = 0;
  bool have = false;
  if (DropsSegment()) return nullptr;  // dropped, as LineTo drops it
  Keep([&] {
    x1 = gstate->currentPoint[0];
    y1 = gstate->currentPoint[1];
    have = true;
  });
  return have ? CurveTo(x1, y1, x2, y2, x3, y3) : nullptr;
}

TesselErr PDPSPrintPortImpl::CurveToVPoints(const float* p2, const float* p3) {
  return CurveToV(p2[0], p2[1], p3[0], p3[1]);
}

// Closing moves the current point back to the start of the subpath, and the record has to follow,
// because RMoveTo and CurveToV calculate from it.
TesselErr PDPSPrintPortImpl::ClosePath() {
  Keep([&] {
    printf(stream, "h\n");
    gstate->currentPoint[0] = gstate->subpathStart[0];
    gstate->currentPoint[1] = gstate->subpathStart[1];
  });
  return nullptr;
}

// Takes two opposite corners, but the operator wants a corner and a size: 10, 20, 110, 70 is
// written as 10 20 100 50. If x1 lies left of x0 the width is negative.
TesselErr PDPSPrintPortImpl::Rect(float x0, float y0, float x1, float y1) {
  Keep([&] {
    printf(stream, "%F %F %F %F re\n", static_cast<double>(x0), static_cast<double>(y0),
           static_cast<double>(x1 - x0), static_cast<double>(y1 - y0));
    PrintGStateRec& g = *gstate.get();
    // Two corners are enough because the sides are parallel to the axes, and Grow sorts them
    // whichever way round they come.
    Grow(g.pathBox, x0, y0);
    Grow(g.pathBox, x1, y1);
    // The rectangle operator leaves the current point at its first corner, so segments that follow
    // start from there.
    g.currentPoint[0] = g.subpathStart[0] = x0;
    g.currentPoint[1] = g.subpathStart[1] = y0;
    g.hasCurrentPoint = 1;
  });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::RectRecord(const float* r) { return Rect(r[0], r[1], r[2], r[3]); }

// ---- Clipping and groups ----

void PDPSPrintPortImpl::DoClip(const char* op) {
  // The operator is passed as the format string itself, so it must not contain a percent sign.
  printf(stream, op);
  PrintGStateRec& g = *gstate.get();
  // Intersects the clip box with the path's: clip 0, 0, 100, 100 and path 50, -10, 200, 40 give
  // 50, 0, 100, 40. With an empty path the result is inverted, which MapBox treats as empty. The
  // path's own box stays as it is until NewPath.
  g.clipBox[0] = std::fmax(g.clipBox[0], g.pathBox[0]);
  g.clipBox[1] = std::fmax(g.clipBox[1], g.pathBox[1]);
  g.clipBox[2] = std::fmin(g.clipBox[2], g.pathBox[2]);
  g.clipBox[3] = std::fmin(g.clipBox[3], g.pathBox[3]);
}

TesselErr PDPSPrintPortImpl::Clip() {
  Keep([&] { DoClip("W\n"); });
  return nullptr;
}

// The fill rule changes which points inside the path are kept but not the path's bounds, so the
// box is handled as for Clip.
TesselErr PDPSPrintPortImpl::EOClip() {
  Keep([&] { DoClip("eoclip\n"); });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::StrokePathClip() {
  Keep([&] { DoClip("strokepath W\n"); });
  return nullptr;
}

// Transparency reaches the port already flattened.
TesselErr PDPSPrintPortImpl::StartTransparencyGroup(const float*, TesselContainer, uint8_t,
                                                    uint8_t) {
  return nullptr;
}
TesselErr PDPSPrintPortImpl::EndTransparencyGroup() { return nullptr; }

// Removing the server is setting an empty one. SetAlphaServer therefore has to accept an empty
// holder and a null matrix.
TesselErr PDPSPrintPortImpl::RemoveAlphaServer() {
  return SetAlphaServer(CTesselContainerRef(), nullptr, 0);
}

namespace {
// Compares the atom's text; a null name or an atom without text is not a match.
bool IsInvolvedInTransparency(TesselAtom name) {
  const char* text = name ? TesselStringAtomText(name) : nullptr;
  return text && std::strcmp(text, "InvolvedInTransparency") == 0;
}
}  // namespace

// The test is the same as in EndGroup and has to stay so. If one of them accepted a name that the
// other refused, a save would be left without its restore, or a restore without its save.
TesselErr PDPSPrintPortImpl::BeginGroup(TesselAtom name) {
  if (!Params().bracketTransparencyGroups || !IsInvolvedInTransparency(name)) return nullptr;
  GSave();
  ++groupDepth;
  return nullptr;
}

// Closes the save made by BeginGroup, so calls must come in pairs; groupDepth counts the brackets
// still open.
TesselErr PDPSPrintPortImpl::EndGroup(TesselAtom name) {
  if (!Params().bracketTransparencyGroups || !IsInvolvedInTransparency(name)) return nullptr;
  GRestore();
  --groupDepth;
  return nullptr;
}

// ---- Save and restore ----

void PDPSPrintPortImpl::DoGSave() {
  // The graphics-state port is told of the save between the operator and the line's end, so that
  // its own stack keeps step with this one.
  printf(stream, "q");
  if (!gstatePort.Empty())
    NoteGStatePortError(TesselSlot<GrafonPortProc>(gstatePort.PortProcs(),
                                                   GrafonPortMethod::GSave)(gstatePort.Get()));
  printf(stream, "\n");
  // The copy goes on top and becomes the current record, so later changes leave the saved one
  // untouched. Setters compare with the copy at once, which is right because a save changes no
  // value in the printer.
  PrintGStatePtr copy(new PrintGStateRec(*gstate.get()));
  gstack->Push(copy);
  gstate = gstack->Top();
}

TesselErr PDPSPrintPortImpl::GSave() {
  Keep([&] { DoGSave(); });
  return nullptr;
}

// The initial state stays: a restore below it is refused before anything is written.
void PDPSPrintPortImpl::DoGRestore() {
  // Depth 1 means that only the initial record is left.
  if (gstack->Depth() <= 1) ASRaise(kPSErrInvalidRestore);
  printf(stream, "Q");
  if (!gstatePort.Empty())
    NoteGStatePortError(TesselSlot<GrafonPortProc>(gstatePort.PortProcs(),
                                                   GrafonPortMethod::GRestore)(gstatePort.Get()));
  printf(stream, "\n");
  // After the pop, gstate must be pointed at the new top, or setters would compare with values the
  // printer has just given up. With width 2 saved and 5 set inside, the record says 2 again, so
  // SetLineWidth(2) rightly writes nothing.
  gstack->Pop();
  gstate = gstack->Top();
}

TesselErr PDPSPrintPortImpl::GRestore() {
  // With an error pending nothing is written and the stack keeps its depth.
  if (realError != 0) return nullptr;
  Keep([&] { DoGRestore(); });
  return nullptr;
}

// ---- The current transformation ----

// CTM := m x CTM; the boxes and the current point move into the new user space.
void PDPSPrintPortImpl::ApplyMatrix(const float* m) {
  // The caller has already written the operator; this only brings the record into line with it.
  PrintGStateRec& g = *gstate.get();
  const double a = m[0], b = m[1], c = m[2], d = m[3], h = m[4], v = m[5];
  const double* old = nullptr;
  double ctm[6];
  // The old matrix is copied because the products below need its first values after g.ctm has been
  // overwritten.
  for (int i = 0; i < 6; ++i) ctm[i] = g.ctm[i];
  old = ctm;
  g.ctm[0] = static_cast<float>(a * old[0] + b * old[2]);
  g.ctm[1] = static_cast<float>(a * old[1] + b * old[3]);
  g.ctm[2] = static_cast<float>(c * old[0] + d * old[2]);
  g.ctm[3] = static_cast<float>(c * old[1] + d * old[3]);
  g.ctm[4] = static_cast<float>(h * old[0] + v * old[2] + old[4]);
  g.ctm[5] = static_cast<float>(h * old[1] + v * old[3] + old[5]);
  // A matrix without an inverse leaves boxes and points unmapped, since dividing by 0 would fill
  // them with infinities. Concat turns such matrices away beforehand.
  const double det = a * d - b * c;
  if (det == 0) return;
  // Points on the page stay where they are while the axes move, so their coordinates change by the
  // inverse. After Translate(10, 0) its fifth value is -10 and a current point of (15, 5) becomes
  // (5, 5); after Scale(2, 2) a point at (10, 10) becomes (5, 5).
  const double inverse[6] = {d / det, -b / det, -c / det, a / det, (c * v - d * h) / det,
                             (b * h - a * v) / det};
  MapBox(g.pathBox, inverse);
  MapBox(g.clipBox, inverse);
  // Without a current point the stored coordinates are leftovers and need no mapping.
  if (g.hasCurrentPoint) {
    MapPoint(g.currentPoint, inverse);
    MapPoint(g.subpathStart, inverse);
  }
}

TesselErr PDPSPrintPortImpl::Translate(float tx, float ty) {
  Keep([&] {
    if (tx == 0 && ty == 0) return;
    printf(stream, "%F %F translate\n", static_cast<double>(tx), static_cast<double>(ty));
    const float m[6] = {1, 0, 0, 1, tx, ty};
    ApplyMatrix(m);
  });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::Scale(float sx, float sy) {
  Keep([&] {
    if (sx == 1 && sy == 1) return;
    printf(stream, "%F %F scale\n", static_cast<double>(sx), static_cast<double>(sy));
    const float m[6] = {sx, 0, 0, sy, 0, 0};
    ApplyMatrix(m);
  });
  return nullptr;
}

// A null matrix and the identity write nothing.
TesselErr PDPSPrintPortImpl::Concat(const float* m) {
  Keep([&] {
    if (!m) return;
    const bool identity = m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 &&
                          m[5] == 0;
    // The products are equal when the matrix squeezes the plane onto a line, as 1, 2, 2, 4 does
    // with 1 x 4 = 2 x 2. It is refused before printing, because the printer could not invert it
    // afterwards.
    if (identity || m[0] * m[3] == m[1] * m[2]) return;
    printf(stream, "%F %F %F %F %F %F cm\n", static_cast<double>(m[0]), static_cast<double>(m[1]),
           static_cast<double>(m[2]), static_cast<double>(m[3]), static_cast<double>(m[4]),
           static_cast<double>(m[5]));
    ApplyMatrix(m);
  });
  return nullptr;
}

// PostScript's rotate takes degrees and is given them unchanged, while std::cos and std::sin need
// radians. At 90 degrees the matrix is close to 0, 1, -1, 0, which turns the x axis onto the old y
// axis.
TesselErr PDPSPrintPortImpl::Rotate(float degrees) {
  Keep([&] {
    if (degrees == 0) return;
    printf(stream, "%F rotate\n", static_cast<double>(degrees));
    const double r = degrees * 0.017453292519943295;
    const float c = static_cast<float>(std::cos(r)), s = static_cast<float>(std::sin(r));
    const float m[6] = {c, s, -s, c, 0, 0};
    ApplyMatrix(m);
  });
  return nullptr;
}

// ---- Line state ----

TesselErr PDPSPrintPortImpl::SetLineWidth(float width) {
  Keep([&] {
    PrintGStateRec& g = *gstate.get();
    // An equal value may be left out only while the record is known to match the printer. When the
    // state is unknown the operator is written even if the numbers agree.
    if (width == g.lineWidth && !g.Unknown()) return;
    printf(stream, "%F w\n", static_cast<double>(width));
    g.lineWidth = width;
  });
  return nullptr;
}

// Compares phase, count and each length with the record and writes the whole dash if any of them
// differs. A count of 0 is a solid line and needs no values.
TesselErr PDPSPrintPortImpl::SetLineDash(float phase, uint32_t count, const float* values) {
  Keep([&] {
    PrintGStateRec& g = *gstate.get();
    if (count > 0 && !values) ASRaise(kPSErrTooFewOperands);
    // The count test also protects the loop below: it runs only when count equals a dashCount
    // within kPSMaxDash, so it cannot read past the record's array.
    bool same = !g.Unknown() && phase == g.dashPhase && g.dashCount <= kPSMaxDash &&
                count == static_cast<uint32_t>(g.dashCount);
    for (uint32_t i = 0; same && i < count; ++i) same = values[i] == g.dash[i];
    if (same) return;
    printf(stream, "[");
    for (uint32_t i = 0; i < count; ++i) {
      printf(stream, "%F ", static_cast<double>(values[i]));
      // Every length is printed, but only as many as the record has room for are stored.
      if (i < kPSMaxDash) g.dash[i] = values[i];
    }
    printf(stream, "] %F d\n", static_cast<double>(phase));
    g.dashPhase = phase;
    // A longer dash is written whole; its count above the record's room marks it unknown.
    g.dashCount = count > static_cast<uint32_t>(kPSMaxDash) ? kPSMaxDash + 1
                                                            : static_cast<int32_t>(count);
  });
  return nullptr;
}

// The number is written as given, without a range check.
TesselErr PDPSPrintPortImpl::SetLineCap(int32_t cap) {
  Keep([&] {
    PrintGStateRec& g = *gstate.get();
    if (cap == g.lineCap && !g.Unknown()) return;
    printf(stream, "%d J\n", cap);
    g.lineCap = cap;
  });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::SetLineJoin(int32_t join) {
  Keep([&] {
    PrintGStateRec& g = *gstate.get();
    if (join == g.lineJoin && !g.Unknown()) return;
    printf(stream, "%d j\n", join);
    g.lineJoin = join;
  });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::SetMiterLimit(float limit) {
  Keep([&] {
    PrintGStateRec& g = *gstate.get();
    if (limit == g.miterLimit && !g.Unknown()) return;
    printf(stream, "%F M\n", static_cast<double>(limit));
    g.miterLimit = limit;
  });
  return nullptr;
}

// Reduced to 0 or 1 before the comparison, so that 1 and 5 both count as on and the second of them
// writes nothing.
TesselErr PDPSPrintPortImpl::SetStrokeAdjust(int32_t on) {
  Keep([&] {
    PrintGStateRec& g = *gstate.get();
    const uint8_t value = on ? 1 : 0;
    if (value == g.strokeAdjust && !g.Unknown()) return;
    printf(stream, "%s setSA\n", value ? "true" : "false");
    g.strokeAdjust = value;
  });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::SetFlat(float flatness) {
  Keep([&] {
    if (!Params().emitFlatness) return;
    // Written as a negated range so that a value that is not a number is refused too, since every
    // comparison with it is false. Both limits are allowed: 0.2 and 100 pass.
    if (!(flatness >= 0.2f && flatness <= 100.0f)) return;
    PrintGStateRec& g = *gstate.get();
    // Inside a rewritten procedure flatness is left out, whereas SetLineWidth writes its value
    // when the state is unknown.
    if (g.procedureRewrite || flatness == g.flatness) return;
    printf(stream, "%F setflat\n", static_cast<double>(flatness));
    g.flatness = flatness;
  });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::SetSmoothness(float smoothness) {
  Keep([&] {
    float value = smoothness;
    // Negative values and values that are not numbers become 0, and values above 1 become 1, so
    // the comparison and the output see a number from 0 to 1.
    if (!(value > 0)) value = 0;
    if (value >= 1) value = 1;
    // The setsmoothness operator exists only from language level 3; an older printer would stop on
    // it.
    if (level < 3) return;
    PrintGStateRec& g = *gstate.get();
    // An unknown state suppresses the operator here, the opposite of the line setters.
    if (g.Unknown() || value == g.smoothness) return;
    printf(stream, "%F setsmoothness\n", static_cast<double>(value));
    g.smoothness = value;
  });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::SetOverPrint(int32_t on) {
  Keep([&] {
    PrintGStateRec& g = *gstate.get();
    const int32_t value = on ? 1 : 0;
    // While the colour is locked the request is dropped altogether, and the record keeps its old
    // value.
    if (value == g.overprint || g.colorLocked) return;
    // Recorded even when plates are in use and no operator is written, so the record holds the
    // page's wish and not just what was printed.
    g.overprint = value;
    g.overprintGiven = 1;
    if (!plates) printf(stream, "%s setoverprint\n", value ? "true" : "false");
  });
  return nullptr;
}

void PSEmitRenderingIntent(int32_t intent, PDPSPrintPortImpl* port) {
  // Needs language level 2, and -1 stands for no intent given; in both cases the record is left
  // alone.
  if (port->level < 2 || intent == -1) return;
  PrintGStateRec& g = *port->gstate.get();
  // Compares with the intent last handled here, so repeated calls with one intent write it once.
  // With plates nothing is written, but the value is still recorded below.
  if (intent == g.writtenIntent) return;
  if (!port->plates)
    port->printf(port->stream, "/%a ri\n", ASAtomFromString(IntentName(intent)));
  g.writtenIntent = intent;
}
