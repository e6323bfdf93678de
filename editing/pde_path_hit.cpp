// Path hit tests through a 1-bit raster port of the graphics manager that covers only the pixels
// under test.
#include "editing/pde_path_hit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "editing/pde_resource_ops.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_port_ref.h"
#include "platform/grafon/grafon_ports.h"

namespace {

// Tests whether a point or a rectangle touches the painted parts of a path. The entry points
// choose a scale from the largest coordinate, turn the target into a pixel rectangle and pass both
// to PDEPathHitTest. That builds an image port of just this size, sets the scale, replays the path
// through PDEPathToGrafonPath and asks the port about stroke, fill and even-odd fill as the paint
// flags require. Failing to get a port raises kPDEErrNoRaster, so it is not mistaken for a miss.
constexpr ASErrorCode kPDEErrNoRaster = 0x40090002;
// The point test keeps one pixel a sixteenth of a unit while 16 x |coordinate| + 1 fits the port's
// 16-bit pixel coordinates.
constexpr double kPointScaleLimit = 2047.0;

ASInt32 RoundScaled(ASFixed value, double scale) {
  return static_cast<ASInt32>(std::floor(ASFixedToDouble(value) * scale + 0.5));
}

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536.
ASInt16 ToPixel(ASInt64 value) {
  return static_cast<ASInt16>(std::clamp<ASInt64>(value, -32768, 32767));
}

// Operands of each operation code below 7.
constexpr int kOperands[] = {2, 2, 6, 4, 4, 4, 0};

struct Replayer {
  TesselProcs procs;
  TesselContainer port;
  template <class Proc, class... Args>
  void Call(uint32_t slot, Args... args) const {
    TesselAsk<Proc>(procs, slot, port, args...);
  }
};

}  // namespace

// Each limit keeps the scaled coordinate below 16384 (1022 x 16 = 16352, 2046 x 8 = 16368), so the
// distance between a negative and a positive edge fits 16 bits too.
float PDEPathHitRectScale(ASFixed m) {
  const double units = ASFixedToDouble(m);
  if (units < 1023.0) return 16.0f;
  if (units < 2047.0) return 8.0f;
  if (units < 4095.0) return 4.0f;
  if (units < 8191.0) return 2.0f;
  if (units < 16383.0) return 1.0f;
  if (units < 32766.0) return 0.5f;
  return 0.25f;
}

ASBool PDEPathToGrafonPath(const CTesselContainerRef& port, PDEPath path) {
  PDEPathRec* rec = reinterpret_cast<PDEPathRec*>(PDECheckPath(path));
  if (port.Empty() || !port.Procs()) return 0;
  const ASUns32 length = rec->data ? rec->length : 0;
  // The words are replayed from a copy, so a change to the path during the port calls cannot move
  // them under the loop; the holder frees it on a raise too.
  std::unique_ptr<ASInt32, void (*)(ASInt32*)> words(
      static_cast<ASInt32*>(ASMallocOrRaise(length ? length : sizeof(ASInt32))),
      [](ASInt32* block) { ASFree(block); });
  if (length) std::memcpy(words.get(), rec->data, length);
  const Replayer r{port.Procs(), port.Get()};

  const ASFixedMatrix& fm = rec->element.element.matrix;
  const float matrix[6] = {ASFixedToFloat(fm.a), ASFixedToFloat(fm.b), ASFixedToFloat(fm.c),
                           ASFixedToFloat(fm.d), ASFixedToFloat(fm.h), ASFixedToFloat(fm.v)};
  // The element's matrix must be in place before the segments and goes on top of the scale
  // PDEPathHitTest has set.
  r.Call<GrafonPortMatrixProc>(GrafonPortMethod::Concat, matrix);

  PDEGraphicState gs;
  // Without a graphic state the zeroed record still supplies cap 0, join 0 and an empty dash,
  // while line width and miter limit stay as the port has them.
  std::memset(&gs, 0, sizeof gs);
  if (PDEElementGetGState(path, &gs, sizeof gs)) {
    r.Call<GrafonPortRealProc>(GrafonPortMethod::SetLineWidth, ASFixedToFloat(gs.lineWidth));
    r.Call<GrafonPortRealProc>(GrafonPortMethod::SetMiterLimit, ASFixedToFloat(gs.miterLimit));
  }
  auto style = [](ASInt32 v) { return v >= 0 && v <= 2 ? v : 0; };
  r.Call<GrafonPortIntProc>(GrafonPortMethod::SetLineCap, style(gs.lineCap));
  r.Call<GrafonPortIntProc>(GrafonPortMethod::SetLineJoin, style(gs.lineJoin));
  float dash[11];
  const ASInt32 dashCount = std::clamp<ASInt32>(gs.dashLen, 0, 11);
  for (ASInt32 i = 0; i < dashCount; ++i) dash[i] = ASFixedToFloat(gs.dash[i]);
  r.Call<GrafonPortSetLineDashProc>(GrafonPortMethod::SetLineDash, ASFixedToFloat(gs.dashPhase),
                                    dashCount, dash);

  r.Call<GrafonPortProc>(GrafonPortMethod::NewPath);
  const ASInt32* w = words.get();
  const ASUns32 count = length / sizeof(ASInt32);
  auto f = [&](ASUns32 i) { return ASFixedToFloat(w[i]); };
  for (ASUns32 i = 0; i < count;) {
    const ASUns32 code = static_cast<ASUns32>(w[i++]);
    // A negative word becomes a huge unsigned code and is skipped like other unknown ones. The
    // scan goes on with the next word, where Walk in pde_path.cpp would raise.
    if (code > kPDEClosePath) continue;
    // Data from a client may stop inside an operation: nothing past the block is read.
    if (count - i < static_cast<ASUns32>(kOperands[code])) break;
    switch (code) {
      case kPDEMoveTo:
        r.Call<GrafonPortPointProc>(GrafonPortMethod::MoveTo, f(i), f(i + 1));
        break;
      case kPDELineTo:
        r.Call<GrafonPortPointProc>(GrafonPortMethod::LineTo, f(i), f(i + 1));
        break;
      case kPDECurveTo:
        r.Call<GrafonPortCurveToProc>(GrafonPortMethod::CurveTo, f(i), f(i + 1), f(i + 2), f(i + 3),
                                      f(i + 4), f(i + 5));
        break;
      case kPDECurveToV:
        r.Call<GrafonPortCurveToVProc>(GrafonPortMethod::CurveToV, f(i), f(i + 1), f(i + 2),
                                       f(i + 3));
        break;
      case kPDECurveToY:
        // This form stores no second control point: it coincides with the end point, so that pair
        // is passed twice.
        r.Call<GrafonPortCurveToProc>(GrafonPortMethod::CurveTo, f(i), f(i + 1), f(i + 2), f(i + 3),
                                      f(i + 2), f(i + 3));
        break;
      case kPDERect: {
        const float x = f(i), y = f(i + 1), x1 = x + f(i + 2), y1 = y + f(i + 3);
        r.Call<GrafonPortPointProc>(GrafonPortMethod::MoveTo, x, y);
        r.Call<GrafonPortPointProc>(GrafonPortMethod::LineTo, x1, y);
        r.Call<GrafonPortPointProc>(GrafonPortMethod::LineTo, x1, y1);
        r.Call<GrafonPortPointProc>(GrafonPortMethod::LineTo, x, y1);
        r.Call<GrafonPortProc>(GrafonPortMethod::ClosePath);
        break;
      }
      default:
        r.Call<GrafonPortProc>(GrafonPortMethod::ClosePath);
    }
    i += static_cast<ASUns32>(kOperands[code]);
  }
  return 1;
}

ASBool PDEPathHitTest(PDEPath path, ASInt16 x0, ASInt16 y0, ASInt16 x1, ASInt16 y1,
                      const float scale[6]) {
  PDECheckPath(path);
  if (!scale) ASRaise(kASErrBadParm);
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(0, false, false, false, false, false);
  if (space.Empty()) ASRaise(kPDEErrNoRaster);
  const int32_t bounds[4] = {x0, y0, x1, y1};
  CTesselContainerRef image;
  image.InitNewGrafonImageAlloc(space, reinterpret_cast<intptr_t>(bounds), 1, 0, 0, 0);
  if (image.Empty()) ASRaise(kPDEErrNoRaster);
  CTesselContainerRef held;
  held.Attach(GrafonNewImagePort(image.Get()), true);
  if (held.Empty() || !BindGrafonPortProcs(held)) ASRaise(kPDEErrNoRaster);
  CGrafonPortRef port;
  port.InitRasterPort(held);
  if (port.Empty() || !port.GStateProcs() || !port.ExtraProcs()) ASRaise(kPDEErrNoRaster);
  // The scale has to be set before the replay, which concatenates the element's own matrix to it.
  TesselAsk<GrafonPortMatrixProc>(port.GStateProcs(), GrafonGStatePortMethod::SetMatrix, port.Get(),
                                  scale);
  if (!PDEPathToGrafonPath(port.Port(), path)) return 0;
  const ASUns32 paint = PDEPathGetPaintOp(path);
  const int16_t rect[4] = {x0, y0, x1, y1};
  const std::pair<ASUns32, uint32_t> tests[] = {{kPDEStroke, GrafonRasterPortSlot::InStroke},
                                                {kPDEFill, GrafonRasterPortSlot::InFill},
                                                {kPDEEoFill, GrafonRasterPortSlot::InEOFill}};
  for (const auto& [bit, slot] : tests) {
    // Paint flags of 0 run no test, so an invisible path is never hit; with several flags the
    // first hit decides.
    if (!(paint & bit)) continue;
    uint8_t hit = 0;
    if (TesselAsk<GrafonRasterPortHitProc>(port.ExtraProcs(), slot, port.Get(), rect, &hit) && hit)
      return 1;
  }
  return 0;
}

ASBool PDEPathHitTestPoint(PDEPath path, ASFixed x, ASFixed y) {
  PDECheckPath(path);
  const double m = std::max(std::fabs(ASFixedToDouble(x)), std::fabs(ASFixedToDouble(y)));
  // A magnitude of 32768 does not fit the fixed-point type, hence the cap at 32767. A coordinate
  // of 3000 gets scale 4 and lands on pixel 12000.
  const float s =
      m <= kPointScaleLimit ? 16.0f : PDEPathHitRectScale(ASFloatToFixed(std::min(m, 32767.0)));
  const float scale[6] = {s, 0, 0, s, 0, 0};
  // The target reaches one pixel to each side: x = 10.0 at scale 16 gives px = 160 and the range
  // 159 to 161, a sixteenth of a unit each way.
  const ASInt64 px = RoundScaled(x, s), py = RoundScaled(y, s);
  return PDEPathHitTest(path, ToPixel(px - 1), ToPixel(py - 1), ToPixel(px + 1), ToPixel(py + 1),
                        scale);
}

ASBool PDEPathHitTestRect(PDEPath path, ASFixed left, ASFixed top, ASFixed right, ASFixed bottom) {
  PDECheckPath(path);
  if (left > right) std::swap(left, right);
  if (bottom > top) std::swap(bottom, top);
  // After the swaps the largest magnitude is found among these four edges. Negating in 64 bits
  // matters for -32768, whose positive value does not fit ASFixed.
  const ASInt64 m = std::max<ASInt64>(
      {0, right, top, -static_cast<ASInt64>(left), -static_cast<ASInt64>(bottom)});
  const float s = PDEPathHitRectScale(static_cast<ASFixed>(std::min<ASInt64>(m, 0x7FFFFFFF)));
  const float scale[6] = {s, 0, 0, s, 0, 0};
  ASInt64 x0 = RoundScaled(left, s), y0 = RoundScaled(bottom, s);
  ASInt64 x1 = RoundScaled(right, s), y1 = RoundScaled(top, s);
  // Edges that round to the same pixel are moved apart, or the rectangle would have no extent: 5.0
  // and 5.01 at scale 16 both give 80 and become 79 and 81.
  if (x0 == x1) --x0, ++x1;
  if (y0 == y1) --y0, ++y1;
  return PDEPathHitTest(path, ToPixel(x0), ToPixel(y0), ToPixel(x1), ToPixel(y1), scale);
}

ASBool PDEPathHitPoint(PDEObject path, ASFixed x, ASFixed y) {
  return PDEPathHitTestPoint(path, x, y);
}

// The edges may come in either order, since PDEPathHitTestRect sorts them; a null rectangle raises
// instead of counting as a miss.
ASBool PDEPathHitRect(PDEObject path, const ASFixedRect* rect) {
  if (!rect) ASRaise(kASErrBadParm);
  return PDEPathHitTestRect(path, rect->left, rect->top, rect->right, rect->bottom);
}
