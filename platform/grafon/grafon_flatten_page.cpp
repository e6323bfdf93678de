// Flattening a recorded page: one walk over the display list follows the matrix, path, clip and
// transparency state and gives every mark its bounds; the bounds of transparent marks become
// regions (merged by the flattener's level, imaged in whole pixels at its resolution); each
// region is composited from every mark that meets it, in order, into an opaque raster port of
// its own and given to the target as an RGB image clipped to the region (cut into pieces no
// larger than the settings' and the surfaces' limits). The other marks are replayed as vectors:
// first clipped away from the regions, then, above the region images, the opaque marks that no
// composited mark covers later. Text composited into a region is shown over its image in the
// colours it comes out in, so that its glyphs are the printer's.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/grafon/grafon_colour_cache.h"
#include "platform/grafon/grafon_display_list.h"
#include "platform/grafon/grafon_flattener.h"
#include "platform/grafon/grafon_patterns.h"
#include "platform/grafon/grafon_private.h"
#include "platform/grafon/grafon_probed_table.h"
#include "platform/grafon/grafon_raster_port.h"
#include "platform/grafon/grafon_record_image.h"

namespace grafon {
namespace {

// Pieces of a region image are at most this many pixels a side (2^24 pixels, 64 MB of surface).
constexpr int32_t kMaxPieceSide = 4096;
// A region image piece is never cut smaller than this many pixels a side.
constexpr int32_t kMinPieceSide = 16;
// Coordinates beyond this (in points) are taken as unbounded.
constexpr double kFar = 1e6;
// The region images of one page take at most this many pixels (a page of 300 square inches at
// 300 dpi); more, and the page is composited at a lower resolution.
constexpr double kMaxPagePixels = 3e7;
// Overprint simulation on a page mixes at most this many pixels, and its colour memory holds at
// most as much as this many region images of the settings' size limit (without one, the bytes
// given).
constexpr double kOverprintPixelsPerPage = 4 * kMaxPagePixels;
constexpr size_t kOverprintImages = 64;
constexpr size_t kOverprintBytes = size_t{256} << 20;

std::mutex gReportLock;
GrafonFlattenReport gReport;
std::atomic<int32_t> gWarnings{0};

struct Box {
  double x0 = kFar, y0 = kFar, x1 = -kFar, y1 = -kFar;
  bool Empty() const { return !(x0 < x1 && y0 < y1); }
  void Add(double x, double y) {
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
};
Box Everything() { return Box{-kFar, -kFar, kFar, kFar}; }
Box Intersect(const Box& a, const Box& b) {
  return Box{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
             std::min(a.y1, b.y1)};
}
Box Union(const Box& a, const Box& b) {
  return Box{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
             std::max(a.y1, b.y1)};
}
bool Meets(const Box& a, const Box& b) { return !Intersect(a, b).Empty(); }
bool Inside(const Box& inner, const Box& outer) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 &&
         inner.y1 <= outer.y1;
}
Box Grown(const Box& b, double by) { return Box{b.x0 - by, b.y0 - by, b.x1 + by, b.y1 + by}; }

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // m then this.
  void Concat(const float* m) {
    const Matrix o = *this;
    a = m[0] * o.a + m[1] * o.c, b = m[0] * o.b + m[1] * o.d;
    c = m[2] * o.a + m[3] * o.c, d = m[2] * o.b + m[3] * o.d;
    e = m[4] * o.a + m[5] * o.c + o.e, f = m[4] * o.b + m[5] * o.d + o.f;
  }
  void Map(double x, double y, double* u, double* v) const {
    *u = a * x + c * y + e;
    *v = b * x + d * y + f;
  }
  double Stretch() const { return std::max(std::hypot(a, b), std::hypot(c, d)); }
};

// How a mark goes out.
enum class Fate : uint8_t { Vector, Composited, Lifted };

struct Mark {
  size_t call = 0;
  Box box;
  Matrix ctm;  // list space at the mark
  // A stroke: the first call of its path, its width in list space and whether it is dashed.
  size_t pathFirst = 0;
  double width = 0;
  uint32_t place = 0;  // a text's entry in its walk's text places
  bool stroke = false;
  bool dashed = false;
  bool transparent = false;
  bool drawable = true;     // the raster ports can composite it
  bool process = false;     // painted in a CMYK colour
  bool text = false;        // a text show
  bool outlined = false;    // a text bounded by the glyph outlines the raster ports draw
  bool overprints = false;  // composited only for the overprint it simulates
  Fate fate = Fate::Vector;
};
// A page's marks run to tens of thousands.
static_assert(sizeof(Mark) <= 120);

// A text's matrix (list space at the show), clip and the reach of its stroke, to bound it by its
// outlines once it matters. Kept beside the marks: a page's paths far outnumber its texts.
struct TextPlace {
  Matrix matrix;
  Box clip;
  double strokeReach = 0;
};

struct Walk {
  std::vector<Mark> marks;
  std::vector<TextPlace> texts;
  // Calls the raster replay leaves out: a host's own, and text (drawn only once it is known to be
  // composited).
  std::vector<uint8_t> hostOrText;
};

// The walks ask each call for one name after another: the first letters settle most of them
// without a call into the library.
bool Is(const char* called, const char* member) {
  return called[0] == member[0] && std::strcmp(called, member) == 0;
}
bool Is(const GrafonListCallView& c, const char* member) { return Is(c.member, member); }

// Whether the raster ports paint this colour server.
bool DrawableServer(TesselContainer server) {
  const Object* o = ObjectOf(server);
  if (!o || o->kind != Kind::Paint) return false;
  if (MadeBy(o, "NewConstantServer") || MadeBy(o, "NewImageServer") ||
      MadeBy(o, "NewCompositeServer"))
    return true;
  if (MadeBy(o, "NewPatternServer")) return GrafonTestPatternPort(server) != nullptr;
  const GrafonShadingRecord* r = GrafonTestShadingRecord(server);
  return r && r->type >= 4 && r->type <= 8;
}

// Whether a colour server (a constant, an image's samples or a shading) paints in a Separation
// or DeviceN space: it paints spot plates (or named process plates) only.
bool SpotColour(TesselContainer server) {
  const Object* o = ObjectOf(server);
  if (!o || o->kind != Kind::Paint) return false;
  if (MadeBy(o, "NewImageServer")) o = ObjectOf(o->info.held[0]);
  else if (!MadeBy(o, "NewConstantServer") && !GrafonTestShadingRecord(server)) return false;
  const Object* space = o ? ObjectOf(o->info.held[0]) : nullptr;
  return space && space->kind == Kind::ColorSpace &&
         (space->info.kind == kSeparation || space->info.kind == kDeviceN);
}

// Whether a colour server paints in inks: in a CMYK space (a constant colour, or an image's
// samples), or a spot colour where overprint is simulated (its inks are then known).
bool ProcessColour(TesselContainer server, bool overprint) {
  const Object* o = ObjectOf(server);
  if (!o || o->kind != Kind::Paint) return false;
  if (overprint && SpotColour(server)) return true;
  if (MadeBy(o, "NewImageServer")) o = ObjectOf(o->info.held[0]);
  const Object* space = o ? ObjectOf(o->info.held[0]) : nullptr;
  return space && space->kind == Kind::ColorSpace && space->info.components == 4 &&
         (space->info.kind == kCMYK || space->info.kind == kICCBased);
}

// Whether a colour server is a DeviceCMYK constant giving some ink as 0: overprinting in mode 1,
// it leaves that ink as it was beneath it.
bool LeavesInks(TesselContainer server) {
  const Object* o = ObjectOf(server);
  if (!o || o->kind != Kind::Paint || !MadeBy(o, "NewConstantServer") || o->c0.size() < 4)
    return false;
  const Object* space = ObjectOf(o->info.held[0]);
  return space && space->kind == Kind::ColorSpace && space->info.kind == kCMYK &&
         std::any_of(o->c0.begin(), o->c0.begin() + 4, [](float v) { return v == 0; });
}

// An image as alpha that is a stencil (1 bit) masks without transparency; other alpha servers
// (soft masks, soft-mask images) are transparency.
bool TransparentAlphaServer(TesselContainer server) {
  const Object* o = ObjectOf(server);
  if (!o) return false;
  if (MadeBy(o, "NewImageServer")) {
    const Object* image = ObjectOf(o->info.held[0]);
    if (!image || image->kind != Kind::Image) return true;
    const int64_t bits = OverBuffer(image) ? image->info.values[4] : image->info.values[1];
    return bits != 1;
  }
  return true;
}

// Gives use each call's place and what classify makes of its member (a host's call: host).
// Calls share their member's text, so a member is classified once per text.
template <typename T, typename Classify, typename Use>
void ClassifyCalls(const GrafonListCalls& calls, T host, Classify classify, Use use) {
  struct Slot {
    const char* member = nullptr;
    T value{};
  };
  std::array<Slot, 64> slots{};
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls.Host(i)) {
      use(i, host);
      continue;
    }
    const char* m = calls.Member(i);
    Slot& slot = slots[(reinterpret_cast<uintptr_t>(m) >> 3) % slots.size()];
    if (slot.member != m) slot = Slot{m, classify(m)};
    use(i, slot.value);
  }
}

// The calls that make marks: paints, shadings and text shows.
size_t MarkCalls(const GrafonListCalls& calls) {
  size_t count = 0;
  ClassifyCalls(
      calls, false,
      [](const char* m) {
        return Is(m, "Fill") || Is(m, "EOFill") || Is(m, "Stroke") || Is(m, "ShadingFill") ||
               Is(m, "Show");
      },
      [&](size_t, bool marks) { count += marks; });
  return count;
}

// Bounds of every mark in list space, and what makes it transparent (overprint too, when it is
// simulated).
Walk WalkList(const GrafonListCalls& calls, const Box& limit, bool overprint) {
  struct State {
    Matrix ctm;
    Box clip;
    float alpha = 1;
    int32_t blend = 0;
    bool maskTransparent = false;
    bool colourDrawable = true;
    bool colourProcess = false;
    bool colourLeavesInks = false;
    bool colourSpot = false;
    bool overprint = false;
    int32_t overprintMode = 0;
    double lineWidth = 1, miter = 10;
    bool dashed = false;
  };
  State st;
  st.clip = limit;
  std::vector<State> saved;
  // Per open group: the state outside it and whether it composes with transparency.
  std::vector<std::pair<State, bool>> groups;
  Box path;
  size_t pathFirst = 0;
  Walk w;
  w.hostOrText.assign(calls.size(), 0);
  // Room for every mark at once: a list of a hundred thousand calls grown by doubling held its
  // old and new marks at once. Room for a mark a call (most calls set state) cost no memory of
  // its own, but set the page's later blocks tens of megabytes further up the heap, so that the
  // pages a document touched added up from page to page.
  w.marks.reserve(MarkCalls(calls));
  // Once a spot colour is painted, any overprinting mark may leave its plate as it was.
  bool spotPainted = false;
  auto add = [&](double x, double y) {
    double u = 0, v = 0;
    st.ctm.Map(x, y, &u, &v);
    path.Add(u, v);
  };
  auto inTransparentGroup = [&] {
    return std::any_of(groups.begin(), groups.end(), [](const auto& g) { return g.second; });
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    const GrafonListCallView& c = calls[i];
    const float* r = c.reals;
    if (c.host) {
      w.hostOrText[i] = 1;
      continue;
    }
    if (Is(c, "NewPath")) {
      path = Box{};
      pathFirst = i;
    } else if ((Is(c, "MoveTo") || Is(c, "LineTo")) && c.realCount == 2) {
      add(r[0], r[1]);
    } else if (Is(c, "CurveTo") && c.realCount == 6) {
      add(r[0], r[1]), add(r[2], r[3]), add(r[4], r[5]);
    } else if (Is(c, "CurveToV") && c.realCount == 4) {
      add(r[0], r[1]), add(r[2], r[3]);
    } else if (Is(c, "Rect") && c.realCount == 4) {
      add(r[0], r[1]), add(r[2], r[1]), add(r[0], r[3]), add(r[2], r[3]);
    } else if (Is(c, "Clip") || Is(c, "EOClip")) {
      st.clip = Intersect(st.clip, path);
    } else if (Is(c, "Concat") && c.realCount == 6) {
      st.ctm.Concat(r);
    } else if (Is(c, "Scale") && c.realCount == 2) {
      const float m[6] = {r[0], 0, 0, r[1], 0, 0};
      st.ctm.Concat(m);
    } else if (Is(c, "GSave")) {
      saved.push_back(st);
    } else if (Is(c, "GRestore")) {
      if (!saved.empty()) st = saved.back(), saved.pop_back();
    } else if (Is(c, "SetAlpha") && c.realCount == 1) {
      st.alpha = std::isfinite(r[0]) ? std::clamp(r[0], 0.0f, 1.0f) : 1.0f;
    } else if (Is(c, "SetBlendingMode")) {
      st.blend = c.ints[0] > 0 && c.ints[0] < 16 ? c.ints[0] : 0;
    } else if (Is(c, "SetAlphaServer")) {
      st.maskTransparent = c.objects[0] && TransparentAlphaServer(c.objects[0]);
    } else if (Is(c, "RemoveAlphaServer")) {
      st.maskTransparent = false;
    } else if (Is(c, "SetColorServer")) {
      st.colourDrawable = DrawableServer(c.objects[0]);
      st.colourProcess = ProcessColour(c.objects[0], overprint);
      st.colourLeavesInks = LeavesInks(c.objects[0]);
      st.colourSpot = SpotColour(c.objects[0]);
    } else if (Is(c, "SetOverPrint")) {
      st.overprint = c.ints[0] != 0;
    } else if (Is(c, "SetOverPrintMode")) {
      st.overprintMode = c.ints[0];
    } else if (Is(c, "SetLineWidth") && c.realCount == 1) {
      st.lineWidth = std::fabs(r[0]);
    } else if (Is(c, "SetMiterLimit") && c.realCount == 1) {
      st.miter = std::max(1.0f, r[0]);
    } else if (Is(c, "SetLineDash")) {
      st.dashed = c.ints[0] > 0;
    } else if (Is(c, "StartTransparencyGroup")) {
      const bool composes = st.alpha < 1 || st.maskTransparent || st.blend != 0;
      groups.emplace_back(st, composes);
      st.alpha = 1, st.blend = 0, st.maskTransparent = false;
    } else if (Is(c, "EndTransparencyGroup")) {
      if (!groups.empty()) {
        const State outside = groups.back().first;
        st.alpha = outside.alpha, st.blend = outside.blend;
        st.maskTransparent = outside.maskTransparent;
        groups.pop_back();
      }
    } else if (Is(c, "Fill") || Is(c, "EOFill") || Is(c, "Stroke") || Is(c, "ShadingFill") ||
               Is(c, "Show")) {
      Mark m;
      m.call = i;
      const bool text = Is(c, "Show");
      if (Is(c, "Stroke")) {
        // Half the width, a miter's reach at joins, and a device pixel for thin lines.
        const double reach = st.lineWidth * st.ctm.Stretch() * std::max(1.0, st.miter) / 2 + 1;
        m.box = Intersect(Grown(path, reach), st.clip);
      } else if (Is(c, "Fill") || Is(c, "EOFill")) {
        m.box = Intersect(path, st.clip);
      } else if (text) {
        // A text whose glyphs cannot be read is bounded by its clip.
        m.box = st.clip;
        Matrix at = st.ctm;
        if (c.hasArray && c.realCount == 6) at.Concat(r);
        const double through[6] = {at.a, at.b, at.c, at.d, at.e, at.f};
        double b[4];
        if (c.objects[0] && TextBounds(c.objects[0], through, b) && b[0] <= b[2] && b[1] <= b[3])
          m.box = Intersect(Box{b[0], b[1], b[2], b[3]}, st.clip);
        m.place = static_cast<uint32_t>(w.texts.size());
        w.texts.push_back(TextPlace{at, Intersect(st.clip, limit),
                                    (c.ints[0] & 2) ? st.lineWidth * st.ctm.Stretch() / 2 : 0});
      } else {
        // Shadings: their own bounds are not known here, the clip bounds them.
        m.box = st.clip;
      }
      m.box = Intersect(m.box, limit);
      m.ctm = st.ctm;
      m.stroke = Is(c, "Stroke");
      m.dashed = st.dashed;
      m.pathFirst = pathFirst;
      m.width = st.lineWidth * st.ctm.Stretch();
      if (text) {
        // Invisible text (neither filled nor stroked) paints nothing.
        m.text = true;
        m.drawable = (c.ints[0] & 3) != 0;
        w.hostOrText[i] = 1;
      } else if (Is(c, "ShadingFill")) {
        m.drawable = DrawableServer(c.objects[0]);
      } else {
        m.drawable = st.colourDrawable;
      }
      m.process = st.colourProcess;
      const bool shading = Is(c, "ShadingFill");
      const bool spot = shading ? SpotColour(c.objects[0]) : st.colourSpot;
      const bool overprints =
          overprint && st.overprint &&
          ((!shading && st.overprintMode == 1 && st.colourLeavesInks) || spot || spotPainted);
      if (spot) spotPainted = true;
      m.overprints = overprints;
      m.transparent = m.drawable && (st.alpha < 1 || st.maskTransparent || st.blend != 0 ||
                                     inTransparentGroup() || overprints);
      w.marks.push_back(m);
    }
  }
  return w;
}

// A text bounded by its glyph outlines, grown by a device pixel (and half the line width when
// stroked), when the font engine gives them; collecting them costs, so only texts that take part
// in a region are.
void BoundByOutlines(Mark& m, const Walk& walk, const GrafonListCalls& calls) {
  if (!m.text || m.outlined) return;
  const GrafonListCallView& c = calls[m.call];
  const TextPlace& place = walk.texts[m.place];
  const Matrix& at = place.matrix;
  const double through[6] = {at.a, at.b, at.c, at.d, at.e, at.f};
  double b[4];
  if (!c.objects[0] || !TextOutlineBounds(c.objects[0], through, b)) return;
  m.box = Intersect(Grown(Box{b[0], b[1], b[2], b[3]}, 1 + place.strokeReach), place.clip);
  m.outlined = true;
}

// Regions around the transparent marks: boxes within the level's gap of each other merge, until
// no two meet.
std::vector<Box> Regions(const std::vector<Mark>& marks, const Box& page, int32_t level) {
  std::vector<Box> boxes;
  Box all;
  bool any = false;
  for (const Mark& m : marks) {
    if (m.box.Empty()) continue;
    all = Union(all, m.box);
    if (m.transparent) any = true;
  }
  if (!any) return boxes;
  if (level <= 0) {
    boxes.push_back(page.x0 > -kFar ? page : all);
    return boxes;
  }
  for (const Mark& m : marks)
    if (m.transparent && !m.box.Empty()) boxes.push_back(m.box);
  // Lower levels rasterise more: marks up to an inch apart at level 1, only overlapping ones
  // at 100.
  const double gap = (100 - std::clamp(level, 0, 100)) * 72.0 / 100.0;
  const double by = gap / 2 + 1e-9;
  // Boxes that meet are merged until no two do. Which boxes end up together does not depend on
  // the order of the merges (a region only grows), and each region keeps the place of its first
  // mark; so each mark's box takes in every region it meets, again while it grows, one mark
  // after another, rather than starting over after each merge, which took a page of thousands of
  // translucent marks most of its conversion.
  struct Region {
    Box box;
    size_t first;
  };
  std::vector<Region> merged;
  for (size_t k = 0; k < boxes.size(); ++k) {
    Region r{boxes[k], k};
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t i = 0; i < merged.size();) {
        if (!Meets(Grown(merged[i].box, by), Grown(r.box, by))) {
          ++i;
          continue;
        }
        r.box = Union(r.box, merged[i].box);
        r.first = std::min(r.first, merged[i].first);
        merged[i] = merged.back();
        merged.pop_back();
        grew = true;
      }
    }
    merged.push_back(r);
  }
  std::sort(merged.begin(), merged.end(),
            [](const Region& a, const Region& b) { return a.first < b.first; });
  boxes.clear();
  for (const Region& r : merged) boxes.push_back(r.box);
  return boxes;
}

// Boxes asked whether any meets a box: a page of tens of thousands of marks asked each mark of
// every composited box before it. Boxes are filed in the cells of a grid over an area that they
// reach into; two boxes that meet share a cell (the cells follow the coordinates in order, and
// coordinates past the area fall in its edge cells). Boxes over many cells, and those of
// coordinates that are no finite numbers, are asked one by one.
class BoxFile {
 public:
  explicit BoxFile(const Box& area) : area_(area) {
    if (!Finite(area) || area.Empty() || !std::isfinite(area.x1 - area.x0) ||
        !std::isfinite(area.y1 - area.y0))
      area_ = Box{0, 0, 1, 1};
  }
  void Add(const Box& b) {
    int32_t c[4];
    if (!CellsOf(b, c) || (c[2] - c[0] + 1) * (c[3] - c[1] + 1) > kMostCells) {
      wide_.push_back(b);
      return;
    }
    const auto index = static_cast<uint32_t>(boxes_.size());
    boxes_.push_back(b);
    for (int32_t y = c[1]; y <= c[3]; ++y)
      for (int32_t x = c[0]; x <= c[2]; ++x)
        cells_[static_cast<size_t>(y * kSide + x)].push_back(index);
  }
  bool MeetsAny(const Box& b) const {
    if (std::any_of(wide_.begin(), wide_.end(), [&](const Box& o) { return Meets(b, o); }))
      return true;
    int32_t c[4];
    if (!CellsOf(b, c))
      return std::any_of(boxes_.begin(), boxes_.end(), [&](const Box& o) { return Meets(b, o); });
    for (int32_t y = c[1]; y <= c[3]; ++y)
      for (int32_t x = c[0]; x <= c[2]; ++x)
        for (uint32_t k : cells_[static_cast<size_t>(y * kSide + x)])
          if (Meets(b, boxes_[k])) return true;
    return false;
  }

 private:
  static constexpr int32_t kSide = 64;
  static constexpr int32_t kMostCells = 16;
  static bool Finite(const Box& b) {
    return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1);
  }
  int32_t Cell(double v, double from, double to) const {
    const double at = (v - from) / (to - from) * kSide;
    return static_cast<int32_t>(std::clamp(std::floor(at), 0.0, double{kSide - 1}));
  }
  bool CellsOf(const Box& b, int32_t c[4]) const {
    if (!Finite(b)) return false;
    c[0] = Cell(b.x0, area_.x0, area_.x1), c[2] = Cell(b.x1, area_.x0, area_.x1);
    c[1] = Cell(b.y0, area_.y0, area_.y1), c[3] = Cell(b.y1, area_.y0, area_.y1);
    return c[0] <= c[2] && c[1] <= c[3];
  }
  Box area_;
  std::vector<Box> boxes_, wide_;
  std::array<std::vector<uint32_t>, kSide * kSide> cells_;
};

// Which marks are composited, kept below the regions or lifted above them.
void Decide(std::vector<Mark>& marks, const std::vector<Box>& regions) {
  auto meetsAny = [](const Box& b, const std::vector<Box>& boxes) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const Box& o) { return Meets(b, o); });
  };
  Box area;
  for (const Box& r : regions) area = Union(area, r);
  auto composited = std::make_unique<BoxFile>(area);
  for (auto m = marks.rbegin(); m != marks.rend(); ++m) {
    if (m->box.Empty() || !meetsAny(m->box, regions)) {
      m->fate = Fate::Vector;
    } else if (m->transparent || (m->drawable && composited->MeetsAny(m->box))) {
      m->fate = Fate::Composited;
      composited->Add(m->box);
    } else {
      m->fate = Fate::Lifted;
    }
  }
  // A mark outside the regions that covers a lifted mark is lifted too, to stay above it.
  auto lifted = std::make_unique<BoxFile>(area);
  for (Mark& m : marks) {
    if (m.fate == Fate::Vector && !m.box.Empty() && lifted->MeetsAny(m.box)) m.fate = Fate::Lifted;
    if (m.fate == Fate::Lifted) lifted->Add(m.box);
  }
}

int32_t LevelOf(const Object* settings) {
  if (!settings) return 100;
  if (settings->info.values[0] & 0x40) return 0;
  if (!(settings->info.flags & 1)) return 100;
  const int64_t v = settings->info.values[2];
  if (v < 250) return static_cast<int32_t>(std::max<int64_t>(v, 0) / 5);
  if (v < 500) return static_cast<int32_t>(50 + (v - 250) / 10);
  if (v < 1000) return static_cast<int32_t>(75 + (v - 500) / 20);
  return 100;
}

TesselErr Send(TesselContainer port, const char* member, std::vector<float> reals = {},
               TesselContainer object = nullptr) {
  return GrafonPortSend(port, member, std::move(reals), object);
}

// Calls in order until one fails.
template <class... F>
TesselErr Sequence(F&&... steps) {
  TesselErr error = nullptr;
  ((error = error ? error : steps()), ...);
  return error;
}

std::vector<float> RectOf(const Box& b) {
  return {static_cast<float>(b.x0), static_cast<float>(b.y0), static_cast<float>(b.x1),
          static_cast<float>(b.y1)};
}

// Without the engine: the complements, black taken out.
void Complements(const uint8_t* rgb, uint8_t* cmyk) {
  const uint8_t k = static_cast<uint8_t>(255 - std::max({rgb[0], rgb[1], rgb[2]}));
  for (int i = 0; i < 3; ++i) cmyk[i] = static_cast<uint8_t>(255 - rgb[i] - k);
  cmyk[3] = k;
}

// The process inks of each of the port's pixels, four bytes a pixel into rows: the inks the port
// painted a colour with, or through the colour engine, the colours it has not met before
// together in one call. A composited photo has hundreds of thousands of colours, so each is
// looked up in a flat table and given a number that its pixels carry until the inks are known.
void ProcessInksOf(raster::Port& port, const raster::Pixels& px, uint8_t* rows) {
  ColourCache& engine = raster::RGBToProcess(port);
  ProbedTable<uint32_t> numbers;  // colour to its number
  std::vector<uint32_t> inks;     // by number, the four ink bytes as they lie in memory
  struct Converted {
    uint32_t number, index, colour;  // index: in the engine
  };
  std::vector<Converted> converted;
  const uint8_t* data = cairo_image_surface_get_data(px.surface);
  const int stride = cairo_image_surface_get_stride(px.surface);
  uint32_t lastKey = ~uint32_t{0}, lastNumber = 0;
  for (int32_t y = 0; y < px.height; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<int64_t>(y) * stride);
    uint8_t* out = rows + int64_t{4} * px.width * y;
    for (int32_t x = 0; x < px.width; ++x) {
      const uint32_t key = in[x] & 0xFFFFFFu;
      if (key != lastKey) {
        const auto [number, added] = numbers.Emplace(key, static_cast<uint32_t>(inks.size()));
        lastKey = key, lastNumber = number;
        if (added) {
          uint8_t cmyk[4] = {0, 0, 0, 0};
          if (float painted[4]; raster::RememberedCMYK(port, key, painted)) {
            for (int i = 0; i < 4; ++i)
              cmyk[i] = static_cast<uint8_t>(std::lround(painted[i] * 255));
          } else {
            const uint8_t rgb[3] = {static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                                    static_cast<uint8_t>(key)};
            converted.push_back({number, engine.Add(rgb), key});
          }
          uint32_t word;
          std::memcpy(&word, cmyk, 4);
          inks.push_back(word);
        }
      }
      std::memcpy(out + 4 * x, &lastNumber, 4);
    }
  }
  engine.Convert();
  for (const auto& [number, index, key] : converted) {
    uint8_t cmyk[4];
    if (engine.Failed(index)) {
      const uint8_t rgb[3] = {static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                              static_cast<uint8_t>(key)};
      Complements(rgb, cmyk);
    } else {
      std::memcpy(cmyk, engine.Result(index), 4);
    }
    std::memcpy(&inks[number], cmyk, 4);
  }
  const size_t pixels = static_cast<size_t>(px.width) * static_cast<size_t>(px.height);
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t number;
    std::memcpy(&number, rows + 4 * i, 4);
    std::memcpy(rows + 4 * i, &inks[number], 4);
  }
}

// An RGB image over a shared buffer holding the port's pixels, and an image server placing it
// on the unit square (top row first).
TesselErr ImageServerOf(raster::Port& port, bool process, TesselContainer* server,
                        int32_t* bytes) {
  *server = nullptr;
  const raster::Pixels& px = *port.pixels;
  const int32_t components = process ? 4 : 3;
  const int64_t rowBytes = int64_t{components} * px.width;
  const size_t size = static_cast<size_t>(rowBytes * px.height);
  auto newBuffer = reinterpret_cast<TesselSharedBuffNewBufferV2Proc>(
      BinderGetProc()("TesselSharedBuffInterface", "NewBuffer", "TesselSharedBuffNewBufferV2Proc"));
  auto releaseBuffer = reinterpret_cast<TesselSharedBuffReleaseProc>(
      BinderGetProc()("TesselSharedBuffInterface", "Release", "TesselSharedBuffReleaseProc"));
  static const auto newImage =
      reinterpret_cast<GrafonNewImageProc>(ProcFor("GrafonNewImageInterface", "NewImage"));
  static const auto newSpace = reinterpret_cast<TesselErr (*)(TesselContainer*, int32_t, int32_t)>(
      ProcFor("GrafonNewColorSpaceInterface", "NewBaseColorSpace"));
  static const auto newServer =
      reinterpret_cast<TesselErr (*)(TesselContainer*, TesselContainer, intptr_t, intptr_t)>(
          ProcFor("GrafonNewPaintInterface", "NewImageServer"));
  if (!newBuffer || !releaseBuffer || !newImage || !newSpace || !newServer)
    return NewError("flattener cannot make images", 81);
  TesselContainer space = nullptr, image = nullptr;
  if (TesselErr error = newSpace(&space, process ? kCMYK : kRGB, 0)) return error;
  auto* rows = static_cast<uint8_t*>(std::malloc(std::max<size_t>(size, 1)));
  if (!rows) {
    Release(space);
    return NewError("out of memory", 4);
  }
  cairo_surface_flush(px.surface);
  const uint8_t* data = cairo_image_surface_get_data(px.surface);
  const int stride = cairo_image_surface_get_stride(px.surface);
  // A region of process colours goes back to CMYK: the inks the port painted a colour with, or
  // through the colour engine (each distinct colour once), so its fills print as the CMYK fills
  // beside it do.
  if (process) ProcessInksOf(port, px, rows);
  for (int32_t y = 0; !process && y < px.height; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<int64_t>(y) * stride);
    uint8_t* out = rows + rowBytes * y;
    for (int32_t x = 0; x < px.width; ++x) {
      const uint8_t rgb[3] = {static_cast<uint8_t>(in[x] >> 16), static_cast<uint8_t>(in[x] >> 8),
                              static_cast<uint8_t>(in[x])};
      std::memcpy(out + 3 * x, rgb, 3);
    }
  }
  TesselSharedBuff buffer = newBuffer(size, rows, [](void* p) { std::free(p); }, 0);
  if (!buffer) {
    std::free(rows);
    Release(space);
    return NewError("out of memory", 4);
  }
  const int32_t bounds[4] = {0, 0, px.width, px.height};
  TesselErr error = newImage(&image, space, reinterpret_cast<intptr_t>(bounds), 8 * components,
                             buffer, static_cast<intptr_t>(rowBytes), 0, 0, 0, nullptr, 0);
  releaseBuffer(buffer);
  Release(space);
  if (error) return error;
  const float matrix[6] = {1.0f / static_cast<float>(px.width), 0, 0,
                           -1.0f / static_cast<float>(px.height), 0, 1};
  error = newServer(server, image, reinterpret_cast<intptr_t>(matrix), 0);
  Release(image);
  *bytes = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
  return error;
}

// When the piece is one rectangle of one colour on white paper (a translucent box over the
// page, its region grown to whole pixels), that colour and the rectangle's pixels (x0, y0, x1,
// y1 from the piece's top left).
bool OneColourRect(const raster::Pixels& px, uint32_t* colour, int32_t* rect) {
  cairo_surface_flush(px.surface);
  const uint8_t* data = cairo_image_surface_get_data(px.surface);
  const int stride = cairo_image_surface_get_stride(px.surface);
  auto at = [&](int32_t x, int32_t y) {
    return reinterpret_cast<const uint32_t*>(data + static_cast<int64_t>(y) * stride)[x] &
           0xFFFFFFu;
  };
  constexpr uint32_t kPaper = 0xFFFFFFu;
  // The colour is the centre pixel's; its rectangle spans the rows and columns through the centre
  // that hold it.
  const int32_t cx = px.width / 2, cy = px.height / 2;
  const uint32_t c = at(cx, cy);
  int32_t x0 = cx, x1 = cx + 1, y0 = cy, y1 = cy + 1;
  while (x0 > 0 && at(x0 - 1, cy) == c) --x0;
  while (x1 < px.width && at(x1, cy) == c) ++x1;
  while (y0 > 0 && at(cx, y0 - 1) == c) --y0;
  while (y1 < px.height && at(cx, y1) == c) ++y1;
  for (int32_t y = 0; y < px.height; ++y)
    for (int32_t x = 0; x < px.width; ++x) {
      const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
      if (at(x, y) != (inside ? c : kPaper)) return false;
    }
  *colour = c;
  rect[0] = x0, rect[1] = y0, rect[2] = x1, rect[3] = y1;
  return true;
}

// A constant server of the colour, in RGB or taken into CMYK: the inks the port painted it with,
// or through the colour engine.
TesselErr ConstantServerOf(raster::Port& port, uint32_t colour, bool process,
                           TesselContainer* server) {
  *server = nullptr;
  static const auto newSpace = reinterpret_cast<TesselErr (*)(TesselContainer*, int32_t, int32_t)>(
      ProcFor("GrafonNewColorSpaceInterface", "NewBaseColorSpace"));
  static const auto newConstant =
      reinterpret_cast<TesselErr (*)(TesselContainer*, TesselContainer, intptr_t)>(
          ProcFor("GrafonNewPaintInterface", "NewConstantServer"));
  if (!newSpace || !newConstant) return NewError("flattener cannot make colours", 81);
  const uint8_t rgb[3] = {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                          static_cast<uint8_t>(colour)};
  TesselContainer space = nullptr;
  if (TesselErr error = newSpace(&space, process ? kCMYK : kRGB, 0)) return error;
  float values[4] = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 0};
  uint8_t cmyk[4] = {};
  if (float painted[4]; process && raster::RememberedCMYK(port, colour & 0xFFFFFFu, painted)) {
    std::copy_n(painted, 4, values);
  } else if (process) {
    if (TesselErr error = ConvertSamples(port.rgbSpace, rgb, 3, space, cmyk, 4, 1)) {
      ReleaseError(error);
      Complements(rgb, cmyk);
    }
    for (int i = 0; i < 4; ++i) values[i] = cmyk[i] / 255.0f;
  }
  TesselErr error = newConstant(server, space, reinterpret_cast<intptr_t>(values));
  Release(space);
  return error;
}

struct Job {
  TesselContainer list = nullptr;
  TesselContainer target = nullptr;
  TesselProgress progress = nullptr;
  double scale = 300.0 / 72.0;  // device pixels per point
  int64_t maxImageBytes = 0;    // 0: only the surfaces' limits
  bool simulateOverprint = false;  // the settings do not ask to preserve overprint
  std::vector<uint8_t> rasterSkip;
  std::vector<uint8_t> opaqueSkip;  // the opaque replay of a region that cannot be composited
  std::vector<Mark> marks;
  const GrafonListCalls* calls = nullptr;
  std::vector<uint8_t> callKinds;  // CallKinds of calls, when the page has regions
  std::shared_ptr<raster::DrawnImages> drawnImages = std::make_shared<raster::DrawnImages>();
  raster::ProcessColours processColours;
  // What simulating overprint may spend on the page: pixels mixed (a few times those the page
  // may composite) and the bytes of its colour memory.
  std::shared_ptr<raster::OverprintBudget> overprintBudget =
      std::make_shared<raster::OverprintBudget>();
  GrafonFlattenReport report;
  int32_t piecesDone = 0, piecesTotal = 0;
};

// The flattener's warnings: counted, the last one kept with the report.
void Warn(Job& job, const std::string& warning) {
  gWarnings.fetch_add(1, std::memory_order_relaxed);
  job.report.warning = warning;
}

// A raster port of the job's: it simulates overprint as the job does, shares the images and
// colours the job's ports have converted, and keeps no trace of its calls.
void JoinJob(Job& job, raster::Port& port) {
  port.simulateOverprint = job.simulateOverprint;
  port.drawnImages = job.drawnImages;
  port.traced = false;
  port.overprintBudget = job.overprintBudget;
  // The job's ports all draw over DeviceRGB: one cache of process colours serves them all.
  raster::ShareProcessColours(port, job.processColours);
}

// A piece of a region: its rectangle and the whole pixels its image has.
struct Piece {
  Box rect;
  int32_t width = 0, height = 0;
};

// The pieces a region is cut into: the region keeps the edges of its marks and takes whole pixels
// of at most the resolution's size; each piece stays within the surfaces' side limit and, when
// the settings give one, the image size limit.
std::vector<Piece> Pieces(const Job& job, const Box& region) {
  const double width = region.x1 - region.x0, height = region.y1 - region.y0;
  const int64_t w = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(width * job.scale - 1e-6)));
  const int64_t h =
      std::max<int64_t>(1, static_cast<int64_t>(std::ceil(height * job.scale - 1e-6)));
  const double sx = w / width, sy = h / height;
  int64_t pw = std::min<int64_t>(w, kMaxPieceSide), ph = std::min<int64_t>(h, kMaxPieceSide);
  if (job.maxImageBytes > 0) {
    if (3 * pw * kMinPieceSide <= job.maxImageBytes) {
      // Bands as wide as the region (or a surface), as many rows as the limit allows.
      ph = std::clamp<int64_t>(job.maxImageBytes / (3 * pw), kMinPieceSide, ph);
    } else {
      const int64_t side = std::clamp<int64_t>(
          static_cast<int64_t>(std::sqrt(job.maxImageBytes / 3.0)), kMinPieceSide, kMaxPieceSide);
      pw = std::min(pw, side), ph = std::min(ph, side);
    }
  }
  std::vector<Piece> pieces;
  for (int64_t y = 0; y < h; y += ph)
    for (int64_t x = 0; x < w; x += pw) {
      const int64_t xe = std::min(w, x + pw), ye = std::min(h, y + ph);
      Piece piece;
      piece.rect = Box{region.x0 + x / sx, region.y1 - ye / sy, region.x0 + xe / sx,
                       region.y1 - y / sy};
      piece.width = static_cast<int32_t>(xe - x);
      piece.height = static_cast<int32_t>(ye - y);
      pieces.push_back(piece);
    }
  return pieces;
}

// The region's marks replayed opaque, as vectors clipped to it: what a region that cannot be
// composited becomes.
TesselErr OpaqueRegion(Job& job, const Box& region, const char* why) {
  ++job.report.opaqueFallbacks;
  Warn(job, std::string("Transparency in a region was printed opaque: ") + why);
  return Sequence([&] { return Send(job.target, "GSave"); },
                  [&] { return Send(job.target, "NewPath"); },
                  [&] { return Send(job.target, "Rect", RectOf(region)); },
                  [&] { return Send(job.target, "Clip"); },
                  [&] { return Send(job.target, "NewPath"); },
                  [&] {
                    return GrafonDisplayListReplaySome(job.list, job.target, true,
                                                       job.opaqueSkip);
                  },
                  [&] { return Send(job.target, "GRestore"); });
}

bool Cancelled(Job& job) {
  ++job.piecesDone;
  if (!job.progress) return false;
  auto update = reinterpret_cast<TesselProgressUpdateProc>(
      BinderGetProc()("TesselProgressInterface", "Update", "TesselProgressUpdateProc"));
  const float fraction =
      job.piecesTotal > 0 ? static_cast<float>(job.piecesDone) / job.piecesTotal : 1.0f;
  return update && update(job.progress, fraction, job.piecesDone, job.piecesTotal) != 0;
}

std::vector<float> MatrixOf(const Matrix& m) {
  return {static_cast<float>(m.a), static_cast<float>(m.b), static_cast<float>(m.c),
          static_cast<float>(m.d), static_cast<float>(m.e), static_cast<float>(m.f)};
}

bool Inverse(const Matrix& m, Matrix* out) {
  const double det = m.a * m.d - m.b * m.c;
  if (det == 0 || !std::isfinite(det)) return false;
  out->a = m.d / det, out->b = -m.b / det, out->c = -m.c / det, out->d = m.a / det;
  out->e = -(m.e * out->a + m.f * out->c), out->f = -(m.e * out->b + m.f * out->d);
  return true;
}

// Hands the composited pixels of rect to the target, inside what clip() sets up after the
// rectangle's own clip: a fill when they are one rectangle of one colour on the paper, else an
// image. An error making the colour or image comes back in made, the target's own in the result.
template <class Clip>
TesselErr Emit(Job& job, raster::Port& p, const Box& rect, int32_t w, int32_t h, bool process,
               Clip&& clip, TesselErr* made) {
  const double sx = w / (rect.x1 - rect.x0), sy = h / (rect.y1 - rect.y0);
  TesselContainer server = nullptr;
  int32_t bytes = 0;
  // A piece that is one rectangle of one colour on the paper (a translucent box over the page)
  // is filled, not imaged.
  uint32_t colour = 0;
  int32_t r[4] = {};
  const bool uniform = OneColourRect(*p.pixels, &colour, r);
  const Box filled{rect.x0 + r[0] / sx, rect.y1 - r[3] / sy, rect.x0 + r[2] / sx,
                   rect.y1 - r[1] / sy};
  *made = uniform ? ConstantServerOf(p, colour, process, &server)
                  : ImageServerOf(p, process, &server, &bytes);
  if (*made) return nullptr;
  if (uniform) {
    ++job.report.fills;
  } else {
    ++job.report.images;
    job.report.largestImageBytes = std::max(job.report.largestImageBytes, bytes);
  }
  const std::vector<float> place = {static_cast<float>(rect.x1 - rect.x0), 0, 0,
                                    static_cast<float>(rect.y1 - rect.y0),
                                    static_cast<float>(rect.x0), static_cast<float>(rect.y0)};
  TesselErr error = Sequence(
      [&] { return Send(job.target, "GSave"); }, [&] { return Send(job.target, "NewPath"); },
      [&] { return Send(job.target, "Rect", RectOf(rect)); },
      [&] { return Send(job.target, "Clip"); }, [&] { return Send(job.target, "NewPath"); },
      [&] { return clip(); },
      [&] { return uniform ? nullptr : Send(job.target, "Concat", place); },
      [&] { return Send(job.target, "SetColorServer", {}, server); },
      [&] {
        return Send(job.target, "Rect", uniform ? RectOf(filled) : std::vector<float>{0, 0, 1, 1});
      },
      [&] { return Send(job.target, "Fill"); }, [&] { return Send(job.target, "NewPath"); },
      [&] { return Send(job.target, "GRestore"); });
  Release(server);
  return error;
}

// Composited texts: each show replaced by a fill of the box it covers, painted as it would be.
struct TextFill {
  const Mark* mark;
  Box box;
};
using TextFills = std::vector<TextFill>;
TesselErr FillInsteadOfText(size_t call, TesselContainer port, void* data) {
  const auto& fills = *static_cast<const TextFills*>(data);
  auto found = std::find_if(fills.begin(), fills.end(),
                            [&](const TextFill& f) { return f.mark->call == call; });
  if (found == fills.end()) return nullptr;
  const TextFill& t = *found;
  Matrix back;
  if (!Inverse(t.mark->ctm, &back)) return nullptr;
  return Sequence([&] { return Send(port, "GSave"); },
                  [&] { return Send(port, "Concat", MatrixOf(back)); },
                  [&] { return Send(port, "NewPath"); },
                  [&] { return Send(port, "Rect", RectOf(t.box)); },
                  [&] { return Send(port, "Fill"); }, [&] { return Send(port, "NewPath"); },
                  [&] { return Send(port, "GRestore"); });
}

// The text's box within the piece, on the piece's pixel grid: the rectangle in list space and its
// pixels; false when they do not meet.
bool TextRect(const Piece& whole, const Mark& m, Box* rect, int32_t* w, int32_t* h) {
  const Box& piece = whole.rect;
  const double sx = whole.width / (piece.x1 - piece.x0), sy = whole.height / (piece.y1 - piece.y0);
  const Box b = Intersect(m.box, piece);
  if (b.Empty()) return false;
  const auto px0 = static_cast<int32_t>(std::clamp(std::floor((b.x0 - piece.x0) * sx), 0.0,
                                                   double(whole.width)));
  const auto px1 = static_cast<int32_t>(std::clamp(std::ceil((b.x1 - piece.x0) * sx), 0.0,
                                                   double(whole.width)));
  const auto py0 = static_cast<int32_t>(std::clamp(std::floor((piece.y1 - b.y1) * sy), 0.0,
                                                   double(whole.height)));
  const auto py1 = static_cast<int32_t>(std::clamp(std::ceil((piece.y1 - b.y0) * sy), 0.0,
                                                   double(whole.height)));
  if (px1 <= px0 || py1 <= py0) return false;
  *rect = Box{piece.x0 + px0 / sx, piece.y1 - py1 / sy, piece.x0 + px1 / sx, piece.y1 - py0 / sy};
  *w = px1 - px0, *h = py1 - py0;
  return true;
}

bool PathCall(const char* c) {
  return Is(c, "NewPath") || Is(c, "MoveTo") || Is(c, "LineTo") || Is(c, "CurveTo") ||
         Is(c, "CurveToV") || Is(c, "Rect") || Is(c, "ClosePath");
}

// What a call does to the current path, for the pieces' replays.
enum class PathRole : uint8_t { Other, Starts, Builds, Paints, Leaves, Shades };

PathRole RoleOf(const char* m) {
  static constexpr const char* kPaints[] = {"Fill", "EOFill", "Stroke"};
  // State a path neither reads nor changes.
  static constexpr const char* kLeaves[] = {"GSave",
                                            "GRestore",
                                            "Concat",
                                            "Scale",
                                            "SetMatrix",
                                            "SetAlpha",
                                            "SetAlphaServer",
                                            "RemoveAlphaServer",
                                            "SetColorServer",
                                            "SetBlendingMode",
                                            "SetLineWidth",
                                            "SetLineCap",
                                            "SetLineJoin",
                                            "SetLineDash",
                                            "SetMiterLimit",
                                            "SetFlat",
                                            "SetSmoothness",
                                            "SetStrokeAdjust",
                                            "SetOverPrint",
                                            "SetOverPrintMode",
                                            "SetRenderIntent",
                                            "SetTransfer",
                                            "SetHalftone",
                                            "SetBlackGeneration",
                                            "SetUnderColorRemoval",
                                            "SetColorConvertOptions",
                                            "SetLinearizationFunction"};
  auto among = [&](const auto& names) {
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return Is(m, n); });
  };
  if (Is(m, "NewPath")) return PathRole::Starts;
  if (Is(m, "ShadingFill")) return PathRole::Shades;
  if (PathCall(m)) return PathRole::Builds;
  if (among(kPaints)) return PathRole::Paints;
  return among(kLeaves) ? PathRole::Leaves : PathRole::Other;
}

// A call's kind, as the replays' selections read it: its path role in the low bits.
constexpr uint8_t kRoleBits = 0x07;
constexpr uint8_t kSaveCall = 0x08, kRestoreCall = 0x10, kClipCall = 0x20, kOptionsCall = 0x40,
                  kHostCall = 0x80;

PathRole RoleOfKind(uint8_t kind) { return static_cast<PathRole>(kind & kRoleBits); }

// Each call's kind, read once a page: its pieces and texts each look over all its calls.
std::vector<uint8_t> CallKinds(const GrafonListCalls& calls) {
  std::vector<uint8_t> kinds(calls.size(), 0);
  ClassifyCalls(
      calls, kHostCall,
      [](const char* m) {
        uint8_t kind = static_cast<uint8_t>(RoleOf(m));
        if (Is(m, "GSave")) kind |= kSaveCall;
        if (Is(m, "GRestore")) kind |= kRestoreCall;
        if (Is(m, "Clip") || Is(m, "EOClip")) kind |= kClipCall;
        if (Is(m, "PortOptions")) kind |= kOptionsCall;
        return kind;
      },
      [&](size_t i, uint8_t kind) { kinds[i] = kind; });
  return kinds;
}

// A replay reads the pixels of some boxes only: a mark that meets none of them is left out,
// though it lie between them (a page's texts composited in turns read their own boxes, whose
// bounding box held most of the page).
bool MeetsAny(const Box& b, std::span<const Box> boxes) {
  return std::any_of(boxes.begin(), boxes.end(), [&](const Box& o) { return Meets(b, o); });
}

// Glyph outlines are costly to collect: the texts the boxes do not meet are left out of a replay.
void SkipTextsOutside(const Job& job, std::span<const Box> boxes, std::vector<uint8_t>& skip) {
  for (const Mark& m : job.marks)
    if (m.text && !MeetsAny(m.box, boxes)) skip[m.call] = 1;
}
void SkipTextsOutside(const Job& job, const Box& box, std::vector<uint8_t>& skip) {
  SkipTextsOutside(job, std::span<const Box>(&box, 1), skip);
}

// Leaves out of a piece's replay the paths all of whose paints lie outside it or are left out,
// with the calls that build them, and the shadings whose clip lies outside it: what they would
// paint falls beyond the piece's pixels, and building every path of a large page again for each
// piece was most of its replay. A path the clip takes, or that a call other than a paint or a state
// setting meets before the next path begins, stays. The reach is grown past the walk's own (a
// stroke's full width and two units) so that caps, joins and the pixels the piece's edges round
// to are within it.
void SkipPathsOutside(const Job& job, std::span<const Box> boxes, std::vector<uint8_t>& skip) {
  const std::vector<uint8_t>& kinds = job.callKinds;
  const size_t n = std::min(kinds.size(), skip.size());
  size_t mark = 0;
  auto markAt = [&](size_t i) -> const Mark* {
    while (mark < job.marks.size() && job.marks[mark].call < i) ++mark;
    return mark < job.marks.size() && job.marks[mark].call == i ? &job.marks[mark] : nullptr;
  };
  std::vector<size_t> path;  // the current path's calls to leave out
  bool open = false, outside = false, painted = false;
  auto close = [&] {
    if (open && outside && painted)
      for (size_t i : path) skip[i] = 1;
    path.clear();
    open = outside = painted = false;
  };
  for (size_t i = 0; i < n; ++i) {
    if (kinds[i] & kHostCall) {
      outside = false;
      continue;
    }
    // The port's option word, which a path neither reads nor changes.
    if (kinds[i] & kOptionsCall) continue;
    switch (RoleOfKind(kinds[i])) {
      case PathRole::Starts:
        close();
        open = outside = true;
        break;
      case PathRole::Shades:
        // A shading paints within its clip, which its mark's box is.
        if (const Mark* m = markAt(i); m && !MeetsAny(Grown(m->box, 2), boxes)) skip[i] = 1;
        outside = false;
        break;
      case PathRole::Builds:
        if (open) path.push_back(i);
        break;
      case PathRole::Paints:
        if (const Mark* m = markAt(i);
            skip[i] != 1 &&
            (!m || m->text || MeetsAny(Grown(m->box, (m->stroke ? m->width : 0) + 2), boxes)))
          outside = false;
        painted = true;
        if (open) path.push_back(i);
        break;
      case PathRole::Leaves:
        break;
      case PathRole::Other:
        outside = false;
        break;
    }
  }
  close();
}
void SkipPathsOutside(const Job& job, const Box& piece, std::vector<uint8_t>& skip) {
  SkipPathsOutside(job, std::span<const Box>(&piece, 1), skip);
}

// Leaves out of a piece's replay each saved state in which nothing is left to replay but what
// its restore undoes (state, clips, and paths begun and ended inside it): a page of many small
// pictures replayed every one of them, colours, matrices and saves, into each of its pieces. A
// save keeps no path, so a state that changes the path stays when a path is open across it or
// it leaves one open; one that leaves the path alone goes either way. The option word is the
// port's, not the state's: a state whose option calls change it stays. An opaque replay drops
// transparency groups, so there they leave a state idle.
void SkipIdleStates(const Job& job, std::vector<uint8_t>& skip, bool opaque) {
  const std::vector<uint8_t>& kinds = job.callKinds;
  const size_t n = std::min(kinds.size(), skip.size());
  struct Open {
    size_t save;
    int32_t options;  // the option word when it was saved
    bool busy;        // something in it is replayed
    bool pathOpen;    // a path was being built when it was saved
    bool touches;     // it builds, ends or clips with a path
  };
  std::vector<Open> open;
  bool pathOpen = false;
  int32_t options = 0;
  for (size_t i = 0; i < n; ++i) {
    if (skip[i] == 1) continue;
    // Calls of the host and those replayed by a procedure of their own do what they do.
    const uint8_t kind = kinds[i];
    if (skip[i] != 0 || (kind & kHostCall)) {
      if (!open.empty()) open.back().busy = true;
      continue;
    }
    if (kind & kSaveCall) {
      open.push_back(Open{i, options, false, pathOpen, false});
      continue;
    }
    if ((kind & kRestoreCall) && !open.empty()) {
      const Open block = open.back();
      open.pop_back();
      const bool pathKept = !block.touches || (!block.pathOpen && !pathOpen);
      if (!block.busy && pathKept && block.options == options)
        std::fill(skip.begin() + static_cast<ptrdiff_t>(block.save),
                  skip.begin() + static_cast<ptrdiff_t>(i) + 1, uint8_t{1});
      else if (!open.empty())
        open.back().busy = true;
      continue;
    }
    if (kind & kOptionsCall) {
      const GrafonListCallView call = (*job.calls)[i];
      ApplyPortOptions(options, call.ints[0], call.ints[1]);
      continue;
    }
    bool idle = false, touches = false;
    switch (RoleOfKind(kind)) {
      case PathRole::Starts:
        pathOpen = false;
        idle = touches = true;
        break;
      case PathRole::Builds:
        pathOpen = true;
        idle = touches = true;
        break;
      case PathRole::Paints:
        pathOpen = false;
        break;
      case PathRole::Leaves:
        idle = true;
        break;
      case PathRole::Shades:
        break;
      case PathRole::Other:
        idle = touches = (kind & kClipCall) != 0;
        if (!idle && opaque) {
          const char* member = job.calls->Member(i);
          idle = Is(member, "StartTransparencyGroup") || Is(member, "EndTransparencyGroup");
        }
        break;
    }
    if (open.empty()) continue;
    if (!idle) open.back().busy = true;
    if (touches) open.back().touches = true;
  }
}

// A raster port over the text's rectangle (one reference), composited with the show replaced by
// a fill of the rectangle painted as the text paints; null when it cannot be made.
TesselContainer CompositeTextBox(Job& job, const Box& rect, int32_t w, int32_t h, const Mark& m,
                                 std::vector<uint8_t> skip) {
  const double sx = w / (rect.x1 - rect.x0), sy = h / (rect.y1 - rect.y0);
  const float base[6] = {static_cast<float>(sx), 0, 0, static_cast<float>(-sy),
                         static_cast<float>(-rect.x0 * sx), static_cast<float>(rect.y1 * sy)};
  TesselErr hook = HookError("CompositeRegion");
  TesselContainer port = hook ? nullptr : raster::NewOwnPort(0, 0, w, h, base, false);
  ReleaseError(hook);
  raster::Port* p = raster::PortOf(port);
  if (!p) {
    Release(port);
    return nullptr;
  }
  JoinJob(job, *p);
  // Only what meets the text's box is replayed, as for a piece.
  SkipTextsOutside(job, rect, skip);
  SkipPathsOutside(job, rect, skip);
  skip[m.call] = 2;
  SkipIdleStates(job, skip, false);
  TextFills fill{{&m, rect}};
  ReleaseError(GrafonDisplayListReplaySome(job.list, port, false, skip, &FillInsteadOfText, &fill));
  return port;
}

// A text show that a composited mark covers, or that is itself transparent, inside a piece, when
// the raster ports cannot draw its glyphs: the piece composited again with the text's box filled
// as the text paints it, handed to the target inside the glyphs (a text clip), over the piece
// composited without it. Glyph edges stay the printer's; only their colour comes from the host.
// Without pixels the text is shown as it is.
TesselErr CompositeText(Job& job, const Piece& whole, const Mark& m) {
  Box rect;
  int32_t w = 0, h = 0;
  if (!TextRect(whole, m, &rect, &w, &h)) return nullptr;
  const GrafonListCallView& call = (*job.calls)[m.call];
  auto showPlain = [&] {
    return Sequence([&] { return Send(job.target, "GSave"); },
                    [&] { return Send(job.target, "Concat", MatrixOf(m.ctm)); },
                    [&] {
                      return GrafonPortSendText(job.target, "Show", call.objects[0], call.ints[0],
                                                call.hasArray ? call.reals : nullptr);
                    },
                    [&] { return Send(job.target, "GRestore"); });
  };
  TesselContainer port = CompositeTextBox(job, rect, w, h, m, job.rasterSkip);
  raster::Port* p = raster::PortOf(port);
  if (!p) return showPlain();
  Matrix back;
  const bool invertible = Inverse(m.ctm, &back);
  const bool process = std::any_of(job.marks.begin(), job.marks.end(), [&](const Mark& o) {
    return o.process && o.fate == Fate::Composited && Meets(o.box, rect);
  });
  TesselErr made = nullptr;
  TesselErr error = nullptr;
  if (invertible) {
    ++job.report.textClips;
    error = Emit(
        job, *p, rect, w, h, process,
        [&] {
          return Sequence([&] { return Send(job.target, "Concat", MatrixOf(m.ctm)); },
                          [&] {
                            return GrafonPortSendText(job.target, "TextClip", call.objects[0],
                                                      call.ints[0],
                                                      call.hasArray ? call.reals : nullptr);
                          },
                          [&] { return Send(job.target, "Concat", MatrixOf(back)); });
        },
        &made);
  }
  Release(port);
  if (!invertible) return nullptr;  // a text under a singular matrix shows nothing
  if (made) {
    ReleaseError(made);
    --job.report.textClips;
    return showPlain();
  }
  return error;
}

// A composited text shown in one colour within a piece: the colour's server, and the rectangles
// the colour fills.
struct ShownText {
  const Mark* mark;
  TesselContainer colour;
  std::vector<Box> rects;
};

// A text cut into more colours or rectangles than these is drawn into the region's image.
constexpr size_t kMaxTextColours = 8;
constexpr size_t kMaxTextRects = 512;
// Texts whose boxes meet are composited in turns; those left after this many turns are drawn
// into the image.
constexpr int kMaxTextTurns = 8;

// A text's rectangle (x, y from the top left of the pixels, w x h) as composited with its box
// filled as it paints, cut into rectangles of one colour: the colour covering most pixels first,
// over the whole rectangle, the others over it. Empty when it takes too many colours or
// rectangles (a translucent text over an image, say).
std::vector<ShownText> ColoursOfText(raster::Port& p, const Mark& m, const Box& rect, int32_t x,
                                     int32_t y, int32_t w, int32_t h, bool process) {
  const raster::Pixels& px = *p.pixels;
  cairo_surface_flush(px.surface);
  std::vector<GrafonColourRect> cut;
  if (!SplitByColour(cairo_image_surface_get_data(px.surface),
                     cairo_image_surface_get_stride(px.surface), x, y, w, h, kMaxTextColours,
                     kMaxTextRects, &cut) ||
      cut.empty())
    return {};
  const double sx = w / (rect.x1 - rect.x0), sy = h / (rect.y1 - rect.y0);
  std::vector<uint32_t> colours;
  std::vector<int64_t> areas;
  std::vector<std::vector<Box>> boxes;
  for (const GrafonColourRect& r : cut) {
    const auto i =
        static_cast<size_t>(std::find(colours.begin(), colours.end(), r.colour) - colours.begin());
    if (i == colours.size()) colours.push_back(r.colour), areas.push_back(0), boxes.emplace_back();
    areas[i] += int64_t{r.x1 - r.x0} * (r.y1 - r.y0);
    boxes[i].push_back(Box{rect.x0 + (r.x0 - x) / sx, rect.y1 - (r.y1 - y) / sy,
                           rect.x0 + (r.x1 - x) / sx, rect.y1 - (r.y0 - y) / sy});
  }
  const auto most =
      static_cast<size_t>(std::max_element(areas.begin(), areas.end()) - areas.begin());
  // The glyphs may reach beyond the box (a clip cut them there): the first colour fills it whole.
  boxes[most] = {rect};
  std::vector<ShownText> parts;
  for (size_t k = 0; k < colours.size(); ++k) {
    const size_t i = k == 0 ? most : (k <= most ? k - 1 : k);
    TesselContainer server = nullptr;
    if (TesselErr error = ConstantServerOf(p, colours[i], process, &server)) {
      ReleaseError(error);
      for (ShownText& t : parts) Release(t.colour);
      return {};
    }
    parts.push_back({&m, server, std::move(boxes[i])});
  }
  return parts;
}

// The filled texts that a piece composites, shown in the colours they come out in as the printer
// shows the text beside the region, rather than as the region's pixels (which, at a coarser
// resolution than the image's, lose thin stems). Texts whose boxes do not meet are composited
// together, each box filled as its text paints.
std::vector<ShownText> TextInColours(Job& job, const Piece& whole, const float* base,
                                     const std::vector<uint8_t>& drawn, bool process) {
  const Box& piece = whole.rect;
  const double sx = whole.width / (piece.x1 - piece.x0), sy = whole.height / (piece.y1 - piece.y0);
  struct Candidate {
    const Mark* mark;
    Box rect;
    int32_t w, h;
  };
  std::vector<Candidate> left;
  for (const Mark& m : job.marks) {
    Candidate c{&m, {}, 0, 0};
    if (m.text && m.fate == Fate::Composited && !drawn[m.call] &&
        (*job.calls)[m.call].ints[0] == 1 && TextRect(whole, m, &c.rect, &c.w, &c.h))
      left.push_back(c);
  }
  std::vector<ShownText> shown;
  for (int turn = 0; turn < kMaxTextTurns && !left.empty(); ++turn) {
    std::vector<Candidate> batch, rest;
    for (const Candidate& c : left)
      (std::any_of(batch.begin(), batch.end(),
                   [&](const Candidate& b) { return Meets(b.rect, c.rect); })
           ? rest
           : batch)
          .push_back(c);
    left.swap(rest);
    // Only the batch's boxes are read back: the port covers their pixels, not the whole piece,
    // shifted by whole pixels so that each lands where it would in the piece.
    const auto xOf = [&](const Candidate& c) {
      return static_cast<int32_t>(std::lround((c.rect.x0 - piece.x0) * sx));
    };
    const auto yOf = [&](const Candidate& c) {
      return static_cast<int32_t>(std::lround((piece.y1 - c.rect.y1) * sy));
    };
    int32_t bx0 = whole.width, by0 = whole.height, bx1 = 0, by1 = 0;
    for (const Candidate& c : batch) {
      bx0 = std::min(bx0, xOf(c)), by0 = std::min(by0, yOf(c));
      bx1 = std::max(bx1, xOf(c) + c.w), by1 = std::max(by1, yOf(c) + c.h);
    }
    bx0 = std::max(bx0, 0), by0 = std::max(by0, 0);
    bx1 = std::min(bx1, whole.width), by1 = std::min(by1, whole.height);
    if (bx1 <= bx0 || by1 <= by0) bx0 = by0 = 0, bx1 = whole.width, by1 = whole.height;
    float shifted[6];
    std::copy(base, base + 6, shifted);
    shifted[4] -= static_cast<float>(bx0), shifted[5] -= static_cast<float>(by0);
    TesselContainer port = raster::NewOwnPort(0, 0, bx1 - bx0, by1 - by0, shifted, false);
    raster::Port* p = raster::PortOf(port);
    if (!p) {
      Release(port);
      break;
    }
    JoinJob(job, *p);
    std::vector<uint8_t> skip = drawn;
    // Only what meets the batch's boxes is replayed, as for a piece.
    std::vector<Box> boxes;
    for (const Candidate& c : batch) boxes.push_back(c.rect);
    SkipTextsOutside(job, boxes, skip);
    SkipPathsOutside(job, boxes, skip);
    TextFills fills;
    for (const Candidate& c : batch) {
      skip[c.mark->call] = 2;
      fills.push_back({c.mark, c.rect});
    }
    SkipIdleStates(job, skip, false);
    ReleaseError(
        GrafonDisplayListReplaySome(job.list, port, false, skip, &FillInsteadOfText, &fills));
    for (const Candidate& c : batch) {
      const int32_t x = xOf(c) - bx0, y = yOf(c) - by0;
      for (ShownText& part : ColoursOfText(*p, *c.mark, c.rect, x, y, c.w, c.h, process))
        shown.push_back(std::move(part));
    }
    Release(port);
  }
  return shown;
}

// A composited text shown in one colour inside its rectangles (all within the piece).
TesselErr ShowInColour(Job& job, const ShownText& shown) {
  const Mark& m = *shown.mark;
  const GrafonListCallView& call = (*job.calls)[m.call];
  ++job.report.textShows;
  auto within = [&] {
    TesselErr error = nullptr;
    for (size_t i = 0; !error && i < shown.rects.size(); ++i)
      error = Send(job.target, "Rect", RectOf(shown.rects[i]));
    return error;
  };
  return Sequence(
      [&] { return Send(job.target, "GSave"); }, [&] { return Send(job.target, "NewPath"); },
      within, [&] { return Send(job.target, "Clip"); }, [&] { return Send(job.target, "NewPath"); },
      [&] { return Send(job.target, "Concat", MatrixOf(m.ctm)); },
      [&] { return Send(job.target, "SetColorServer", {}, shown.colour); },
      [&] {
        return GrafonPortSendText(job.target, "Show", call.objects[0], call.ints[0],
                                  call.hasArray ? call.reals : nullptr);
      },
      [&] { return Send(job.target, "GRestore"); });
}

// ---- Thin strokes shown as vectors ----

// A composited stroke this wide (in points) or thinner is shown as vectors over its piece's image
// in the colours it comes out in along its length: drawn into the image, it would be sampled away
// by a printer coarser than the image (a hairline at 300 dpi printed at 72 falls between the
// pixels the printer reads).
constexpr double kThinStroke = 1.5;
// Colours along a stroke within this many levels of its run's first colour go out as one run.
constexpr int kRunTolerance = 24;
// The colours are read from a composite where the strokes are at least this many pixels wide.
constexpr double kWidenPixels = 3;

struct Point {
  double x = 0, y = 0;
};

// The stroke's subpaths in its user space, curves cut into straight pieces; false when its path
// moves its matrix or cannot be read.
bool StrokeSubpaths(const GrafonListCalls& calls, const Mark& m,
                    std::vector<std::vector<Point>>* subpaths) {
  subpaths->clear();
  Point at, start;
  auto lineTo = [&](Point p) {
    if (subpaths->empty()) subpaths->push_back({at});
    subpaths->back().push_back(p);
    at = p;
  };
  auto curve = [&](Point p1, Point p2, Point p3) {
    const Point p0 = at;
    constexpr int kPieces = 8;
    for (int k = 1; k <= kPieces; ++k) {
      const double t = static_cast<double>(k) / kPieces, u = 1 - t;
      lineTo({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
              u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
    }
  };
  for (size_t i = m.pathFirst; i < m.call && i < calls.size(); ++i) {
    const GrafonListCallView& c = calls[i];
    const float* r = c.reals;
    if (Is(c, "NewPath")) {
      subpaths->clear();
    } else if (Is(c, "MoveTo") && c.realCount == 2) {
      at = start = {r[0], r[1]};
      subpaths->push_back({at});
    } else if (Is(c, "LineTo") && c.realCount == 2) {
      lineTo({r[0], r[1]});
    } else if (Is(c, "CurveTo") && c.realCount == 6) {
      curve({r[0], r[1]}, {r[2], r[3]}, {r[4], r[5]});
    } else if (Is(c, "CurveToV") && c.realCount == 4) {
      curve(at, {r[0], r[1]}, {r[2], r[3]});
    } else if (Is(c, "Rect") && c.realCount == 4) {
      subpaths->push_back({{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}, {r[0], r[1]}});
      at = start = {r[0], r[1]};
    } else if (Is(c, "ClosePath")) {
      if (!subpaths->empty() && subpaths->back().size() > 1) lineTo(start);
      subpaths->push_back({start});
    } else if (Is(c, "Concat") || Is(c, "Scale") || c.host) {
      return false;
    }
  }
  return !subpaths->empty();
}

// A stretch of a stroke shown in one colour: its points in user space.
struct StrokeRun {
  std::vector<Point> points;
  uint32_t colour = 0;
};
struct ShownStrokes {
  std::unordered_map<size_t, std::vector<StrokeRun>> runs;  // by the stroke's call
  std::unordered_map<size_t, float> widened;                // the width to read its colours at
  std::unordered_map<uint32_t, TesselContainer> colours;    // one server per colour
};

TesselErr WidenStroke(size_t call, TesselContainer port, void* data) {
  const auto& shown = *static_cast<const ShownStrokes*>(data);
  auto found = shown.widened.find(call);
  if (found == shown.widened.end()) return nullptr;
  return Sequence([&] { return Send(port, "GSave"); },
                  [&] { return Send(port, "SetLineWidth", {found->second}); },
                  [&] { return Send(port, "Stroke"); }, [&] { return Send(port, "GRestore"); });
}

TesselErr StrokeInColours(size_t call, TesselContainer port, void* data) {
  const auto& shown = *static_cast<const ShownStrokes*>(data);
  auto found = shown.runs.find(call);
  if (found == shown.runs.end()) return nullptr;
  TesselErr error = nullptr;
  for (const StrokeRun& run : found->second) {
    auto path = [&] {
      TesselErr e = Send(port, "MoveTo", {static_cast<float>(run.points[0].x),
                                          static_cast<float>(run.points[0].y)});
      for (size_t k = 1; !e && k < run.points.size(); ++k)
        e = Send(port, "LineTo", {static_cast<float>(run.points[k].x),
                                  static_cast<float>(run.points[k].y)});
      return e;
    };
    error = Sequence([&] { return Send(port, "GSave"); }, [&] { return Send(port, "NewPath"); },
                     path,
                     [&] {
                       return Send(port, "SetColorServer", {}, shown.colours.at(run.colour));
                     },
                     [&] { return Send(port, "Stroke"); }, [&] { return Send(port, "GRestore"); });
    if (error) break;
  }
  return error;
}

// The steps (0 to steps) from pixel a to pixel b that can fall within a width x height grid: all
// others lie more than a pixel outside it, whatever the rounding of their positions.
std::pair<int, int> StepsNear(Point a, Point b, int steps, int32_t width, int32_t height) {
  double t0 = 0, t1 = 1;
  for (const auto& [from, to, size] :
       {std::tuple{a.x, b.x, double(width)}, std::tuple{a.y, b.y, double(height)}}) {
    const double lo = -1, hi = size + 1, d = to - from;
    if (!std::isfinite(from) || !std::isfinite(to)) return {0, steps};
    if (d == 0) {
      if (from < lo || from > hi) return {steps + 1, -1};
      continue;
    }
    const double ta = (lo - from) / d, tb = (hi - from) / d;
    t0 = std::max(t0, std::min(ta, tb));
    t1 = std::min(t1, std::max(ta, tb));
  }
  if (t0 > t1) return {steps + 1, -1};
  return {static_cast<int>(std::floor(t0 * steps)) - 1,
          static_cast<int>(std::ceil(t1 * steps)) + 1};
}

// The stroke's runs of one colour, read along its centre line from the pixels of a composite
// where it is widened (x and y of a pixel from the piece's top left, w x h pixels).
std::vector<StrokeRun> RunsAlong(const std::vector<std::vector<Point>>& subpaths, const Mark& m,
                                 const Piece& whole, const uint8_t* data, int stride) {
  const Box& piece = whole.rect;
  const double sx = whole.width / (piece.x1 - piece.x0), sy = whole.height / (piece.y1 - piece.y0);
  auto toPixel = [&](Point p) {
    double u = 0, v = 0;
    m.ctm.Map(p.x, p.y, &u, &v);
    return Point{(u - piece.x0) * sx, (piece.y1 - v) * sy};
  };
  auto colourAt = [&](Point px, uint32_t* colour) {
    const double x = std::floor(px.x), y = std::floor(px.y);
    if (!(x >= 0 && y >= 0 && x < whole.width && y < whole.height)) return false;
    *colour = reinterpret_cast<const uint32_t*>(data + static_cast<int64_t>(y) * stride)
                  [static_cast<int64_t>(x)] & 0xFFFFFFu;
    return true;
  };
  auto near = [](uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)) >
          kRunTolerance)
        return false;
    return true;
  };
  std::vector<StrokeRun> runs;
  for (const std::vector<Point>& line : subpaths) {
    bool open = false;
    StrokeRun run;
    auto close = [&](Point last) {
      if (open) {
        run.points.push_back(last);
        if (run.points.size() > 1) runs.push_back(std::move(run));
      }
      run = StrokeRun{};
      open = false;
    };
    for (size_t j = 0; j + 1 < line.size(); ++j) {
      const Point a = line[j], b = line[j + 1];
      const Point pa = toPixel(a), pb = toPixel(b);
      const double length = std::hypot(pb.x - pa.x, pb.y - pa.y);
      const int steps = static_cast<int>(std::clamp(std::ceil(length), 1.0, 1e5));
      // A page's strokes cross many pieces: the steps that surely fall outside this one, which
      // only end a run, are not read while no run is open.
      const auto [first, last] = StepsNear(pa, pb, steps, whole.width, whole.height);
      for (int k = j == 0 ? 0 : 1; k <= steps; ++k) {
        if (!open && k < first) k = first;
        if (!open && k > last) break;
        const double t = static_cast<double>(k) / steps;
        const Point p{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
        uint32_t colour = 0;
        if (!colourAt(toPixel(p), &colour)) {
          close(p);
          continue;
        }
        if (open && !near(colour, run.colour)) close(p);
        if (!open) {
          run.colour = colour;
          run.points = {p};
          open = true;
        } else if (k == steps && j + 2 < line.size()) {
          run.points.push_back(p);  // a corner of the path
        }
      }
      if (j + 2 == line.size()) close(b);
    }
  }
  return runs;
}

// The thin strokes a piece composites, each read along its length from a composite with those
// strokes widened, to be shown as vectors in their colours; the piece's image goes without them.
TesselErr ThinStrokes(Job& job, const Piece& whole, const float* base,
                      const std::vector<uint8_t>& skip, bool process, ShownStrokes* shown) {
  std::vector<const Mark*> chosen;
  std::unordered_map<size_t, std::vector<std::vector<Point>>> paths;
  for (const Mark& m : job.marks) {
    if (!m.stroke || m.dashed || !m.drawable || m.fate != Fate::Composited ||
        m.width > kThinStroke || skip[m.call] || !Meets(m.box, whole.rect))
      continue;
    std::vector<std::vector<Point>> subpaths;
    if (!StrokeSubpaths(*job.calls, m, &subpaths)) continue;
    chosen.push_back(&m);
    paths.emplace(m.call, std::move(subpaths));
    const double stretch = m.ctm.Stretch();
    const double wide = stretch > 0 ? kWidenPixels / (job.scale * stretch) : 0;
    const double given = m.width / std::max(stretch, 1e-12);
    shown->widened[m.call] = static_cast<float>(std::max(given, wide));
  }
  if (chosen.empty()) return nullptr;
  TesselContainer port = raster::NewOwnPort(0, 0, whole.width, whole.height, base, false);
  raster::Port* p = raster::PortOf(port);
  if (!p) {
    Release(port);
    shown->widened.clear();
    return nullptr;
  }
  p->simulateOverprint = job.simulateOverprint;
  p->traced = false;
  // The pictures it draws are the piece's own: drawn once for both.
  p->drawnImages = job.drawnImages;
  std::vector<uint8_t> widened = skip;
  for (const Mark* m : chosen) widened[m->call] = 2;
  SkipPathsOutside(job, whole.rect, widened);
  SkipIdleStates(job, widened, false);
  ReleaseError(GrafonDisplayListReplaySome(job.list, port, false, widened, &WidenStroke, shown));
  cairo_surface_flush(p->pixels->surface);
  const uint8_t* data = cairo_image_surface_get_data(p->pixels->surface);
  const int stride = cairo_image_surface_get_stride(p->pixels->surface);
  TesselErr error = nullptr;
  for (const Mark* m : chosen) {
    std::vector<StrokeRun> runs = RunsAlong(paths[m->call], *m, whole, data, stride);
    for (const StrokeRun& run : runs) {
      if (shown->colours.count(run.colour)) continue;
      TesselContainer server = nullptr;
      if ((error = ConstantServerOf(*p, run.colour, process, &server))) break;
      shown->colours.emplace(run.colour, server);
    }
    if (error) break;
    shown->runs.emplace(m->call, std::move(runs));
  }
  Release(port);
  return error;
}

// The shown strokes drawn over the piece's image: the page's calls again inside the piece,
// opaque, with every other mark (and the path it alone draws) left out.
TesselErr ShowStrokes(Job& job, const Piece& whole, const ShownStrokes& shown) {
  const GrafonListCalls& calls = *job.calls;
  const std::vector<uint8_t>& kinds = job.callKinds;
  const size_t n = std::min(calls.size(), kinds.size());
  std::vector<uint8_t> skip(calls.size(), 0);
  for (size_t i = 0; i < n; ++i)
    if (kinds[i] & kHostCall) skip[i] = 1;
  auto pathOf = [&](const Mark& m, uint8_t value) {
    for (size_t i = m.pathFirst; i < m.call && i < n; ++i) {
      if (kinds[i] & kClipCall) return;
      if (RoleOfKind(kinds[i]) == PathRole::Other && Is(calls.Member(i), "TextClip")) return;
    }
    for (size_t i = m.pathFirst; i < m.call && i < n; ++i) {
      const PathRole role = RoleOfKind(kinds[i]);
      if (role == PathRole::Starts || role == PathRole::Builds) skip[i] = value;
    }
  };
  for (const Mark& m : job.marks) {
    skip[m.call] = 1;
    if (!shown.runs.count(m.call)) pathOf(m, 1);
  }
  for (const Mark& m : job.marks)
    if (shown.runs.count(m.call)) {
      pathOf(m, 0);
      skip[m.call] = 2;
    }
  // Paths and saved states that show none of the strokes would only write paths and states.
  SkipPathsOutside(job, whole.rect, skip);
  SkipIdleStates(job, skip, true);
  ShownStrokes* data = const_cast<ShownStrokes*>(&shown);
  return Sequence(
      [&] { return Send(job.target, "GSave"); }, [&] { return Send(job.target, "NewPath"); },
      [&] { return Send(job.target, "Rect", RectOf(whole.rect)); },
      [&] { return Send(job.target, "Clip"); }, [&] { return Send(job.target, "NewPath"); },
      [&] {
        return GrafonDisplayListReplaySome(job.list, job.target, true, skip, &StrokeInColours,
                                           data);
      },
      [&] { return Send(job.target, "GRestore"); });
}

// One piece composited and handed to the target; a piece that cannot be composited goes out
// opaque with a warning.
TesselErr CompositePiece(Job& job, const Piece& whole) {
  const Box& piece = whole.rect;
  const int32_t w = whole.width, h = whole.height;
  const double sx = w / (piece.x1 - piece.x0), sy = h / (piece.y1 - piece.y0);
  // The piece's rectangle onto its pixels, top row first.
  const float base[6] = {static_cast<float>(sx), 0, 0, static_cast<float>(-sy),
                         static_cast<float>(-piece.x0 * sx), static_cast<float>(piece.y1 * sy)};
  TesselErr hook = HookError("CompositeRegion");
  const bool refused = hook != nullptr;
  ReleaseError(hook);
  if (refused || w <= 0 || h <= 0) return OpaqueRegion(job, piece, "out of memory for its image");
  std::vector<uint8_t> skip = job.rasterSkip;
  SkipTextsOutside(job, piece, skip);
  const bool process = std::any_of(job.marks.begin(), job.marks.end(), [&](const Mark& m) {
    return m.process && m.fate == Fate::Composited && Meets(m.box, piece);
  });
  // The image goes without the texts shown in their colours (their glyphs are the printer's)
  // and without the thin strokes shown in theirs.
  std::vector<ShownText> shown = TextInColours(job, whole, base, skip, process);
  for (const ShownText& t : shown) skip[t.mark->call] = 1;
  ShownStrokes strokes;
  if (TesselErr error = ThinStrokes(job, whole, base, skip, process, &strokes)) {
    ReleaseError(error);
    strokes.runs.clear();
  }
  for (const auto& [call, runs] : strokes.runs) skip[call] = 1;
  SkipPathsOutside(job, piece, skip);
  SkipIdleStates(job, skip, false);
  auto release = [&] {
    for (ShownText& t : shown) Release(t.colour);
    for (auto& [colour, server] : strokes.colours) Release(server);
  };
  TesselContainer port = raster::NewOwnPort(0, 0, w, h, base, false);
  raster::Port* p = raster::PortOf(port);
  if (!p) {
    Release(port);
    release();
    return OpaqueRegion(job, piece, "out of memory for its image");
  }
  JoinJob(job, *p);
  ReleaseError(GrafonDisplayListReplaySome(job.list, port, false, skip));
  for (const Mark& m : job.marks)
    if (m.text && m.fate == Fate::Composited && !skip[m.call]) ++job.report.textGlyphs;
  TesselErr made = nullptr;
  TesselErr error = Emit(job, *p, piece, w, h, process, [] { return TesselErr{}; }, &made);
  Release(port);
  if (made) {
    ReleaseError(made);
    release();
    return OpaqueRegion(job, piece, "out of memory for its image");
  }
  if (!error && !strokes.runs.empty()) {
    job.report.strokeShows += static_cast<int32_t>(strokes.runs.size());
    error = ShowStrokes(job, whole, strokes);
  }
  for (const ShownText& t : shown)
    if (!error) error = ShowInColour(job, t);
  release();
  for (const Mark& m : job.marks) {
    if (error) break;
    if (m.text && !m.outlined && m.fate == Fate::Composited && Meets(m.box, piece))
      error = CompositeText(job, whole, m);
  }
  return error;
}

void Keep(const GrafonFlattenReport& report) {
  std::lock_guard<std::mutex> hold(gReportLock);
  gReport = report;
}

// The page's marks and regions, and the scale they are composited at (the settings' unless the
// regions would take too many pixels).
struct Layout {
  Walk walk;
  std::vector<Box> regions;
};
Layout LayOut(Job& job, const GrafonListCalls& calls, Box& limit, double scale) {
  job.scale = scale;
  job.report.resolution = scale * 72;
  Layout out;
  Walk& walk = out.walk;
  walk = WalkList(calls, limit, job.simulateOverprint);
  for (Mark& m : walk.marks)
    if (m.transparent) BoundByOutlines(m, walk, calls);
  // Regions stay within the page, or when the page is not known within what the marks with
  // bounds of their own cover.
  Box bounded;
  for (const Mark& m : walk.marks)
    if (!m.box.Empty() && m.box.x0 > -kFar / 2 && m.box.y0 > -kFar / 2 && m.box.x1 < kFar / 2 &&
        m.box.y1 < kFar / 2)
      bounded = Union(bounded, m.box);
  if (limit.x0 <= -kFar / 2 || limit.y0 <= -kFar / 2 || limit.x1 >= kFar / 2 ||
      limit.y1 >= kFar / 2)
    limit = Intersect(limit, bounded.Empty() ? Box{0, 0, 612, 792} : bounded);
  std::vector<Box>& regions = out.regions;
  regions = Regions(walk.marks, limit, job.report.level);
  double area = 0;
  for (Box& r : regions) {
    r = Intersect(r, limit);
    if (!r.Empty()) area += (r.x1 - r.x0) * (r.y1 - r.y0);
  }
  // A page whose regions would take more pixels than kMaxPagePixels is composited coarser.
  if (area * job.scale * job.scale > kMaxPagePixels) {
    job.scale = std::sqrt(kMaxPagePixels / area);
    job.report.resolution = job.scale * 72;
  }
  regions.erase(std::remove_if(regions.begin(), regions.end(), [](const Box& b) { return b.Empty(); }),
                regions.end());
  for (Mark& m : walk.marks)
    if (std::any_of(regions.begin(), regions.end(), [&](const Box& r) { return Meets(m.box, r); }))
      BoundByOutlines(m, walk, calls);
  return out;
}

// The pixels the overprinting marks cover in the regions: what simulating them mixes.
double OverprintPixels(const Layout& layout, double scale) {
  double area = 0;
  for (const Mark& m : layout.walk.marks)
    if (m.overprints)
      for (const Box& r : layout.regions)
        if (const Box b = Intersect(m.box, r); !b.Empty()) area += (b.x1 - b.x0) * (b.y1 - b.y0);
  return area * scale * scale;
}

}  // namespace

TesselErr Flatten(TesselContainer list, TesselContainer target, TesselContainer settings,
                  const float* tile, const float* page, TesselProgress progress) {
  if (!target) return NewError("replay into no port", 63);
  Job job;
  job.list = list;
  job.target = target;
  job.progress = progress;
  const Object* s = ObjectOf(settings);
  if (s && s->kind != Kind::FlatSettings) s = nullptr;
  double dpi = s ? s->info.reals[1] : 300;
  if (!std::isfinite(dpi) || dpi < 1) dpi = 300;
  dpi = std::min(dpi, 2400.0);
  job.scale = dpi / 72;
  job.report.resolution = dpi;
  job.report.level = LevelOf(s);
  if (s && s->info.values[5] > 0) job.maxImageBytes = s->info.values[5];
  // Option 0x10 keeps overprint for the printer; without it overprint is composited.
  job.simulateOverprint = s && !(s->info.values[0] & 0x10);
  job.overprintBudget->pixels = static_cast<int64_t>(kOverprintPixelsPerPage);
  job.overprintBudget->bytes = job.maxImageBytes > 0
                                   ? kOverprintImages * static_cast<size_t>(job.maxImageBytes)
                                   : kOverprintBytes;

  Box limit = Everything();
  Box pageBox = Everything();
  if (page) {
    pageBox = Box{std::min(page[0], page[2]), std::min(page[1], page[3]),
                  std::max(page[0], page[2]), std::max(page[1], page[3])};
    if (pageBox.Empty()) pageBox = Everything();
  }
  Box tileBox = Everything();
  if (tile)
    tileBox = Box{std::min(tile[0], tile[2]), std::min(tile[1], tile[3]),
                  std::max(tile[0], tile[2]), std::max(tile[1], tile[3])};
  limit = Intersect(tileBox, Grown(pageBox, 0));
  if (pageBox.x0 <= -kFar) limit = tileBox;

  const GrafonListCalls calls = GrafonDisplayListCalls(list);
  const double settingsScale = job.scale;
  Layout layout = LayOut(job, calls, limit, settingsScale);
  // A page whose overprint would take longer to simulate than the flattener allows prints as it
  // would without simulation.
  if (job.simulateOverprint &&
      OverprintPixels(layout, job.scale) > static_cast<double>(job.overprintBudget->pixels)) {
    job.simulateOverprint = false;
    Warn(job, "Overprint was not simulated on a page: its compositing would take longer than "
              "the flattener allows");
    layout = LayOut(job, calls, limit, settingsScale);
  }
  Walk& walk = layout.walk;
  std::vector<Box>& regions = layout.regions;
  Decide(walk.marks, regions);
  job.marks = std::move(walk.marks);
  job.calls = &calls;
  if (!regions.empty()) job.callKinds = CallKinds(calls);

  // Below: everything but the lifted marks and the composited ones wholly inside a region.
  std::vector<uint8_t> below(calls.size(), 0), above(calls.size(), 0);
  job.rasterSkip = std::move(walk.hostOrText);
  // Composited text is drawn into its regions as glyphs where the raster ports have its outlines:
  // a glyph clip at the printer's resolution paints every pixel the outline touches, bolder than
  // the glyphs beside it.
  for (const Mark& m : job.marks)
    if (m.text && m.outlined && m.fate == Fate::Composited) job.rasterSkip[m.call] = 0;
  job.opaqueSkip.assign(calls.size(), 0);
  // A host's own calls (an OPI bracket) are made once, with the marks below.
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls.Host(i)) above[i] = job.opaqueSkip[i] = 1;
  bool anyLifted = false;
  for (const Mark& m : job.marks) {
    above[m.call] = m.fate != Fate::Lifted;
    job.opaqueSkip[m.call] = m.fate == Fate::Lifted;
    switch (m.fate) {
      case Fate::Vector:
        ++job.report.vectorMarks;
        break;
      case Fate::Lifted:
        ++job.report.liftedMarks;
        below[m.call] = 1;
        anyLifted = true;
        break;
      case Fate::Composited:
        ++job.report.compositedMarks;
        below[m.call] = std::any_of(regions.begin(), regions.end(),
                                    [&](const Box& r) { return Inside(m.box, r); });
        break;
    }
  }
  for (const Box& r : regions) {
    job.report.regions.insert(job.report.regions.end(),
                              {static_cast<float>(r.x0), static_cast<float>(r.y0),
                               static_cast<float>(r.x1), static_cast<float>(r.y1)});
    job.piecesTotal += static_cast<int32_t>(Pieces(job, r).size());
  }

  TesselErr error = nullptr;
  // Inside the tile, when there is one.
  if (tile)
    error = Sequence([&] { return Send(target, "GSave"); }, [&] { return Send(target, "NewPath"); },
                     [&] { return Send(target, "Rect", RectOf(tileBox)); },
                     [&] { return Send(target, "Clip"); }, [&] { return Send(target, "NewPath"); });
  if (error) {
    Keep(job.report);
    return error;
  }
  // Below the regions: clipped away from them (even-odd over a frame around everything).
  if (regions.empty()) {
    error = GrafonDisplayListReplaySome(list, target, true, below);
  } else {
    error = Sequence([&] { return Send(target, "GSave"); },
                     [&] { return Send(target, "NewPath"); },
                     [&] { return Send(target, "Rect", {-1e5f, -1e5f, 1e5f, 1e5f}); });
    for (size_t i = 0; !error && i < regions.size(); ++i)
      error = Send(target, "Rect", RectOf(regions[i]));
    if (!error)
      error = Sequence([&] { return Send(target, "EOClip"); },
                       [&] { return Send(target, "NewPath"); },
                       [&] { return GrafonDisplayListReplaySome(list, target, true, below); },
                       [&] { return Send(target, "GRestore"); });
  }
  for (size_t i = 0; !error && i < regions.size(); ++i)
    for (const Piece& piece : Pieces(job, regions[i])) {
      if ((error = CompositePiece(job, piece))) break;
      if (Cancelled(job)) {
        error = NewError("flattening cancelled", 82);
        break;
      }
    }
  if (!error && anyLifted) error = GrafonDisplayListReplaySome(list, target, true, above);
  if (job.overprintBudget->spent)
    Warn(job, "Overprint was not simulated past the flattener's limits: the rest of the page "
              "prints as it would without simulation");
  if (tile) {
    TesselErr closing = Send(target, "GRestore");
    if (error)
      ReleaseError(closing);
    else
      error = closing;
  }
  Keep(job.report);
  return error;
}

}  // namespace grafon

GrafonFlattenReport GrafonTestLastFlatten() {
  std::lock_guard<std::mutex> hold(grafon::gReportLock);
  return grafon::gReport;
}

int32_t GrafonFlattenerWarningCount() {
  return grafon::gWarnings.load(std::memory_order_relaxed);
}
