// Raster ports drawing with Cairo: the ports' state, their making over images, bitmaps and
// windows, writing pixels back, and the members of the port method sets they serve.
#include "platform/grafon/grafon_raster_port.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/grafon/grafon_ports.h"
#include "platform/grafon/grafon_raster.h"
#include "platform/win32/win32_bitmaps.h"

namespace grafon {
namespace raster {

namespace {

// Keeps the drawing state behind raster ports and moves pixels between target memory and Cairo
// surfaces. A maker has the base procedure build the port object first, works out bounds and
// target, and lets Attach tie a Port to the object as its client. ReadIn loads the target into the
// surface, drawing happens there, and WriteBack stores the result, at the latest when DeletePort
// runs. A process-wide registry under one lock lists the live ports and leads from the images of a
// composite port to its pixels, whose shared ownership lets them outlast the port.
struct Registry {
  std::mutex lock;
  std::map<TesselContainer, Port*> ports;
  // Image lists and coverage images of composite ports, to their port's pixels.
  std::map<TesselContainer, std::shared_ptr<Pixels>> composites;
  std::string lastTrace;
};
Registry& TheRegistry() {
  // Never destroyed, so a port released while static objects are being torn down still finds the
  // lock and the maps.
  static Registry* registry = new Registry;  // lives for the process
  return *registry;
}

// The makers below ask for the very names they serve in kMakers, so BaseProcFor has to find the
// procedure beneath them; otherwise a maker would call itself without end. The caller vouches for
// the type Proc.
template <class Proc>
Proc Base(const char* interfaceName, const char* member) {
  return reinterpret_cast<Proc>(BaseProcFor(interfaceName, member));
}

template <class Proc>
Proc BufferProc(const char* member, const char* procType) {
  // Without a binder the result is null, so callers test it before use.
  TesselGetProcFn get = BinderGetProc();
  return get ? reinterpret_cast<Proc>(get("TesselSharedBuffInterface", member, procType)) : nullptr;
}

// Gives a buffer's bytes and their count. When it returns null, size is left as it was, so the
// caller sets it beforehand.
void* SharedBufferData(TesselSharedBuff buffer, size_t* size) {
  TesselGetProcFn get = BinderGetProc();
  if (!buffer || !get) return nullptr;
  auto data = reinterpret_cast<TesselSharedBuffGetBufferProc>(
      get("TesselSharedBuffInterface", "GetBuffer", "TesselSharedBuffGetBufferProc"));
  auto length = reinterpret_cast<TesselSharedBuffGetSizeProc>(
      get("TesselSharedBuffInterface", "GetSize", "TesselSharedBuffGetSizeProc"));
  if (!data || !length) return nullptr;
  *size = length(buffer);
  return data(buffer);
}

// 8-bit RGB of the pixel at (x, y) of the target memory.
void ReadTarget(const Target& t, int32_t x, int32_t y, uint8_t* rgb) {
  // Bottom-up rows are counted from the end: with 10 rows, y = 0 is stored in row 9.
  const uint8_t* row = t.data + static_cast<int64_t>(t.bottomUp ? t.height - 1 - y : y) * t.stride;
  switch (t.format) {
    case Format::Gray1: {
      // The leftmost pixel is the high bit, so x = 10 is bit 5 of byte 1. A set bit is white.
      const uint8_t v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
      rgb[0] = rgb[1] = rgb[2] = v;
      return;
    }
    case Format::Gray8:
      rgb[0] = rgb[1] = rgb[2] = row[x];
      return;
    case Format::Gray24:
      rgb[0] = rgb[1] = rgb[2] = row[3 * x];
      return;
    case Format::RGB8:
      std::memcpy(rgb, row + 3 * x, 3);
      return;
    case Format::CMYK8: {
      const uint8_t* p = row + 4 * x;
      // Black darkens what each ink leaves: cyan 55 without black gives red 200, and full black
      // gives 0 whatever the other inks are.
      for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint8_t>((255 - p[i]) * (255 - p[3]) / 255);
      return;
    }
    case Format::BGR24:
    case Format::BGRX32: {
      const uint8_t* p = row + (t.format == Format::BGR24 ? 3 : 4) * x;
      rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
      return;
    }
    case Format::Indexed8: {
      // Entries take four bytes with blue first, so index 3 starts at byte 12 and has its red at
      // 14. An index past the palette reads as black.
      const size_t at = 4u * row[x];
      for (int i = 0; i < 3; ++i) rgb[i] = at + 3 < t.palette.size() ? t.palette[at + 2 - i] : 0;
      return;
    }
    case Format::None:
      rgb[0] = rgb[1] = rgb[2] = 255;
      return;
  }
}

// The counterpart of ReadTarget: a change to the layout of a format has to be made in both.
// Formats that hold less than RGB lose detail, so a pixel need not read back as it was written.
void WriteTarget(const Target& t, int32_t x, int32_t y, const uint8_t* rgb) {
  uint8_t* row = t.data + static_cast<int64_t>(t.bottomUp ? t.height - 1 - y : y) * t.stride;
  // Gray as the luminance weights of the print path: 0.3, 0.59, 0.11.
  const uint8_t gray = static_cast<uint8_t>((rgb[0] * 30 + rgb[1] * 59 + rgb[2] * 11 + 50) / 100);
  switch (t.format) {
    case Format::Gray1: {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if (gray >= 128)
        row[x >> 3] |= bit;
      else
        row[x >> 3] &= static_cast<uint8_t>(~bit);
      return;
    }
    case Format::Gray8:
      row[x] = gray;
      return;
    case Format::Gray24:
      std::memset(row + 3 * x, gray, 3);
      return;
    case Format::RGB8:
      std::memcpy(row + 3 * x, rgb, 3);
      return;
    case Format::CMYK8: {
      uint8_t* p = row + 4 * x;
      // Black takes the darkness all three channels share and the inks are scaled to the rest: RGB
      // 200, 100, 0 gives black 55, cyan 0, magenta 127 and yellow 255.
      const uint8_t k = static_cast<uint8_t>(255 - std::max({rgb[0], rgb[1], rgb[2]}));
      // Pure black would divide by zero here, so its other inks are set to 0.
      for (int i = 0; i < 3; ++i)
        p[i] = k == 255 ? 0 : static_cast<uint8_t>((255 - rgb[i] - k) * 255 / (255 - k));
      p[3] = k;
      return;
    }
    case Format::BGR24:
    case Format::BGRX32: {
      uint8_t* p = row + (t.format == Format::BGR24 ? 3 : 4) * x;
      p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0];
      return;
    }
    case Format::Indexed8: {
      // Searches for the nearest entry by squared distance. The largest distance, 3 * 255 * 255 =
      // 195075, is below the starting value, so any entry beats it. Ties keep the lower index, and
      // an empty palette gives 0.
      int32_t best = 0, bestDistance = 1 << 30;
      for (size_t i = 0; 4 * i + 3 < t.palette.size(); ++i) {
        const uint8_t* e = &t.palette[4 * i];
        const int32_t d = (e[2] - rgb[0]) * (e[2] - rgb[0]) + (e[1] - rgb[1]) * (e[1] - rgb[1]) +
                          (e[0] - rgb[2]) * (e[0] - rgb[2]);
        if (d < bestDistance) best = static_cast<int32_t>(i), bestDistance = d;
      }
      row[x] = static_cast<uint8_t>(best);
      return;
    }
    case Format::None:
      return;
  }
}

// Target memory of an image over a shared buffer: bounds, bits per pixel, bytes per row.
bool TargetOfImage(TesselContainer image, Target* t, int32_t* bounds) {
  // True means the bounds are known, even when the pixels cannot be written; t->data then stays
  // null and the port's drawing remains in its surface. False means no bounds were found.
  const Object* o = ObjectOf(image);
  if (!o || o->kind != Kind::Image) return false;
  const Object* space = ObjectOf(o->info.held[0]);
  if (o->info.maker && std::strcmp(o->info.maker, "NewImage") == 0) {
    for (int i = 0; i < 4; ++i) bounds[i] = static_cast<int32_t>(o->info.values[i]);
    size_t size = 0;
    auto* data = static_cast<uint8_t*>(SharedBufferData(o->buffer, &size));
    const int64_t bits = o->info.values[4];
    // The checks below want a row to fit its stride and all the rows to fit the buffer: ten 1-bit
    // pixels do not fit a stride of 1 byte, because 8 < 10.
    const int64_t stride = o->info.values[5];
    const int64_t width = static_cast<int64_t>(bounds[2]) - bounds[0];
    const int64_t height = static_cast<int64_t>(bounds[3]) - bounds[1];
    const int32_t family = space ? space->info.kind : -1;
    // Colour family and depth must match one of these pairs; other combinations stay None and are
    // not written to.
    Format format = Format::None;
    if (family == kGray && bits == 1) format = Format::Gray1;
    if (family == kGray && bits == 8) format = Format::Gray8;
    if (family == kGray && bits == 24) format = Format::Gray24;
    if (family == kRGB && bits == 24) format = Format::RGB8;
    if (family == kCMYK && bits == 32) format = Format::CMYK8;
    if (!data || format == Format::None || width <= 0 || height <= 0 || stride <= 0 ||
        stride * 8 < width * bits || static_cast<uint64_t>(stride) * height > size)
      return true;  // drawn, but nowhere to write
    auto addRef = BufferProc<TesselSharedBuffAddRefProc>("AddRef", "TesselSharedBuffAddRefProc");
    if (!addRef) return true;
    // The data pointer leads into the buffer, so the target holds a reference to it. NewImagePort
    // passes that on to the port, and DeletePort gives it back.
    t->buffer = addRef(o->buffer);
    t->format = format;
    t->data = data;
    t->stride = stride;
    t->width = static_cast<int32_t>(width);
    t->height = static_cast<int32_t>(height);
    return true;
  }
  if (o->info.maker && std::strcmp(o->info.maker, "NewBitmapImage") == 0 &&
      o->D().size.size() == 4) {
    for (int i = 0; i < 4; ++i) bounds[i] = o->D().size[i];
    return true;
  }
  // Other images with a four-number size give bounds only, so a port over them starts white and
  // writes nothing back.
  if (o->D().size.size() == 4) {
    for (int i = 0; i < 4; ++i) bounds[i] = o->D().size[i];
    return true;
  }
  return false;
}

}  // namespace

// Runs when the last holder lets go, be it the port, a paint or the registry.
Pixels::~Pixels() {
  if (surface) cairo_surface_destroy(surface);
}

namespace {
void DeletePort(void* client);
}  // namespace

// A port's raster state is the client of its object, set once as it is made and gone with it:
// asked for on every drawing call, so the registry's lock is not taken.
Port* PortOf(TesselContainer c) {
  const Object* o = ObjectOf(c);
  // The release function doubles as a type check: client is a Port only if Attach set both.
  return o && o->release == &DeletePort ? static_cast<Port*>(o->client) : nullptr;
}

// Finds the pixels by either image of a composite port. The shared pointer is copied under the
// lock, so the pixels stay usable even if the port is deleted right after. Null is not stored as a
// key, so a null handle finds nothing.
std::shared_ptr<Pixels> CompositeOf(TesselContainer imageOrList) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.composites.find(imageOrList);
  return it == r.composites.end() ? nullptr : it->second;
}

// Adds one line per call, such as "Concat 2 0 0 2 0 0", with numbers to six significant digits.
void Port::Record(const char* member, std::initializer_list<float> values,
                  const std::string& extra) {
  if (!traced) return;
  trace += member;
  for (float v : values) {
    char text[32];
    std::snprintf(text, sizeof text, " %g", static_cast<double>(v));
    trace += text;
  }
  if (!extra.empty()) trace += " " + extra;
  trace += "\n";
}

void Port::SyncMatrix() {
  Object* o = ObjectOf(container);
  const float* m = o ? o->D().portMatrix : nullptr;
  if (!m) return;
  cairo_matrix_t cm;
  // Surface pixel (0, 0) stands for (x0, y0), so the origin is taken off the translation: with x0
  // = 100, a shift of 130 becomes 30.
  cairo_matrix_init(&cm, m[0], m[1], m[2], m[3], m[4] - pixels->x0, m[5] - pixels->y0);
  // A singular matrix would put Cairo into an error state: such drawings draw nothing.
  singular = !(std::isfinite(m[0]) && std::isfinite(m[1]) && std::isfinite(m[2]) &&
               std::isfinite(m[3]) && std::isfinite(m[4]) && std::isfinite(m[5])) ||
             std::fabs(static_cast<double>(m[0]) * m[3] - static_cast<double>(m[1]) * m[2]) < 1e-12;
  // Cairo keeps its former matrix when the new one is singular, so drawing code has to look at the
  // flag first. Scales of 1e-7 both ways have a determinant of 1e-14 and count as singular.
  if (!singular) cairo_set_matrix(cr, &cm);
}

// Stores the area that surface and target share. Alpha is ignored, because the ports given a
// target draw on opaque RGB24.
void Port::WriteBack() {
  if (!target.data || !pixels->surface) return;
  // Completes pending drawing, so that the bytes read directly below are current.
  cairo_surface_flush(pixels->surface);
  const uint8_t* data = cairo_image_surface_get_data(pixels->surface);
  const int stride = cairo_image_surface_get_stride(pixels->surface);
  const int32_t w = std::min(target.width, pixels->width);
  const int32_t h = std::min(target.height, pixels->height);
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<int64_t>(y) * stride);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t p = row[x];
      const uint8_t rgb[3] = {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                              static_cast<uint8_t>(p)};
      WriteTarget(target, x, y, rgb);
    }
  }
}

namespace {

// Starts the surface from what the target holds. This is needed because WriteBack stores every
// pixel of the shared area, marked or not.
void ReadIn(Port& p) {
  cairo_surface_flush(p.pixels->surface);
  uint8_t* data = cairo_image_surface_get_data(p.pixels->surface);
  const int stride = cairo_image_surface_get_stride(p.pixels->surface);
  for (int32_t y = 0; y < p.pixels->height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<int64_t>(y) * stride);
    // A port without a target (the flattener's own) starts as white paper.
    if (!p.target.data || y >= p.target.height) {
      std::fill(row, row + p.pixels->width, 0xFFFFFFFFu);
      continue;
    }
    for (int32_t x = 0; x < p.pixels->width; ++x) {
      // Pixels to the right of the target are white, like the rows below it.
      uint8_t rgb[3] = {255, 255, 255};
      if (p.target.data && x < p.target.width && y < p.target.height)
        ReadTarget(p.target, x, y, rgb);
      row[x] = 0xFF000000u | static_cast<uint32_t>(rgb[0]) << 16 |
               static_cast<uint32_t>(rgb[1]) << 8 | rgb[2];
    }
  }
  // Tells Cairo that the pixels were changed behind its back.
  cairo_surface_mark_dirty(p.pixels->surface);
}

void DeletePort(void* client) {
  auto* p = static_cast<Port*>(client);
  // Must come first, while the buffer reference still keeps the target memory alive.
  p->WriteBack();
  if (p->target.buffer)
    if (auto release =
            BufferProc<TesselSharedBuffReleaseProc>("Release", "TesselSharedBuffReleaseProc"))
      release(p->target.buffer);
  {
    // The lock covers the registry alone. The releases further down can run the release functions
    // of other objects, and one that came back to this function would wait forever on a mutex
    // already held.
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.ports.erase(p->container);
    // The trace outlives its port this way and replaces that of the port deleted before it.
    r.lastTrace = p->trace;
    // Only entries that still lead to this port's pixels go. An image since taken over by another
    // composite port keeps its newer entry.
    for (auto it = r.composites.begin(); it != r.composites.end();)
      it = it->second == p->pixels && p->kind == PortKind::Composite ? r.composites.erase(it)
                                                                     : std::next(it);
  }
  if (p->cr) cairo_destroy(p->cr);
  // Saved states, the current state and the groups each own their paints, so each set is released.
  for (auto& s : p->states) {
    ReleasePaint(s.paint);
    ReleasePaint(s.alphaPaint);
  }
  ReleasePaint(p->state.paint);
  ReleasePaint(p->state.alphaPaint);
  for (auto& g : p->groups) {
    ReleasePaint(g.mask);
    ReleaseGroupSurfaces(g);
  }
  ReleasePaint(p->maskPaint);
  if (p->rgbSpace) Release(p->rgbSpace);
  if (p->cmykSpace) Release(p->cmykSpace);
  delete p;
}

// Attaches a raster state of w x h pixels with origin (x0, y0) to a port object just made.
bool Attach(TesselContainer port, PortKind kind, int32_t x0, int32_t y0, int32_t w, int32_t h,
            const Target& target) {
  // On false the port object is as it was and the target's buffer reference still belongs to the
  // caller. As for the limit below, 8192 x 8192 just fits and 8193 x 8192 does not.
  Object* o = ObjectOf(port);
  // Cairo's surfaces stop at 32767 pixels a side; at most 2^26 pixels (256 MB) are drawn.
  if (!o || w <= 0 || h <= 0 || w > 32767 || h > 32767 ||
      static_cast<int64_t>(w) * h > (int64_t{1} << 26))
    return false;
  auto p = std::make_unique<Port>();
  p->container = port;
  p->kind = kind;
  p->target = target;
  p->pixels = std::make_shared<Pixels>();
  p->pixels->x0 = x0, p->pixels->y0 = y0, p->pixels->width = w, p->pixels->height = h;
  // A composite needs alpha so that unmarked pixels stay clear. Cairo hands out the surface
  // zeroed, which is why ReadIn is skipped for it.
  p->pixels->surface = cairo_image_surface_create(
      kind == PortKind::Composite ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(p->pixels->surface) != CAIRO_STATUS_SUCCESS) return false;
  p->cr = cairo_create(p->pixels->surface);
  // A pixel is either painted or not, with no partly covered edges.
  cairo_set_antialias(p->cr, CAIRO_ANTIALIAS_NONE);
  if (kind != PortKind::Composite) ReadIn(*p);
  auto newSpace = Base<TesselErr (*)(TesselContainer*, int32_t, int32_t)>(
      "GrafonNewColorSpaceInterface", "NewBaseColorSpace");
  // If this fails the port still draws, but ToRGB turns down the spaces that need the general
  // conversion.
  if (newSpace) ReleaseError(newSpace(&p->rgbSpace, kRGB, 0));
  // Reads the object's matrix and the pixel origin, so both have to be set by now.
  p->SyncMatrix();
  // From here the port object owns the state. Failures return before this point, so releasing the
  // port after one does not run DeletePort, and the buffer reference is not given back twice.
  Port* raw = p.release();
  o->client = raw;
  o->release = &DeletePort;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.ports[port] = raw;
  return true;
}

using NewImagePortProc = TesselContainer (*)(TesselContainer image, TesselErr* error);
using NewHandlePortProc = TesselContainer (*)(intptr_t p1, intptr_t p2, TesselErr* error);
using NewCompositePortProc = TesselContainer (*)(TesselContainer port, TesselContainer image,
                                                 TesselErr* error);

// Ends a maker whose Attach failed: drops the port and sets an error if the caller has room for
// one.
TesselContainer Refuse(TesselContainer port, TesselErr* error) {
  if (port) Release(port);
  if (error) *error = NewError("raster port not made", 70);
  return nullptr;
}

TesselContainer NewImagePort(TesselContainer image, TesselErr* error) {
  auto base = Base<NewImagePortProc>("GrafonNewRasterPortInterface", "NewImagePort");
  TesselContainer port = base ? base(image, error) : nullptr;
  if (!port) return nullptr;
  Target target;
  // Two corners: 10, 20, 110, 70 makes a surface of 100 by 50 with its origin at (10, 20).
  int32_t b[4] = {0, 0, 0, 0};
  // An image whose bounds the stand-in does not know gives a port that draws nothing.
  if (!TargetOfImage(image, &target, b)) return port;
  if (!Attach(port, PortKind::Image, b[0], b[1], b[2] - b[0], b[3] - b[1], target)) {
    // Attach did not take the reference over, so it is given back here.
    if (target.buffer)
      if (auto release =
              BufferProc<TesselSharedBuffReleaseProc>("Release", "TesselSharedBuffReleaseProc"))
        release(target.buffer);
    return Refuse(port, error);
  }
  return port;
}

// A bitmap port draws into the bitmap's bits (bottom-up rows); a handle that is no bitmap of the
// Win32 stand-in gives a port without pixels.
TesselContainer NewBitmapPort(intptr_t p1, intptr_t p2, TesselErr* error) {
  auto base = Base<NewHandlePortProc>("GrafonNewRasterPortInterface", "NewBitmapPort");
  TesselContainer port = base ? base(p1, p2, error) : nullptr;
  if (!port) return nullptr;
  const win32::DIBSection* dib = win32::DIBSectionOf(p1);
  if (!dib) return port;
  Target target;
  // The bits are borrowed, with no reference taken, so the bitmap has to outlive the port, which
  // writes to them as it is deleted.
  target.data = const_cast<uint8_t*>(dib->bits.data());
  target.stride = dib->stride;
  target.width = dib->width;
  target.height = dib->height;
  target.bottomUp = true;
  target.format = dib->bitsPerPixel == 1    ? Format::Gray1
                  : dib->bitsPerPixel == 8  ? Format::Indexed8
                  : dib->bitsPerPixel == 24 ? Format::BGR24
                  : dib->bitsPerPixel == 32 ? Format::BGRX32
                                            : Format::None;
  if (target.format == Format::Indexed8) target.palette = dib->palette;
  // Without data neither ReadIn nor WriteBack touches the bits: the port starts white and the
  // bitmap stays unchanged.
  if (target.format == Format::None) target.data = nullptr;
  if (!Attach(port, PortKind::Bitmap, 0, 0, dib->width, dib->height, target))
    return Refuse(port, error);
  return port;
}

// Windows of the stand-in have no pixels of their own: the port draws into a page-sized surface
// of its own that tests read.
TesselContainer NewWindowPort(intptr_t p1, intptr_t p2, TesselErr* error) {
  auto base = Base<NewHandlePortProc>("GrafonNewRasterPortInterface", "NewWindowPort");
  TesselContainer port = base ? base(p1, p2, error) : nullptr;
  if (!port) return nullptr;
  // The empty target makes ReadIn fill the page with white and WriteBack return at once.
  if (!Attach(port, PortKind::Window, 0, 0, 612, 792, Target{})) return Refuse(port, error);
  return port;
}

// Over an image list (its first image is the process image) and the coverage image; the bounds
// are the coverage image's (or the process image's).
TesselContainer NewCompositePort(TesselContainer list, TesselContainer coverage, TesselErr* error) {
  auto base = Base<NewCompositePortProc>("GrafonNewRasterPortInterface", "NewCompositePort");
  TesselContainer port = base ? base(list, coverage, error) : nullptr;
  if (!port) return nullptr;
  int32_t b[4] = {0, 0, 0, 0};
  Target none;
  const Object* lo = ObjectOf(list);
  const bool found =
      TargetOfImage(coverage, &none, b) ||
      (lo && !lo->D().members.empty() && TargetOfImage(lo->D().members[0], &none, b));
  // Such a port has no raster state, and PortOf gives null for it.
  if (!found) return port;
  if (!Attach(port, PortKind::Composite, b[0], b[1], b[2] - b[0], b[3] - b[1], Target{}))
    return Refuse(port, error);
  Port* p = PortOf(port);
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Both handles lead to the same pixels, so CompositeOf works from either. A later composite port
  // over the same image takes the entry over.
  if (list) r.composites[list] = p->pixels;
  if (coverage) r.composites[coverage] = p->pixels;
  return port;
}

}  // namespace

// Makes a port over no image, drawing into pixels of its own. The caller owns the port and gets
// null, without an error, on failure. A transparent port starts clear, any other as white paper.
TesselContainer NewOwnPort(int32_t x0, int32_t y0, int32_t w, int32_t h, const float* matrix,
                           bool transparent) {
  auto base = Base<NewCompositePortProc>("GrafonNewRasterPortInterface", "NewCompositePort");
  TesselErr error = nullptr;
  TesselContainer port = base ? base(nullptr, nullptr, &error) : nullptr;
  ReleaseError(error);
  if (!port) return nullptr;
  // Has to precede Attach, which hands the matrix to Cairo through SyncMatrix. The caller supplies
  // six numbers.
  std::memcpy(ObjectOf(port)->D().portMatrix, matrix, 6 * sizeof(float));
  if (!Attach(port, transparent ? PortKind::Composite : PortKind::Window, x0, y0, w, h,
              Target{})) {
    Release(port);
    return nullptr;
  }
  return port;
}

// Each maker is listed under the interface and member whose base procedure it calls.
const ProcEntry kMakers[] = {
    {"GrafonNewRasterPortInterface", "NewImagePort", reinterpret_cast<void*>(&NewImagePort)},
    {"GrafonNewRasterPortInterface", "NewWindowPort", reinterpret_cast<void*>(&NewWindowPort)},
    {"GrafonNewRasterPortInterface", "NewBitmapPort", reinterpret_cast<void*>(&NewBitmapPort)},
    {"GrafonNewRasterPortInterface", "NewCompositePort",
     reinterpret_cast<void*>(&NewCompositePort)},
};
// The table is static, so the caller must not free it.
const ProcEntry* MakerTable(size_t* count) {
  *count = sizeof kMakers / sizeof kMakers[0];
  return kMakers;
}

// Returns a copy made under the lock, since DeletePort may replace the text on another thread.
std::string LastTrace() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  return r.lastTrace;
}

// Counts the ports that have raster state, those of NewOwnPort included; a port returned without
// Attach is not in the map.
int32_t LivePorts() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  return static_cast<int32_t>(r.ports.size());
}

}  // namespace raster
}  // namespace grafon
