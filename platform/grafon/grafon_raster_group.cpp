// Non-isolated transparency groups in the raster ports. Such a group's marks blend with what lies
// beneath it, so the group starts as its backdrop; beside it the port keeps the
// coverage of the group's own marks. When the group ends, the backdrop's contribution is taken
// back out (C = Cn + (Cn - C0)(a0 / ag - a0)), and the result, of the group's own coverage, is
// composed like an isolated group's. In a knockout group each mark is composited over the
// backdrop the group started from (empty when the group is isolated), and replaces, within its
// shape, both what the group holds and the group's coverage there.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/grafon/grafon_raster_port.h"

namespace grafon {
namespace raster {
namespace {

// Surfaces whose device space is the port's surface coordinates, over (x, y, w, h).
cairo_surface_t* NewSurface(cairo_format_t format, int32_t x, int32_t y, int32_t w, int32_t h) {
  cairo_surface_t* s = cairo_image_surface_create(format, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_set_device_offset(s, -x, -y);
  return s;
}
cairo_surface_t* NewSurface(cairo_format_t format, const Group& g) {
  return NewSurface(format, g.x, g.y, g.w, g.h);
}

// The pixel of a surface of 32-bit pixels (with alpha, or opaque) at the port's surface
// coordinates (x, y); null past it.
const uint32_t* PixelAt(cairo_surface_t* s, int32_t x, int32_t y) {
  if (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
  const cairo_format_t format = cairo_image_surface_get_format(s);
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return nullptr;
  double dx = 0, dy = 0;
  cairo_surface_get_device_offset(s, &dx, &dy);
  const double px = x + dx, py = y + dy;
  if (px < 0 || py < 0 || px >= cairo_image_surface_get_width(s) ||
      py >= cairo_image_surface_get_height(s) || px != std::floor(px) || py != std::floor(py))
    return nullptr;
  const uint8_t* data = cairo_image_surface_get_data(s);
  if (!data) return nullptr;
  return reinterpret_cast<const uint32_t*>(
      data + static_cast<int64_t>(py) * cairo_image_surface_get_stride(s) +
      static_cast<int64_t>(px) * 4);
}

// Whether a surface of 32-bit pixels holds the whole of a group's box.
bool Covers(cairo_surface_t* s, const Group& g) {
  return PixelAt(s, g.x, g.y) && PixelAt(s, g.x + g.w - 1, g.y + g.h - 1);
}

// Paints a pattern whose space is the port's surface coordinates over a surface of ours.
void PaintInto(cairo_surface_t* into, cairo_pattern_t* from, cairo_operator_t op) {
  cairo_t* cr = cairo_create(into);
  cairo_set_source(cr, from);
  cairo_set_operator(cr, op);
  cairo_paint(cr);
  cairo_destroy(cr);
}

// A pattern in the port's user space (as the patterns of popped groups are) seen from surface
// coordinates while this lives: its matrix is set aside, and put back after. Null does nothing.
class DeviceAligned {
 public:
  explicit DeviceAligned(cairo_pattern_t* pattern) : pattern_(pattern) {
    if (!pattern_) return;
    cairo_pattern_get_matrix(pattern_, &kept_);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_pattern_set_matrix(pattern_, &identity);
  }
  ~DeviceAligned() {
    if (pattern_) cairo_pattern_set_matrix(pattern_, &kept_);
  }
  DeviceAligned(const DeviceAligned&) = delete;
  DeviceAligned& operator=(const DeviceAligned&) = delete;

 private:
  cairo_pattern_t* pattern_;
  cairo_matrix_t kept_;
};

void PaintDeviceAligned(cairo_surface_t* into, cairo_pattern_t* pattern, cairo_operator_t op) {
  DeviceAligned aligned(pattern);
  PaintInto(into, pattern, op);
}

// The device pixels (x0, y0) to (x1, y1) of the port that bounds, in the port's space, reach,
// empty (x1 <= x0 or y1 <= y0) when they reach none; false without a finite box.
bool DeviceBox(const Port& port, const float* bounds, int32_t box[4]) {
  Object* o = ObjectOf(port.container);
  const float* m = o ? o->D().portMatrix : nullptr;
  if (!m || port.singular) return false;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    const double u = bounds[i & 1 ? 2 : 0], v = bounds[i & 2 ? 3 : 1];
    const double x = m[0] * u + m[2] * v + m[4] - port.pixels->x0;
    const double y = m[1] * u + m[3] * v + m[5] - port.pixels->y0;
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
    return false;
  const double w = port.pixels->width, h = port.pixels->height;
  box[0] = static_cast<int32_t>(std::floor(std::clamp(x0, 0.0, w)));
  box[1] = static_cast<int32_t>(std::floor(std::clamp(y0, 0.0, h)));
  box[2] = static_cast<int32_t>(std::ceil(std::clamp(x1, 0.0, w)));
  box[3] = static_cast<int32_t>(std::ceil(std::clamp(y1, 0.0, h)));
  return true;
}

// Pushes the group's surface. Cairo sizes it by the clip, so a group within a small box of a
// large piece is first clipped to its box's whole pixels: it allocates and clears only what it
// can paint, and since the box holds all the group paints (the group's bounds clip it), its
// pixels stay as they were. The clip's save is undone after the group is popped.
void PushBounded(Port& port, Group& group, const int32_t* box) {
  cairo_t* cr = port.cr;
  if (box && (box[0] > 0 || box[1] > 0 || box[2] < port.pixels->width ||
              box[3] < port.pixels->height)) {
    // A save keeps no path, and a path may be kept across calls.
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_save(cr);
    cairo_matrix_t kept;
    cairo_get_matrix(cr, &kept);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, box[0], box[1], box[2] - box[0], box[3] - box[1]);
    cairo_clip_preserve(cr);
    cairo_new_path(cr);
    cairo_set_matrix(cr, &kept);
    cairo_append_path(cr, path);
    cairo_path_destroy(path);
    group.clipped = true;
  }
  cairo_push_group(cr);
}

}  // namespace

void PushGroup(Port& port, Group& group, const float* bounds, bool isolated) {
  cairo_t* cr = port.cr;
  int32_t box[4];
  const bool boxed = DeviceBox(port, bounds, box);
  // An isolated knockout group starts from an empty backdrop, which its elements are composited
  // over one by one. A group whose box is empty is drawn isolated.
  if ((isolated && !group.knockout) || !boxed || box[2] <= box[0] || box[3] <= box[1]) {
    PushBounded(port, group, boxed ? box : nullptr);
    return;
  }
  group.x = box[0], group.y = box[1], group.w = box[2] - box[0], group.h = box[3] - box[1];
  // In a knockout group over its backdrop, every element starts from that backdrop.
  const size_t depth = port.groups.size();
  const Group* parent = depth >= 2 ? &port.groups[depth - 2] : nullptr;
  cairo_surface_t* parentBackdrop = parent && parent->knockout ? Backdrop(*parent) : nullptr;
  cairo_surface_t* beneath = parentBackdrop ? parentBackdrop : cairo_get_group_target(cr);
  // Nothing paints what lies beneath while the group is open, so a non-isolated group, knockout
  // or not, reads its backdrop there rather than in a copy (a page-sized picture of its own).
  if (!isolated && Covers(beneath, group))
    group.under = cairo_surface_reference(beneath);
  else
    group.backdrop = NewSurface(CAIRO_FORMAT_ARGB32, group);
  group.shape = NewSurface(CAIRO_FORMAT_A8, group);
  if (!(group.backdrop || group.under) || !group.shape) {
    ReleaseGroupSurfaces(group);
    PushBounded(port, group, box);
    return;
  }
  // Fresh memory reads as zeros until written; the marks read the coverage before they write it,
  // which faulted each page in twice. Written now, each page faults once.
  std::memset(cairo_image_surface_get_data(group.shape), 0,
              static_cast<size_t>(cairo_image_surface_get_stride(group.shape)) *
                  static_cast<size_t>(group.h));
  cairo_surface_mark_dirty(group.shape);
  if (isolated) {
    PushBounded(port, group, box);
    return;
  }
  if (group.backdrop) {
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(beneath);
    PaintInto(group.backdrop, pattern, CAIRO_OPERATOR_SOURCE);
    cairo_pattern_destroy(pattern);
  }
  PushBounded(port, group, box);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, group.backdrop ? group.backdrop : beneath, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
}

bool TracksShape(const Port& port) {
  return !port.groups.empty() && port.groups.back().shape && !port.groups.back().knockout;
}

bool KnocksOut(const Port& port) {
  return !port.groups.empty() && port.groups.back().shape && port.groups.back().knockout;
}

namespace {

// A knockout group's marks are each composited over a copy of the group's backdrop. A surface
// of their own for each was memory allocated, cleared and faulted in mark after mark (a page of
// 37 marks spent half its time so): their copies share one piece of memory the group keeps,
// grown to the largest, which each copy overwrites whole. A view of w x h pixels there, placed
// at (x, y); null without the memory.
cairo_surface_t* ScratchSurface(Group& g, int32_t x, int32_t y, int32_t w, int32_t h) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
  if (stride <= 0 || h <= 0) return nullptr;
  const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(h);
  if (bytes > g.scratchBytes) {
    std::free(g.scratch);
    g.scratch = static_cast<uint8_t*>(std::malloc(bytes));
    g.scratchBytes = g.scratch ? bytes : 0;
    if (!g.scratch) return nullptr;
  }
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(g.scratch, CAIRO_FORMAT_ARGB32, w, h, stride);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_set_device_offset(s, -x, -y);
  return s;
}

// Rows of w pixels a knockout mark works on at a time: its copy of the backdrop takes no more
// than a quarter of a megabyte, so that a large mark does not hold a page-sized copy. Tests
// refuse the bands to compare the marks worked whole.
int32_t BandRows(int32_t w, int32_t h) {
  constexpr size_t kBandBytes = size_t{256} << 10;
  TesselErr whole = HookError("KnockOutMarkBands");
  ReleaseError(whole);
  if (whole) return h;
  const size_t rowBytes = static_cast<size_t>(std::max(w, 1)) * 4;
  return static_cast<int32_t>(std::clamp<size_t>(kBandBytes / rowBytes, 1, std::max(h, 1)));
}

// The mark painted over a surface of ours with op: its pattern, or its colour through its shape.
void MarkInto(cairo_surface_t* into, cairo_pattern_t* mark, cairo_pattern_t* shape,
              const double* rgba, cairo_operator_t op) {
  if (mark) {
    PaintDeviceAligned(into, mark, op);
    return;
  }
  DeviceAligned aligned(shape);
  cairo_t* cr = cairo_create(into);
  cairo_set_source_rgba(cr, rgba[0], rgba[1], rgba[2], rgba[3]);
  cairo_set_operator(cr, op);
  cairo_mask(cr, shape);
  cairo_destroy(cr);
}

// The pixels of an image surface of the format at the port's surface coordinates (x, y), when
// the surface holds the whole of the w x h pixels from there; null otherwise.
uint8_t* PixelsOver(cairo_surface_t* s, cairo_format_t format, int32_t x, int32_t y, int32_t w,
                    int32_t h) {
  if (!s || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(s) != format)
    return nullptr;
  double dx = 0, dy = 0;
  cairo_surface_get_device_offset(s, &dx, &dy);
  const double px = x + dx, py = y + dy;
  if (px != std::floor(px) || py != std::floor(py) || px < 0 || py < 0 ||
      px + w > cairo_image_surface_get_width(s) || py + h > cairo_image_surface_get_height(s))
    return nullptr;
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  if (!data) return nullptr;
  const int bytes = format == CAIRO_FORMAT_A8 ? 1 : 4;
  return data + static_cast<int64_t>(py) * cairo_image_surface_get_stride(s) +
         static_cast<int64_t>(px) * bytes;
}

// A coverage pattern's own pixels over the rectangle: an A8 image read as it lies, without
// transform or repeat.
const uint8_t* CoverageOver(cairo_pattern_t* coverage, int32_t x, int32_t y, int32_t w, int32_t h,
                            int* stride) {
  cairo_surface_t* s = nullptr;
  cairo_matrix_t m;
  cairo_pattern_get_matrix(coverage, &m);
  if (cairo_pattern_get_surface(coverage, &s) != CAIRO_STATUS_SUCCESS ||
      cairo_pattern_get_extend(coverage) != CAIRO_EXTEND_NONE || m.xx != 1 || m.yy != 1 ||
      m.xy != 0 || m.yx != 0 || m.x0 != 0 || m.y0 != 0)
    return nullptr;
  const uint8_t* at = PixelsOver(s, CAIRO_FORMAT_A8, x, y, w, h);
  if (at) *stride = cairo_image_surface_get_stride(s);
  return at;
}

// a * b / 255 for bytes a and b, rounded as the compositor rounds it.
inline uint16_t MulUn8(uint16_t a, uint16_t b) {
  const uint16_t t = static_cast<uint16_t>(a * b + 0x80);
  return static_cast<uint16_t>((t + (t >> 8)) >> 8);
}

// Whether the context's clip leaves the whole rectangle (in device space) drawn.
bool ClipHolds(cairo_t* cr, int32_t x, int32_t y, int32_t w, int32_t h) {
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
  bool holds = false;
  if (list->status == CAIRO_STATUS_SUCCESS)
    for (int i = 0; i < list->num_rectangles && !holds; ++i) {
      const cairo_rectangle_t& r = list->rectangles[i];
      holds = r.x <= x && r.y <= y && r.x + r.width >= x + w && r.y + r.height >= y + h;
    }
  cairo_rectangle_list_destroy(list);
  return holds;
}

// The group's pixels in the rectangle become the mark's over the backdrop by the coverage
// (d(1 - m) + s m, worked as the compositor works SOURCE through a mask: the coverage punched
// out, then the masked mark added), done in place when every surface lies plainly under it.
// The context's matrix is the identity. False when it must go through the compositor.
bool LerpInPlace(cairo_t* cr, cairo_surface_t* over, cairo_pattern_t* coverage, int32_t x,
                 int32_t y, int32_t w, int32_t h) {
  int maskStride = 0;
  const uint8_t* mask = CoverageOver(coverage, x, y, w, h, &maskStride);
  if (!mask) return false;
  cairo_surface_t* target = cairo_get_group_target(cr);
  uint8_t* into = PixelsOver(target, CAIRO_FORMAT_ARGB32, x, y, w, h);
  const uint8_t* from = PixelsOver(over, CAIRO_FORMAT_ARGB32, x, y, w, h);
  if (!into || !from || !ClipHolds(cr, x, y, w, h)) return false;
  const int intoStride = cairo_image_surface_get_stride(target);
  const int fromStride = cairo_image_surface_get_stride(over);
  for (int32_t row = 0; row < h; ++row) {
    auto* d = reinterpret_cast<uint32_t*>(into + static_cast<int64_t>(row) * intoStride);
    const auto* s =
        reinterpret_cast<const uint32_t*>(from + static_cast<int64_t>(row) * fromStride);
    const uint8_t* m = mask + static_cast<int64_t>(row) * maskStride;
    // Marks drawn without smoothing cover a pixel wholly or not at all: the pixel is then the
    // mark's or stays as it was, as the sums below give it, and a row of such is a selection.
    uint8_t partial = 0;  // nonzero past a coverage of neither 0 nor 255
    for (int32_t col = 0; col < w; ++col) partial |= static_cast<uint8_t>(m[col] + 1) & 0xFE;
    if (!partial) {
      for (int32_t col = 0; col < w; ++col) {
        const uint32_t take = m[col] ? ~uint32_t{0} : 0;
        d[col] = (d[col] & ~take) | (s[col] & take);
      }
      continue;
    }
    for (int32_t col = 0; col < w; ++col) {
      const uint16_t a = m[col];
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const uint16_t sum =
            MulUn8((d[col] >> shift) & 255, 255 - a) + MulUn8((s[col] >> shift) & 255, a);
        out |= static_cast<uint32_t>(sum > 255 ? 255 : sum) << shift;
      }
      d[col] = out;
    }
  }
  cairo_surface_mark_dirty(target);
  return true;
}

// The group's coverage in the rectangle loses the mark's: c(1 - m), done in place when both lie
// plainly under it. False when it must go through the compositor.
bool PunchInPlace(cairo_surface_t* shape, cairo_pattern_t* coverage, int32_t x, int32_t y,
                  int32_t w, int32_t h) {
  int maskStride = 0;
  const uint8_t* mask = CoverageOver(coverage, x, y, w, h, &maskStride);
  uint8_t* into = mask ? PixelsOver(shape, CAIRO_FORMAT_A8, x, y, w, h) : nullptr;
  if (!into) return false;
  const int stride = cairo_image_surface_get_stride(shape);
  for (int32_t row = 0; row < h; ++row) {
    uint8_t* d = into + static_cast<int64_t>(row) * stride;
    const uint8_t* m = mask + static_cast<int64_t>(row) * maskStride;
    for (int32_t col = 0; col < w; ++col)
      d[col] = static_cast<uint8_t>(MulUn8(d[col], 255 - m[col]));
  }
  cairo_surface_mark_dirty(shape);
  return true;
}

}  // namespace

void KnockOutMark(Port& port, cairo_pattern_t* mark, cairo_pattern_t* shape, cairo_operator_t op,
                  const double* reach, const double* rgba) {
  Group& g = port.groups.back();
  // Only the pixels the mark can reach are worked on: a group of many small marks stays cheap.
  int32_t x0 = g.x, y0 = g.y, x1 = g.x + g.w, y1 = g.y + g.h;
  if (reach) {
    // Non-finite extents fail these comparisons and leave the whole group.
    if (reach[0] > x0) x0 = static_cast<int32_t>(std::min<double>(std::floor(reach[0]) - 1, x1));
    if (reach[1] > y0) y0 = static_cast<int32_t>(std::min<double>(std::floor(reach[1]) - 1, y1));
    if (reach[2] < x1) x1 = static_cast<int32_t>(std::max<double>(std::ceil(reach[2]) + 1, x0));
    if (reach[3] < y1) y1 = static_cast<int32_t>(std::max<double>(std::ceil(reach[3]) + 1, y0));
    x0 = std::max(x0, g.x), y0 = std::max(y0, g.y);
    x1 = std::min(x1, g.x + g.w), y1 = std::min(y1, g.y + g.h);
    if (x1 <= x0 || y1 <= y0) return;
  }
  const int32_t w = x1 - x0, h = y1 - y0;
  const int32_t band = BandRows(w, h);
  TesselErr refused = HookError("KnockOutMark");
  ReleaseError(refused);
  cairo_surface_t* over = refused ? nullptr : ScratchSurface(g, x0, y0, w, band);
  // A shape is the mark's coverage as it stands; only a group's result needs one made.
  cairo_surface_t* cover =
      refused || shape ? nullptr : NewSurface(CAIRO_FORMAT_A8, x0, y0, w, band);
  if (!over || (!shape && !cover)) {
    // Without room for the mark over the backdrop it replaces what lies beneath it as it stands,
    // as in an isolated knockout group.
    if (over) cairo_surface_destroy(over);
    if (cover) cairo_surface_destroy(cover);
    cairo_pattern_t* out = shape ? shape : mark;
    cairo_save(port.cr);
    cairo_set_source(port.cr, out);
    cairo_set_operator(port.cr, CAIRO_OPERATOR_DEST_OUT);
    cairo_paint(port.cr);
    cairo_set_operator(port.cr, CAIRO_OPERATOR_OVER);
    if (mark) {
      cairo_set_source(port.cr, mark);
      cairo_paint(port.cr);
    } else {
      cairo_set_source_rgba(port.cr, rgba[0], rgba[1], rgba[2], rgba[3]);
      cairo_mask(port.cr, shape);
    }
    cairo_restore(port.cr);
    PaintDeviceAligned(g.shape, out, CAIRO_OPERATOR_DEST_OUT);
    MarkInto(g.shape, mark, shape, rgba, CAIRO_OPERATOR_ADD);
    return;
  }
  cairo_pattern_t* backdrop = cairo_pattern_create_for_surface(Backdrop(g));
  // A shape is read from surface coordinates, as the group's own surfaces are.
  DeviceAligned aligned(shape);
  // Tests refuse the work in place to compare it with the compositor's.
  TesselErr composited = HookError("KnockOutMarkInPlace");
  ReleaseError(composited);
  cairo_t* cr = port.cr;
  // Band after band of rows, each worked whole (every step below is pixel by pixel), so that a
  // large mark's copy of the backdrop is no larger than a band.
  for (int32_t by = y0; by < y1; by += band) {
    const int32_t bh = std::min(band, y1 - by);
    // The first band's surfaces move down to each next one; the last band may leave rows of
    // them unread below it.
    if (by != y0) {
      cairo_surface_set_device_offset(over, -x0, -by);
      if (cover) cairo_surface_set_device_offset(cover, -x0, -by);
    }
    // The scratch memory holds an earlier band's or mark's pixels: the backdrop's copy replaces
    // every one.
    PaintInto(over, backdrop, CAIRO_OPERATOR_SOURCE);
    MarkInto(over, mark, shape, rgba, op);
    cairo_pattern_t* coverage = nullptr;
    if (shape) {
      coverage = cairo_pattern_reference(shape);
    } else {
      // A group's result carries no shape apart from its coverage: wherever it covers at all.
      PaintDeviceAligned(cover, mark, CAIRO_OPERATOR_SOURCE);
      cairo_surface_flush(cover);
      uint8_t* data = cairo_image_surface_get_data(cover);
      const int stride = cairo_image_surface_get_stride(cover);
      for (int32_t y = 0; y < bh; ++y)
        for (int32_t x = 0; x < w; ++x) {
          uint8_t& v = data[static_cast<int64_t>(y) * stride + x];
          v = v ? 255 : 0;
        }
      cairo_surface_mark_dirty(cover);
      coverage = cairo_pattern_create_for_surface(cover);
    }
    // Within the shape the group becomes the mark over its backdrop (SOURCE through a mask is a
    // blend by the mask's coverage), and its coverage becomes the mark's.
    // Both within the pixels worked on: a shape's coverage is read no further than its copy was.
    cairo_save(cr);
    cairo_identity_matrix(cr);
    const bool lerped = !composited && LerpInPlace(cr, over, coverage, x0, by, w, bh);
    // Clipping takes the path, which the port may yet be asked to paint again: in device space
    // its points copy and return exactly.
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, x0, by, w, bh);
    cairo_clip_preserve(cr);
    cairo_new_path(cr);
    if (!lerped) {
      cairo_set_source_surface(cr, over, 0, 0);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_mask(cr, coverage);
    }
    cairo_append_path(cr, path);
    cairo_path_destroy(path);
    cairo_restore(cr);
    if (composited || !PunchInPlace(g.shape, coverage, x0, by, w, bh)) {
      cairo_t* within = cairo_create(g.shape);
      cairo_rectangle(within, x0, by, w, bh);
      cairo_clip_preserve(within);
      cairo_new_path(within);
      cairo_set_source(within, coverage);
      cairo_set_operator(within, CAIRO_OPERATOR_DEST_OUT);
      cairo_paint(within);
      cairo_destroy(within);
    }
    cairo_pattern_destroy(coverage);
  }
  cairo_surface_destroy(over);
  if (cover) cairo_surface_destroy(cover);
  cairo_pattern_destroy(backdrop);
  MarkInto(g.shape, mark, shape, rgba, CAIRO_OPERATOR_ADD);
}

void ComposeMark(Port& port, cairo_pattern_t* mark, cairo_operator_t op, const double* rgb) {
  cairo_t* cr = port.cr;
  cairo_save(cr);
  cairo_set_operator(cr, op);
  if (rgb) {
    cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
    cairo_mask(cr, mark);
  } else {
    cairo_set_source(cr, mark);
    cairo_paint(cr);
  }
  cairo_restore(cr);
  if (TracksShape(port)) PaintDeviceAligned(port.groups.back().shape, mark, CAIRO_OPERATOR_OVER);
}

// The popped group's own pixels when they are the group's box (as the group's clip makes them),
// to be worked on in place rather than in a copy.
cairo_surface_t* BoxPixels(const Group& group, cairo_pattern_t* content) {
  cairo_surface_t* s = nullptr;
  if (cairo_pattern_get_surface(content, &s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32 ||
      cairo_image_surface_get_width(s) != group.w || cairo_image_surface_get_height(s) != group.h)
    return nullptr;
  // The ports set no device scale, so the offset alone places the pixels.
  double dx = 0, dy = 0;
  cairo_surface_get_device_offset(s, &dx, &dy);
  return dx == -group.x && dy == -group.y ? s : nullptr;
}

namespace {

// std::lround of a value in [0, 255] without the library call: the fraction's subtraction is
// exact, so halves round up as lround's do.
uint32_t RoundHalfUp(double v) {
  const auto whole = static_cast<uint32_t>(v);
  return whole + (v - whole >= 0.5 ? 1 : 0);
}

// Pixels worked out at a group's end, by coverage, content and backdrop: a group's edges repeat a
// few of them row after row (xputmanual-layout-guides: 9 kinds among 684,000 pixels worked out).
// Coverage 0 never reaches it, so an empty slot holds nothing.
class WorkedPixels {
 public:
  struct Slot {
    uint8_t cover = 0;
    uint32_t content = 0, backdrop = 0, pixel = 0;
    bool Holds(uint8_t c, uint32_t cn, uint32_t c0) const {
      return cover == c && content == cn && backdrop == c0;
    }
  };
  Slot& At(uint8_t cover, uint32_t content, uint32_t backdrop) {
    uint32_t h = (content * 0x9E3779B1u) ^ (backdrop * 0x85EBCA77u) ^ cover;
    h ^= h >> 15;
    return slots_[h % kSlots];
  }

 private:
  static constexpr uint32_t kSlots = 64;
  Slot slots_[kSlots];
};

}  // namespace

cairo_pattern_t* EndBackdropGroup(const Group& group, cairo_pattern_t* content) {
  if (!group.shape) return content;
  cairo_surface_t* beneath = Backdrop(group);
  const auto* under =
      beneath ? reinterpret_cast<const uint8_t*>(PixelAt(beneath, group.x, group.y)) : nullptr;
  if (!under) return content;
  cairo_surface_t* inPlace = BoxPixels(group, content);
  cairo_surface_t* result = inPlace ? inPlace : NewSurface(CAIRO_FORMAT_ARGB32, group);
  if (!result) return content;
  if (!inPlace) PaintDeviceAligned(result, content, CAIRO_OPERATOR_SOURCE);
  cairo_surface_flush(result);
  cairo_surface_flush(beneath);
  cairo_surface_flush(group.shape);
  uint8_t* out = cairo_image_surface_get_data(result);
  const uint8_t* shape = cairo_image_surface_get_data(group.shape);
  const int outStride = cairo_image_surface_get_stride(result);
  const int underStride = cairo_image_surface_get_stride(beneath);
  // An opaque surface's pixels leave their top byte undefined.
  const uint32_t opaque =
      cairo_image_surface_get_format(beneath) == CAIRO_FORMAT_RGB24 ? 0xFF000000u : 0;
  const int shapeStride = cairo_image_surface_get_stride(group.shape);
  // Groups are mostly flat colours over flat colours: a pixel like the last one worked out
  // takes its result, and one like another worked out before finds it among the few kept.
  uint32_t lastContent = 0, lastBackdrop = 0, lastPixel = 0;
  uint8_t lastCover = 0;
  WorkedPixels worked;
  for (int32_t y = 0; y < group.h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(out + static_cast<int64_t>(y) * outStride);
    const auto* back =
        reinterpret_cast<const uint32_t*>(under + static_cast<int64_t>(y) * underStride);
    const uint8_t* cover = shape + static_cast<int64_t>(y) * shapeStride;
    for (int32_t x = 0; x < group.w; ++x) {
      if (cover[x] == 0) {
        row[x] = 0;
        continue;
      }
      const uint32_t cn = row[x], c0 = back[x] | opaque;
      // Fully covered and opaque, the backdrop takes no part: the pixel is the content's.
      if (cover[x] == 255 && cn >> 24 == 255) continue;
      if (cover[x] == lastCover && cn == lastContent && c0 == lastBackdrop) {
        row[x] = lastPixel;
        // Flat areas repeat the pixel along the row: the run goes on while nothing changes.
        while (x + 1 < group.w && cover[x + 1] == lastCover && row[x + 1] == lastContent &&
               (back[x + 1] | opaque) == lastBackdrop)
          row[++x] = lastPixel;
        continue;
      }
      WorkedPixels::Slot& slot = worked.At(cover[x], cn, c0);
      if (!slot.Holds(cover[x], cn, c0)) {
        const double ag = cover[x] / 255.0, a0 = (c0 >> 24) / 255.0;
        const uint32_t an = cn >> 24, ab = c0 >> 24;
        const double k = a0 / ag - a0;
        uint32_t pixel = static_cast<uint32_t>(cover[x]) << 24;
        for (int shift = 0; shift < 24; shift += 8) {
          const double vn = an ? double((cn >> shift) & 255) / an : 0;
          const double vb = ab ? double((c0 >> shift) & 255) / ab : 0;
          const double v = std::clamp(vn + (vn - vb) * k, 0.0, 1.0);
          pixel |= RoundHalfUp(v * ag * 255) << shift;
        }
        slot = {cover[x], cn, c0, pixel};
      }
      const uint32_t pixel = slot.pixel;
      row[x] = pixel;
      lastCover = cover[x], lastContent = cn, lastBackdrop = c0, lastPixel = pixel;
    }
  }
  cairo_surface_mark_dirty(result);
  if (inPlace) return content;
  // The result stands where the content stood: in the port's user space at the group's end.
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(result);
  cairo_surface_destroy(result);
  cairo_matrix_t m;
  cairo_pattern_get_matrix(content, &m);
  cairo_pattern_set_matrix(pattern, &m);
  cairo_pattern_destroy(content);
  return pattern;
}

void ReleaseGroupScratch(Group& group) {
  std::free(group.scratch);
  group.scratch = nullptr;
  group.scratchBytes = 0;
}

void ReleaseGroupSurfaces(Group& group) {
  if (group.backdrop) cairo_surface_destroy(group.backdrop);
  if (group.shape) cairo_surface_destroy(group.shape);
  if (group.under) cairo_surface_destroy(group.under);
  group.backdrop = group.shape = group.under = nullptr;
  ReleaseGroupScratch(group);
}

}  // namespace raster
}  // namespace grafon
