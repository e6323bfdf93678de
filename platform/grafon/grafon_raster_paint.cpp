// Paint of the raster ports: constant colours, axial and radial shadings and composite images as
// Cairo sources, colours converted to RGB (device gray and RGB directly, every other space through
// the colour engine's conversion).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/grafon/grafon_raster.h"
#include "platform/grafon/grafon_raster_port.h"

namespace grafon {
namespace raster {

// Turns a paint server into a Paint that Cairo can draw with, such as a solid RGB colour or a
// pattern whose matrix leads from the port's pixels to the pattern's own space. PaintOfServer is
// the way in and picks a builder by the server's maker and shading type. The shading builders here
// evaluate functions into colour components, pass them through ToRGB and place the result with
// PatternMatrix; if one of these steps fails they free what they made and return an empty Paint. A
// Paint owns one reference to its pattern, so duplicates go through CopyPaint and every copy needs
// its own ReleasePaint.
void ReleasePaint(Paint& paint) {
  if (paint.pattern) cairo_pattern_destroy(paint.pattern);
  // Resetting the whole struct also lets go of the composite pixels and the tiling cell it shares.
  paint = Paint{};
}

Paint CopyPaint(const Paint& paint) {
  Paint copy = paint;
  // Copying the members shares the pattern without counting it; without this reference the second
  // ReleasePaint would destroy a pattern already gone.
  if (copy.pattern) cairo_pattern_reference(copy.pattern);
  return copy;
}

namespace {
// Room in the component buffers; a count passed to Evaluate must not exceed it, since that many
// values are copied out of one buffer.
constexpr int32_t kMaxComponents = 32;
}  // namespace

bool ToRGB(Port& port, TesselContainer space, const float* values, double* rgb) {
  const Object* cs = ObjectOf(space);
  if (!cs || cs->kind != Kind::ColorSpace) return false;
  // Gray and RGB need no engine and are only clamped, so a gray of 1.2 comes out as 1, 1, 1.
  if (cs->info.kind == kGray) {
    rgb[0] = rgb[1] = rgb[2] = std::clamp(static_cast<double>(values[0]), 0.0, 1.0);
    return true;
  }
  if (cs->info.kind == kRGB) {
    for (int i = 0; i < 3; ++i) rgb[i] = std::clamp(static_cast<double>(values[i]), 0.0, 1.0);
    return true;
  }
  // Process colours, which a page may paint by the thousand, go through the port's cache.
  const Object* profile = ObjectOf(cs->info.held[0]);
  // Only CMYK without a profile goes this way; with one, the space itself has to go through the
  // general conversion below.
  if (cs->info.kind == kCMYK && !(profile && profile->kind == Kind::Profile))
    return ProcessToRGB(port, values, rgb);
  // Looked up once, on the first colour that gets here; a failed lookup is kept as well.
  static const auto convert = reinterpret_cast<GrafonColorSpaceConvertOneColorProc>(
      BaseProcFor("GrafonColorSpaceInterface", "ConvertOneColor"));
  if (!convert || !port.rgbSpace) return false;
  float out[kMaxComponents] = {};
  TesselErr error = convert(space, values, port.rgbSpace, out, nullptr);
  if (error) {
    ReleaseError(error);
    return false;
  }
  for (int i = 0; i < 3; ++i) rgb[i] = std::clamp(static_cast<double>(out[i]), 0.0, 1.0);
  return true;
}

namespace {

// The shading's colour components at in (t, or x and y of a function-based shading): one function
// with every output, or a list of one-output functions.
bool Evaluate(TesselContainer functions, const float* in, float* out, int32_t components) {
  // Fills the first components entries of out. On false the list branch may already have written
  // some of them.
  static const auto apply = reinterpret_cast<GrafonFunctionApplyFunctionProc>(
      BaseProcFor("GrafonFunctionInterface", "ApplyFunction"));
  const Object* f = ObjectOf(functions);
  if (!apply || !f) return false;
  // A list of one function is that function.
  if (f->kind == Kind::List && f->D().members.size() == 1) {
    // For three components, a list holding one three-output function would fail the length test
    // below if it were not unwrapped.
    functions = f->D().members[0];
    f = ObjectOf(functions);
    if (!f) return false;
  }
  if (f->kind == Kind::Function) {
    // The function may write more outputs than are wanted, so it gets the full buffer and only the
    // wanted ones are copied.
    float values[kMaxComponents] = {};
    TesselErr error = apply(functions, in, values);
    if (error) {
      ReleaseError(error);
      return false;
    }
    std::copy_n(values, components, out);
    return true;
  }
  // Each component needs a function of its own: a list of three is refused for four components,
  // while surplus functions are ignored.
  if (f->kind != Kind::List || static_cast<int32_t>(f->D().members.size()) < components)
    return false;
  for (int32_t i = 0; i < components; ++i) {
    float values[kMaxComponents] = {};
    TesselErr error = apply(f->D().members[i], in, values);
    if (error) {
      ReleaseError(error);
      return false;
    }
    out[i] = values[0];
  }
  return true;
}

}  // namespace

// The one-input form of Evaluate for other files; the caller must keep components within
// kMaxComponents.
bool EvaluateShadingFunctions(TesselContainer functions, float t, float* out, int32_t components) {
  return Evaluate(functions, &t, out, components);
}

// Chains serverMatrix, matrix and the port's current transformation, then inverts the product,
// because a Cairo pattern matrix runs from the drawing to the pattern. With a server scale of 2
// and a port scale of 3, a pattern unit covers 6 pixels and out scales by 1/6. A null matrix
// counts as identity.
bool PatternMatrix(Port& port, const float* serverMatrix, const float* matrix,
                   cairo_matrix_t* out) {
  cairo_matrix_t total, m, ctm;
  cairo_matrix_init_identity(&total);
  for (const float* f : {serverMatrix, matrix}) {
    if (!f) continue;
    cairo_matrix_init(&m, f[0], f[1], f[2], f[3], f[4], f[5]);
    cairo_matrix_multiply(&total, &total, &m);
  }
  // With this folded in, out starts from device pixels. Cairo ties a pattern to the transformation
  // in force when it becomes the source, so that one has to be identity at that moment.
  cairo_get_matrix(port.cr, &ctm);
  cairo_matrix_multiply(&total, &total, &ctm);
  // A matrix that flattens the plane, such as a zero scale, has no inverse; out is left untouched.
  if (cairo_matrix_invert(&total) != CAIRO_STATUS_SUCCESS) return false;
  *out = total;
  return true;
}

namespace {

Paint GradientPaint(Port& port, const Object& o, const GrafonShadingRecord& r,
                    const float* matrix) {
  Paint paint;
  const Object* space = ObjectOf(o.info.held[0]);
  if (!space) return paint;
  // The clamp keeps the count within the buffers whatever the space reports.
  const int32_t components = std::clamp(space->info.components, 1, kMaxComponents);
  const float* c = r.gradient.coords;
  cairo_pattern_t* pattern = r.type == 5
                                 ? cairo_pattern_create_linear(c[0], c[1], c[2], c[3])
                                 : cairo_pattern_create_radial(c[0], c[1], c[2], c[3], c[4], c[5]);
  // Enough stops that sampled and exponential functions stay within a level of their curve.
  constexpr int32_t kStops = 65;
  const float t0 = r.gradient.domain[0], t1 = r.gradient.domain[1];
  // An end that is not extended paints nothing beyond it: a transparent stop at the same offset
  // is what Cairo's padding extends there.
  const bool both = r.gradient.extend[0] && r.gradient.extend[1];
  // Cairo has one extend mode for both ends, so only the mixed case needs a transparent stop at
  // its closed end.
  const bool neither = !r.gradient.extend[0] && !r.gradient.extend[1];
  // Stops at equal offsets keep the order they were added in, so this one must come before the
  // loop and its counterpart after it.
  if (!both && !neither && !r.gradient.extend[0])
    cairo_pattern_add_color_stop_rgba(pattern, 0, 0, 0, 0, 0);
  for (int32_t i = 0; i < kStops; ++i) {
    // 65 stops make 64 intervals: i = 16 gives s = 0.25, which over a domain of 0 to 2 is t = 0.5.
    const double s = static_cast<double>(i) / (kStops - 1);
    float values[kMaxComponents] = {};
    double rgb[3] = {0, 0, 0};
    const float t = static_cast<float>(t0 + (t1 - t0) * s);
    if (!Evaluate(o.info.held[1], &t, values, components) ||
        !ToRGB(port, o.info.held[0], values, rgb)) {
      cairo_pattern_destroy(pattern);
      return paint;
    }
    cairo_pattern_add_color_stop_rgb(pattern, s, rgb[0], rgb[1], rgb[2]);
  }
  if (!both && !neither && !r.gradient.extend[1])
    cairo_pattern_add_color_stop_rgba(pattern, 1, 0, 0, 0, 0);
  cairo_pattern_set_extend(pattern, neither ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
  cairo_matrix_t m;
  if (!PatternMatrix(port, r.matrix, matrix, &m)) {
    cairo_pattern_destroy(pattern);
    return paint;
  }
  cairo_pattern_set_matrix(pattern, &m);
  paint.pattern = pattern;
  return paint;
}

// A function-based shading sampled on a kSamples x kSamples grid over its domain, smoothed
// between samples; nothing is painted outside the domain.
Paint FunctionPaint(Port& port, const Object& o, const GrafonShadingRecord& r,
                    const float* matrix) {
  constexpr int32_t kSamples = 128;
  Paint paint;
  const Object* space = ObjectOf(o.info.held[0]);
  const Object* f = ObjectOf(o.info.held[1]);
  if (!space || !f) return paint;
  const int32_t components = std::clamp(space->info.components, 1, kMaxComponents);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSamples, kSamples);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return paint;
  }
  cairo_surface_flush(surface);
  uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const float* d = r.function.domain;
  bool ok = true;
  for (int32_t j = 0; j < kSamples && ok; ++j)
    for (int32_t i = 0; i < kSamples && ok; ++i) {
      // Taken at sample centres: over a domain of 0 to 1 the first column is 0.5 / 128, about
      // 0.0039.
      const float in[2] = {d[0] + (i + 0.5f) / kSamples * (d[1] - d[0]),
                           d[2] + (j + 0.5f) / kSamples * (d[3] - d[2])};
      float values[kMaxComponents] = {};
      // The first failure ends both loops, and the surface is dropped below instead of being
      // painted in part.
      ok = Evaluate(o.info.held[1], in, values, components);
      double rgb[3] = {0, 0, 0};
      ok = ok && ToRGB(port, o.info.held[0], values, rgb);
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<int64_t>(j) * stride);
      // Alpha is full, so the premultiplied value ARGB32 expects equals the plain colour.
      row[i] = 0xFF000000u | static_cast<uint32_t>(std::lround(rgb[0] * 255)) << 16 |
               static_cast<uint32_t>(std::lround(rgb[1] * 255)) << 8 |
               static_cast<uint32_t>(std::lround(rgb[2] * 255));
    }
  // Cairo has to be told of pixels written directly, or it may draw from older contents.
  cairo_surface_mark_dirty(surface);
  // Samples to the domain, the domain to shading space, then the server's matrix.
  cairo_matrix_t toDomain, fm, sm;
  cairo_matrix_init(&toDomain, (d[1] - d[0]) / kSamples, 0, 0, (d[3] - d[2]) / kSamples, d[0],
                    d[2]);
  const float* m = r.function.matrix;
  cairo_matrix_init(&fm, m[0], m[1], m[2], m[3], m[4], m[5]);
  cairo_matrix_init(&sm, r.matrix[0], r.matrix[1], r.matrix[2], r.matrix[3], r.matrix[4],
                    r.matrix[5]);
  cairo_matrix_multiply(&toDomain, &toDomain, &fm);
  cairo_matrix_multiply(&toDomain, &toDomain, &sm);
  // Back to the six-number order that PatternMatrix reads.
  const float combined[6] = {static_cast<float>(toDomain.xx), static_cast<float>(toDomain.yx),
                             static_cast<float>(toDomain.xy), static_cast<float>(toDomain.yy),
                             static_cast<float>(toDomain.x0), static_cast<float>(toDomain.y0)};
  cairo_matrix_t device;
  if (!ok || !PatternMatrix(port, combined, matrix, &device)) {
    cairo_surface_destroy(surface);
    return paint;
  }
  paint.pattern = cairo_pattern_create_for_surface(surface);
  // The pattern holds its own reference to the surface.
  cairo_surface_destroy(surface);
  cairo_pattern_set_filter(paint.pattern, CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(paint.pattern, CAIRO_EXTEND_NONE);
  cairo_pattern_set_matrix(paint.pattern, &device);
  return paint;
}

Paint CompositePaint(Port& port, std::shared_ptr<Pixels> pixels) {
  Paint paint;
  if (!pixels || !pixels->surface) return paint;
  cairo_surface_flush(pixels->surface);
  paint.pattern = cairo_pattern_create_for_surface(pixels->surface);
  cairo_pattern_set_filter(paint.pattern, CAIRO_FILTER_NEAREST);
  cairo_matrix_t m;
  // From this port's pixels to the composite's: with x origins of 100 and 80, pixel 0 here reads
  // pixel 20 there.
  cairo_matrix_init_translate(&m, port.pixels->x0 - pixels->x0, port.pixels->y0 - pixels->y0);
  cairo_pattern_set_matrix(paint.pattern, &m);
  // Keeps the pixels alive as long as the paint, even once their port is gone.
  paint.composite = std::move(pixels);
  return paint;
}

}  // namespace

// A tiling pattern used as alpha is drawn at once; used as colour, its cell waits for
// TilingForMark.
Paint PaintOfServer(Port& port, TesselContainer server, const float* matrix, bool asAlpha) {
  Paint paint;
  const Object* o = ObjectOf(server);
  if (!o || o->kind != Kind::Paint || !o->info.maker) return paint;
  // A composite's coverage image stays the composite paint; other images are drawn from their
  // samples.
  if (std::strcmp(o->info.maker, "NewImageServer") == 0 && !CompositeOf(o->info.held[0]))
    return ImagePaint(port, server, matrix, asAlpha);
  if (std::strcmp(o->info.maker, "NewSoftMaskServer") == 0)
    return SoftMaskPaint(port, server, matrix, ObjectOf(port.container)->D().portMatrix);
  if (std::strcmp(o->info.maker, "NewPatternServer") == 0)
    return TilingPaint(port, server, matrix, !asAlpha);
  if (std::strcmp(o->info.maker, "NewConstantServer") == 0) {
    // Components the server lacks stay 0 and those past the buffer are dropped.
    float values[kMaxComponents] = {};
    std::copy_n(o->c0.begin(), std::min<size_t>(o->c0.size(), kMaxComponents), values);
    paint.solid = ToRGB(port, o->info.held[0], values, paint.rgb);
    if (paint.solid)
      SetPaintInks(port, o->info.held[0], values,
                   static_cast<int32_t>(std::min<size_t>(o->c0.size(), kMaxComponents)), paint);
    return paint;
  }
  // Shadings are told by their record, not by maker name: types 5 and 6 become gradients, 4 a
  // sampled image, 7 and 8 a mesh.
  if (const GrafonShadingRecord* r = GrafonTestShadingRecord(server);
      r && (r->type == 5 || r->type == 6))
    return GradientPaint(port, *o, *r, matrix);
  if (const GrafonShadingRecord* r = GrafonTestShadingRecord(server); r && r->type == 4)
    return FunctionPaint(port, *o, *r, matrix);
  if (const GrafonShadingRecord* r = GrafonTestShadingRecord(server);
      r && (r->type == 7 || r->type == 8))
    return MeshPaint(port, *o, *r, matrix);
  if (std::strcmp(o->info.maker, "NewCompositeServer") == 0 ||
      std::strcmp(o->info.maker, "NewImageServer") == 0)
    return CompositePaint(port, CompositeOf(o->info.held[0]));
  return paint;
}

}  // namespace raster
}  // namespace grafon
