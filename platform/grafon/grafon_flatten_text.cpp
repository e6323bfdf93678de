// Text for the flattener: the bounds of a shown text (the glyph origins a font-engine text
// object, or each text of a text list, holds, each grown by a generous em box through its glyph
// matrix; or its glyph outlines), and a composited text box cut into rectangles of one colour.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_bezier_path.h"
#include "platform/grafon/grafon_flattener.h"
#include "platform/grafon/grafon_private.h"

namespace grafon {
namespace {

using GetCharMatrixProc = TesselErr (*)(TesselContainer text, float* matrix);
using GetGlyphsProc = TesselErr (*)(TesselContainer text, TesselSharedBuff* glyphs,
                                    int32_t* count);

// A glyph record of the engine's glyph buffers.
struct GlyphRecord {
  uint32_t glyph;
  float h;
  float v;
};
static_assert(sizeof(GlyphRecord) == 12);

constexpr double kEmLeft = kGrafonGlyphEmBox[0], kEmBelow = kGrafonGlyphEmBox[1],
                 kEmRight = kGrafonGlyphEmBox[2], kEmAbove = kGrafonGlyphEmBox[3];
// A text of more glyphs than this is bounded by its clip alone.
constexpr int32_t kMaxGlyphs = 1 << 20;

// Adds one text's glyph boxes (through m, six values) to box; false when it cannot be read.
bool AddText(TesselContainer text, const double* m, double* box) {
  auto matrixOf = reinterpret_cast<GetCharMatrixProc>(
      ObjectMethod(text, "GetCharMatrix", "KVTextGetCharMatrix"));
  auto glyphsOf =
      reinterpret_cast<GetGlyphsProc>(ObjectMethod(text, "GetGlyphs", "KVTextGetGlyphsV2"));
  TesselGetProcFn get = BinderGetProc();
  auto data = get ? reinterpret_cast<TesselSharedBuffGetBufferProc>(get(
                        "TesselSharedBuffInterface", "GetBuffer", "TesselSharedBuffGetBufferProc"))
                  : nullptr;
  auto size = get ? reinterpret_cast<TesselSharedBuffGetSizeProc>(get(
                        "TesselSharedBuffInterface", "GetSize", "TesselSharedBuffGetSizeProc"))
                  : nullptr;
  auto release = get ? reinterpret_cast<TesselSharedBuffReleaseProc>(get(
                           "TesselSharedBuffInterface", "Release", "TesselSharedBuffReleaseProc"))
                     : nullptr;
  if (!matrixOf || !glyphsOf || !data || !size || !release) return false;
  float g[6] = {};
  if (TesselErr error = matrixOf(text, g)) {
    ReleaseError(error);
    return false;
  }
  TesselSharedBuff glyphs = nullptr;
  int32_t count = 0;
  if (TesselErr error = glyphsOf(text, &glyphs, &count)) {
    ReleaseError(error);
    return false;
  }
  if (!glyphs) return count == 0;
  const size_t whole = size(glyphs) / sizeof(GlyphRecord);
  const size_t n = std::min(whole, static_cast<size_t>(std::clamp(count, 0, kMaxGlyphs)));
  const auto* records = static_cast<const GlyphRecord*>(data(glyphs));
  bool ok = records != nullptr && count <= kMaxGlyphs;
  for (size_t i = 0; ok && i < n; ++i) {
    GlyphRecord r;
    std::memcpy(&r, records + i, sizeof r);
    if (!std::isfinite(r.h) || !std::isfinite(r.v)) {
      ok = false;
      break;
    }
    // The glyph matrix's second row points down the page; its em box stands upward.
    for (const double ex : {kEmLeft, kEmRight})
      for (const double ey : {kEmBelow, kEmAbove}) {
        const double x = ex, y = ey;
        const double tx = g[0] * x - g[2] * y + r.h, ty = g[1] * x - g[3] * y + r.v;
        const double u = m[0] * tx + m[2] * ty + m[4], v = m[1] * tx + m[3] * ty + m[5];
        if (!std::isfinite(u) || !std::isfinite(v)) ok = false;
        box[0] = std::min(box[0], u), box[1] = std::min(box[1], v);
        box[2] = std::max(box[2], u), box[3] = std::max(box[3], v);
      }
  }
  release(glyphs);
  return ok;
}

void Reset(double* box) {
  box[0] = box[1] = HUGE_VAL;
  box[2] = box[3] = -HUGE_VAL;
}

}  // namespace

bool TextBounds(TesselContainer text, const double* m, double* box) {
  Reset(box);
  return ForEachText(text, [&](TesselContainer one) { return AddText(one, m, box); });
}

// The outlines' control points bound their curves.
bool TextOutlineBounds(TesselContainer text, const double* m, double* box) {
  Reset(box);
  bool any = false;
  const bool read =
      WithTextOutlines(text, [&](const int32_t* op, const int32_t* end, const float* points) {
        for (; op < end; ++op, points += 2) {
          if (*op == kGrafonPathClose) continue;
          const double x = points[0], y = points[1];
          const double u = m[0] * x + m[2] * y + m[4], v = m[1] * x + m[3] * y + m[5];
          if (!std::isfinite(u) || !std::isfinite(v)) return false;
          box[0] = std::min(box[0], u), box[1] = std::min(box[1], v);
          box[2] = std::max(box[2], u), box[3] = std::max(box[3], v);
          any = true;
        }
        return true;
      });
  return read && any;
}

bool SplitByColour(const uint8_t* data, int stride, int32_t x, int32_t y, int32_t w, int32_t h,
                   size_t maxColours, size_t maxRects, std::vector<GrafonColourRect>* rects) {
  rects->clear();
  std::vector<GrafonColourRect> open, next;  // runs of the row above, y1 not yet known
  std::vector<uint32_t> colours;
  for (int32_t row = 0; row <= h; ++row) {
    next.clear();
    size_t o = 0;
    const uint32_t* at =
        row < h
            ? reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y + row) * stride) + x
            : nullptr;
    for (int32_t i = 0; at && i < w;) {
      const uint32_t c = at[i] & 0xFFFFFFu;
      int32_t e = i + 1;
      while (e < w && (at[e] & 0xFFFFFFu) == c) ++e;
      if (std::find(colours.begin(), colours.end(), c) == colours.end()) {
        if (colours.size() == maxColours) return false;
        colours.push_back(c);
      }
      // The runs above that start before this one end here; the same run goes on down.
      for (; o < open.size() && open[o].x0 - x < i; ++o)
        rects->push_back(open[o]), rects->back().y1 = y + row;
      if (o < open.size() && open[o].x0 - x == i && open[o].x1 - x == e && open[o].colour == c)
        next.push_back(open[o++]);
      else
        next.push_back(GrafonColourRect{x + i, y + row, x + e, 0, c});
      i = e;
    }
    for (; o < open.size(); ++o) rects->push_back(open[o]), rects->back().y1 = y + row;
    open.swap(next);
    if (rects->size() + open.size() > maxRects) return false;
  }
  return true;
}

}  // namespace grafon
