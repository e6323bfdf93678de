// Path construction handlers and the path painter: segments go to the port as they are played,
// the state keeps the path's geometry, and one compiled path record is painted, clipped, culled
// or turned into a stroked line as a whole.
#include "imaging/machine/ip_path_ops.h"

#include <algorithm>
#include <cmath>

#include "frame/colour/colour_small.h"
#include "imaging/content/ip_operators.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "support/core/as_errors.h"

using ip_machine::CallPort;
using ip_machine::Drop;
using ip_machine::Note;
using ip_machine::PortOf;
using ip_paint::Drawing;
using ip_paint::Port;

namespace {

// A path arrives as one compiled record: a bounding box, flags and a run of segments, each an
// operator index followed by its float operands. PaintPath checks the record, decides from flags,
// visibility and bounds what has to be done, tries shortcuts for rectangles, and otherwise plays
// the segments through the construction handlers. Those handlers feed the port and the graphics
// state side by side, and the state's pathBounds later becomes the clip bounds. Playing moves the
// operand cursor, so the painter sets it past its own operand at the end.
constexpr ASErrorCode kIPErrNoCurrentPoint = 0x2007000D;  // "Too few operands in path."
constexpr ASErrorCode kIPErrTextOutline = 0x20070016;
constexpr ASErrorCode kIPErrPath = 0x400A0001;
constexpr ASInt32 kIPStrokeLineOption = 0x400000;
// In user-space units: a plain filled rectangle no wider or no higher than this may be drawn as a
// stroked line.
constexpr float kIPThinRect = 3.0f;
constexpr float kIPClipMargin = 37.0f;
constexpr ASInt32 kIPClientPath = 3;

// Inverted on purpose: x1 < x0 is the test for "nothing yet", and min and max with the first point
// replace all sides.
const ASRealRect kEmptyBounds{1e30f, 1e30f, -1e30f, -1e30f};

// Needs a rectangle that already holds a point. On the empty one, x = 5 would set x1 to 5 and,
// because of the else, leave x0 at 1e30.
void Grow(ASRealRect& r, float x, float y) {
  if (x > r.x1)
    r.x1 = x;
  else if (x < r.x0)
    r.x0 = x;
  if (y > r.y1)
    r.y1 = y;
  else if (y < r.y0)
    r.y0 = y;
}

// Takes the move's point into the bounds before the first drawn segment.
void TakeInMovePoint(IEGStateRec& g) {
  // A move alone does not widen the bounds; its point counts once a segment is drawn from it, so a
  // trailing move leaves them as they were.
  if (g.lastSegment != kIESegMoveTo) return;
  const float x = g.currentPoint.h, y = g.currentPoint.v;
  if (g.pathBounds.x1 >= g.pathBounds.x0) {
    Grow(g.pathBounds, x, y);
  } else {
    g.pathBounds = {std::min(g.pathBounds.x0, x), std::min(g.pathBounds.y0, y),
                    std::max(g.pathBounds.x1, x), std::max(g.pathBounds.y1, y)};
  }
}

void CurveState(IEGStateRec& g, const float* pts) {
  // Checked before the bounds are touched, so a curve without a starting point leaves the state as
  // it was.
  if (!g.currentPointDefined) ASRaise(kIPErrNoCurrentPoint);
  TakeInMovePoint(g);
  // A Bézier curve stays inside the hull of its control points, so taking in all three gives
  // bounds that contain it, though possibly larger than the curve itself.
  for (int i = 0; i < 3; ++i) {
    // The empty rectangle only takes a point through min and max.
    if (g.pathBounds.x1 < g.pathBounds.x0)
      g.pathBounds = {pts[2 * i], pts[2 * i + 1], pts[2 * i], pts[2 * i + 1]};
    else
      Grow(g.pathBounds, pts[2 * i], pts[2 * i + 1]);
  }
  g.currentPoint = {pts[4], pts[5]};
  g.lastSegment = kIESegCurve;
}

// The compiled path record at an offset of the current record chunk, checked against its chunk.
const IPPathHeader* PathRecord(IPMachine* m, ASUns32 offset, const ASUns8** segments,
                               const ASUns8** end) {
  IPChunk* chunk = m->current->chunks[2];
  if (!chunk || !chunk->bytes) ASRaise(kASErrBadParm);
  const ASUns64 count = chunk->bytes->count;
  // The sum is made in 64 bits so that an offset near the top of the 32-bit range cannot wrap
  // round and pass the test.
  if (static_cast<ASUns64>(offset) + sizeof(IPPathHeader) > count) ASRaise(kASErrBadParm);
  const ASUns8* base = chunk->bytes->data + offset;
  const auto* header = reinterpret_cast<const IPPathHeader*>(base);
  // The length comes from the record itself, so it is tested against the chunk as well before the
  // segment range is handed out.
  const ASUns32 length = IPReadAt<ASUns32>(base + offsetof(IPPathHeader, segmentBytes));
  if (static_cast<ASUns64>(offset) + sizeof(IPPathHeader) + length > count) ASRaise(kASErrBadParm);
  *segments = base + sizeof(IPPathHeader);
  *end = *segments + length;
  return header;
}

// Walks the segments: calls visit(op, operands) for each.
template <class Visit>
void WalkSegments(const ASUns8* at, const ASUns8* end, Visit visit) {
  // A segment takes 2 bytes for the operator and 4 for each operand: a rectangle with four
  // operands takes 18. Fewer than two bytes left end the walk.
  while (at + 2 <= end) {
    const ASUns16 index = IPReadAt<ASUns16>(at);
    const IPOperatorRec* rec = IPOperatorAt(index);
    if (!rec) ASRaise(kASErrBadParm);
    const ASInt32 n = rec->signatureLength;
    if (at + 2 + 4 * n > end) ASRaise(kASErrBadParm);
    float v[6] = {};
    // At most six operands reach the visitor, but the step below still skips all that the
    // signature declares.
    for (ASInt32 i = 0; i < n && i < 6; ++i) v[i] = IPReadAt<float>(at + 2 + 4 * i);
    // A visitor that returns false ends the walk early without an error.
    if (!visit(static_cast<ASUns16>(rec->index), v)) return;
    at += 2 + 4 * n;
  }
}

// The bounding rectangle when the path is an axis-aligned rectangle.
bool RectangleTest(const ASUns8* at, const ASUns8* end, ASUns16 flags, ASRealRect* out) {
  ASUns16 kinds[7];
  float pts[7][4];
  int n = 0;
  bool ok = true;
  WalkSegments(at, end, [&](ASUns16 op, const float* v) {
    // Curves, or more than six segments, rule a rectangle out. The longest accepted form is a
    // move, four lines and a close.
    if (n >= 6 || (op != kIPOpm && op != kIPOpl && op != kIPOph && op != kIPOpre)) {
      ok = false;
      return false;
    }
    kinds[n] = op;
    for (int i = 0; i < 4; ++i) pts[n][i] = v[i];
    ++n;
    return true;
  });
  if (!ok || n == 0) return false;
  // Filling closes an open subpath by itself, so move and three lines are enough for a fill. A
  // path with just a clip flag needs its close or its fourth line spelled out.
  const bool impliedClose = (flags & (kIPPathClose | kIPPathFillNonZero | kIPPathFillEvenOdd)) != 0;
  if (kinds[0] == kIPOpre) {
    if (n > 2 || (n == 2 && kinds[1] != kIPOph)) return false;
    ASRealRect r;
    ASRealRectFromCorners(&r, pts[0][0], pts[0][1], pts[0][0] + pts[0][2], pts[0][1] + pts[0][3]);
    // Negative sizes are turned round: x 10, width -4 gives the span 6 to 10.
    ASRealRectNormalize(out, &r);
    return true;
  }
  if (kinds[0] != kIPOpm || n < 4) return false;
  for (int i = 1; i < 4; ++i)
    if (kinds[i] != kIPOpl) return false;
  ASRealPoint c[5];
  for (int i = 0; i < 4; ++i) c[i] = {pts[i][0], pts[i][1]};
  bool closed = false;
  // With four points the closing edge is implied; with five segments the last is a close or a line
  // back to the start; with six it is that line followed by a close.
  if (n == 4) {
    closed = impliedClose;
  } else if (n == 5) {
    if (kinds[4] == kIPOph)
      closed = true;
    else if (kinds[4] == kIPOpl)
      closed = pts[4][0] == c[0].h && pts[4][1] == c[0].v;
  } else if (n == 6) {
    closed = kinds[4] == kIPOpl && kinds[5] == kIPOph && pts[4][0] == c[0].h && pts[4][1] == c[0].v;
  }
  if (!closed) return false;
  // Edges alternate strictly between horizontal and vertical.
  c[4] = c[0];
  // The first edge fixes the pattern and the loop holds the others to it. For (0,0), (10,0),
  // (10,5), (0,5) it is horizontal, so edges 0 and 2 must keep v and edges 1 and 3 must keep h.
  bool horizontalFirst = c[0].v == c[1].v && c[0].h != c[1].h;
  for (int i = 0; i < 4; ++i) {
    const bool horizontal = (i % 2 == 0) == horizontalFirst;
    if (horizontal ? c[i].v != c[i + 1].v : c[i].h != c[i + 1].h) return false;
  }
  *out = {c[0].h, c[0].v, c[0].h, c[0].v};
  for (int i = 1; i < 4; ++i) {
    out->x0 = std::min(out->x0, c[i].h);
    out->y0 = std::min(out->y0, c[i].v);
    out->x1 = std::max(out->x1, c[i].h);
    out->y1 = std::max(out->y1, c[i].v);
  }
  return true;
}

bool AxisAligned(const ASUns8* at, const ASUns8* end) {
  bool ok = true;
  ASRealPoint cur{0, 0}, start{0, 0};
  WalkSegments(at, end, [&](ASUns16 op, const float* v) {
    if (op == kIPOpm || op == kIPOpre) {
      cur = start = {v[0], v[1]};
    } else if (op == kIPOpl) {
      // A line is slanted just when both coordinates change. The close below is tested in the same
      // way, since it draws an edge back to the start.
      if (v[0] != cur.h && v[1] != cur.v) ok = false;
      cur = {v[0], v[1]};
    } else if (op == kIPOph) {
      if (start.h != cur.h && start.v != cur.v) ok = false;
      cur = start;
    } else {
      // Curves end the test with false, even if their points happen to lie on one line.
      ok = false;
    }
    return ok;
  });
  return ok;
}

// True for black in any colour space, and for three-component RGB whose components are each 0 or 1
// within 0.001: (1, 0, 0.0005) passes, a mid grey of 0.5 does not.
bool PureColor(const IEColorRec& color) {
  ColorSpace* cs = ColorSpace::Of(color.colorSpace);
  if (!cs) return false;
  if (cs->IsBlackColor(color.components)) return true;
  if (cs->GrafonFamily() != kIEFamilyRGB || cs->NumComponents() != 3) return false;
  for (int i = 0; i < 3; ++i) {
    const float v = color.components[i];
    if (std::fabs(v) > 0.001f && std::fabs(v - 1.0f) > 0.001f) return false;
  }
  return true;
}

// The device-pixel scale of the port's view matrix; 0 when it cannot be had.
float PixelScale(const CTesselContainerRef& port) {
  CGrafonPortRef gstate;
  gstate.InitGStatePort(port);
  if (gstate.Empty() || !gstate.GStateProcs()) return 0;
  float m[6];
  if (TesselErr error = TesselSlot<GrafonGStatePortGetMatrixProc>(
          gstate.GStateProcs(), GrafonGStatePortMethod::GetVKTMatrix)(gstate.Get(), m)) {
    Drop(error);
    return 0;
  }
  // Takes the larger of the two sums of absolute values. A plain scale of 2 by 3 gives 3; a turn
  // by 45 degrees gives about 1.41 rather than 1.
  return std::max(std::fabs(m[0]) + std::fabs(m[1]), std::fabs(m[2]) + std::fabs(m[3]));
}

bool PixelRuleApplies(const IPMachine* m) {
  return !m->PrintMode() && m->drawing && (m->drawing->numberB & 0x2) != 0;
}

// The least width a line is drawn with on this port; width when no rule applies.
float MinimumWidth(const IPMachine* m, float width, bool* changed) {
  *changed = false;
  // In print mode, or without the drawing flag, widths stay as the content gave them.
  if (!PixelRuleApplies(m)) return width;
  const float s = PixelScale(m->drawing->port);
  if (s <= 0) return width;
  if (m->thinLines) {
    *changed = true;
    // One device pixel, whatever width was asked for.
    return 1.0f / s;
  }
  if (width * s >= 1.0f) return width;
  // The cap on widening. At scale 0.1 it is 0.4 / 0.6, about 0.67, well under the 10 units of a
  // whole pixel. Scales of 0.25 and up use 4, which also keeps the divisor above zero.
  const float limit = s < 0.25f ? 4.0f * s / (1.0f - 4.0f * s) : 4.0f;
  const float least = std::min(1.0f / s, limit);
  *changed = true;
  // Width 1 at scale 0.5 covers half a pixel: least is min(2, 4) = 2, so the line is drawn 2 units
  // wide, which is one pixel.
  return std::max(width, least);
}

// Reads pathBounds, so it must run after the segments are played and before ResetPath empties
// them. Each result feeds the next: user-space clip, device clip, then the part inside clipLimit
// that culling tests against.
void UpdateClipBounds(IPMachine* m) {
  IEGStateRec& g = *m->gstate.get();
  if (g.inPatternCell) {
    // Within a pattern cell the path's bounds replace the former clip bounds instead of narrowing
    // them.
    g.clipBounds = g.pathBounds;
  } else {
    ASRealRectIntersectWith(&g.clipBounds, &g.pathBounds);
  }
  ASRealMatrixTransformRect(&g.deviceClipBounds, &g.clipBounds, &g.ctm);
  g.visibleBounds = g.deviceClipBounds;
  ASRealRectIntersectWith(&g.visibleBounds, &m->clipLimit);
}

void ResetPath(IEGStateRec& g) {
  g.lastSegment = kIESegNone;
  g.pathBounds = kEmptyBounds;
  // The old point stays in currentPoint; this flag is what makes a following line or curve raise
  // an error instead of starting from it.
  g.currentPointDefined = 0;
}

bool IsIdentity(const ASRealMatrix& m) {
  return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.h == 0 && m.v == 0;
}

// Plays the record's construction operators through their handlers.
void PlaySegments(IPMachine* m, const ASUns8* at, const ASUns8* end) {
  while (at + 2 <= end) {
    const IPOperatorRec* rec = IPOperatorAt(IPReadAt<ASUns16>(at));
    if (!rec || !rec->machineHandler) ASRaise(kASErrBadParm);
    // The handlers take operands from operandCursor, so it is pointed into the record for each
    // segment. The caller has to set it back afterwards.
    m->current->operandCursor = at + 2;
    (m->*rec->machineHandler)();
    at += 2 + 4 * rec->signatureLength;
  }
}

// The painter's installs take the foreground colour for black only when paths are overridden.
void PathInstall(IPMachine* m, IEColorRec* color, bool isFill) {
  float rgb[3];
  const float* over = nullptr;
  // Triple 1 is the foreground override and has its own switch; triple 0, the background, is used
  // by InstallPathFillColor.
  if (m->drawing && m->drawing->overrideOn && m->drawing->overrideValues[1]) {
    for (int i = 0; i < 3; ++i) rgb[i] = ASFixedToFloat(m->drawing->overrideTriples[1][i]);
    over = rgb;
  }
  m->InstallColor(color, over, 1, 1, isFill);
}

}  // namespace

// ---- Construction handlers ----

void IPMachine::MoveTo() {
  // The declarators are evaluated from left to right, so x takes the first operand and y the
  // second.
  const float x = NextReal(), y = NextReal();
  if (Drawing(this))
    Drop(CallPort<GrafonPortPointProc>(Port(this), GrafonPortMethod::MoveTo, x, y));
  IEGStateRec& g = *gstate.get();
  // pathBounds is left alone here; the next drawing segment brings the point in through
  // TakeInMovePoint.
  g.currentPoint = g.subpathStart = {x, y};
  g.currentPointDefined = 1;
  g.lastSegment = kIESegMoveTo;
}

void IPMachine::LineTo() {
  const float x = NextReal(), y = NextReal();
  if (Drawing(this))
    Drop(CallPort<GrafonPortPointProc>(Port(this), GrafonPortMethod::LineTo, x, y));
  IEGStateRec& g = *gstate.get();
  // By now the operands are read and the port has had its call; the error stops the change to the
  // machine's own state.
  if (!g.currentPointDefined) ASRaise(kIPErrNoCurrentPoint);
  TakeInMovePoint(g);
  if (g.pathBounds.x1 < g.pathBounds.x0)
    g.pathBounds = {x, y, x, y};
  else
    Grow(g.pathBounds, x, y);
  g.currentPoint = {x, y};
  g.lastSegment = kIESegLineTo;
}

void IPMachine::CurveTo() {
  float p[6];
  for (float& v : p) v = NextReal();
  if (Drawing(this))
    Drop(CallPort<GrafonPortCurveToProc>(Port(this), GrafonPortMethod::CurveTo, p[0], p[1], p[2],
                                         p[3], p[4], p[5]));
  CurveState(*gstate.get(), p);
}

void IPMachine::CurveToV() {
  float q[4];
  for (float& v : q) v = NextReal();
  if (Drawing(this))
    Drop(CallPort<GrafonPortCurveToVProc>(Port(this), GrafonPortMethod::CurveToV, q[0], q[1], q[2],
                                          q[3]));
  const IEGStateRec& g = *gstate.get();
  // This form has no first control point of its own: the current point takes its place. If none is
  // defined, CurveState raises an error before using these values.
  const float p[6] = {g.currentPoint.h, g.currentPoint.v, q[0], q[1], q[2], q[3]};
  CurveState(*gstate.get(), p);
}

void IPMachine::CurveToY() {
  float q[4];
  for (float& v : q) v = NextReal();
  if (Drawing(this))
    Drop(CallPort<GrafonPortCurveToProc>(Port(this), GrafonPortMethod::CurveTo, q[0], q[1], q[2],
                                         q[3], q[2], q[3]));
  // The second control point and the end point coincide, so the last pair appears twice, here and
  // in the port call.
  const float p[6] = {q[0], q[1], q[2], q[3], q[2], q[3]};
  CurveState(*gstate.get(), p);
}

void IPMachine::ClosePath() {
  if (Drawing(this)) Drop(CallPort<GrafonPortProc>(Port(this), GrafonPortMethod::ClosePath));
  IEGStateRec& g = *gstate.get();
  // After a rectangle or another close the current point is already at the start of the subpath.
  if (g.lastSegment != kIESegClose && g.lastSegment != kIESegRect) g.currentPoint = g.subpathStart;
  g.lastSegment = kIESegClose;
}

void IPMachine::Rectangle() {
  const float x = NextReal(), y = NextReal(), w = NextReal(), h = NextReal();
  if (Drawing(this)) PortRect(Port(this), x, y, x + w, y + h);
  IEGStateRec& g = *gstate.get();
  // A move just before the rectangle still counts towards the bounds, even though the rectangle
  // starts a subpath of its own.
  TakeInMovePoint(g);
  ASRealRect r;
  ASRealRectFromCorners(&r, x, y, x + w, y + h);
  ASRealRectNormalize(&r, &r);
  ASRealRectUnion(&g.pathBounds, &g.pathBounds, &r);
  // The current point is the corner given, which with a negative width or height is not the lower
  // left one.
  g.currentPoint = g.subpathStart = {x, y};
  g.currentPointDefined = 1;
  g.lastSegment = kIESegRect;
}

// ---- Bounds and the client callback ----

void IPMachine::CallClient(ASInt32 kind, ASUns32 operand) {
  if (!clientProc) return;
  clientOperand = operand;
  // An answer of zero asks the run to stop; any other answer clears the flag. Without a client the
  // flag is left as it was.
  stopped = clientProc(this, kind, clientData) == 0 ? 1 : 0;
}

void IPMachine::AccumulateMarkBounds(const ASRealRect& deviceRect) {
  ASRealRect r = deviceRect;
  ASRealRectIntersectWith(&r, &gstate->deviceClipBounds);
  // A rectangle that misses the clip is dropped, but one of zero width or height is kept, so a
  // hairline still counts.
  if (r.x1 < r.x0 || r.y1 < r.y0) return;
  ASRealRectUnion(&markBounds, &markBounds, &r);
}

ASRealRect IPMachine::ReadRectOperands(const float* operands) {
  const float x = operands[0], y = operands[1];
  const float x1 = x + operands[2], y1 = y + operands[3];
  return {std::min(x, x1), std::min(y, y1), std::max(x, x1), std::max(y, y1)};
}

void IPMachine::ReadPointOperands(const char* signature, const float* operands, ASRealRect* box) {
  if (!signature) return;
  // Operands are taken in pairs as long as the signature has two characters left; an odd last one
  // is ignored.
  for (size_t i = 0; signature[i] && signature[i + 1]; i += 2) {
    const float x = operands[i], y = operands[i + 1];
    *box = {std::min(box->x0, x), std::min(box->y0, y), std::max(box->x1, x), std::max(box->y1, y)};
  }
}

// Measures in user space, widens for the stroke, stores the device box in the record's first 16
// bytes and sets the state's pathBounds to match. PaintPath relies on both results: the box for
// culling, pathBounds for its transparency group.
void IPMachine::ComputePathBounds(ASUns32 offset) {
  const ASUns8* at;
  const ASUns8* end;
  const IPPathHeader* header = PathRecord(this, offset, &at, &end);
  const ASUns16 flags = IPReadAt<ASUns16>(reinterpret_cast<const ASUns8*>(header) + 16);
  ASRealRect box = kEmptyBounds;
  WalkSegments(at, end, [&](ASUns16 op, const float* v) {
    if (op == kIPOpre) {
      const ASRealRect r = ReadRectOperands(v);
      box = {std::min(box.x0, r.x0), std::min(box.y0, r.y0), std::max(box.x1, r.x1),
             std::max(box.y1, r.y1)};
    } else {
      const IPOperatorRec* rec = IPOperatorAt(op);
      ReadPointOperands(rec ? rec->signature : nullptr, v, &box);
    }
    return true;
  });
  const IEGStateRec& g = *gstate.get();
  if (flags & kIPPathStroke) {
    // A mitred corner, join 0, can reach out by half the width times the miter limit: width 2 and
    // limit 10 widen the box by 10, while other joins widen it by 1. A zero-width line gets 0.25.
    const float f = g.lineJoin != 0 ? 0.5f : g.miterLimit * 0.5f;
    const float d = g.lineWidth > 0 ? g.lineWidth * f : 0.25f;
    box.x0 -= d;
    box.y0 -= d;
    box.x1 += d;
    box.y1 += d;
  }
  ASRealRect device = box;
  // An empty path keeps its inverted box, because transforming it would give meaningless corners.
  if (box.x0 <= box.x1) ASRealMatrixTransformRect(&device, &box, &g.ctm);
  ASUns8* base = current->chunks[2]->bytes->data + offset;
  for (int i = 0; i < 4; ++i) IPWriteAt<float>(base + 4 * i, (&device.x0)[i]);
  if (box.x0 <= box.x1) ASRealMatrixInvTransformRect(&gstate->pathBounds, &device, &g.ctm);
  // A path used just for clipping leaves no mark and adds nothing.
  if (flags & (kIPPathFillNonZero | kIPPathFillEvenOdd | kIPPathStroke))
    AccumulateMarkBounds(device);
}

// ---- The path painter ----

void IPMachine::PaintPath() {
  // The painter's single operand word is two bytes long. The value is taken first because
  // PlaySegments moves the cursor through the record.
  const ASUns8* const after = current->operandCursor + 2;
  try {
    ASExceptionScope frame;
    IEGStateRec& g = *gstate.get();
    if (g.textClipPending) ASRaise(kIPErrTextOutline);
    const ASUns32 offset = NextWord();
    const ASUns8* at;
    const ASUns8* end;
    PathRecord(this, offset, &at, &end);
    auto flagsNow = [&] {
      return IPReadAt<ASUns16>(current->chunks[2]->bytes->data + offset + 16);
    };
    ASUns16 flags = flagsNow();
    bool fill = (flags & (kIPPathFillNonZero | kIPPathFillEvenOdd)) != 0;
    bool stroke = (flags & kIPPathStroke) != 0;
    bool clip = (flags & (kIPPathClipNonZero | kIPPathClipEvenOdd)) != 0;
    const bool draw = Drawing(this);
    // Translucent or blended fill-and-stroke paints both parts inside one knockout group, so the
    // stroke does not show the fill through it.
    bool group = draw && fill && stroke &&
                 (g.fillColor.alpha < 1.0f || g.strokeColor.alpha < 1.0f ||
                  GrafonBlendModeFromAtom(g.blendModes[0]) != 0);
    // A group needs pathBounds for its extent, so the bounds are computed for it even in a run
    // that collects none.
    if (group || ((current->flags & kIPExecCollectBounds) && OCCountsForBounds()))
      ComputePathBounds(offset);
    if (!OCVisible()) {
      // Hidden content paints nothing, but its clip still governs the visible content that
      // follows, so a clipping path carries on with fill and stroke turned off.
      if (!clip) {
        current->operandCursor = after;
        return;
      }
      fill = stroke = group = false;
    }
    CallClient(kIPClientPath, offset);
    if (!(current->flags & (kIPExecDraw | kIPExecCollectBounds))) {
      current->operandCursor = after;
      return;
    }
    ASRealRect box;
    const ASUns8* rec = current->chunks[2]->bytes->data + offset;
    for (int i = 0; i < 4; ++i) (&box.x0)[i] = IPReadAt<float>(rec + 4 * i);
    // A clipping path is not culled, because its effect on later content does not depend on where
    // its own marks would fall.
    if (!clip && ((!g.noCulling && ASRealRectsDisjoint(&box, &g.visibleBounds)) ||
                  current->xobjectMode == 2)) {
      current->operandCursor = after;
      return;
    }
    ASRealRect rect;
    if (clip && drawing && drawing->flagB && IsIdentity(g.ctm) &&
        RectangleTest(at, end, flags, &rect)) {
      ASRealRect out;
      ASRealRectRoundOut(&out, &rect);
      const ASRealRect& area = drawing->area;
      // Such a clip would cut at most 37 units from each edge, so it is skipped. With an area of 0
      // to 612, a rectangle from 30 to 590 passes across: 30 is not above 37 and 590 is not below
      // 575.
      if (out.x0 <= area.x0 + kIPClipMargin && out.x1 >= area.x1 - kIPClipMargin &&
          out.y0 <= area.y0 + kIPClipMargin && out.y1 >= area.y1 - kIPClipMargin)
        clip = false;
    }
    const CGrafonPortRef port = Port(this);
    if (group) {
      // A pending background is erased first, so that the erasing happens outside the group and
      // not within it.
      EraseBackgroundIfPending();
      PortGSave(port);
      GrafonPortSetAlpha(port, 1.0f, false);
      CTesselContainerRef space;
      GetGroupColorSpace(space);
      const float bounds[4] = {g.pathBounds.x0, g.pathBounds.y0, g.pathBounds.x1, g.pathBounds.y1};
      // Knockout is left off when the stroke overprints and both alphas are equal; otherwise the
      // stroke replaces the fill under it.
      const bool knockout = !(g.strokeColor.overprint && g.fillColor.alpha == g.strokeColor.alpha);
      GrafonPortStartTransparencyGroup(port, bounds, space, false, knockout);
    }
    if (fill || stroke) {
      ASRealRectUnion(&current->paintedBounds, &current->paintedBounds, &box);
    }
    if (draw) PortNewPath(port);
    // Comes after the group has taken its extent from pathBounds, which this empties for the
    // segments about to be played.
    ResetPath(g);
    const bool axisMatrix = g.ctm.b == 0 && g.ctm.c == 0;
    // Both shortcuts below need a path without a stroke, and a group exists just when there is
    // one, so their early returns cannot leave a group open.
    if (draw && fill && !stroke && !clip && axisMatrix && !printRectFill &&
        PureColor(g.fillColor) && RectangleTest(at, end, flags, &rect)) {
      const float width = rect.x1 - rect.x0, height = rect.y1 - rect.y0;
      if (width <= kIPThinRect || height <= kIPThinRect) {
        // If both sides are thin the line runs vertically, with the rectangle's width as its line
        // width.
        const bool wide = width > kIPThinRect;
        float w = wide ? height : width;
        bool changed;
        // The line is centred on half of the final width, so the lower or left edge stays put. A
        // rectangle at y 20 with height 1, widened to 2, is drawn along y 21 and covers 20 to 22.
        w = MinimumWidth(this, w, &changed);
        EraseBackgroundIfPending();
        GrafonPortSetOption(port, kIPStrokeLineOption);
        if (wide) {
          Drop(CallPort<GrafonPortPointProc>(port, GrafonPortMethod::MoveTo, rect.x0,
                                             rect.y0 + w / 2));
          Drop(CallPort<GrafonPortPointProc>(port, GrafonPortMethod::LineTo, rect.x1,
                                             rect.y0 + w / 2));
        } else {
          Drop(CallPort<GrafonPortPointProc>(port, GrafonPortMethod::MoveTo, rect.x0 + w / 2,
                                             rect.y0));
          Drop(CallPort<GrafonPortPointProc>(port, GrafonPortMethod::LineTo, rect.x0 + w / 2,
                                             rect.y1));
        }
        PortSetLineWidth(port, w);
        // Cap style 0 ends the line at its end points, so it is no longer than the rectangle; the
        // dash is cleared because a fill has no gaps.
        Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetLineCap, 0));
        PortSetLineDash(port, 0, 0, nullptr);
        InstallPathFillColor(offset);
        PortStroke(port);
        // There was no save round the shortcut, so width, cap and dash are set back from the
        // graphics state by hand.
        PortSetLineWidth(port, thinLines ? 0.0f : g.lineWidth);
        Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetLineCap, g.lineCap));
        PortSetLineDash(port, g.dashPhase, g.dashCount, g.dashArray);
        GrafonPortClearOption(port, kIPStrokeLineOption);
        current->operandCursor = after;
        return;
      }
    }
    // On a port of type 1 the rectangle goes out through the print port's own fill call, with no
    // path built on the port.
    if (draw && printRectFill && fill && !stroke && !clip && axisMatrix &&
        TesselSlot<GrafonPortGetPortTypeProc>(port.PortProcs(),
                                              GrafonPortMethod::GetPortType)(port.Get()) == 1 &&
        RectangleTest(at, end, flags, &rect)) {
      InstallPathFillColor(offset);
      PDPSPrintPortRef print;
      print.Init(drawing->port);
      print.RectFill(rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0);
      current->operandCursor = after;
      return;
    }
    // From here the port and the graphics state receive the path together; pathBounds is gathered
    // anew for the clip step.
    PlaySegments(this, at, end);
    if (flags & kIPPathClose) ClosePath();
    if (draw) {
      auto doFill = [&] {
        // If both fill flags are set, the non-zero rule wins. Painting errors are kept as the
        // pending binder error, whereas those of path construction are dropped.
        Note(CallPort<GrafonPortProc>(port, (flags & kIPPathFillNonZero)
                                                ? GrafonPortMethod::Fill
                                                : GrafonPortMethod::EOFill));
      };
      auto doClip = [&] {
        Note(CallPort<GrafonPortProc>(port, (flags & kIPPathClipNonZero)
                                                ? GrafonPortMethod::Clip
                                                : GrafonPortMethod::EOClip));
        UpdateClipBounds(this);
      };
      if (fill || stroke || clip) EraseBackgroundIfPending();
      if (fill) {
        InstallPathFillColor(offset);
        // Painting uses up the port's path, so it is saved when a stroke or clip still needs it.
        // The restore also brings back the earlier colour.
        if (stroke || clip) PortGSave(port);
        doFill();
        if (stroke || clip) PortGRestore(port);
      }
      if (stroke) {
        // The least width applies to a stroke on its own; with a fill or a clip the line keeps its
        // given width.
        if (!fill && !clip) {
          bool changed;
          const float w = MinimumWidth(this, g.lineWidth, &changed);
          if (changed) PortSetLineWidth(port, w);
        }
        // Installed after the fill's restore, which would otherwise undo it.
        PathInstall(this, &g.strokeColor, false);
        const bool aligned = !fill && !clip && axisMatrix && AxisAligned(at, end);
        if (aligned) GrafonPortSetOption(port, kIPStrokeLineOption);
        if (clip) PortGSave(port);
        PortStroke(port);
        if (clip) PortGRestore(port);
        if (aligned) GrafonPortClearOption(port, kIPStrokeLineOption);
      }
      // The clip comes last, so the path's own fill and stroke are painted under the former clip.
      if (clip) {
        doClip();
        PortNewPath(port);
      }
      // Nothing has consumed the path in this case, so it is cleared here and cannot run into the
      // next one.
      if (!fill && !stroke && !clip) PortNewPath(port);
      if (group) {
        GrafonPortEndTransparencyGroup(port);
        PortGRestore(port);
        // The restore put an earlier colour back into the port, so the record of which colour is
        // installed no longer holds and the next install must set it again.
        g.colorInPort = nullptr;
      }
    } else if (clip) {
      // A run that does not draw still tracks the clip, since culling and mark bounds depend on
      // it.
      UpdateClipBounds(this);
    }
  } catch (...) {
    // The caller sees this one code whatever went wrong inside, including the error for a pending
    // text clip.
    ASRaise(kIPErrPath);
  }
  current->operandCursor = after;
}

// ---- Page-covering fills ----

ASBool IPMachine::PathCoversPage(ASUns32 offset) {
  // The question matters just while an erase is pending or colours are overridden; otherwise the
  // record is not even read.
  if (eraseState != kIPErasePending && !(drawing && drawing->overrideOn)) return false;
  if (!drawing) return false;
  const ASUns8* at;
  const ASUns8* end;
  PathRecord(this, offset, &at, &end);
  const ASUns16 flags = IPReadAt<ASUns16>(current->chunks[2]->bytes->data + offset + 16);
  ASRealRect rect;
  if (!RectangleTest(at, end, flags, &rect)) return false;
  ASRealRectNormalize(&rect, &rect);
  ASRealRectRoundOut(&rect, &rect);
  ASRealRect page = drawing->secondArea;
  const IEGStateRec& g = *gstate.get();
  // The path is in user space, so the page is brought there rather than the path being taken to
  // device space.
  if (!IsIdentity(g.ctm)) ASRealMatrixInvTransformRect(&page, &page, &g.ctm);
  if (rect.x0 <= page.x0 && rect.y0 <= page.y0 && rect.x1 >= page.x1 && rect.y1 >= page.y1) {
    // A full cover also has a side effect: the pending erase is marked as covered. The partial
    // case below leaves eraseState alone.
    if (eraseState == kIPErasePending) eraseState = kIPEraseCovered;
    return true;
  }
  ASRealRect overlap = rect;
  ASRealRectIntersectWith(&overlap, &page);
  if (!ASRealRectHasArea(&overlap)) return false;
  const double area = double(overlap.x1 - overlap.x0) * double(overlap.y1 - overlap.y0);
  const double pageArea = double(page.x1 - page.x0) * double(page.y1 - page.y0);
  // More than half the page is enough. On a page of 612 by 792, half is 242352; a band 612 by 400
  // has 244800 and counts, one 612 by 390 has 238680 and does not.
  return area > pageArea / 2;
}

void IPMachine::InstallPathFillColor(ASUns32 offset) {
  IEGStateRec& g = *gstate.get();
  // Equal colours install the stroke record, so a stroke that follows finds it in the port.
  IEColorRec* color = g.colorsEqual ? &g.strokeColor : &g.fillColor;
  // While colours are overridden, a fill that covers the page takes the background colour, and
  // other fills go through PathInstall, which may use the foreground.
  if (drawing && drawing->overrideOn && PathCoversPage(offset)) {
    float background[3];
    for (int i = 0; i < 3; ++i) background[i] = ASFixedToFloat(drawing->overrideTriples[0][i]);
    InstallColor(color, background, 0, 1, !g.colorsEqual);
    return;
  }
  PathInstall(this, color, !g.colorsEqual);
}

// ---- Segments for hit testing ----

void IPMachine::PathSegmentEnumerator(ASUns32 offset, IPPathSegmentClient* client) {
  const ASUns8* const saved = current->operandCursor;
  try {
    ASExceptionScope frame;
    const ASUns8* at;
    const ASUns8* end;
    PathRecord(this, offset, &at, &end);
    WalkSegments(at, end, [&](ASUns16 op, const float* v) {
      // The points live for one visit, so the pointers given to the client are valid just during
      // its Segment call.
      ASFixedPoint p[3];
      auto point = [&](int i, float x, float y) {
        p[i].h = ASFloatToFixed(x);
        p[i].v = ASFloatToFixed(y);
        return &p[i];
      };
      ASInt32 answer = 1;
      switch (op) {
        case kIPOpc:
          answer = client->Segment(this, op, point(0, v[0], v[1]), point(1, v[2], v[3]),
                                   point(2, v[4], v[5]));
          break;
        case kIPOpm:
        case kIPOpl:
          answer = client->Segment(this, op, point(0, v[0], v[1]), nullptr, nullptr);
          break;
        case kIPOpre:
        case kIPOpv:
        case kIPOpy:
          // For a rectangle the second point holds width and height, not the opposite corner.
          answer = client->Segment(this, op, point(0, v[0], v[1]), point(1, v[2], v[3]), nullptr);
          break;
        case kIPOph:
          answer = client->Segment(this, op, nullptr, nullptr, nullptr);
          break;
        default:
          return true;
      }
      // A zero answer both ends this walk and tells the run to stop.
      if (answer == 0) stopped = 1;
      return answer != 0;
    });
  } catch (...) {
    // The cursor is put back on the error path, so a raise from the client leaves it where it
    // stood.
    current->operandCursor = saved;
    throw;
  }
}
